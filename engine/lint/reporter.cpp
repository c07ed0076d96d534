#include "engine/lint/reporter.h"

#include <algorithm>
#include <ctime>

#include "engine/lint/scorer.h"
#include "engine/util/format.h"
#include "engine/util/json.h"
#include "engine/util/text.h"

namespace engine::lint {

namespace {

constexpr const char* CATEGORY_LABELS[][2] = {
    {"completeness", "網羅性"},
    {"consistency", "整合性"},
    {"specificity", "具体性"},
    {"compliance", "規格準拠性"},
};

ordered_json counts_json(const util::OrderedMap<std::string, int>& counts) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, n] : counts) out[key] = n;
  return out;
}

ordered_json scores_json(const util::OrderedMap<std::string, double>& scores) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, v] : scores) out[key] = v;
  return out;
}

int count_of(const util::OrderedMap<std::string, int>& counts, const std::string& key) {
  auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

// Cell text can hold line breaks and bars, which would end a heading or split a table row.
std::string one_line(std::string_view text) {
  std::string out = util::replace_all(text, "\r\n", " ");
  std::replace(out.begin(), out.end(), '\n', ' ');
  std::replace(out.begin(), out.end(), '\r', ' ');
  return out;
}

std::string table_cell(std::string_view text) { return util::replace_all(one_line(text), "|", "\\|"); }

std::string local_minutes(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

}  // namespace

std::string iso_utc_timestamp(std::chrono::system_clock::time_point t) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  long long seconds = micros / 1000000;
  long long fraction = micros % 1000000;
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  std::time_t tt = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (fraction != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06lld", fraction);
    out += frac;
  }
  return out + "+00:00";
}

std::string generate_json_report(const std::vector<LintIssue>& issues, const LintSummary& summary,
                                 const std::string& input_file, const std::string& sheet_name,
                                 std::chrono::system_clock::time_point analyzed_at) {
  ordered_json report = ordered_json::object();
  report["version"] = REPORT_FORMAT_VERSION;
  ordered_json metadata = ordered_json::object();
  metadata["tool"] = "zuntar-vettra";
  metadata["input_file"] = input_file;
  metadata["sheet_name"] = sheet_name;
  metadata["total_rows"] = summary.total_rows;
  metadata["analyzed_at"] = iso_utc_timestamp(analyzed_at);
  metadata["template_detected"] = "aiag_vda_1st_ed";
  report["metadata"] = std::move(metadata);

  ordered_json s = ordered_json::object();
  s["quality_score"] = summary.quality_score;
  s["category_scores"] = scores_json(summary.category_scores);
  s["issue_counts"] = counts_json(summary.issue_counts_by_severity);
  s["issue_counts_by_rule"] = counts_json(summary.issue_counts_by_rule);
  report["summary"] = std::move(s);

  ordered_json list = ordered_json::array();
  for (const auto& issue : issues) {
    ordered_json item = ordered_json::object();
    item["id"] = issue.id;
    item["rule_id"] = issue.rule_id;
    item["severity"] = to_string(issue.severity);
    item["category"] = to_string(issue.category);
    item["sheet_name"] = issue.sheet_name;
    item["row_index"] = issue.row_index;
    item["field_name"] = issue.field_name;
    item["message"] = issue.message;
    item["evidence"] = issue.evidence;
    item["suggestion"] = issue.suggestion;
    list.push_back(std::move(item));
  }
  report["issues"] = std::move(list);
  return util::dump_pretty(report, 2);
}

