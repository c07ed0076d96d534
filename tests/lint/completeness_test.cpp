/*
 * Checks how empty cells are reported, first cell by cell (R001) and then as one fill rate over
 * all rows (R008). The tests start from rows with every required field filled and clear chosen
 * ones, so a finding can be traced to what was cleared. The rates rest on seven required fields
 * per row, so a new required field changes every cell count and percentage here. The Japanese
 * texts are compared literally, so a change of wording must be made here as well.
 */
#include "engine/lint/rules/completeness.h"

#include <gtest/gtest.h>

#include "tests/lint/lint_test_util.h"

using namespace engine::lint;
using linttest::full_row;
using linttest::full_rows;

TEST(R001EmptyField, ReportsTextFieldsThenRatingsWithTheirSeverities) {
  FMEARow row = full_row(14);
  row.failure_mode = "  ";  // blanks only count as empty
  row.failure_cause = "";
  row.action_priority = "";
  row.occurrence.reset();
  auto issues = R001EmptyField().check({row}, std::nullopt);
  // An ASSERT, because the lines below index up to issues[3]. The findings follow the rule's field
  // order: text fields first, then ratings.
  ASSERT_EQ(issues.size(), 4u);
  EXPECT_EQ(issues[0].field_name, "Failure Mode");
  EXPECT_EQ(issues[0].severity, Severity::CRITICAL);
  EXPECT_EQ(issues[0].message, "Failure Mode が空欄です（行 14）");
  EXPECT_EQ(issues[0].suggestion, "故障モードを記入してください");
  EXPECT_EQ(issues[1].field_name, "Failure Cause");
  EXPECT_EQ(issues[1].severity, Severity::WARNING);
  EXPECT_EQ(issues[2].field_name, "Action Priority");
  EXPECT_EQ(issues[2].suggestion, "AP値を記入してください");
  EXPECT_EQ(issues[3].field_name, "Occurrence");
  EXPECT_EQ(issues[3].severity, Severity::CRITICAL);
  EXPECT_EQ(issues[3].message, "Occurrence が空欄です（行 14）");
  EXPECT_EQ(issues[3].suggestion, "発生度(1-10)を記入してください");
  for (const auto& i : issues) {
    EXPECT_EQ(i.rule_id, "R001");
    EXPECT_EQ(i.category, ScoreCategory::COMPLETENESS);
    EXPECT_EQ(i.sheet_name, "DFMEA");
    EXPECT_EQ(i.row_index, 14);
    EXPECT_EQ(i.evidence, "");
    // The rule leaves the id empty in its findings.
    EXPECT_EQ(i.id, "");
  }
}

TEST(R001EmptyField, FullRowsGiveNothing) { EXPECT_TRUE(R001EmptyField().check(full_rows(5), std::nullopt).empty()); }

TEST(R008FieldCompletionRate, ThresholdsAndTexts) {
  struct Case {
    const char* name;
    int rows;
    int cleared_per_row;  // required fields cleared in every row
    Severity severity;
    const char* message;
    const char* evidence;
    const char* suggestion;
  };
  // Worked through: 2 rows have 14 cells, less 2 in each leaves 10, and 10/14 is 71.4 %, shown as
  // 71. 3 rows have 21 cells, less 4 in each leaves 9, and 9/21 is 42.9 %, shown as 43.
  const Case cases[] = {
      {"all filled", 4, 0, Severity::INFO, "必須フィールド充足率: 100%", "28/28 セル", ""},
      {"below 80", 2, 2, Severity::WARNING, "必須フィールド充足率が 71% です（基準: 80%以上）", "10/14 セル",
       "空欄の多い列から優先的に記入してください"},
      {"below 50", 3, 4, Severity::CRITICAL, "必須フィールド充足率が 43% です（基準: 50%以上）", "9/21 セル",
       "大幅な見直しが必要です。空欄の多い列から優先的に記入してください"},
  };
  for (const auto& c : cases) {
    auto rows = full_rows(c.rows);
    for (auto& r : rows) {
      // The steps add up: a count of 4 passes all four conditions and clears four fields.
      if (c.cleared_per_row >= 1) r.failure_effect.clear();
      if (c.cleared_per_row >= 2) r.severity.reset();
      // A blank instead of an empty text, so the 43 % case also shows that blanks do not count as
      // filled.
      if (c.cleared_per_row >= 3) r.action_priority = " ";
      if (c.cleared_per_row >= 4) r.failure_cause.clear();
    }
    auto issues = R008FieldCompletionRate().check(rows, std::nullopt);
    // Even a completely filled sheet yields one finding, with severity INFO.
    ASSERT_EQ(issues.size(), 1u) << c.name;
    EXPECT_EQ(issues[0].severity, c.severity) << c.name;
    EXPECT_EQ(issues[0].message, c.message) << c.name;
    EXPECT_EQ(issues[0].evidence, c.evidence) << c.name;
    EXPECT_EQ(issues[0].suggestion, c.suggestion) << c.name;
    // The finding concerns all rows together, so it carries no sheet name and row 0.
    EXPECT_EQ(issues[0].field_name, "全必須列");
    EXPECT_EQ(issues[0].sheet_name, "");
    EXPECT_EQ(issues[0].row_index, 0);
  }
}

TEST(R008FieldCompletionRate, ThirteenOfFourteenRoundsToNinetyThree) {
  auto rows = full_rows(2);
  rows[1].detection.reset();
  auto issues = R008FieldCompletionRate().check(rows, std::nullopt);
  ASSERT_EQ(issues.size(), 1u);
  // 13/14 is 92.86 %. At 80 % or more the message is the plain one, without a threshold.
  EXPECT_EQ(issues[0].message, "必須フィールド充足率: 93%");
  EXPECT_EQ(issues[0].evidence, "13/14 セル");
}

TEST(R008FieldCompletionRate, HalfPercentRoundsToEven) {
  // 7 of 56 cells is exactly 12.5 %: the half goes to the even neighbour, 12.
  auto rows = full_rows(8);
  // Counts rows already visited: rows 0 to 6 keep their severity and the eighth loses it, which
  // leaves 7 filled cells.
  int filled_kept = 0;
  for (auto& r : rows) {
    r.failure_mode.clear();
    r.failure_effect.clear();
    r.failure_cause.clear();
    r.action_priority.clear();
    r.occurrence.reset();
    r.detection.reset();
    if (filled_kept++ >= 7) r.severity.reset();  // 7 of 56 cells filled = 12.5 %
  }
  auto issues = R008FieldCompletionRate().check(rows, std::nullopt);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].evidence, "7/56 セル");
  // Rounding halves upwards would print 13 here.
  EXPECT_EQ(issues[0].message, "必須フィールド充足率が 12% です（基準: 50%以上）");
}

// With no rows there are no cells to divide by, so the rule stays silent instead of reporting a
// rate.
TEST(R008FieldCompletionRate, NoRowsNoFinding) { EXPECT_TRUE(R008FieldCompletionRate().check({}, std::nullopt).empty()); }
