/*
 * Checks the graph records: the fixed texts of roles, confidence and path types, then defaults and
 * equality. Roles are tested in both directions from a table, the other enums by single samples.
 */
#include <gtest/gtest.h>

#include "engine/models/graph.h"

namespace {

using namespace engine::models;

TEST(GraphRecords, RoleTextsAreFixedAndRoundTrip) {
  const std::pair<ComponentRole, const char*> table[] = {
      {ComponentRole::POWER, "Power"},         {ComponentRole::SIGNAL, "Signal"},
      {ComponentRole::PROTECTION, "Protection"}, {ComponentRole::FILTER, "Filter"},
      {ComponentRole::CLOCK, "Clock"},         {ComponentRole::COMMUNICATION, "Communication"},
      {ComponentRole::DECOUPLING, "Decoupling"}, {ComponentRole::PULL_UP, "PullUp"},
      {ComponentRole::PULL_DOWN, "PullDown"},  {ComponentRole::BYPASS, "Bypass"},
      {ComponentRole::INDICATOR, "Indicator"}, {ComponentRole::RESET, "Reset"},
      {ComponentRole::DEBUG, "Debug"},         {ComponentRole::IO_EXPANSION, "IO_Expansion"},
      {ComponentRole::OTHER, "Other"},
  };
  for (const auto& [role, text] : table) {
    EXPECT_EQ(to_string(role), text);
    EXPECT_EQ(parse_component_role(text), role);
  }
  // Case counts: PullUp is a role, while pullup gives no value and does not fall back to OTHER.
  EXPECT_FALSE(parse_component_role("pullup").has_value());
  EXPECT_EQ(to_string(Confidence::MEDIUM), "M");
  EXPECT_EQ(parse_confidence("H"), Confidence::HIGH);
  EXPECT_EQ(to_string(PathType::PROTECTION), "Protection");
  EXPECT_EQ(parse_path_type("Signal"), PathType::SIGNAL);
}

TEST(GraphRecords, DefaultsAndEquality) {
  // Fields are given by position; sub_role is left out and must stay empty.
  RoleEstimation r{"R1", ComponentRole::PULL_UP, Confidence::HIGH, "Pull-up to +3V3"};
  EXPECT_EQ(r.sub_role, "");
  PathResult p{PathType::POWER};
  EXPECT_TRUE(p.nodes.empty());
  PathResult q = p;
  // q is an independent copy, so p keeps its empty node list and the two differ by this one entry.
  q.nodes.push_back("comp:U1");
  EXPECT_NE(p, q);
  GraphAnalysisResult g;
  EXPECT_TRUE(g.power_rails.empty());
}

}  // namespace