std::string generate_markdown_report(const std::vector<LintIssue>& issues, const LintSummary& summary,
                                     const std::string& input_file, const std::string& sheet_name,
                                     std::chrono::system_clock::time_point analyzed_at) {
  std::vector<std::string> lines;
  auto add = [&lines](std::string line) { lines.push_back(std::move(line)); };

  add("# ZUNTAR Vettra — FMEAレビューレポート");
  add("");
  add("- **入力ファイル:** " + one_line(input_file));
  add("- **シート:** " + one_line(sheet_name));
  add("- **解析行数:** " + std::to_string(summary.total_rows));
  add("- **解析日時:** " + local_minutes(analyzed_at));
  add("");
  add("## Quality Score");
  add("");
  add("### 総合スコア: " + util::format_fixed(summary.quality_score, 1) + " / 100  (" +
      _score_grade(summary.quality_score) + ")");
  add("");
  add("| カテゴリ | スコア |");
  add("|---------|--------|");
  for (const auto& [key, label] : CATEGORY_LABELS) {
    auto it = summary.category_scores.find(std::string(key));
    double score = it == summary.category_scores.end() ? 100.0 : it->second;
    add(std::string("| ") + label + " | " + util::format_fixed(score, 1) + " |");
  }
  add("");

  const auto& counts = summary.issue_counts_by_severity;
  add("## 指摘サマリ");
  add("");
  add("- **Critical:** " + std::to_string(count_of(counts, "critical")) + " 件");
  add("- **Warning:** " + std::to_string(count_of(counts, "warning")) + " 件");
  add("- **Info:** " + std::to_string(count_of(counts, "info")) + " 件");
  add("- **合計:** " + std::to_string(issues.size()) + " 件");
  add("");

  auto of_severity = [&issues](Severity severity) {
    std::vector<const LintIssue*> out;
    for (const auto& issue : issues)
      if (issue.severity == severity) out.push_back(&issue);
    return out;
  };

  if (auto critical = of_severity(Severity::CRITICAL); !critical.empty()) {
    add("## Critical指摘（優先対応）");
    add("");
    for (const LintIssue* issue : critical) {
      add("### [" + issue->rule_id + "] " + one_line(issue->message));
      add("");
      if (!issue->evidence.empty()) add("- **現在の値:** `" + one_line(issue->evidence) + "`");
      if (!issue->suggestion.empty()) add("- **改善提案:** " + one_line(issue->suggestion));
      add("");
    }
  }

  if (auto warnings = of_severity(Severity::WARNING); !warnings.empty()) {
    add("## Warning指摘");
    add("");
    add("| # | ルール | 行 | フィールド | メッセージ |");
    add("|---|--------|-----|-----------|-----------|");
    for (const LintIssue* issue : warnings) {
      std::string row = issue->row_index == 0 ? "-" : std::to_string(issue->row_index);
      add("| " + issue->id + " | " + issue->rule_id + " | " + row + " | " + table_cell(issue->field_name) + " | " +
          table_cell(issue->message) + " |");
    }
    add("");
  }

  if (auto infos = of_severity(Severity::INFO); !infos.empty()) {
    add("## Info");
    add("");
    for (const LintIssue* issue : infos) add("- **[" + issue->rule_id + "]** " + one_line(issue->message));
    add("");
  }

  add("## ルール別件数");
  add("");
  add("| ルールID | 件数 |");
  add("|---------|------|");
  std::vector<std::pair<std::string, int>> by_rule(summary.issue_counts_by_rule.begin(),
                                                   summary.issue_counts_by_rule.end());
  std::sort(by_rule.begin(), by_rule.end());
  for (const auto& [rule_id, n] : by_rule) add("| " + table_cell(rule_id) + " | " + std::to_string(n) + " |");
  add("");
  add("---");
  add("");
  add(std::string("*Generated by ZUNTAR Vettra v") + LINT_VERSION + "*");
  add("*本レポートは自動生成されたドラフトです。正式レビューの代替にはなりません。*");
  return util::join(lines, "\n");
}

std::string generate_json_report(const std::vector<LintIssue>& issues, const LintSummary& summary,
                                 const std::string& input_file, const std::string& sheet_name) {
  return generate_json_report(issues, summary, input_file, sheet_name, std::chrono::system_clock::now());
}

std::string generate_markdown_report(const std::vector<LintIssue>& issues, const LintSummary& summary,
                                     const std::string& input_file, const std::string& sheet_name) {
  return generate_markdown_report(issues, summary, input_file, sheet_name, std::chrono::system_clock::now());
}

}  // namespace engine::lint
