// The main sheet's column table: each column reads its own row field, and field_text (what the
// regeneration and the fingerprint compare) gives the text the sheet shows for it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/excel/dfmea_writer.h"
#include "engine/excel/row_identity.h"

namespace {

using namespace engine;
using models::DFMEARow;

// Every free-text field of a row, by the name its column carries.
struct TextField {
  const char* field;
  std::string DFMEARow::*member;
};
constexpr TextField TEXT_FIELDS[] = {
    {"higher_level_element", &DFMEARow::higher_level_element},
    {"focus_element", &DFMEARow::focus_element},
    {"lower_level_element", &DFMEARow::lower_level_element},
    {"function_higher", &DFMEARow::function_higher},
    {"function_focus", &DFMEARow::function_focus},
    {"function_lower", &DFMEARow::function_lower},
    {"failure_effect_local", &DFMEARow::failure_effect_local},
    {"failure_effect_next_higher", &DFMEARow::failure_effect_next_higher},
    {"failure_effect_end", &DFMEARow::failure_effect_end},
    {"failure_mode", &DFMEARow::failure_mode},
    {"failure_cause", &DFMEARow::failure_cause},
    {"prevention_control", &DFMEARow::prevention_control},
    {"detection_control", &DFMEARow::detection_control},
    {"severity_why", &DFMEARow::severity_why},
    {"occurrence_why", &DFMEARow::occurrence_why},
    {"detection_why", &DFMEARow::detection_why},
    {"recommended_action", &DFMEARow::recommended_action},
    {"responsible_person", &DFMEARow::responsible_person},
    {"target_date", &DFMEARow::target_date},
    {"action_taken", &DFMEARow::action_taken},
    {"special_characteristics", &DFMEARow::special_characteristics},
};

// A row whose every text field holds its own field name, so a column reading the wrong field shows.
DFMEARow distinct_row() {
  DFMEARow r;
  for (const TextField& t : TEXT_FIELDS) r.*t.member = std::string("text of ") + t.field;
  r.severity = 8;
  r.occurrence = 3;
  r.detection = 6;
  r.action_priority = models::ActionPriority::HIGH;
  r.revised_severity = 7;
  r.revised_detection = 2;
  r.revised_ap = models::ActionPriority::MEDIUM;
  r.component_role = "Power";
  r.status = "Completed";
  r.evidence_source = "Schematic";
  r.confidence = models::Confidence::LOW;
  r.safety_relevance = "Safety-relevant";
  r.review_status = "Approved";
  return r;
}

TEST(ColumnTable, EachColumnShowsItsOwnField) {
  const DFMEARow r = distinct_row();
  std::set<std::string> seen;
  for (const excel::ColumnSpec& c : excel::COLUMNS()) {
    EXPECT_TRUE(seen.insert(c.field).second) << "two columns show " << c.field;
    EXPECT_EQ(excel::column_of(c.field), &c) << c.field;
  }
  for (const TextField& t : TEXT_FIELDS) EXPECT_EQ(excel::field_text(r, t.field), r.*t.member) << t.field;

  // Ratings as whole numbers, a revised value not given yet as an empty cell, codes as stored.
  const std::pair<const char*, const char*> coded[] = {
      {"severity", "8"},
      {"occurrence", "3"},
      {"detection", "6"},
      {"action_priority", "H"},
      {"revised_severity", "7"},
      {"revised_occurrence", ""},
      {"revised_detection", "2"},
      {"revised_ap", "M"},
      {"component_role", "Power"},
      {"status", "Completed"},
      {"evidence_source", "Schematic"},
      {"confidence", "L"},
      {"safety_relevance", "Safety-relevant"},
      {"review_status", "Approved"},
  };
  for (const auto& [field, text] : coded) EXPECT_EQ(excel::field_text(r, field), text) << field;
  EXPECT_EQ(excel::field_text(r, "no_such_field"), "");
  EXPECT_EQ(excel::column_of("no_such_field"), nullptr);
}

TEST(ColumnTable, CodedColumnsShowTheOutputLanguagesWordsAndReadThemBack) {
  const DFMEARow r = distinct_row();
  const excel::Translate shown = [](const std::string& key) { return "<" + key + ">"; };
  const std::pair<const char*, const char*> cases[] = {
      {"component_role", "<excel.value.role.Power>"},
      {"status", "<excel.review.status.completed>"},
      {"evidence_source", "<excel.value.evidence.Schematic>"},
      {"confidence", "<excel.value.confidence.L>"},
      {"safety_relevance", "<excel.value.safety.safety_relevant>"},
      {"review_status", "<excel.review.review_status.approved>"},
      // Free text and AP letters are shown as they are.
      {"failure_mode", "text of failure_mode"},
      {"action_priority", "H"},
  };
  for (const auto& [field, text] : cases) {
    EXPECT_EQ(excel::field_text(r, field, shown), text) << field;
    EXPECT_EQ(excel::stored_value(field, text, shown), excel::field_text(r, field)) << field;
  }
  EXPECT_TRUE(excel::coded_values("failure_mode").empty());
  std::vector<std::string> confidence_codes;
  for (const excel::ReviewValue& v : excel::coded_values("confidence")) confidence_codes.push_back(v.stored);
  EXPECT_EQ(confidence_codes, (std::vector<std::string>{"H", "M", "L"}));
}

}  // namespace
