/*
 * Checks the DFMEA records as values: their defaults, their equality, and the short codes for the
 * action priority and the input type. A document's precision label and its explanation follow from
 * input_type, so a test sets that one field and reads both back. Expected texts and numbers are
 * written out in full, which makes a changed default fail here.
 */
#include "engine/models/dfmea.h"

#include <gtest/gtest.h>

#include "engine/models/models.h"

namespace {

using namespace engine::models;

TEST(DfmeaRecords, FreshRowDefaults) {
  DFMEARow row;
  EXPECT_EQ(row.severity, 1);
  EXPECT_EQ(row.occurrence, 1);
  EXPECT_EQ(row.detection, 1);
  EXPECT_EQ(row.action_priority, ActionPriority::LOW);
  EXPECT_EQ(row.status, "Open");
  EXPECT_EQ(row.evidence_source, "Template");
  EXPECT_EQ(row.confidence, Confidence::MEDIUM);
  EXPECT_EQ(row.review_status, "Unreviewed");
  EXPECT_EQ(row.safety_relevance, "");
  // Revised ratings start unset, not at 1, so a row without a revision can be told from one
  // re-rated to 1.
  EXPECT_FALSE(row.revised_severity.has_value());
  EXPECT_FALSE(row.revised_occurrence.has_value());
  EXPECT_FALSE(row.revised_detection.has_value());
  EXPECT_FALSE(row.revised_ap.has_value());
}

TEST(DfmeaRecords, EmptyDocument) {
  DFMEADocument doc;
  EXPECT_TRUE(doc.rows.empty());
  EXPECT_EQ(doc.statistics, DFMEAStatistics{});
  EXPECT_EQ(doc.statistics.total_rows, 0);
  EXPECT_TRUE(doc.statistics.evidence_sources.empty());
  EXPECT_EQ(doc.header, DFMEAHeader{});
  EXPECT_EQ(doc.environmental_profile, "Cabin");
  EXPECT_EQ(doc.input_type, InputType::SCHEMATIC);
  EXPECT_TRUE(doc.generation_notes.empty());
  // A fresh document has input type SCHEMATIC, hence the pin-level wording.
  EXPECT_EQ(doc.analysis_precision(), "High Precision");
  EXPECT_EQ(doc.analysis_precision_detail(),
            "Pin-level analysis from KiCad schematic. Component connections and roles are derived from "
            "actual circuit topology.");
}

TEST(DfmeaRecords, PrecisionFollowsInputType) {
  const std::string net_level =
      "Net-level analysis from BOM + Netlist. Component connections are inferred from net names. "
      "Structure analysis confidence may be lower than schematic-based analysis.";
  struct Case {
    InputType input_type;
    std::string precision;
    bool pin_level;
  };
  const Case cases[] = {{InputType::SCHEMATIC, "High Precision", true}, {InputType::BOM_NETLIST, "Standard", false}};
  for (const auto& c : cases) {
    DFMEADocument doc{.input_type = c.input_type};
    EXPECT_EQ(doc.analysis_precision(), c.precision) << to_string(c.input_type);
    // Comparing two booleans checks both ways: the BOM and netlist document must give exactly this
    // text, and the schematic one must not.
    EXPECT_EQ(doc.analysis_precision_detail() == net_level, !c.pin_level) << to_string(c.input_type);
  }
}

// The codes of the AP and the input type, as requests, replies and workbooks write them: each
// reads back as itself, and any other text (another case, a space, a word) is no value at all.
TEST(DfmeaRecords, CodesReadBackAndRefuseAnythingElse) {
  for (ActionPriority ap : {ActionPriority::HIGH, ActionPriority::MEDIUM, ActionPriority::LOW})
    EXPECT_EQ(parse_action_priority(to_string(ap)), ap) << to_string(ap);
  // The round trip above would also pass with other codes, so the letters are pinned here.
  EXPECT_EQ(to_string(ActionPriority::HIGH), "H");
  EXPECT_EQ(to_string(ActionPriority::LOW), "L");
  for (InputType t : {InputType::SCHEMATIC, InputType::BOM_NETLIST})
    EXPECT_EQ(parse_input_type(to_string(t)), t) << to_string(t);
  EXPECT_EQ(to_string(InputType::SCHEMATIC), "A");
  EXPECT_EQ(to_string(InputType::BOM_NETLIST), "B");
  // Near misses of the valid codes: parsing neither trims, folds case nor accepts a longer word.
  for (std::string_view bad : {"", "h", "H ", "High", "?"}) EXPECT_FALSE(parse_action_priority(bad)) << bad;
  for (std::string_view bad : {"", "a", "A ", "C", "schematic"}) EXPECT_FALSE(parse_input_type(bad)) << bad;
}

TEST(DfmeaRecords, ConfigDefaults) {
  DFMEAConfig cfg;
  EXPECT_EQ(cfg.max_failure_modes_per_component, 5);
  EXPECT_TRUE(cfg.include_low_confidence);
  EXPECT_EQ(cfg.environmental_profile_name, "Cabin");
  EXPECT_TRUE(cfg.generate_recommendations);
  EXPECT_EQ(cfg.safety_critical_threshold, 9);
  EXPECT_EQ(cfg.output_language, "en");
}

TEST(DfmeaRecords, EqualityCoversRevisedRatingsAndSources) {
  DFMEARow a{.focus_element = "C1", .severity = 7};
  DFMEARow b = a;
  EXPECT_EQ(a, b);
  // The revised value equals the original severity of 7, yet a set optional differs from an empty
  // one, so the rows are no longer equal.
  b.revised_severity = 7;
  EXPECT_NE(a, b);

  DFMEAStatistics s1, s2;
  s1.evidence_sources["Template"] = 3;
  // The map entry alone sets the two apart, as no other counter was touched.
  EXPECT_NE(s1, s2);
  s2.evidence_sources["Template"] = 3;
  EXPECT_EQ(s1, s2);
}

// Sources are shown in ascending order of their text, whatever order they were counted in.
TEST(DfmeaRecords, EvidenceSourcesAreOrderedByText) {
  DFMEAStatistics s;
  s.evidence_sources["User"] = 1;
  s.evidence_sources["BOM"] = 2;
  s.evidence_sources["Template"] = 3;
  std::vector<std::string> keys;
  // Counted as User, BOM, Template, the keys come back as BOM, Template, User.
  for (const auto& [k, v] : s.evidence_sources) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"BOM", "Template", "User"}));
}

}  // namespace
