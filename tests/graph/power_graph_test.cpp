/*
 * Builds small circuit graphs by hand and compares the derived power paths and rails with exact
 * node keys and texts. A path either runs through a regulator, from input net to output rail and
 * its loads, or starts at a rail that stands in no regulator path. Nets and pins keep the order in
 * which they are added, and some results depend on it.
 */
#include "engine/graph/power_graph.h"

#include <gtest/gtest.h>

#include "tests/graph/test_graph.h"

namespace {

using namespace engine::graph;
using graphtest::TestGraph;
using Keys = std::vector<std::string>;

TEST(PowerPaths, RegulatorByPinNamesCoversItsRails) {
  TestGraph t;
  t.comp("U1", "LM7805").pin("U1", "+12V", "VIN", "1").pin("U1", "GND", "GND", "2").pin("U1", "+5V", "VOUT", "3");
  t.on("C1", {"+5V", "GND"}).on("U2", {"+5V"}, "ATmega328P").on("C2", {"+12V", "GND"});
  t.on("R1", {"+3V3", "X"});
  const auto paths = analyze_power_paths(t.g);
  ASSERT_EQ(paths.size(), 2u);
  // C2 shares only +12V and GND with U1, so it is no load: loads are read from the output rail,
  // and U1 itself is left out.
  EXPECT_EQ(paths[0].nodes, (Keys{"net:+12V", "comp:U1", "net:+5V", "comp:C1", "comp:U2"}));
  EXPECT_EQ(paths[0].description, "+12V \u2192 U1(LM7805) \u2192 +5V rail \u2192 loads: C1, U2");
  EXPECT_EQ(paths[0].start_node, "+12V");
  EXPECT_EQ(paths[0].end_node, "+5V");
  EXPECT_EQ(paths[0].rail_name, "+5V");
  EXPECT_EQ(paths[0].path_type, engine::models::PathType::POWER);
  // +12V and +5V stand in the regulator path; GND is ground: only +3V3 gets a rail path.
  EXPECT_EQ(paths[1].nodes, (Keys{"net:+3V3", "comp:R1"}));
  EXPECT_EQ(paths[1].description, "+3V3 rail \u2192 loads: R1");
  EXPECT_EQ(paths[1].start_node, "+3V3");
  EXPECT_EQ(paths[1].end_node, "loads");
  EXPECT_EQ(paths[1].rail_name, "+3V3");
}

TEST(PowerPaths, RegulatorNetsByNameWhenPinsAreUnnamed) {
  struct Case {
    std::vector<std::string> nets;
    Keys nodes;
    std::string description;
  };
  const Case cases[] = {
      // Type B: no pin names; +5V is a known input name, the next net the output.
      {{"+5V", "+3V3", "GND"}, {"net:+5V", "comp:U1", "net:+3V3"}, "+5V \u2192 U1(AMS1117-3.3) \u2192 +3V3 rail \u2192 loads: "},
      {{"Net-(U1-VO)", "+3V3"}, {"comp:U1", "net:Net-(U1-VO)"}, "? \u2192 U1(AMS1117-3.3) \u2192 Net-(U1-VO) rail \u2192 loads: "},
      // Only ground: no output, no path.
      {{"GND"}, {}, ""},
  };
  for (const auto& c : cases) {
    TestGraph t;
    t.comp("U1", "AMS1117-3.3");
    // Unnamed pins leave only net names and their order to go by. In the second case the first net
    // is no input name, so it becomes the output and the input shows as "?".
    for (const auto& n : c.nets) t.pin("U1", n);
    const auto paths = analyze_power_paths(t.g);
    if (c.nodes.empty()) {
      // Rail paths list loads by bare reference, so "U1(" marks a regulator path; other paths
      // would be accepted here.
      for (const auto& p : paths) EXPECT_EQ(p.description.find("U1("), std::string::npos);
      continue;
    }
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths[0].nodes, c.nodes);
    EXPECT_EQ(paths[0].description, c.description);
  }
}

TEST(PowerPaths, PinKeywordsInputBeforeOutput) {
  TestGraph t;
  // INH contains IN; EN names neither; the later input pin wins.
  t.comp("U1", "TPS5430", "Regulator_Switching:TPS5430")
      .pin("U1", "VBAT", "VIN", "1")
      .pin("U1", "EN_NET", "EN", "2")
      .pin("U1", "KL15", "INH", "3")
      .pin("U1", "VCC_5V", "OUT", "4")
      .pin("U1", "AGND", "VOUT", "5");
  const auto paths = analyze_power_paths(t.g);
  ASSERT_GE(paths.size(), 1u);
  EXPECT_EQ(paths[0].start_node, "KL15");
  EXPECT_EQ(paths[0].end_node, "VCC_5V");  // AGND is ground and skipped even with an output pin name
}

TEST(PowerPaths, RailListsAtMostFiveLoadsAndEmptyRailsGiveNoPath) {
  TestGraph t;
  t.net("+24V");
  for (int i = 1; i <= 7; ++i) t.on("C" + std::to_string(i), {"+5V"});
  const auto paths = analyze_power_paths(t.g);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].nodes, (Keys{"net:+5V", "comp:C1", "comp:C2", "comp:C3", "comp:C4", "comp:C5"}));
  EXPECT_EQ(paths[0].description, "+5V rail \u2192 loads: C1, C2, C3, C4, C5");
  // +24V has no component and therefore no path above, yet it still counts as a rail.
  EXPECT_EQ(get_power_rails(t.g), (Keys{"+24V", "+5V"}));
}

TEST(PowerRails, SortedWithoutGrounds) {
  TestGraph t;
  t.net("+5V").net("GND").net("+3V3").net("agnd").net("SDA").net("VSS").net("dgnd").net("3V3");
  // Character order puts '+' before digits, so 3V3 follows +5V. Lower-case ground names are
  // dropped too.
  EXPECT_EQ(get_power_rails(t.g), (Keys{"+3V3", "+5V", "3V3"}));
}

}  // namespace
