#include "engine/graph/graph_builder.h"

#include <gtest/gtest.h>

#include "engine/kb/part_knowledge.h"
#include "tests/graph/test_graph.h"
#include "tests/support/support.h"

namespace {

using namespace engine::graph;
using engine::models::BomEntry;
using engine::models::Component;
using engine::models::Label;
using engine::models::Net;
using engine::models::Pin;
using engine::models::PowerFlag;
using engine::models::SchematicData;
using engine::models::Wire;
using Keys = std::vector<std::string>;

TEST(IsPowerNet, NamesAndPatterns) {
  struct Case {
    const char* name;
    bool power;
  };
  const Case cases[] = {
      {"GND", true},      {"gnd", true},       {"+3V3", true},   {"-12V", true},  {"VCC_3V3", true},
      {"AVDD_1V8", true}, {"VBUS", true},      {"3V3", true},    {"5V0", true},   {"GND2", true},
      {"12V", true},      {"LVDS1", true},     {"+", true},      {"VCCIO", false}, {"VREF", false},
      {"SDA", false},     {"Net-(R12-Pad1)", false},   {"", false},      {"GNDPWR", false}, {"PGND", false},
      {"VDC", false},     {"VOUT", true},      {"VBAT12V", false}, {"V1", true},
      // Local and hierarchical labels carry their sheet path; the test is of the name itself.
      {"/VIN", true},     {"/Power Part/+12V", true}, {"/Power/GND2", true}, {"/SDA", false},
      {"/Power/VCCIO", false}, {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_power_net(c.name), c.power) << c.name;
}

Component part(const std::string& ref, const std::string& value, const std::string& lib,
               std::vector<std::pair<std::string, std::string>> pins, const std::string& footprint = "") {
  Component c{.reference = ref, .value = value, .lib_id = lib, .footprint = footprint};
  for (auto& [number, name] : pins) c.pins.push_back(Pin{.number = number, .name = name});
  return c;
}

Wire wire(double x1, double y1, double x2, double y2) { return {{x1, y1}, {x2, y2}}; }

// The word lists come from the knowledge package: an overlay folder changes what the builder
// and the analyses read, and taking the overlay away restores the shipped lists.
TEST(IsPowerNet, OverlayWordListsReachTheBuilder) {
  fwtest::TempDir overlay;
  std::filesystem::create_directories(overlay / "words");
  fwtest::write_text(overlay / "words" / "site.yaml",
                     "lists:\n  - {name: power_net_prefixes, add: [kl]}\n"
                     "  - {name: mpn_fields, words: [Bestellnummer, MPN]}\n");
  struct Reset {
    ~Reset() { engine::kb::set_overlay_dirs({}); }
  } reset;
  ASSERT_FALSE(is_power_net("KL30"));
  engine::kb::set_overlay_dirs({overlay.path()});
  EXPECT_TRUE(is_power_net("KL30"));
  EXPECT_TRUE(is_power_net("kl_15"));
  EXPECT_FALSE(is_power_net("KLAXON"));
  SchematicData sch;
  sch.components = {part("U1", "X", "Lib:X", {{"1", "A"}})};
  sch.components[0].properties["MPN"] = "GENERIC";
  sch.components[0].properties["Bestellnummer"] = "SITE-123";
  sch.nets = {Net{.name = "KL30", .pins = {{"U1", "1"}}}};
  const CircuitGraph g = build_circuit_graph(sch);
  EXPECT_EQ(g.attributes("comp:U1")->part_number, "SITE-123");
  EXPECT_TRUE(g.attributes("net:KL30")->is_power);
  engine::kb::set_overlay_dirs({});
  EXPECT_FALSE(is_power_net("KL30"));
}

TEST(TypeAGraph, MergesByNameAndKeepsTheLastPinOfANet) {
  SchematicData sch;
  sch.components = {part("U1", "STM32F103", "MCU_ST:STM32F103C8Tx",
                         {{"8", "VSS_1"}, {"23", "VSS_2"}, {"35", "VSS_3"}, {"47", "VSS_4"}, {"43", "PB7"}}),
                    part("U3", "24LC256", "Memory_EEPROM:24LC256", {{"5", "SDA"}, {"4", "GND"}}),
                    part("R5", "4k7", "Device:R", {{"1", "~"}, {"2", "~"}})};
  sch.nets = {Net{.name = "GND", .pins = {{"U1", "8"}, {"U1", "23"}, {"U3", "4"}, {"U1", "47"}, {"U1", "35"}}},
              Net{.name = "SDA", .pins = {{"U1", "43"}, {"R5", "1"}}},
              Net{.name = "SDA", .pins = {{"U3", "5"}, {"X9", "1"}}},
              Net{.name = "Net-(R5-Pad2)", .pins = {{"R5", "2"}}}};
  const CircuitGraph g = build_circuit_graph(sch);

  // Net nodes first in order of first appearance, then components in schematic order.
  Keys keys;
  for (const auto& n : g.nodes()) keys.push_back(n.key);
  EXPECT_EQ(keys, (Keys{"net:GND", "net:SDA", "net:Net-(R5-Pad2)", "comp:U1", "comp:U3", "comp:R5"}));
  EXPECT_EQ(g.node_count(), 6u);  // X9 is not in the schematic: no node

  const auto* gnd = g.edge_attributes("comp:U1", "net:GND");
  ASSERT_NE(gnd, nullptr);
  EXPECT_EQ(gnd->pin_number, "35");
  EXPECT_EQ(gnd->pin_name, "VSS_3");
  EXPECT_EQ(get_neighbors_of_type(g, "net:SDA", "component"), (Keys{"comp:U1", "comp:R5", "comp:U3"}));
  EXPECT_TRUE(g.attributes("net:GND")->is_power);
  EXPECT_FALSE(g.attributes("net:SDA")->is_power);
  EXPECT_EQ(g.attributes("comp:U1")->lib_id, "MCU_ST:STM32F103C8Tx");
  EXPECT_FALSE(g.attributes("comp:U1")->category.has_value());
  EXPECT_FALSE(g.attributes("comp:U1")->input_type.has_value());
}

TEST(TypeAGraph, BomEntryReplacesFootprintEvenWhenEmpty) {
  SchematicData sch;
  sch.components = {part("R1", "10k", "Device:R", {{"1", ""}}, "Resistor_SMD:R_0603"),
                    part("R2", "1k", "Device:R", {{"1", ""}}, "Resistor_SMD:R_0402")};
  sch.nets = {Net{.name = "A", .pins = {{"R1", "1"}, {"R2", "1"}}}};
  const std::vector<BomEntry> bom = {
      {.reference = "R1", .value = "10k", .footprint = "R_0805", .part_number = "OLD"},
      {.reference = "R1", .value = "10k", .footprint = "", .part_number = "RC0603FR-0710KL", .manufacturer = "Yageo"}};
  const CircuitGraph g = build_circuit_graph(sch, bom);
  const auto* r1 = g.attributes("comp:R1");
  EXPECT_EQ(r1->footprint, "");
  EXPECT_EQ(r1->part_number, "RC0603FR-0710KL");
  EXPECT_EQ(r1->manufacturer, "Yageo");
  EXPECT_EQ(r1->value, "10k");
  EXPECT_EQ(g.attributes("comp:R2")->footprint, "Resistor_SMD:R_0402");
  EXPECT_EQ(g.attributes("comp:R2")->part_number, "");
}

TEST(TypeAGraph, MultiUnitPartIsOneNodeWithPinNamesFromEveryUnit) {
  SchematicData sch;
  // Each unit carries only its own pins; the last record gives the attributes.
  sch.components = {part("U2", "LM358", "Amplifier_Operational:LM358", {{"1", "OUT_A"}, {"3", "+IN_A"}}),
                    part("U2", "LM358", "Amplifier_Operational:LM2904", {{"7", "OUT_B"}, {"5", "+IN_B"}}),
                    part("U2", "LM358", "Amplifier_Operational:LM2904", {{"8", "V+"}, {"4", "V-"}})};
  sch.nets = {Net{.name = "OUT_B", .pins = {{"U2", "7"}}}, Net{.name = "+12V", .pins = {{"U2", "8"}}},
              Net{.name = "SENSE", .pins = {{"U2", "3"}, {"U2", "99"}}}};
  const CircuitGraph g = build_circuit_graph(sch);
  EXPECT_EQ(get_component_nodes(g), (Keys{"comp:U2"}));
  EXPECT_EQ(g.attributes("comp:U2")->lib_id, "Amplifier_Operational:LM2904");
  EXPECT_EQ(g.edge_attributes("comp:U2", "net:OUT_B")->pin_name, "OUT_B");
  EXPECT_EQ(g.edge_attributes("comp:U2", "net:+12V")->pin_name, "V+");
  // Pin 99 exists on no unit: the edge is made with an empty name and is the last pin of SENSE.
  EXPECT_EQ(g.edge_attributes("comp:U2", "net:SENSE")->pin_name, "");
  EXPECT_EQ(g.edge_attributes("comp:U2", "net:SENSE")->pin_number, "99");
}

TEST(NetMergeMap, PowerSymbolsLabelsAndGeneratedNames) {
  SchematicData sch;
  // Net "+5V" carries the power symbol; a second drawing of +5V got a label name "P5V_B" by the reader.
  // The marker comes after GND's own symbol, so taking it as a name would rename GND.
  sch.power_flags = {PowerFlag{"+5V", {10.0, 10.0}}, PowerFlag{"GND", {90.0, 90.0}},
                     PowerFlag{"PWR_FLAG", {50.0, 50.0}}};
  sch.labels = {Label{"SDA", {20.0, 20.0}}, Label{"CLK_IN", {30.00001, 30.0}}, Label{"CLK_B", {31.0, 30.0}},
                Label{"IRQ", {0.0, 0.0}, "global"}};
  sch.nets = {
      Net{.name = "+5V", .wire_segments = {wire(10.0, 10.0, 10.0, 15.0)}},
      Net{.name = "P5V_B", .wire_segments = {wire(0.0, 5.0, 10.0, 10.00004)}},
      // A generated name on a label's wire end takes the last label in label order.
      Net{.name = "Net-(R3-Pad1)", .wire_segments = {wire(30.0, 30.0, 31.0, 30.0)}},
      Net{.name = "SDA", .wire_segments = {wire(20.0, 20.0, 25.0, 20.0)}},
      // A PWR_FLAG on GND must not rename it.
      Net{.name = "GND", .wire_segments = {wire(50.0, 50.0, 90.0, 90.0)}},
      Net{.name = "Net-(R4-Pad1)", .wire_segments = {wire(70.0, 70.0, 71.0, 70.0)}},
  };
  const auto map = build_net_merge_map(sch);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"+5V", "+5V"}, {"P5V_B", "+5V"}, {"Net-(R3-Pad1)", "CLK_B"}, {"SDA", "SDA"}, {"GND", "GND"}, {"Net-(R4-Pad1)", "Net-(R4-Pad1)"}};
  EXPECT_EQ(map, expected);

