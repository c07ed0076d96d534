/*
 * Checks the topology classifier on small circuits built by hand, so that a verdict can be traced
 * back to a few nets, pins, neighbours and texts. A test fills a TestGraph, passes its graph
 * member and a node key to a classifier function and compares the returned label. The classify()
 * helper goes through classify_component, which returns a whole TopologyContext; the tests of a
 * single rule call the function for that rule directly. No graph is shared between tests, and the
 * table-driven loops that need one build a new graph for each row.
 */
#include "engine/graph/topology_classifier.h"

#include <gtest/gtest.h>

#include "tests/graph/test_graph.h"

namespace {

using namespace engine::graph;
using graphtest::TestGraph;

// Reads the value and library id from the node itself; a reference without a node gives two empty
// texts instead of a null dereference. The footprint is not taken from the node, so a test that
// depends on it must pass it.
TopologyContext classify(const TestGraph& t, const std::string& ref, const std::string& footprint = "") {
  const auto* a = t.g.attributes(component_key(ref));
  return classify_component(t.g, component_key(ref), ref, a ? a->value : "", a ? a->lib_id : "", footprint);
}

// Either text can decide alone: "boost" with an empty library id, or "Custom:regulator_5V" with an
// empty value. The 10k row sits on the same three nets and gets no type, so supply nets by
// themselves do not make a regulator.
TEST(TopologyClassifier, Regulators) {
  struct Case {
    std::string value, lib;
    std::optional<std::string> type, type_name;
  };
  const Case cases[] = {
      {"LM2596S-5", "Regulator_Switching:LM2596S-5", "Buck", "DCDC Converter"},
      {"AMS1117-3.3", "Regulator_Linear:AMS1117-3.3", "LDO", "LDO Regulator"},
      {"boost", "", "Buck", "DCDC Converter"},
      {"MAX232", "Interface_UART:MAX232", "ChargePump", "DCDC Converter"},
      {"", "Custom:regulator_5V", "LDO", "LDO Regulator"},
      {"10k", "Device:R", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TestGraph t;
    t.on("U1", {"VIN", "GND", "+5V"}, c.value, c.lib);
    const auto ctx = classify(t, "U1");
    EXPECT_EQ(ctx.regulator_type, c.type) << c.value << c.lib;
    EXPECT_EQ(ctx.component_type_name, c.type_name) << c.value << c.lib;
    // classify_component leaves the pattern empty for these rows; patterns are tested through
    // classify_circuit_pattern further down.
    EXPECT_EQ(ctx.circuit_pattern, "");
  }
}

// The library text stays "Custom:regulator" and the value stays empty in the five graphs, so a
// different answer can only come from pins, nets or neighbours.
TEST(TopologyClassifier, RegulatorFromItsPinsAndNeighbours) {
  TestGraph lx;
  lx.comp("U1", "", "Custom:regulator").pin("U1", "SWN", "lx").pin("U1", "+5V", "FB", "2");
  EXPECT_EQ(classify_regulator("Custom:regulator", "", lx.g, "comp:U1"), "Buck");
  TestGraph fly;
  fly.comp("U1", "", "Custom:regulator").pin("U1", "N1", "CAP+");
  EXPECT_EQ(classify_regulator("Custom:regulator", "", fly.g, "comp:U1"), "ChargePump");
  TestGraph inductor;
  inductor.on("U1", {"SWN", "GND"}, "", "Custom:regulator").on("L1", {"SWN", "+5V"}, "10uH");
  EXPECT_EQ(classify_regulator("Custom:regulator", "", inductor.g, "comp:U1"), "Buck");
  // Differs from the plain graph below only in the neighbour: FB1 on VIN gives "Buck", C1 across
  // VIN and GND leaves "LDO".
  TestGraph bead;
  bead.on("U1", {"VIN", "GND"}, "", "Custom:regulator").on("FB1", {"VIN"}, "600R");
  EXPECT_EQ(classify_regulator("Custom:regulator", "", bead.g, "comp:U1"), "Buck");
  TestGraph plain;
  plain.on("U1", {"VIN", "GND"}, "", "Custom:regulator").on("C1", {"VIN", "GND"});
  EXPECT_EQ(classify_regulator("Custom:regulator", "", plain.g, "comp:U1"), "LDO");
  // Not in the graph: only the texts decide.
  EXPECT_EQ(classify_regulator("Custom:vreg", "X", plain.g, "comp:U9"), "Regulator");
}

TEST(TopologyClassifier, Capacitance) {
  struct Case {
    const char* value;
    std::optional<double> uf;
  };
  // Results are in microfarads. A bare number counts as picofarads, so "100" is 100 / 1,000,000 =
  // 0.0001. Blanks before the number and before the unit are accepted, and text after the unit is
  // ignored: "47 uF 25V" gives 47. A text that does not start with a digit has no value.
  const Case cases[] = {{"100nF", 0.1},   {"100n", 0.1},      {"4.7uF", 4.7},     {"2u2", 2.0},
                        {"100", 0.0001},  {"1F", 1.0},        {"4.7µF", 0.0000047}, {".1uF", std::nullopt},
                        {" 10 pF", 0.00001}, {"47 uF 25V", 47.0}, {"1mF", 1000.0},  {"abc", std::nullopt},
                        {"", std::nullopt}, {"1.uF", 0.000001}};
  for (const auto& c : cases) {
    const auto uf = parse_capacitance_uf(c.value);
    // Has to stop the test on a mismatch: the comparison below dereferences both optionals after
    // testing only one.
    ASSERT_EQ(uf.has_value(), c.uf.has_value()) << c.value;
    if (uf) {
      EXPECT_DOUBLE_EQ(*uf, *c.uf) << c.value;
    }
  }
}

TEST(TopologyClassifier, CapacitorSubtypes) {
  struct Case {
    const char *value, *footprint, *manufacturer, *part_number, *description, *subtype;
  };
  // Words in the footprint or order code outrank the size: 1uF in a CP_Radial case is
  // electrolytic, 470uF with a GRM code is MLCC, and "Tantalum" wins over the CP_ prefix it
  // follows. Without such words the value decides, with the limit somewhere between 22uF (MLCC)
  // and 47uF (Electrolytic). An unreadable value falls back to MLCC.
  const Case cases[] = {
      {"470uF", "C_0805", "", "", "", "Electrolytic"},
      {"22uF", "C_0805", "", "", "", "MLCC"},
      {"1uF", "CP_Radial_D8.0mm_P3.50mm", "", "", "", "Electrolytic"},
      {"10uF", "CP_Tantalum_Case-A_EIA-3216-18", "", "", "", "Tantalum"},
      {"470uF", "", "Murata", "GRM31CR61E476KE15", "", "MLCC"},
      {"100nF", "", "Samsung", "CL10B104KB8NNNC", "", "MLCC"},
      {"100nF", "", "", "XCL10", "", "MLCC"},  // CL inside a word is no Samsung code
      // A large value is an electrolytic unless an MLCC order code says otherwise: CL and two digits.
      {"47uF", "", "", "CL31A476MQHNNNE", "", "MLCC"},
      {"47uF", "", "", "XCL31A476", "", "Electrolytic"},
      {"47uF", "", "", "CLA476", "", "Electrolytic"},
      {"47uF", "", "", "CL3", "", "Electrolytic"},
      {"10uF", "", "Kemet", "T491A106K016AT", "", "Tantalum"},
      {"100uF", "", "Panasonic", "EEE-FK1E101P", "", "Electrolytic"},  // no BOM or footprint word: the value decides
      {"100uF", "", "Nichicon", "UWX1E101MCL1GB", "", "Electrolytic"},
      {"1uF", "", "", "", "X7R ceramic 50V", "MLCC"},
      {"notavalue", "", "", "", "", "MLCC"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_capacitor(c.value, c.footprint, c.manufacturer, c.part_number, c.description), c.subtype)
        << c.value << " " << c.footprint << " " << c.part_number;
}

TEST(TopologyClassifier, CapacitorContext) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> neighbours;  // reference, lib id; each on the first net
    std::vector<std::string> nets;
    std::string context;
  };
  // Net order matters in these rows, because neighbours join the first net only. With {"GND",
  // "SW"} the inductor lands on GND and gives no context; with {"SW", "+12V"} it shares SW with
  // the capacitor and U1, and the result is "bulk".
  const Case cases[] = {
      {{{"U1", ""}}, {"+3V3", "GND"}, "decoupling"},
      {{{"R1", "Device:R"}}, {"+3V3", "GND"}, "decoupling"},  // "device" holds "ic"
      {{{"X1", "Conn:X"}}, {"+3V3", "GND"}, "bulk"},
      {{{"U1", ""}}, {"FB", "GND"}, "feedback"},
      {{{"U1", ""}}, {"AUDIO_OUT_AC", "X"}, "coupling"},
      {{{"R7", "R:10k"}}, {"RC_NODE", "GND"}, "timing"},
      {{{"L1", "Inductor:L_10uH"}}, {"GND", "SW"}, ""},
      {{{"L1", "Inductor:L_10uH"}, {"U1", ""}}, {"SW", "+12V"}, "bulk"},
      {{}, {"SIG"}, ""},
  };
  for (const auto& c : cases) {
    TestGraph t;
    t.comp("C1", "10uF", "Device:C");
    for (const auto& n : c.nets) t.pin("C1", n);
    for (const auto& [ref, lib] : c.neighbours) t.comp(ref, "", lib).pin(ref, c.nets.front());
    EXPECT_EQ(classify_capacitor_context(t.g, "comp:C1", "C1", "Device:C"), c.context) << c.nets.front();
  }
  // An empty graph: a key without a node gives an empty context, not a failure.
  TestGraph t;
  EXPECT_EQ(classify_capacitor_context(t.g, "comp:C1", "C1", "Device:C"), "");
}

TEST(TopologyClassifier, ResistorContext) {
  struct Case {
    std::string value;
    std::vector<std::string> nets;
    std::vector<std::string> neighbours;  // references, each on every net of the resistor
    std::string context;
  };
  // Pairs of rows isolate one condition each. 4k7 at Q1 is a current limit but 470 on the same
  // nets is not; 10k to GND is a pull-down beside U3 but not beside J3. The divider row also
  // touches VCC, GND and U3, yet the divider wins over both pulls.
  const Case cases[] = {
      {"4k7", {"BASE", "GPIO"}, {"Q1"}, "current_limit"},
      {"470", {"BASE", "GPIO"}, {"Q1"}, ""},
      {"10k", {"+3.3V", "BTN1"}, {"U3"}, "pull_up"},
      {"10k", {"+3V3", "BTN1"}, {"U3"}, ""},  // +3V3 is not among the supply names
      {"10k", {"GND", "BTN1"}, {"U3"}, "pull_down"},
      {"10k", {"GND", "BTN1"}, {"J3"}, ""},
      {"10k", {"VCC", "GND", "FB_DIV"}, {"U3"}, "voltage_divider"},
      {"0R01", {"ISENSE_P", "ISENSE_N"}, {}, "current_sense"},
      {"120", {"CAN_H", "CAN_L"}, {}, "termination"},
  };
  for (const auto& c : cases) {
    TestGraph t;
    t.on("R1", c.nets, c.value, "Device:R");
    for (const auto& ref : c.neighbours) {
      // Added with a reference only, so its prefix (Q, U or J) is what tells the classifier the
      // kind of part.
      t.comp(ref);
      for (const auto& n : c.nets) t.pin(ref, n);
    }
    EXPECT_EQ(classify_resistor_context(t.g, "comp:R1", "R1", c.value, "Device:R"), c.context) << c.value;
  }
}

TEST(TopologyClassifier, ConnectorContextAndPatterns) {
  TestGraph t;
  // J1 carries bus and supply nets together, and the bus must win. J4 has no pins at all and still
  // counts as signal_io, unlike J9 below, which has no node.
  t.on("J1", {"USB_DP", "USB_DM", "VBUS", "GND"}).on("J2", {"+5V", "GND"}).on("J3", {"SIG1", "SIG2"}).comp("J4");
  EXPECT_EQ(classify(t, "J1").context, "communication_bus");
  EXPECT_EQ(classify(t, "J2").context, "power_input");
  EXPECT_EQ(classify(t, "J3").context, "signal_io");
  EXPECT_EQ(classify(t, "J4").context, "signal_io");
  EXPECT_EQ(classify_connector_context(t.g, "comp:J9", "J9", ""), "");

  // Added after the connector checks, so these parts cannot influence them; D1 would otherwise be
  // a neighbour of J1 on VBUS.
  t.on("U2", {"CANH", "CANL"}, "TJA1050", "Interface_CAN_LIN:TJA1050");
  t.on("Y1", {"X1", "X2"}, "8MHz", "Device:Crystal");
  t.on("D1", {"VBUS", "GND"}, "", "Diode:SMBJ5.0A");
  EXPECT_EQ(classify_circuit_pattern(t.g, "comp:U2", "Communication"), "can_bus");
  EXPECT_EQ(classify_circuit_pattern(t.g, "comp:Y1", "Clock"), "crystal_oscillator");
  EXPECT_EQ(classify_circuit_pattern(t.g, "comp:D1", "Protection"), "esd_protection");
  // J2 is a plain supply connector, so these four answers follow from the role name and not from
  // the circuit. The absent node at the end confirms it for "PullUp".
  EXPECT_EQ(classify_circuit_pattern(t.g, "comp:J2", "Decoupling"), "decoupling");
  EXPECT_EQ(classify_circuit_pattern(t.g, "comp:J2", "PullUp"), "pull_up");
  EXPECT_EQ(classify_circuit_pattern(t.g, "comp:J2", "PullDown"), "pull_down");
  EXPECT_EQ(classify_circuit_pattern(t.g, "comp:J2", "Power"), "power_regulator");
  EXPECT_EQ(classify_circuit_pattern(t.g, "comp:J2", "Signal"), "");
  EXPECT_EQ(classify_circuit_pattern(t.g, "comp:ABSENT", "PullUp"), "pull_up");
}

// "boost" in the value makes the regulator step fire on a capacitor as well. Its regulator_type
// survives, but the type name must come from the capacitor step; if the regulator step had the
// last word, it would read "DCDC Converter".
TEST(TopologyClassifier, CapacitorStepOverridesRegulatorTypeName) {
  TestGraph t;
  t.on("C5", {"+5V", "GND"}, "470uF boost", "Device:C").on("U1", {"+5V", "GND"});
  const auto ctx = classify(t, "C5", "CP_Radial_D10.0mm");
  EXPECT_EQ(ctx.regulator_type, "Buck");
  EXPECT_EQ(ctx.capacitor_subtype, "Electrolytic");
  EXPECT_EQ(ctx.component_type_name, "Electrolytic Capacitor");
  EXPECT_EQ(ctx.context, "decoupling");
}

}  // namespace
