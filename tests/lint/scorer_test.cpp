/*
 * Pins the arithmetic of the quality score, the grade bands and the caps that hold a score down.
 * calculate_quality_score turns findings and a row count into a total and four category scores.
 * apply_score_caps then limits a given score by the findings and by the categories that were not
 * run, and reports its reasons through an output argument. japanese_score_grade maps the resulting
 * number to words, so the cap values and the band limits have to be changed together.
 */
#include "engine/lint/scorer.h"

#include <gtest/gtest.h>

using namespace engine::lint;

namespace {

// Expands each (count, severity, category) entry into that many findings. Only these two fields
// are set, as the score needs no others.
std::vector<LintIssue> issues_of(std::initializer_list<std::tuple<int, Severity, ScoreCategory>> counts) {
  std::vector<LintIssue> out;
  for (const auto& [n, severity, category] : counts)
    for (int i = 0; i < n; ++i) {
      LintIssue issue;
      issue.severity = severity;
      issue.category = category;
      out.push_back(issue);
    }
  return out;
}

}  // namespace

TEST(QualityScore, CategoryScoresAndWeightedTotal) {
  struct Case {
    const char* name;
    std::vector<LintIssue> issues;
    int rows;
    std::vector<double> categories;  // completeness, consistency, specificity, compliance
    double total;
  };
  // Weights are 5 for critical, 2 for warning and 0.5 for info, divided by the row count but by at
  // least 10. First case: 2 * 5 / 20 = 0.5 gives 50.0, 3 * 2 / 20 = 0.3 gives 70.0 and 0.5 / 20 =
  // 0.025 gives 97.5. The total is 15 + 24.375 + 17.5 + 20 = 76.875, rounded to 76.9. In the third
  // case 50 / 10 is cut to 1, so the category stops at 0 instead of going negative.
  const Case cases[] = {
      {"mixed, 20 rows",
       issues_of({{2, Severity::CRITICAL, ScoreCategory::COMPLETENESS},
                  {3, Severity::WARNING, ScoreCategory::SPECIFICITY},
                  {1, Severity::INFO, ScoreCategory::CONSISTENCY}}),
       20,
       {50.0, 97.5, 70.0, 100.0},
       76.9},
      {"denominator at least 10", issues_of({{1, Severity::CRITICAL, ScoreCategory::COMPLETENESS}}), 3,
       {50.0, 100.0, 100.0, 100.0}, 85.0},
      {"rate capped at 1", issues_of({{10, Severity::CRITICAL, ScoreCategory::COMPLIANCE}}), 4,
       {100.0, 100.0, 100.0, 0.0}, 80.0},
      {"no rows, no findings", {}, 0, {100.0, 100.0, 100.0, 100.0}, 100.0},
  };
  for (const auto& c : cases) {
    auto [total, categories] = calculate_quality_score(c.issues, c.rows);
    ASSERT_EQ(categories.size(), 4u) << c.name;
    std::vector<std::string> keys;
    std::vector<double> values;
    for (const auto& [k, v] : categories) {
      keys.push_back(k);
      values.push_back(v);
    }
    // The categories come in this fixed order, which is not alphabetical; the values are compared
    // by position and rely on it.
    EXPECT_EQ(keys, (std::vector<std::string>{"completeness", "consistency", "specificity", "compliance"}));
    EXPECT_EQ(values, c.categories) << c.name;
    EXPECT_EQ(total, c.total) << c.name;
  }
}

TEST(QualityScore, RoundsTheExactBinaryValue) {
  // 1 warning in completeness over 80 rows: 100 * (1 - 0.025) = 97.5 exactly.
  // 3 info in consistency over 16 rows: 100 * (1 - 0.09375) = 90.625 -> 90.6.
  auto issues = issues_of({{1, Severity::WARNING, ScoreCategory::COMPLETENESS}});
  EXPECT_EQ(calculate_quality_score(issues, 80).second.at("completeness"), 97.5);
  issues = issues_of({{3, Severity::INFO, ScoreCategory::CONSISTENCY}});
  auto [total, categories] = calculate_quality_score(issues, 16);
  EXPECT_EQ(categories.at("consistency"), 90.6);
  // 0.3*100 + 0.25*90.6 + 0.25*100 + 0.2*100 = 97.65, stored below the half -> 97.6 or 97.7
  // depending on the binary sum; the total must equal correctly rounded formatting of it.
  double sum = 100.0 * 0.3 + 90.6 * 0.25 + 100.0 * 0.25 + 100.0 * 0.2;
  char buf[32];
  // Formatting rounds the stored binary value, and strtod turns the text back into the nearest
  // double, so the comparison can be exact.
  std::snprintf(buf, sizeof buf, "%.1f", sum);
  EXPECT_EQ(total, std::strtod(buf, nullptr));
}

