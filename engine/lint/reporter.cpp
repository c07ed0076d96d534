/*
 * Turns lint results into report text, as pretty-printed JSON or as Markdown. Each format has one
 * form that takes issues and a summary, with fixed Japanese wording in the Markdown, and one that
 * takes a whole LintRun and adds the sheets, column mappings, score caps, categories that did not
 * run and a per-rule limit on the issues listed. JSON is built in ordered objects, so keys appear
 * in the order they are set; Markdown is gathered as a vector of lines and joined at the end.
 * Scores and counts are read from the summary and not worked out again here. Text taken from the
 * workbook is flattened to one line before it enters Markdown.
 */
#include "engine/lint/reporter.h"

#include <algorithm>
#include <ctime>

#include "engine/lint/scorer.h"
#include "engine/lint/texts.h"
#include "engine/xlsx/xlsx.h"
#include "engine/util/format.h"
#include "engine/util/json.h"
#include "engine/util/text.h"

namespace engine::lint {

namespace {

// The order here is the row order of the category table in both Markdown reports. The first string
// must equal the key used in category_scores, since a key not found there is shown as 100.0. The
// second is the label of the fixed Japanese report; the LintRun report looks up "category." plus
// the key instead.
constexpr const char* CATEGORY_LABELS[][2] = {
    {"completeness", "網羅性"},
    {"consistency", "整合性"},
    {"specificity", "具体性"},
    {"compliance", "規格準拠性"},
};

// Starting from object() makes an empty map come out as {} and not as null.
ordered_json counts_json(const util::OrderedMap<std::string, int>& counts) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, n] : counts) out[key] = n;
  return out;
}

// Only for scores that are all numbers. The LintRun report builds its own object, because there a
// category can be null.
ordered_json scores_json(const util::OrderedMap<std::string, double>& scores) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, v] : scores) out[key] = v;
  return out;
}

// A severity without an entry reads as 0, so the summary lists can print their lines without
// checking first.
int count_of(const util::OrderedMap<std::string, int>& counts, const std::string& key) {
  auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

// Cell text can hold line breaks and bars, which would end a heading or split a table row.
std::string one_line(std::string_view text) {
  // The pair goes first so that a Windows line break becomes one blank: "a\r\nb" gives "a b".
  // Replacing the single characters first would leave two.
  std::string out = util::replace_all(text, "\r\n", " ");
  std::replace(out.begin(), out.end(), '\n', ' ');
  std::replace(out.begin(), out.end(), '\r', ' ');
  return out;
}

// For text inside a table row: "a|b" becomes "a\|b", so the bar is shown and does not open another
// column.
std::string table_cell(std::string_view text) { return util::replace_all(one_line(text), "|", "\\|"); }

// The warnings as a table under its header row (# , rule, row, field, message), then a blank line.
void add_warning_table(std::vector<std::string>& lines, const std::string& header,
                       const std::vector<const LintIssue*>& warnings) {
  // The caller supplies the header because its language differs between the reports. It must have
  // five columns, to match the separator line and the cells below.
  lines.push_back(header);
  lines.push_back("|---|--------|-----|-----------|-----------|");
  for (const LintIssue* issue : warnings) {
    // Sheet rows count from 1, so 0 cannot name one and is shown as a dash.
    std::string row = issue->row_index == 0 ? "-" : std::to_string(issue->row_index);
    lines.push_back("| " + issue->id + " | " + issue->rule_id + " | " + row + " | " + table_cell(issue->field_name) +
                    " | " + table_cell(issue->message) + " |");
  }
  // The blank line ends the table; a plain line straight after it would be read as one more row.
  lines.emplace_back();
}

// The infos as a list under their heading, then a blank line.
void add_info_list(std::vector<std::string>& lines, const std::vector<const LintIssue*>& infos) {
  // Call only with at least one issue, otherwise the heading stands alone. Only rule and message
  // are shown here, not the row or field.
  lines.emplace_back("## Info");
  lines.emplace_back();
  for (const LintIssue* issue : infos) lines.push_back("- **[" + issue->rule_id + "]** " + one_line(issue->message));
  lines.emplace_back();
}

// Uses the time zone of the machine, so the same moment can read differently elsewhere; the JSON
// reports use UTC. localtime_r fills the local tm and not a buffer shared between threads.
std::string local_minutes(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

}  // namespace

// ISO 8601 in UTC, built from whole seconds for the date and time plus the leftover microseconds
// as the fraction.
std::string iso_utc_timestamp(std::chrono::system_clock::time_point t) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  long long seconds = micros / 1000000;
  long long fraction = micros % 1000000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For example
  // -1500000 microseconds gives -1 and -500000, corrected to second -2 with fraction 500000, which
  // is 23:59:58.500000.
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
  // The fraction is left out when it is zero, so whoever parses the timestamp must accept both
  // forms. The padding to six digits matters: 1500 microseconds is ".001500", not ".1500".
  if (fraction != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06lld", fraction);
    out += frac;
  }
  return out + "+00:00";
}

