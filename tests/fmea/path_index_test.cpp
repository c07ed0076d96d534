/*
 * Checks that an index built over a circuit analysis answers path lookups as a scan of the
 * analysis would. Two tests use small hand-made path lists to pin down which path wins when a node
 * lies on several. The last runs structure mapping and the surroundings search twice per part of a
 * realistic board, once with the index and once with the analysis, and compares the results. The
 * index hands out pointers into the analysis, so the analysis has to be filled first and must
 * outlive it.
 */
#include "engine/fmea/path_index.h"

#include <gtest/gtest.h>

#include "engine/fmea/effect_analyzer/effect_analyzer.h"
#include "engine/fmea/structure_mapper.h"
#include "engine/graph/graph.h"
#include "tests/fmea/board.h"

namespace {

using engine::fmea::PathIndex;
using namespace engine::models;

// End and rail may be left out, which suits the signal and protection paths, where only the node
// list matters to these tests.
PathResult path(PathType type, std::vector<std::string> nodes, std::string end = "", std::string rail = "") {
  PathResult p;
  p.path_type = type;
  p.nodes = std::move(nodes);
  p.end_node = std::move(end);
  p.rail_name = std::move(rail);
  return p;
}

// The three path types are looked up separately, and within a type the earliest path in the list
// wins, even if the node comes last in it.
TEST(PathIndex, FirstPathPerNodeInListOrder) {
  GraphAnalysisResult a;
  a.power_paths = {path(PathType::POWER, {"net:VIN", "comp:U1", "net:+5V"}, "net:+5V"),
                   path(PathType::POWER, {"net:+5V", "comp:U2", "net:+3V3", "comp:U1"}, "net:+3V3"),
                   path(PathType::POWER, {"net:+3V3", "comp:C1"}, "loads")};
  a.signal_paths = {path(PathType::SIGNAL, {"comp:U1", "net:SDA", "comp:R1"}),
                    path(PathType::SIGNAL, {"comp:R1", "net:SCL"})};
  a.protection_paths = {path(PathType::PROTECTION, {"comp:D1", "net:VIN"})};
  // Built only once the lists are complete: the expected values are addresses of their elements,
  // and growing a vector afterwards could move them.
  const PathIndex index(a);

  struct Case {
    const char* node;
    const PathResult* power;
    const PathResult* signal;
    const PathResult* protection;
  };
  const Case cases[] = {
      {"comp:U1", &a.power_paths[0], &a.signal_paths[0], nullptr},  // on two power paths: the first
      {"comp:U2", &a.power_paths[1], nullptr, nullptr},
      {"net:+3V3", &a.power_paths[1], nullptr, nullptr},
      {"comp:C1", &a.power_paths[2], nullptr, nullptr},
      {"comp:R1", nullptr, &a.signal_paths[0], nullptr},
      {"net:VIN", &a.power_paths[0], nullptr, &a.protection_paths[0]},
      {"comp:D1", nullptr, nullptr, &a.protection_paths[0]},
      {"comp:X9", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
  };
  // These compare addresses, not contents, so returning an equal copy or a later path with the
  // same nodes would fail. Unknown and empty keys must give null.
  for (const auto& c : cases) {
    EXPECT_EQ(index.first_power_path(c.node), c.power) << c.node;
    EXPECT_EQ(index.first_signal_path(c.node), c.signal) << c.node;
    EXPECT_EQ(index.first_protection_path(c.node), c.protection) << c.node;
  }
}

// Being on a path is not enough here: the part must be the first component on it, and the path
// must not end in "loads".
TEST(PathIndex, RegulatorPathIsTheFirstWithThePartAsFirstComponent) {
  GraphAnalysisResult a;
  a.power_paths = {path(PathType::POWER, {"net:+5V", "comp:U2", "net:+3V3", "comp:C1"}, "loads"),  // not a regulator's
                   path(PathType::POWER, {"net:VIN", "comp:U1", "net:+5V", "comp:U2"}, "net:+5V"),
                   path(PathType::POWER, {"net:+5V", "comp:U2", "net:+3V3", "comp:U3"}, "net:+3V3"),
                   path(PathType::POWER, {"net:+5V", "comp:U2", "net:+3V3", "comp:U4"}, "net:+3V3")};
  const PathIndex index(a);
  // For U2, path 0 ends in "loads" and path 1 starts with U1. Paths 2 and 3 both qualify, and the
  // earlier one wins.
  EXPECT_EQ(index.regulator_path("comp:U1"), &a.power_paths[1]);
  EXPECT_EQ(index.regulator_path("comp:U2"), &a.power_paths[2]);  // U2 is not first on path 1; path 0 feeds loads
  // U3 and C1 do appear on paths, but only behind U2, so neither has a path of its own.
  EXPECT_EQ(index.regulator_path("comp:U3"), nullptr);
  EXPECT_EQ(index.regulator_path("comp:C1"), nullptr);
}

// The generator looks paths up in the index; tests and single calls scan the analysis. Both must
// give the same structure and surroundings for every part of a real board, whatever its role.
TEST(PathIndex, IndexedLookupsAgreeWithScanningTheAnalysis) {
  const auto board = fmeatest::realistic_board();
  const GraphAnalysisResult analysis = engine::graph::analyze_circuit(board.g);
  // Without paths both lookups would agree on nothing, so an empty analysis stops the test.
  ASSERT_FALSE(analysis.power_paths.empty());
  ASSERT_FALSE(analysis.signal_paths.empty());
  const PathIndex index(analysis);
  const ComponentRole roles[] = {ComponentRole::POWER,      ComponentRole::PROTECTION, ComponentRole::DECOUPLING,
                                 ComponentRole::CLOCK,      ComponentRole::SIGNAL,     ComponentRole::COMMUNICATION,
                                 ComponentRole::FILTER};
  int fed = 0;
  for (const auto& role_estimate : analysis.role_estimations) {
    const std::string& ref = role_estimate.reference;
    const auto* attrs = board.g.attributes(engine::graph::component_key(ref));
    ASSERT_NE(attrs, nullptr);
    // Each part is tried in seven roles, not just its estimated one, so that mapping branches this
    // board would not reach by itself are compared as well.
    for (ComponentRole r : roles) {
      RoleEstimation role = role_estimate;
      role.role = r;
      EXPECT_EQ(engine::fmea::map_structure(ref, attrs->value, role, board.g, index),
                engine::fmea::map_structure(ref, attrs->value, role, board.g, analysis))
          << ref << " as " << to_string(r);
    }
    const auto scanned = engine::fmea::effect_analyzer::find_surroundings(board.g, ref, &analysis);
    const auto indexed = engine::fmea::effect_analyzer::find_surroundings(board.g, ref, index);
    EXPECT_EQ(indexed.power_rail, scanned.power_rail) << ref;
    EXPECT_EQ(indexed.nearby_ic, scanned.nearby_ic) << ref;
    EXPECT_EQ(indexed.downstream_loads, scanned.downstream_loads) << ref;
    if (index.regulator_path(engine::graph::component_key(ref))) ++fed;
  }
  EXPECT_GT(fed, 0);  // the board's regulators feed paths, so the path branch was compared too
}

}  // namespace