  sch.components = {part("C1", "100nF", "Device:C", {{"1", ""}, {"2", ""}})};
  sch.nets[0].pins = {{"C1", "1"}};
  sch.nets[1].pins = {{"C1", "2"}};
  const CircuitGraph g = build_circuit_graph(sch);
  EXPECT_EQ(get_net_nodes(g), (Keys{"net:+5V", "net:CLK_B", "net:SDA", "net:GND", "net:Net-(R4-Pad1)"}));
  EXPECT_EQ(get_power_net_nodes(g), (Keys{"net:+5V", "net:GND"}));
  // Both drawings of +5V are one node: C1 has a single edge, carrying the last pin.
  EXPECT_EQ(g.adjacent(*g.find("comp:C1")).size(), 1u);
  EXPECT_EQ(g.edge_attributes("comp:C1", "net:+5V")->pin_number, "2");
  EXPECT_EQ(g.edge_attributes("comp:C1", "net:+5V")->net_name, "+5V");
}

TEST(GraphQueries, ConnectedComponentsListEachNeighbourOnce) {
  graphtest::TestGraph t;
  t.on("U1", {"A", "B", "A2"}).on("R1", {"A", "B"}).on("R2", {"B"}).on("C1", {"A2", "A"});
  // U1 has two pins on A: one edge.
  t.pin("U1", "A", "X", "9");
  const auto& g = t.g;
  EXPECT_EQ(get_connected_components(g, "comp:U1"), (Keys{"comp:R1", "comp:C1", "comp:R2"}));
  EXPECT_EQ(get_connected_components(g, "comp:R2"), (Keys{"comp:U1", "comp:R1"}));
  EXPECT_TRUE(get_connected_components(g, "comp:NONE").empty());
  EXPECT_EQ(get_neighbors_of_type(g, "comp:U1", "net"), (Keys{"net:A", "net:B", "net:A2"}));
  EXPECT_TRUE(get_neighbors_of_type(g, "comp:U1", "component").empty());
}

}  // namespace

