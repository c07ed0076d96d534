/*
 * Checks the JSON and Markdown report generators and the UTC timestamp helper against fixed times
 * and hand-built findings. The helpers issue() and sample() make the input, so no lint rule runs
 * here and the summary's numbers are set by hand, not computed. The JSON text is parsed again and
 * examined member by member, while the full Markdown text is compared as one string. The last test
 * starts from an untouched summary and then reuses it with a single finding about the whole sheet.
 */
#include "engine/lint/reporter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "engine/lint/runner.h"
#include "engine/util/json.h"

using namespace engine::lint;

namespace {

// Builds a time from Unix seconds plus microseconds, which keeps the expected texts independent of
// the clock. For example, at(1738314902, 50) is 50 microseconds after 2025-01-31 09:15:02 UTC.
std::chrono::system_clock::time_point at(long long epoch_seconds, long long micros = 0) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(epoch_seconds) + std::chrono::microseconds(micros));
}

// Row 0 marks a finding about the sheet as a whole rather than one row. The sheet name comes last
// because it alone has a default; pass "" to get a finding without a sheet.
LintIssue issue(const char* id, const char* rule, Severity severity, ScoreCategory category, int row, const char* field,
                const char* message, const char* evidence, const char* suggestion, const char* sheet = "DFMEA") {
  LintIssue i;
  i.id = id;
  i.rule_id = rule;
  i.severity = severity;
  i.category = category;
  i.sheet_name = sheet;
  i.row_index = row;
  i.field_name = field;
  i.message = message;
  i.evidence = evidence;
  i.suggestion = suggestion;
  return i;
}

struct Sample {
  std::vector<LintIssue> issues;
  LintSummary summary;
};

// R004 stands before R001 in both the issues and the rule counts, which lets the tests tell
// insertion order from sorted order: the JSON counts start with R004, the Markdown rule table with
// R001.
Sample sample() {
  Sample s;
  s.issues = {
      issue("issue-001", "R004", Severity::CRITICAL, ScoreCategory::COMPLIANCE, 14, "Severity",
            "Severity が範囲外です: 11（有効範囲: 1-10）（行 14）", "11", "Severity を1-10の範囲で記入してください"),
      issue("issue-002", "R001", Severity::CRITICAL, ScoreCategory::COMPLETENESS, 15, "Failure Mode",
            "Failure Mode が空欄です（行 15）", "", "故障モードを記入してください"),
      issue("issue-003", "R007", Severity::WARNING, ScoreCategory::SPECIFICITY, 16, "Detection Control",
            "Detection Controlが抽象的です。「目視|確認」では具体性が不足しています（行 16）", "目視|確認",
            "具体的な検出方法（装置名、測定条件、判定基準）を記述してください"),
      issue("issue-004", "R008", Severity::INFO, ScoreCategory::COMPLETENESS, 0, "全必須列", "必須フィールド充足率: 93%",
            "13/14 セル", "", ""),
  };
  // The issues name rows 14, 15 and 16, yet both reports print 2, so the row total is taken from
  // the summary and not derived from the issues. The severity counts below must be kept in step
  // with the list above by hand: 2 + 1 + 1 = 4.
  s.summary.total_rows = 2;
  s.summary.issue_counts_by_severity["critical"] = 2;
  s.summary.issue_counts_by_severity["warning"] = 1;
  s.summary.issue_counts_by_severity["info"] = 1;
  s.summary.issue_counts_by_rule["R004"] = 1;
  s.summary.issue_counts_by_rule["R001"] = 1;
  s.summary.issue_counts_by_rule["R007"] = 1;
  s.summary.issue_counts_by_rule["R008"] = 1;
  s.summary.quality_score = 61.5;
  // Compliance gets no entry. The Markdown score table still shows it as 100.0, so a missing
  // category is printed as a full score.
  s.summary.category_scores["completeness"] = 45.0;
  s.summary.category_scores["consistency"] = 100.0;
  s.summary.category_scores["specificity"] = 80.0;
  return s;
}

}  // namespace