// Lists every issue it is given, without a limit. The fields of an issue are written out here and
// again in issue_json, so a field meant for both reports has to be added in both places.
std::string generate_json_report(const std::vector<LintIssue>& issues, const LintSummary& summary,
                                 const std::string& input_file, const std::string& sheet_name,
                                 std::chrono::system_clock::time_point analyzed_at) {
  ordered_json report = ordered_json::object();
  report["version"] = REPORT_FORMAT_VERSION;
  ordered_json metadata = ordered_json::object();
  metadata["tool"] = "faultweave";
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

  // An array from the start, so a result without issues gives [] and not null.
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
  // The add lambda and the table and list helpers append to this one vector, so the order of the
  // calls is the order of the document.
  std::vector<std::string> lines;
  auto add = [&lines](std::string line) { lines.push_back(std::move(line)); };

  add("# Faultweave — FMEAレビューレポート");
  add("");
  add("- **入力ファイル:** " + one_line(input_file));
  add("- **シート:** " + one_line(sheet_name));
  add("- **解析行数:** " + std::to_string(summary.total_rows));
  add("- **解析日時:** " + local_minutes(analyzed_at));
  add("");
  add("## Quality Score");
  add("");
  // The grade is derived from the score here, while the LintRun report prints the grade stored in
  // its summary.
  add("### 総合スコア: " + util::format_fixed(summary.quality_score, 1) + " / 100  (" +
      detail::japanese_score_grade(summary.quality_score) + ")");
  add("");
  add("| カテゴリ | スコア |");
  add("|---------|--------|");
  for (const auto& [key, label] : CATEGORY_LABELS) {
    auto it = summary.category_scores.find(std::string(key));
    // A category without a score is shown with full marks.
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
  // The total is the size of the issue list, while the three lines above come from the summary.
  // They add up only when the summary was made from these same issues.
  add("- **合計:** " + std::to_string(issues.size()) + " 件");
  add("");

  // Collects pointers into the caller's vector, in its order, so no issue is copied. They hold
  // only while that vector is unchanged.
  auto of_severity = [&issues](Severity severity) {
    std::vector<const LintIssue*> out;
    for (const auto& issue : issues)
      if (issue.severity == severity) out.push_back(&issue);
    return out;
  };

  // The severity sections appear only when they have an issue; the score, summary and per-rule
  // sections are always written.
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
    add_warning_table(lines, "| # | ルール | 行 | フィールド | メッセージ |", warnings);
  }

  if (auto infos = of_severity(Severity::INFO); !infos.empty()) add_info_list(lines, infos);

  add("## ルール別件数");
  add("");
  add("| ルールID | 件数 |");
  add("|---------|------|");
  // Copied into a vector so it can be sorted by rule ID without touching the summary. IDs compare
  // as text, so "X10" would come before "X2".
  std::vector<std::pair<std::string, int>> by_rule(summary.issue_counts_by_rule.begin(),
                                                   summary.issue_counts_by_rule.end());
  std::sort(by_rule.begin(), by_rule.end());
  for (const auto& [rule_id, n] : by_rule) add("| " + table_cell(rule_id) + " | " + std::to_string(n) + " |");
  add("");
  add("---");
  add("");
  add(std::string("*Generated by Faultweave v") + LINT_VERSION + "*");
  add("*本レポートは自動生成されたドラフトです。正式レビューの代替にはなりません。*");
  return util::join(lines, "\n");
}