namespace {

// Parts with many pins take the sorted look-up; the first record with a number still wins.
TEST(TypeAGraph, PinNamesOfLargePartsFirstRecordWins) {
  SchematicData sch;
  Component a{.reference = "U7", .value = "STM32G474", .lib_id = "MCU:STM32G474"};
  Component b = a;
  for (int i = 1; i <= 12; ++i) a.pins.push_back(Pin{.number = std::to_string(i), .name = "PA" + std::to_string(i)});
  b.pins = {Pin{.number = "3", .name = "OTHER"}, Pin{.number = "40", .name = "PB40"}};
  sch.components = {a, b};
  sch.nets = {Net{.name = "N3", .pins = {{"U7", "3"}}}, Net{.name = "N40", .pins = {{"U7", "40"}}},
              Net{.name = "N12", .pins = {{"U7", "12"}}}, Net{.name = "N99", .pins = {{"U7", "99"}}}};
  const CircuitGraph g = build_circuit_graph(sch);
  EXPECT_EQ(g.edge_attributes("comp:U7", "net:N3")->pin_name, "PA3");
  EXPECT_EQ(g.edge_attributes("comp:U7", "net:N40")->pin_name, "PB40");
  EXPECT_EQ(g.edge_attributes("comp:U7", "net:N12")->pin_name, "PA12");
  EXPECT_EQ(g.edge_attributes("comp:U7", "net:N99")->pin_name, "");
}

}  // namespace

