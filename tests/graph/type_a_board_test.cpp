// End to end: a KiCad 8 sheet and its BOM read by the readers, through the type A graph and
// every analysis of analyze_circuit.
#include <gtest/gtest.h>

#include "engine/graph/graph.h"
#include "engine/parser/bom_parser.h"
#include "engine/parser/kicad_sch_parser.h"
#include "tests/support/support.h"

namespace {

using namespace engine::graph;
using engine::models::ComponentRole;
using engine::models::Confidence;
using Keys = std::vector<std::string>;

// Runs the readers and the graph builder again for each test, since GoogleTest creates a new
// fixture object per TEST_F. A failure here can therefore come from the readers, the builder or an
// analysis; the tests on hand-built graphs help to tell which.
class TypeABoard : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dir = fwtest::fixtures_dir() / "graph";
    schematic = engine::parser::parse_kicad_sch(dir / "type_a_board.kicad_sch");
    bom = engine::parser::bom_parser::parse_bom(dir / "type_a_bom.csv");
    // Needs both inputs parsed first: the sheet supplies parts and nets, and the BOM rows are
    // merged into the component nodes here.
    graph = build_circuit_graph(schematic, bom);
  }
  engine::models::SchematicData schematic;
  std::vector<engine::models::BomEntry> bom;
  CircuitGraph graph;
};

// Whole vectors are compared, so the order of the nodes is part of what is checked, not only which
// ones exist.
TEST_F(TypeABoard, MergedNetsAndNodeOrder) {
  // The sheet draws +3V3 in five places and GND in four; the PWR_FLAG on GND names nothing.
  EXPECT_EQ(get_net_nodes(graph),
            (Keys{"net:+12V", "net:+3V3", "net:Net-(U2-PB5)", "net:Net-(D2-A)", "net:NRST", "net:GND", "net:VIN", "net:SDA",
                  "net:SCL"}));
  EXPECT_EQ(get_component_nodes(graph), (Keys{"comp:D1", "comp:U1", "comp:C1", "comp:U2", "comp:R1", "comp:R2",
                                              "comp:R3", "comp:D2", "comp:R4"}));
  // The nine nets take indexes 0 to 8, which makes index 9 the first component.
  EXPECT_EQ(graph.nodes()[9].key, "comp:D1");  // nets first
  EXPECT_EQ(get_neighbors_of_type(graph, "net:+3V3", "component"),
            (Keys{"comp:U1", "comp:C1", "comp:U2", "comp:R1", "comp:R2", "comp:R4"}));
  EXPECT_EQ(get_neighbors_of_type(graph, "net:GND", "component"), (Keys{"comp:U1", "comp:C1", "comp:U2", "comp:D2"}));
  EXPECT_EQ(get_neighbors_of_type(graph, "net:SDA", "component"), (Keys{"comp:U2", "comp:R1"}));
  EXPECT_EQ(get_neighbors_of_type(graph, "comp:U2", "net"),
            (Keys{"net:Net-(U2-PB5)", "net:NRST", "net:+3V3", "net:GND", "net:SDA", "net:SCL"}));
  // The pin belongs to the edge between part and net, not to either node, so it is looked up with
  // both keys.
  EXPECT_EQ(graph.edge_attributes("comp:U1", "net:+12V")->pin_name, "VI");
  EXPECT_EQ(graph.edge_attributes("comp:U2", "net:SDA")->pin_number, "27");
  // GND counts as a power net here, although the power_rails of the analysis leave it out.
  EXPECT_EQ(get_power_net_nodes(graph), (Keys{"net:+12V", "net:+3V3", "net:GND", "net:VIN"}));

  // BOM enrichment: R1's BOM footprint is blank and wins over the sheet's.
  EXPECT_EQ(graph.attributes("comp:R1")->footprint, "");
  EXPECT_EQ(graph.attributes("comp:R1")->part_number, "RC0603FR-074K7L");
  EXPECT_EQ(graph.attributes("comp:U1")->manufacturer, "Advanced Monolithic Systems");
  EXPECT_EQ(graph.attributes("comp:R2")->footprint, "Resistor_SMD:R_0603_1608Metric");
  EXPECT_EQ(graph.attributes("comp:U2")->lib_id, "MCU_Microchip_ATmega:ATmega328P-AU");
}