// One object per sheet, in the order given. Both header rows are written, since a header can span
// several rows; they are equal when it takes just one.
ordered_json sheets_json(const std::vector<ParseResult>& sheets) {
  ordered_json out = ordered_json::array();
  for (const auto& sheet : sheets) {
    ordered_json s = ordered_json::object();
    s["sheet_name"] = sheet.sheet_name;
    s["header_row"] = sheet.header_row;
    s["header_first_row"] = sheet.header_first_row;
    s["template_detected"] = sheet.template_detected;
    s["total_rows"] = sheet.rows.size();
    // Keyed by field name. Each entry gives the column as a number and as spreadsheet letters,
    // along with the header text found there.
    ordered_json mapping = ordered_json::object();
    for (const auto& [name, column] : sheet.column_mapping) {
      ordered_json m = ordered_json::object();
      m["column"] = column;
      m["letter"] = xlsx::column_letters(column);
      auto h = sheet.column_headers.find(name);
      // A field without a recorded header gets an empty string, so the key is present in every
      // entry.
      m["header"] = h == sheet.column_headers.end() ? "" : h->second;
      mapping[name] = std::move(m);
    }
    s["column_mapping"] = std::move(mapping);
    s["missing_columns"] = sheet.missing_columns;
    ordered_json scales = ordered_json::object();
    for (const auto& [name, scale] : sheet.scales) scales[name] = scale;
    s["scales"] = std::move(scales);
    s["skipped_rows"] = sheet.skipped_rows;
    s["warnings"] = sheet.warnings;
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

// The same fields as in the report without a LintRun, plus key and cell.
ordered_json issue_json(const LintIssue& issue) {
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
  item["key"] = issue.key;
  item["cell"] = issue.cell;
  return item;
}

std::string score_text(const LintSummary& summary, const std::string& key) {
  if (std::find(summary.categories_not_run.begin(), summary.categories_not_run.end(), key) !=
      summary.categories_not_run.end())
    return "—（評価不可）";
  // A category that ran but has no stored score counts as 100.0, as in the other Markdown report.
  auto it = summary.category_scores.find(key);
  return util::format_fixed(it == summary.category_scores.end() ? 100.0 : it->second, 1);
}

}  // namespace

// The per_rule limit affects only the issue list and issues_omitted; score and counts come from
// the summary as they are.
std::string generate_json_report(const LintRun& run, const std::string& input_file,
                                 std::chrono::system_clock::time_point analyzed_at, int per_rule) {
  const LintSummary& summary = run.summary;
  ordered_json report = ordered_json::object();
  report["version"] = REPORT_FORMAT_VERSION;
  ordered_json metadata = ordered_json::object();
  metadata["tool"] = "faultweave";
  metadata["input_file"] = input_file;
  // The top-level sheet name and template describe the first sheet only, and are empty when the
  // run has none. The full list is under "sheets".
  metadata["sheet_name"] = run.sheets.empty() ? "" : run.sheets.front().sheet_name;
  metadata["total_rows"] = summary.total_rows;
  metadata["analyzed_at"] = iso_utc_timestamp(analyzed_at);
  metadata["template_detected"] = run.sheets.empty() ? "" : run.sheets.front().template_detected;
  metadata["sheets"] = sheets_json(run.sheets);
  report["metadata"] = std::move(metadata);

  ordered_json s = ordered_json::object();
  s["quality_score"] = summary.quality_score;
  ordered_json categories = ordered_json::object();
  // A category that did not run becomes null even if a score is stored for it, so it cannot be
  // mistaken for a result. Both branches are wrapped in ordered_json because the conditional needs
  // one common type.
  for (const auto& [key, v] : summary.category_scores)
    categories[key] = std::find(summary.categories_not_run.begin(), summary.categories_not_run.end(), key) !=
                              summary.categories_not_run.end()
                          ? ordered_json(nullptr)
                          : ordered_json(v);
  s["category_scores"] = std::move(categories);
  s["issue_counts"] = counts_json(summary.issue_counts_by_severity);
  s["issue_counts_by_rule"] = counts_json(summary.issue_counts_by_rule);
  s["grade"] = summary.grade;
  s["uncapped_score"] = summary.uncapped_score;
  s["score_caps"] = summary.score_caps;
  s["categories_not_run"] = summary.categories_not_run;
  s["rules_not_run"] = summary.rules_not_run;
  report["summary"] = std::move(s);

  // The kept issues are pointers, so nothing is copied until issue_json writes them out.
  LimitedIssues limited = limit_issues_per_rule(run.issues, per_rule);
  ordered_json list = ordered_json::array();
  for (const LintIssue* issue : limited.kept) list.push_back(issue_json(*issue));
  report["issues"] = std::move(list);
  // Written even when nothing was left out, as {}, so the key can be relied on.
  report["issues_omitted"] = counts_json(limited.omitted_by_rule);
  return util::dump_pretty(report, 2);
}

// Wording comes from the text table in the language of the run, apart from a few literals such as
// the "Quality Score" heading and the severity labels. The limit is applied once at the top, and
// the issue sections below read only what it kept.
std::string generate_markdown_report(const LintRun& run, const std::string& input_file,
                                     std::chrono::system_clock::time_point analyzed_at, int per_rule) {
  const LintSummary& summary = run.summary;
  const LintTexts& texts = get_lint_texts();
  auto t = [&](std::string_view key, const TextArgs& args = {}) { return texts.text(run.lang, key, args); };
  LimitedIssues limited = limit_issues_per_rule(run.issues, per_rule);
  std::vector<std::string> lines;
  auto add = [&lines](std::string line) { lines.push_back(std::move(line)); };
  add(t("report.title"));
  add("");
  add(t("report.input", {{"file", one_line(input_file)}}));
  for (const auto& sheet : run.sheets) {
    // A header over several rows shows as a range, such as "4〜5" for first row 4 and last row 5; a
    // single row shows as "5".
    std::string header = (sheet.header_first_row != sheet.header_row ? std::to_string(sheet.header_first_row) + "〜" : "") +
                         std::to_string(sheet.header_row);
    // Only the exact value "rpn" selects the RPN wording; every other value, an empty one
    // included, gets the AP wording.
    add(t("report.sheet", {{"sheet", one_line(sheet.sheet_name)},
                           {"header", header},
                           {"rows", std::to_string(sheet.rows.size())},
                           {"style", t(sheet.template_detected == "rpn" ? "report.style_rpn" : "report.style_ap")}}));
  }
  add(t("report.rows", {{"rows", std::to_string(summary.total_rows)}}));
  add(t("report.date", {{"date", local_minutes(analyzed_at)}}));
  add("");
  add("## Quality Score");
  add("");
  add(t("report.total", {{"score", util::format_fixed(summary.quality_score, 1)}, {"grade", summary.grade}}));
  add("");
  add(t("report.category_header"));
  add("|---------|--------|");
  for (const auto& [key, label] : CATEGORY_LABELS) {
    // Tested before the score is read, so a score stored for a category that did not run is not
    // shown.
    std::string score = std::find(summary.categories_not_run.begin(), summary.categories_not_run.end(), key) !=
                                summary.categories_not_run.end()
                            ? t("report.not_scored")
                            : score_text(summary, key);
    add("| " + t(std::string("category.") + key) + " | " + score + " |");
  }
  add("");
  // Shown only when a cap is recorded, together with the score before capping, which explains a
  // total lower than the category scores suggest.
  if (!summary.score_caps.empty()) {
    add(t("report.caps", {{"caps", util::join(summary.score_caps, ", ")}, {"score", util::format_fixed(summary.uncapped_score, 1)}}));
    add("");
  }

  add(t("report.mapping"));
  add("");
  for (const auto& sheet : run.sheets) {
    add("### " + one_line(sheet.sheet_name));
    add("");
    add(t("report.mapping_header"));
    add("|-----------|----|--------|");
    for (const auto& [name, column] : sheet.column_mapping) {
      auto h = sheet.column_headers.find(name);
      // The header is free text from the workbook and needs escaping.
      add("| " + name + " | " + xlsx::column_letters(column) + " | " +
          table_cell(h == sheet.column_headers.end() ? "" : h->second) + " |");
    }
    // Missing fields go into the same table below the mapped ones, with a dash for the column
    // letter.
    for (const auto& name : sheet.missing_columns) add("| " + name + " | — | " + t("report.no_column") + " |");
    add("");
  }

  const auto& counts = summary.issue_counts_by_severity;
  add(t("report.summary"));
  add("");
  add(t("report.count", {{"label", "Critical"}, {"n", std::to_string(count_of(counts, "critical"))}}));
  add(t("report.count", {{"label", "Warning"}, {"n", std::to_string(count_of(counts, "warning"))}}));
  add(t("report.count", {{"label", "Info"}, {"n", std::to_string(count_of(counts, "info"))}}));
  // Counts all issues of the run, before the limit. If per_rule is 10 and 12 issues of one rule
  // were found, this includes 12 while the sections below list 10 and the omitted line accounts
  // for 2.
  add(t("report.count", {{"label", t("report.all")}, {"n", std::to_string(run.issues.size())}}));
  add("");
  // Works on the kept issues only, so a section can list fewer than its count above.
  auto of_severity = [&limited](Severity severity) {
    std::vector<const LintIssue*> out;
    for (const LintIssue* issue : limited.kept)
      if (issue->severity == severity) out.push_back(issue);
    return out;
  };
  if (auto critical = of_severity(Severity::CRITICAL); !critical.empty()) {
    add(t("report.critical"));
    add("");
    for (const LintIssue* issue : critical) {
      add("### [" + issue->rule_id + "] " + one_line(issue->message));
      add("");
      if (!issue->evidence.empty()) add(t("report.value", {{"value", one_line(issue->evidence)}}));
      if (!issue->suggestion.empty()) add(t("report.suggestion", {{"text", one_line(issue->suggestion)}}));
      add("");
    }
  }
  if (auto warnings = of_severity(Severity::WARNING); !warnings.empty()) {
    add(t("report.warnings"));
    add("");
    add_warning_table(lines, t("report.warning_header"), warnings);
  }
  if (auto infos = of_severity(Severity::INFO); !infos.empty()) add_info_list(lines, infos);
  // Tells the reader that the lists above are cut, and by how many for each rule. The separator
  // follows the language of the run.
  if (!limited.omitted_by_rule.empty()) {
    std::vector<std::string> parts;
    for (const auto& [rule, n] : limited.omitted_by_rule)
      parts.push_back(t("report.omitted_item", {{"rule", rule}, {"n", std::to_string(n)}}));
    add(t("report.omitted", {{"n", std::to_string(per_rule)}, {"list", util::join(parts, run.lang == "ja" ? "、" : ", ")}}));
    add("");
  }
  add(t("report.by_rule"));
  add("");
  add(t("report.by_rule_header"));
  add("|---------|------|");
  // These counts come from the summary and not from the limited list, so they are not reduced by
  // per_rule.
  std::vector<std::pair<std::string, int>> by_rule(summary.issue_counts_by_rule.begin(),
                                                   summary.issue_counts_by_rule.end());
  std::sort(by_rule.begin(), by_rule.end());
  for (const auto& [rule_id, n] : by_rule) add("| " + table_cell(rule_id) + " | " + std::to_string(n) + " |");
  add("");
  add("---");
  add("");
  add(t("report.generated", {{"version", LINT_VERSION}}));
  add(t("report.disclaimer"));
  return util::join(lines, "\n");
}

// Reads the clock on each call, so repeated calls differ in analyzed_at. Pass a time to the longer
// overload for repeatable output.
std::string generate_json_report(const std::vector<LintIssue>& issues, const LintSummary& summary,
                                 const std::string& input_file, const std::string& sheet_name) {
  return generate_json_report(issues, summary, input_file, sheet_name, std::chrono::system_clock::now());
}

// Reads the clock separately from the JSON overload; to give both reports of one analysis the same
// moment, pass one time to the longer overloads.
std::string generate_markdown_report(const std::vector<LintIssue>& issues, const LintSummary& summary,
                                     const std::string& input_file, const std::string& sheet_name) {
  return generate_markdown_report(issues, summary, input_file, sheet_name, std::chrono::system_clock::now());
}

}  // namespace engine::lint
