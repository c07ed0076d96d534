// End to end: a type B board read from its BOM CSV and netlist fixtures, through the graph and
// every analysis of analyze_circuit.
#include "engine/graph/graph.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/logging.h"
#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/netlist_parser.h"
#include "tests/support/support.h"

namespace {

using namespace engine::graph;
using engine::models::ComponentRole;
using engine::models::Confidence;
using Keys = std::vector<std::string>;

// GoogleTest builds a fresh fixture for each TEST_F, so both tests below parse the files and build
// the graph anew, and neither can see changes made by the other.
class TypeBBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dir = fwtest::fixtures_dir() / "graph";
    bom = engine::parser::parse_bom_csv(dir / "type_b_bom.csv");
    netlist = engine::parser::parse_netlist(dir / "type_b_netlist.csv");
    // A fatal failure in SetUp keeps the test body from running, so a CSV error shows up here and
    // not as a long list of wrong nodes.
    ASSERT_TRUE(bom.errors.empty());
    ASSERT_TRUE(netlist.errors.empty());
    auto& logger = engine::logging::get_logger("engine.graph.graph_builder");
    logger.set_level(engine::logging::Level::INFO);
    // The handler is attached only around the build, so the log holds what the builder's logger
    // wrote then and nothing from parsing. The level is set first because the expected summary is
    // an INFO line.
    logger.add_handler(log);
    graph = build_circuit_graph_type_b(bom, netlist);
    logger.remove_handler(log);
  }
  engine::parser::BOMParseResult bom;
  engine::parser::NetlistParseResult netlist;
  std::shared_ptr<engine::logging::MemoryHandler> log = std::make_shared<engine::logging::MemoryHandler>();
  CircuitGraph graph;
};

TEST_F(TypeBBoard, NodesInOrderOfFirstAppearance) {
  EXPECT_EQ(get_component_nodes(graph),
            (Keys{"comp:J1", "comp:F1", "comp:D1", "comp:D2", "comp:U1", "comp:C1", "comp:C2", "comp:U2", "comp:U3",
                  "comp:R1", "comp:R2", "comp:R3", "comp:D3", "comp:Y1", "comp:H1", "comp:TP1"}));
  EXPECT_EQ(get_net_nodes(graph), (Keys{"net:VBAT", "net:VBAT_F", "net:+12V", "net:GND", "net:+5V", "net:I2C1_SDA",
                                        "net:CAN_TX", "net:CANH", "net:CANL", "net:LED_DRV", "net:LED_A",
                                        "net:OSC_IN", "net:OSC_OUT"}));
  // Components come before nets.
  EXPECT_EQ(graph.nodes()[16].key, "net:VBAT");
  // VBAT and VBAT_F are not power nets: the test goes by the name, and these names do not match.
  // The analyses therefore see +12V, behind F1 and D1, as the first supply rail.
  EXPECT_EQ(get_power_net_nodes(graph), (Keys{"net:+12V", "net:GND", "net:+5V"}));

  const auto* u1 = graph.attributes("comp:U1");
  EXPECT_EQ(u1->value, "LM7805");
  // Value and part number are separate attributes: the value names the generic part and the part
  // number the one ordered.
  EXPECT_EQ(u1->part_number, "LM340MP-5.0");
  EXPECT_EQ(u1->manufacturer, "Texas Instruments");
  EXPECT_EQ(u1->footprint, "Package_TO_SOT_SMD:TO-252-2");
  EXPECT_EQ(u1->lib_id, "");
  EXPECT_EQ(u1->input_type, "B");
  EXPECT_EQ(graph.attributes("comp:J1")->category, "Connector");
  EXPECT_EQ(graph.attributes("comp:F1")->category, "Fuse");  // inferred by the BOM reader
  const auto* tp1 = graph.attributes("comp:TP1");
  EXPECT_EQ(tp1->value, "");
  EXPECT_EQ(tp1->category, "");
  EXPECT_EQ(tp1->input_type, "B");
  // H1 has no edges, so only the BOM can have brought it into the graph. The result of find is
  // dereferenced unchecked, which relies on the key being there.
  EXPECT_TRUE(graph.adjacent(*graph.find("comp:H1")).empty());
  EXPECT_EQ(graph.attributes("net:GND")->input_type, "B");
  // U2 has two pins on GND: the one given last stays on the edge.
  EXPECT_EQ(graph.edge_attributes("comp:U2", "net:GND")->pin_name, "VSS_2");
  EXPECT_EQ(graph.edge_attributes("comp:U2", "net:GND")->pin_number, "35");

  const auto lines = log->lines();
  // Fatal, because the next check indexes the first line. Searching for the text leaves room for
  // anything the handler puts around it.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[INFO] engine.graph.graph_builder: Type B graph built: 16 components, 13 nets, "
                          "41 connections"),
            std::string::npos)
      << lines[0];
}