// The fraction is either left out entirely or written with six digits, zeros in front: 50
// microseconds become .000050.
TEST(Timestamps, IsoUtcWithMicrosecondsOnlyWhenNotZero) {
  EXPECT_EQ(iso_utc_timestamp(at(1738314902, 123456)), "2025-01-31T09:15:02.123456+00:00");
  EXPECT_EQ(iso_utc_timestamp(at(1738314902)), "2025-01-31T09:15:02+00:00");
  EXPECT_EQ(iso_utc_timestamp(at(1738314902, 50)), "2025-01-31T09:15:02.000050+00:00");
}

TEST(JsonReport, MembersInOrderAndUtf8Kept) {
  Sample s = sample();
  std::string text = generate_json_report(s.issues, s.summary, "/tmp/board.xlsx", "DFMEA", at(1738314902, 123456));
  EXPECT_NE(text.find("\"message\": \"Failure Mode が空欄です（行 15）\""), std::string::npos);
  // rfind with position 0 can match only at the very start, so this is a prefix test. It also pins
  // the two-space indent and the order of the first members.
  EXPECT_EQ(text.rfind("{\n  \"version\": \"0.2\",\n  \"metadata\": {\n    \"tool\": \"faultweave\",", 0), 0u);
  // The ordered type is needed here: the plain json type sorts its keys, and the order checks
  // below would then say nothing about the text.
  auto j = engine::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "metadata", "summary", "issues"}));
  EXPECT_EQ(j["metadata"]["analyzed_at"], "2025-01-31T09:15:02.123456+00:00");
  EXPECT_EQ(j["metadata"]["template_detected"], "aiag_vda_1st_ed");
  EXPECT_EQ(j["metadata"]["total_rows"], 2);
  EXPECT_EQ(j["summary"]["quality_score"], 61.5);
  EXPECT_EQ(j["summary"]["issue_counts"].begin().key(), "critical");
  EXPECT_EQ(j["summary"]["issue_counts_by_rule"].begin().key(), "R004");
  ASSERT_EQ(j["issues"].size(), 4u);
  std::vector<std::string> issue_keys;
  for (auto it = j["issues"][0].begin(); it != j["issues"][0].end(); ++it) issue_keys.push_back(it.key());
  EXPECT_EQ(issue_keys, (std::vector<std::string>{"id", "rule_id", "severity", "category", "sheet_name", "row_index",
                                                  "field_name", "message", "evidence", "suggestion"}));
  // The sheet-wide finding was made with an empty sheet name, and the member is written as an
  // empty string, not dropped or filled from the sheet argument.
  EXPECT_EQ(j["issues"][3]["sheet_name"], "");
  EXPECT_EQ(j["issues"][0]["severity"], "critical");
  EXPECT_EQ(j["issues"][0]["category"], "compliance");
}