TEST_F(TypeABoard, AnalysesEndToEnd) {
  const auto result = analyze_circuit(graph);

  Keys power;
  for (const auto& p : result.power_paths) power.push_back(p.description);
  // The loads of +3V3 are its neighbours without U1, which feeds the rail. VIN reaches no
  // regulator directly, so its path stops at D1 and does not continue through the diode to +12V.
  EXPECT_EQ(power, (Keys{"+12V \u2192 U1(AMS1117-3.3) \u2192 +3V3 rail \u2192 loads: C1, U2, R1, R2, R4",
                         "VIN rail \u2192 loads: D1"}));

  Keys signal;
  for (const auto& p : result.signal_paths) signal.push_back(p.description);
  // U2 touches six nets; without +3V3 and GND four remain, one path each, in the order of its
  // edges. SDA and SCL get the bus prefix.
  EXPECT_EQ(signal, (Keys{"U2.PB5 \u2192 Net-(U2-PB5) \u2192 R3(330)", "U2.~{RESET} \u2192 NRST \u2192 R4(10k)",
                          "[I2C] U2.PC4 \u2192 SDA \u2192 R1(4k7)", "[I2C] U2.PC5 \u2192 SCL \u2192 R2(4k7)"}));

  Keys protection;
  for (const auto& p : result.protection_paths) protection.push_back(p.description);
  // D1 is reported once for each net it touches. Nothing else hangs on VIN, so that text ends
  // right after the arrow, and its trailing blank is part of the expected string.
  EXPECT_EQ(protection, (Keys{"D1(SS34, diode_protection) protects +12V \u2192 U1",
                              "D1(SS34, diode_protection) protects VIN \u2192 ", "D1 (reverse protection diode) on VIN"}));
  EXPECT_TRUE(result.protection_gaps.empty());

  struct Expected {
    const char* ref;
    ComponentRole role;
    Confidence confidence;
    const char* reason;
  };
  using R = ComponentRole;
  using C = Confidence;
  // Listed in the order of the component nodes, because the loop below pairs entries by index. R1,
  // R2 and R4 all go to +3V3, but only the first two reach an I2C line, which raises their
  // confidence from MEDIUM to HIGH.
  const Expected roles[] = {
      {"D1", R::PROTECTION, C::MEDIUM, "Diode on power net, likely reverse polarity protection"},
      {"U1", R::POWER, C::HIGH, "Identified as voltage regulator from lib_id 'regulator_linear:ams1117-3.3'"},
      {"C1", R::DECOUPLING, C::HIGH, "Capacitor between +3V3 and GND: decoupling"},
      {"U2", R::SIGNAL, C::HIGH, "Microcontroller identified as central signal processing element"},
      {"R1", R::PULL_UP, C::HIGH, "Resistor between +3V3 and I2C line: pull-up"},
      {"R2", R::PULL_UP, C::HIGH, "Resistor between +3V3 and I2C line: pull-up"},
      {"R3", R::SIGNAL, C::HIGH, "Current limiting resistor for LED"},
      {"D2", R::INDICATOR, C::HIGH, "LED identified as visual indicator"},
      {"R4", R::PULL_UP, C::MEDIUM, "Resistor connected to +3V3: likely pull-up"},
  };
  // Stops the test on a different count, so that the loop cannot index past the end of the
  // results.
  ASSERT_EQ(result.role_estimations.size(), std::size(roles));
  for (std::size_t i = 0; i < std::size(roles); ++i) {
    const auto& r = result.role_estimations[i];
    EXPECT_EQ(r.reference, roles[i].ref);
    EXPECT_EQ(r.role, roles[i].role) << r.reference << ": " << r.reason;
    EXPECT_EQ(r.confidence, roles[i].confidence) << r.reference;
    EXPECT_EQ(r.reason, roles[i].reason);
  }
  // The four power nets found above without GND, in the same order.
  EXPECT_EQ(result.power_rails, (Keys{"+12V", "+3V3", "VIN"}));

  // The classifier on the same graph, as the DFMEA generator calls it.
  const auto* c1 = graph.attributes("comp:C1");
  // The footprint is passed explicitly, as the classifier takes its texts from the caller; the U1
  // call below leaves it out.
  const auto ctx = classify_component(graph, "comp:C1", "C1", c1->value, c1->lib_id, c1->footprint);
  EXPECT_EQ(ctx.component_type_name, "Ceramic Capacitor");
  EXPECT_EQ(ctx.context, "decoupling");
  const auto* u1 = graph.attributes("comp:U1");
  EXPECT_EQ(classify_component(graph, "comp:U1", "U1", u1->value, u1->lib_id).regulator_type, "LDO");
  // The two analyses disagree on purpose of this check: the role estimation accepts +3V3 and calls
  // R4 a pull-up, while the resistor classifier does not know that supply name and gives no
  // context.
  EXPECT_EQ(classify_resistor_context(graph, "comp:R4", "R4", "10k", "Device:R"), "");
}

}  // namespace