TEST_F(TypeBBoard, AnalysesEndToEnd) {
  const auto result = analyze_circuit(graph);

  // U1 joins +12V to +5V, which gives one path. The loads are the other components on +5V, in
  // graph order and without U1 itself.
  ASSERT_EQ(result.power_paths.size(), 1u);
  EXPECT_EQ(result.power_paths[0].description,
            "+12V \u2192 U1(LM7805) \u2192 +5V rail \u2192 loads: C2, U2, U3, R1, TP1");
  EXPECT_EQ(result.power_paths[0].nodes, (Keys{"net:+12V", "comp:U1", "net:+5V", "comp:C2", "comp:U2", "comp:U3",
                                               "comp:R1", "comp:TP1"}));

  // Without library ids the CAN transceiver is not recognised; the MCU's nets are.
  Keys signal;
  // The paths follow the order of the net nodes, I2C1_SDA first and OSC_OUT last, and the
  // comparison is exact, so a change in net order breaks this list too. Nets with no recognised
  // bus carry no bracketed tag.
  for (const auto& p : result.signal_paths) signal.push_back(p.description);
  EXPECT_EQ(signal, (Keys{"[I2C] U2.PB7 \u2192 I2C1_SDA \u2192 R1(4k7)", "[CAN] U2.PA12 \u2192 CAN_TX \u2192 U3(TJA1050)",
                          "U2.PA5 \u2192 LED_DRV \u2192 R3(330)", "U2.PD0 \u2192 OSC_IN \u2192 Y1(8MHz)",
                          "U2.PD1 \u2192 OSC_OUT \u2192 Y1(8MHz)"}));

  Keys protection;
  // The first five entries are one per device and protected net, so F1, which sits between VBAT
  // and VBAT_F, appears twice, each time with the other parts on that net. The reverse protection
  // entries follow after all of these.
  for (const auto& p : result.protection_paths) protection.push_back(p.description);
  EXPECT_EQ(protection, (Keys{"F1(1A, fuse) protects VBAT \u2192 J1", "F1(1A, fuse) protects VBAT_F \u2192 D1",
                              "D1(SS34, diode_protection) protects VBAT_F \u2192 F1",
                              "D1(SS34, diode_protection) protects +12V \u2192 D2, U1, C1",
                              "D2(SMBJ24A, tvs) protects +12V \u2192 D1, U1, C1",
                              "D1 (reverse protection diode) on +12V", "D2 (reverse protection diode) on +12V"}));
  // Index 5 is the first reverse protection entry, D1 on +12V. Its description names one net, but
  // its nodes hold the nets on both sides of the diode.
  EXPECT_EQ(result.protection_paths[5].nodes, (Keys{"comp:D1", "net:VBAT_F", "net:+12V"}));
  ASSERT_EQ(result.protection_gaps.size(), 1u);
  // D1 and D2 cover +12V, and GND is not reported, so +5V is the only power net left.
  EXPECT_EQ(result.protection_gaps[0].reason, "Power input rail '+5V' has no detected protection device");

  struct Expected {
    ComponentRole role;
    Confidence confidence;
    std::string sub_role;
  };
  using R = ComponentRole;
  using C = Confidence;
  // Rows are matched by position with the component nodes, in the order listed in the first test.
  // A part added to the fixtures needs its row at the same place, or every later row is compared
  // with the wrong part.
  const Expected roles[] = {
      {R::SIGNAL, C::MEDIUM, "Signal.Data"},               // J1 harness connector
      {R::PROTECTION, C::HIGH, "Protection.Overcurrent"},  // F1
      {R::PROTECTION, C::MEDIUM, "Protection.Clamping"},   // D1 on +12V
      {R::PROTECTION, C::HIGH, "Protection.Clamping"},     // D2 SMBJ
      {R::POWER, C::HIGH, "Power.Regulation"},             // U1
      {R::DECOUPLING, C::HIGH, "Power.Decoupling"},        // C1
      {R::DECOUPLING, C::HIGH, "Power.Decoupling"},        // C2
      {R::SIGNAL, C::HIGH, "Signal.Control"},              // U2
      {R::COMMUNICATION, C::MEDIUM, ""},                   // U3: no library id; its class (CAN transceiver) gives the role
      {R::PULL_UP, C::HIGH, "Signal.Data"},                // R1
      {R::SIGNAL, C::LOW, "Signal.Data"},                  // R2
      {R::SIGNAL, C::LOW, "Signal.Data"},                  // R3: no library id marks D3 as an LED
      {R::INDICATOR, C::HIGH, "Signal.Data"},              // D3
      {R::CLOCK, C::HIGH, "Signal.Clock"},                 // Y1
      {R::OTHER, C::LOW, ""},                              // H1
      {R::OTHER, C::LOW, ""},                              // TP1
  };
  // The loop indexes both lists with one counter, so unequal lengths must stop the test here.
  ASSERT_EQ(result.role_estimations.size(), std::size(roles));
  for (std::size_t i = 0; i < std::size(roles); ++i) {
    const auto& r = result.role_estimations[i];
    EXPECT_EQ(r.role, roles[i].role) << r.reference << ": " << r.reason;
    EXPECT_EQ(r.confidence, roles[i].confidence) << r.reference;
    EXPECT_EQ(r.sub_role, roles[i].sub_role) << r.reference;
  }
  // Indices count from zero in component order: 6 is C2, 9 is R1 and 4 is U1.
  EXPECT_EQ(result.role_estimations[6].reason, "Capacitor between +5V and GND: decoupling");
  EXPECT_EQ(result.role_estimations[9].reason, "Resistor between +5V and I2C line: pull-up");
  EXPECT_EQ(result.role_estimations[4].reason, "Identified as voltage regulator from lib_id ''");
  // Rails are plain net names without the "net:" prefix, and GND is left out although it counts as
  // a power net.
  EXPECT_EQ(result.power_rails, (Keys{"+12V", "+5V"}));
}

}  // namespace