TEST(MarkdownReport, FullLayout) {
  // The Markdown time carries no offset, so the process time zone is pinned to UTC to get 09:15;
  // tzset makes the C library read the changed TZ.
  setenv("TZ", "UTC", 1);
  tzset();
  Sample s = sample();
  std::string text = generate_markdown_report(s.issues, s.summary, "/tmp/board.xlsx", "DFMEA", at(1738314902));
  // Points that are easy to miss in this text: R001 has no evidence, so its current-value line is
  // left out; the pipe in R007's message is escaped, or it would open a new table cell; Info lines
  // show neither evidence nor row; 61.5 falls in the band from 50 up to 70, hence its grade.
  const std::string expected =
      "# Faultweave — FMEAレビューレポート\n"
      "\n"
      "- **入力ファイル:** /tmp/board.xlsx\n"
      "- **シート:** DFMEA\n"
      "- **解析行数:** 2\n"
      "- **解析日時:** 2025-01-31 09:15\n"
      "\n"
      "## Quality Score\n"
      "\n"
      "### 総合スコア: 61.5 / 100  (要改善)\n"
      "\n"
      "| カテゴリ | スコア |\n"
      "|---------|--------|\n"
      "| 網羅性 | 45.0 |\n"
      "| 整合性 | 100.0 |\n"
      "| 具体性 | 80.0 |\n"
      "| 規格準拠性 | 100.0 |\n"
      "\n"
      "## 指摘サマリ\n"
      "\n"
      "- **Critical:** 2 件\n"
      "- **Warning:** 1 件\n"
      "- **Info:** 1 件\n"
      "- **合計:** 4 件\n"
      "\n"
      "## Critical指摘（優先対応）\n"
      "\n"
      "### [R004] Severity が範囲外です: 11（有効範囲: 1-10）（行 14）\n"
      "\n"
      "- **現在の値:** `11`\n"
      "- **改善提案:** Severity を1-10の範囲で記入してください\n"
      "\n"
      "### [R001] Failure Mode が空欄です（行 15）\n"
      "\n"
      "- **改善提案:** 故障モードを記入してください\n"
      "\n"
      "## Warning指摘\n"
      "\n"
      "| # | ルール | 行 | フィールド | メッセージ |\n"
      "|---|--------|-----|-----------|-----------|\n"
      "| issue-003 | R007 | 16 | Detection Control | Detection Controlが抽象的です。「目視\\|確認」では具体性が不足しています（行 16） |\n"
      "\n"
      "## Info\n"
      "\n"
      "- **[R008]** 必須フィールド充足率: 93%\n"
      "\n"
      "## ルール別件数\n"
      "\n"
      "| ルールID | 件数 |\n"
      "|---------|------|\n"
      "| R001 | 1 |\n"
      "| R004 | 1 |\n"
      "| R007 | 1 |\n"
      "| R008 | 1 |\n"
      "\n"
      "---\n"
      "\n"
      "*Generated by Faultweave v0.1.0*\n"
      "*本レポートは自動生成されたドラフトです。正式レビューの代替にはなりません。*";
  EXPECT_EQ(text, expected);
}

// Sections for a severity without findings vanish, while the rule table keeps its header even with
// no rows beneath it.
TEST(MarkdownReport, NoFindingsOmitsSectionsAndSheetFindingShowsDash) {
  // A summary nobody has filled in already reads as a full score, which is why the report shows
  // 100.0 and the top grade.
  LintSummary summary;
  std::string text = generate_markdown_report({}, summary, "a.xlsx", "Sheet1", at(0));
  EXPECT_EQ(text.find("## Critical"), std::string::npos);
  EXPECT_EQ(text.find("## Warning"), std::string::npos);
  EXPECT_EQ(text.find("## Info"), std::string::npos);
  EXPECT_NE(text.find("### 総合スコア: 100.0 / 100  (高品質)"), std::string::npos);
  EXPECT_NE(text.find("- **合計:** 0 件"), std::string::npos);
  EXPECT_NE(text.find("| ルールID | 件数 |\n|---------|------|\n\n---"), std::string::npos);
  // The report ends with its last line of text, without a closing newline.
  EXPECT_NE(text.back(), '\n');

  // Row 0 is no real row, so the table prints a dash in that column instead of a number.
  LintIssue w = issue("issue-001", "R008", Severity::WARNING, ScoreCategory::COMPLETENESS, 0, "全必須列",
                      "必須フィールド充足率が 71% です（基準: 80%以上）", "10/14 セル", "", "");
  summary.issue_counts_by_severity["warning"] = 1;
  summary.issue_counts_by_rule["R008"] = 1;
  text = generate_markdown_report({w}, summary, "a.xlsx", "Sheet1", at(0));
  EXPECT_NE(text.find("| issue-001 | R008 | - | 全必須列 |"), std::string::npos);
}
