/*
 * Runs the lint runner on generated rows and checks which rules exist, which findings come out,
 * how they are numbered and how the summary is scored. Rows come from full_row and full_rows, and
 * a test spoils chosen fields to provoke particular rules. run_lint takes the rows, a set of
 * enabled rule ids and optional per-rule settings, and returns the findings together with their
 * summary. Findings get their ids in the order in which they are returned, counting from 1.
 */
#include "engine/lint/runner.h"

#include <gtest/gtest.h>

#include "engine/lint/rules/consistency.h"
#include "tests/lint/lint_test_util.h"

using namespace engine::lint;
using linttest::full_row;
using linttest::full_rows;

namespace {

// Every rule but R006, whose table is a file of the installation.
std::set<std::string> without_r006() {
  // The set is built from the live rule list, so a newly registered rule takes part in the tests
  // below at once and may change their expected findings.
  std::set<std::string> ids;
  for (const auto& rule : ALL_RULES())
    if (rule->rule_id() != "R006") ids.insert(rule->rule_id());
  return ids;
}

}  // namespace

TEST(RuleList, IdsNamesCategoriesAndSeverities) {
  struct Expected {
    const char* id;
    const char* name;
    ScoreCategory category;
    Severity severity;
  };
  // The order of this table matters as much as its contents, because it is compared with the rule
  // list position by position. The severity is a rule's default only; a single finding can differ,
  // as R001 does below when a blank failure mode is reported as critical.
  const Expected expected[] = {
      {"R001", "空欄検出", ScoreCategory::COMPLETENESS, Severity::WARNING},
      {"R002", "コピペ検出", ScoreCategory::SPECIFICITY, Severity::WARNING},
      {"R003", "曖昧表現検出", ScoreCategory::SPECIFICITY, Severity::WARNING},
      {"R004", "S/O/D範囲チェック", ScoreCategory::COMPLIANCE, Severity::CRITICAL},
      {"R005", "S-D矛盾", ScoreCategory::CONSISTENCY, Severity::WARNING},
      {"R006", "AP整合性", ScoreCategory::CONSISTENCY, Severity::CRITICAL},
      {"R007", "Detection具体性不足", ScoreCategory::SPECIFICITY, Severity::WARNING},
      {"R008", "必須フィールド充足率", ScoreCategory::COMPLETENESS, Severity::INFO},
      {"R009", "Cause粒度不足", ScoreCategory::SPECIFICITY, Severity::WARNING},
      {"R010", "リスク偏り", ScoreCategory::CONSISTENCY, Severity::INFO},
      {"R011", "RPN整合性", ScoreCategory::CONSISTENCY, Severity::CRITICAL},
      {"R012", "重複行", ScoreCategory::SPECIFICITY, Severity::WARNING},
      {"R013", "影響と重大度の不一致", ScoreCategory::CONSISTENCY, Severity::WARNING},
      {"R014", "高リスク行の処置未記入", ScoreCategory::COMPLETENESS, Severity::WARNING},
      {"R015", "高重大度の管理策なし", ScoreCategory::CONSISTENCY, Severity::WARNING},
      {"R016", "文字列の数値", ScoreCategory::COMPLIANCE, Severity::INFO},
      {"R017", "計算結果のない数式", ScoreCategory::COMPLIANCE, Severity::WARNING},
      {"R018", "評価尺度", ScoreCategory::COMPLIANCE, Severity::WARNING},
      {"R019", "列の欠落", ScoreCategory::COMPLETENESS, Severity::WARNING},
      {"R020", "評価対象なし", ScoreCategory::COMPLETENESS, Severity::CRITICAL},
  };
  const auto& rules = ALL_RULES();
  // Must stop the test on a mismatch: with more rules than table entries, the loop would read past
  // the end of the array.
  ASSERT_EQ(rules.size(), std::size(expected));
  for (std::size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(rules[i]->rule_id(), expected[i].id);
    EXPECT_EQ(rules[i]->name(), expected[i].name);
    EXPECT_EQ(rules[i]->category(), expected[i].category);
    EXPECT_EQ(rules[i]->default_severity(), expected[i].severity);
  }
}