// The lower limits 90, 70 and 50 belong to the better grade; one tenth less drops to the next.
TEST(QualityScore, Grades) {
  EXPECT_EQ(detail::japanese_score_grade(100.0), "高品質");
  EXPECT_EQ(detail::japanese_score_grade(90.0), "高品質");
  EXPECT_EQ(detail::japanese_score_grade(89.9), "概ね良好");
  EXPECT_EQ(detail::japanese_score_grade(70.0), "概ね良好");
  EXPECT_EQ(detail::japanese_score_grade(69.9), "要改善");
  EXPECT_EQ(detail::japanese_score_grade(50.0), "要改善");
  EXPECT_EQ(detail::japanese_score_grade(49.9), "大幅な見直しが必要");
  EXPECT_EQ(detail::japanese_score_grade(0.0), "大幅な見直しが必要");
}

TEST(ScoreCaps, TheScoreNeverReadsBetterThanTheFindings) {
  // For R020 the evidence selects the cap: "no_data_rows" or "no_ratings".
  auto finding = [](const char* rule, Severity severity, int row, const char* evidence = "") {
    LintIssue i;
    i.rule_id = rule;
    i.severity = severity;
    i.row_index = row;
    i.evidence = evidence;
    return i;
  };
  struct Case {
    std::vector<LintIssue> issues;
    int rows;
    std::vector<std::string> not_run;
    double expected;
    std::vector<std::string> reasons;
  };
  std::vector<LintIssue> ten_critical;
  for (int r = 1; r <= 10; ++r) ten_critical.push_back(finding("R004", Severity::CRITICAL, r));
  // Several caps can apply, and the lowest wins: "no_ratings" allows 40 and a critical finding 89,
  // so 95 becomes 40. The critical cap depends on the share of rows hit: 1 of 50 gives 89, 10 of
  // 200 gives 69 and 10 of 20 gives 49.
  const Case cases[] = {
      {{}, 50, {}, 95.0, {}},
      {{finding("R020", Severity::CRITICAL, 0, "no_data_rows")}, 0, {}, 0.0, {"no_data_rows", "critical_findings_on_many_rows"}},
      {{finding("R020", Severity::CRITICAL, 0, "no_ratings")}, 40, {}, 40.0, {"no_ratings", "critical_findings"}},
      {{}, 50, {"compliance"}, 69.0, {"categories_not_run"}},
      {{finding("R006", Severity::CRITICAL, 3)}, 50, {}, 89.0, {"critical_findings"}},
      {ten_critical, 200, {}, 69.0, {"critical_findings_on_some_rows"}},  // ten findings on 5 % of rows
      {ten_critical, 20, {}, 49.0, {"critical_findings_on_many_rows"}},
      {{finding("R003", Severity::WARNING, 3)}, 50, {}, 95.0, {}},  // warnings do not cap
  };
  for (const auto& c : cases) {
    // A fresh list for each case, since the function fills it; the order of the reasons is checked
    // as well.
    std::vector<std::string> reasons;
    EXPECT_EQ(apply_score_caps(95.0, c.issues, c.rows, c.not_run, reasons), c.expected) << c.rows;
    EXPECT_EQ(reasons, c.reasons) << c.rows;
  }
  // Each cap lands in the grade band below the one it guards.
  EXPECT_EQ(detail::japanese_score_grade(89.0), "概ね良好");
  EXPECT_EQ(detail::japanese_score_grade(69.0), "要改善");
  EXPECT_EQ(detail::japanese_score_grade(49.0), "大幅な見直しが必要");
}