namespace {

// Parts whose pins run "1", "2", ... are found by number; numbers written otherwise ("01",
// "+1", "0", past the last pin) must name no pin, exactly as a comparison of the texts would,
// and parts that only look numbered (a gap, a repeat, a later unit) keep the first-record rule.
TEST(TypeAGraph, PinNamesByNumberMatchTheTextExactly) {
  struct Case {
    const char* label;
    std::vector<std::vector<std::pair<std::string, std::string>>> units;  // records of U1
    std::vector<std::pair<std::string, std::string>> expected;           // number -> pin name
  };
  const std::vector<std::pair<std::string, std::string>> twelve = [] {
    std::vector<std::pair<std::string, std::string>> pins;
    for (int i = 1; i <= 12; ++i) pins.emplace_back(std::to_string(i), "P" + std::to_string(i));
    return pins;
  }();
  const std::vector<Case> cases = {
      {"numbered, small", {{{"1", "A"}, {"2", "K"}}}, {{"1", "A"}, {"2", "K"}, {"01", ""}, {"3", ""}, {"0", ""}, {"+1", ""}, {"", ""}}},
      {"numbered, large", {twelve}, {{"1", "P1"}, {"12", "P12"}, {"13", ""}, {"012", ""}, {"1 ", ""}, {"99999999999", ""}}},
      {"gap", {{{"1", "A"}, {"3", "C"}}}, {{"1", "A"}, {"3", "C"}, {"2", ""}}},
      {"leading zeros", {{{"01", "A"}, {"02", "B"}}}, {{"01", "A"}, {"1", ""}, {"2", ""}}},
      {"second unit repeats numbers", {{{"1", "OUT_A"}, {"2", "IN_A"}}, {{"1", "OUT_B"}, {"3", "IN_B"}}},
       {{"1", "OUT_A"}, {"2", "IN_A"}, {"3", "IN_B"}}},
      {"units continue the numbers", {{{"1", "A"}, {"2", "B"}}, {{"3", "C"}}}, {{"3", "C"}, {"2", "B"}, {"4", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SchematicData sch;
    for (const auto& unit : c.units) sch.components.push_back(part("U1", "X", "Lib:X", unit));
    for (std::size_t i = 0; i < c.expected.size(); ++i)
      sch.nets.push_back(Net{.name = "N" + std::to_string(i), .pins = {{"U1", c.expected[i].first}}});
    const CircuitGraph g = build_circuit_graph(sch);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const auto* e = g.edge_attributes("comp:U1", "net:N" + std::to_string(i));
      ASSERT_NE(e, nullptr) << c.expected[i].first;
      EXPECT_EQ(e->pin_number, c.expected[i].first);
      EXPECT_EQ(e->pin_name, c.expected[i].second) << "pin '" << c.expected[i].first << "'";
    }
  }
}

}  // namespace

namespace {

// Connections whose nets are interleaved, listed before grouping or not grouped at all, and a
// BOM that names a reference twice: the graph is the same whichever way the nets are given.
TEST(TypeBGraph, InterleavedConnectionsGroupedOrNot) {
  using engine::parser::NetConnection;
  engine::parser::BOMParseResult bom;
  bom.components = {{.reference = "C1", .value = "100nF"}, {.reference = "U1", .value = "TJA1050"},
                    {.reference = "C1", .value = "1uF", .mpn = "GRM188"}};
  engine::parser::NetlistParseResult grouped;
  grouped.connections = {{.net_name = "+5V", .reference = "U1", .pin = "3", .pin_name = "VCC"},
                         {.net_name = "GND", .reference = "U1", .pin = "2", .pin_name = "GND"},
                         {.net_name = "+5V", .reference = "C1", .pin = "1"},
                         {.net_name = "GND", .reference = "C1", .pin = "2"},
                         {.net_name = "CANH", .reference = "U1", .pin = "7", .pin_name = "CANH"},
                         {.net_name = "CANH", .reference = "J1", .pin = "1"},
                         {.net_name = "GND", .reference = "U1", .pin = "5", .pin_name = "GND2"}};
  engine::parser::group_connections(grouped);
  engine::parser::NetlistParseResult ungrouped;
  ungrouped.connections = grouped.connections;

  for (const auto* netlist : {&grouped, &ungrouped}) {
    SCOPED_TRACE(netlist == &grouped ? "grouped" : "ungrouped");
    const CircuitGraph g = build_circuit_graph_type_b(bom, *netlist);
    EXPECT_EQ(get_component_nodes(g), (Keys{"comp:C1", "comp:U1", "comp:J1"}));
    EXPECT_EQ(get_net_nodes(g), (Keys{"net:+5V", "net:GND", "net:CANH"}));
    EXPECT_EQ(g.edge_count(), 6u);
    EXPECT_EQ(g.attributes("comp:C1")->value, "1uF");
    EXPECT_EQ(g.attributes("comp:C1")->part_number, "GRM188");
    EXPECT_EQ(g.attributes("comp:J1")->category, "");
    EXPECT_EQ(g.edge_attributes("comp:U1", "net:GND")->pin_name, "GND2");
    EXPECT_EQ(g.neighbors("comp:U1"), (Keys{"net:+5V", "net:GND", "net:CANH"}));
    EXPECT_EQ(g.neighbors("net:GND"), (Keys{"comp:U1", "comp:C1"}));
    EXPECT_EQ(g.neighbors("net:CANH"), (Keys{"comp:U1", "comp:J1"}));
    EXPECT_TRUE(g.attributes("net:CANH")->input_type.has_value());
  }
}

}  // namespace