TEST(RunLint, NumbersFindingsInRuleOrderAndSummarises) {
  auto rows = full_rows(3);
  rows[0].failure_mode.clear();  // R001 critical
  rows[1].severity = 12;         // R004 critical
  rows[2].failure_cause = "ESD"; // R009 warning
  // R006 is left out so that the result does not depend on an installed table.
  auto [issues, summary] = run_lint(rows, without_r006());
  std::vector<std::string> ids, rules;
  for (const auto& i : issues) {
    ids.push_back(i.id);
    rules.push_back(i.rule_id);
  }
  // R008 and R010 join the three provoked findings; they are the two info entries counted below.
  EXPECT_EQ(rules, (std::vector<std::string>{"R001", "R004", "R008", "R009", "R010"}));
  EXPECT_EQ(ids, (std::vector<std::string>{"issue-001", "issue-002", "issue-003", "issue-004", "issue-005"}));
  EXPECT_EQ(summary.total_rows, 3);
  std::vector<std::pair<std::string, int>> by_severity(summary.issue_counts_by_severity.begin(),
                                                       summary.issue_counts_by_severity.end());
  // The pairs are compared in the order the summary holds them, here the order of first
  // appearance: critical from R001, info from R008, then warning from R009.
  EXPECT_EQ(by_severity, (std::vector<std::pair<std::string, int>>{{"critical", 2}, {"info", 2}, {"warning", 1}}));
  EXPECT_EQ(summary.issue_counts_by_rule.at("R008"), 1);
  // completeness: critical + info = 5.5 / 10; compliance 5 / 10; specificity 2/10; consistency 0.5/10.
  EXPECT_EQ(summary.category_scores.at("completeness"), 45.0);
  // One critical finding weighs 5 and the divisor is at least 10 even for three rows, so 100 * (1
  // - 5 / 10) = 50.
  EXPECT_EQ(summary.category_scores.at("compliance"), 50.0);
  EXPECT_EQ(summary.category_scores.at("specificity"), 80.0);
  EXPECT_EQ(summary.category_scores.at("consistency"), 95.0);
  // 13.5 + 23.75 + 20 + 10 = 67.25 exactly: the tie goes to the even tenth.
  EXPECT_EQ(summary.uncapped_score, 67.2);
  // Critical findings on two of three rows: the score may not read better than "大幅な見直しが必要".
  EXPECT_EQ(summary.quality_score, 49.0);
  EXPECT_EQ(summary.score_caps, (std::vector<std::string>{"critical_findings_on_many_rows"}));
  EXPECT_EQ(summary.grade, "大幅な見直しが必要");
}

TEST(RunLint, EnabledSetAndRuleConfigs) {
  auto rows = full_rows(3);
  // Three equal failure modes meet the threshold of 3 exactly, so reaching it is enough. The group
  // yields one finding, not one per row.
  for (auto& r : rows) r.failure_mode = "Short circuit";
  // Only R002, with a threshold the three rows reach.
  auto [issues, summary] =
      run_lint(rows, std::set<std::string>{"R002"}, RuleConfigs{{"R002", engine::ordered_json{{"threshold_fm", 3}}}});
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].rule_id, "R002");
  EXPECT_EQ(issues[0].id, "issue-001");
}

// R020 is enabled here too, yet an empty row list produces no finding and keeps the full score.
// The severity counts stay empty instead of holding zeros.
TEST(RunLint, NoRowsNoFindingsFullScore) {
  auto [issues, summary] = run_lint(std::vector<FMEARow>{}, without_r006());
  EXPECT_TRUE(issues.empty());
  EXPECT_EQ(summary.total_rows, 0);
  EXPECT_EQ(summary.quality_score, 100.0);
  EXPECT_TRUE(summary.issue_counts_by_severity.empty());
}

// Three digits are a minimum width, not a limit. Beyond 999 the ids therefore no longer sort as
// text in numeric order: "issue-1000" comes before "issue-999".
TEST(IssueIds, ZeroPaddedToThreeDigits) {
  EXPECT_EQ(issue_id(1), "issue-001");
  EXPECT_EQ(issue_id(12), "issue-012");
  EXPECT_EQ(issue_id(999), "issue-999");
  EXPECT_EQ(issue_id(1000), "issue-1000");
  EXPECT_EQ(issue_id(1234), "issue-1234");
}

// Carries the numbering past three digits through a whole run, not just through issue_id.
TEST(RunLint, ThousandthFindingNumbered) {
  std::vector<FMEARow> rows;
  for (int i = 0; i < 1000; ++i) {
    // Rows are numbered from 13 upwards, so each has its own row number.
    FMEARow row = full_row(13 + i);
    row.severity = 0;  // one R004 finding per row
    rows.push_back(row);
  }
  auto [issues, summary] = run_lint(rows, std::set<std::string>{"R004"});
  ASSERT_EQ(issues.size(), 1000u);
  EXPECT_EQ(issues.back().id, "issue-1000");
}
