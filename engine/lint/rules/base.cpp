/*
 * Builds the findings that rules return and holds the small tests rules share, such as reading a
 * rating, an action priority or an integer parameter. The base run hands the rows to check and
 * then stamps the sheet's name on the findings. make_issue fills a finding from the rule's own id,
 * category and default severity, and make_sheet_issue goes through it with a blank row. A
 * SheetContext without a parse result reports every column present and every scale standard, so
 * rules also work on bare rows.
 */
#include "engine/lint/rules/base.h"

#include <cmath>
#include <limits>

#include "engine/lint/rules/consistency.h"
#include "engine/util/text.h"

namespace engine::lint {

BaseRule::BaseRule(std::string rule_id, std::string name, ScoreCategory category, Severity default_severity)
    : rule_id_(std::move(rule_id)), name_(std::move(name)), category_(category), default_severity_(default_severity) {}

LintIssue BaseRule::make_issue(const FMEARow& row, std::string field_name, std::string message, std::string evidence,
                                std::string suggestion, std::optional<Severity> severity,
                                std::string sheet_name) const {
  LintIssue issue;
  issue.rule_id = rule_id_;
  issue.severity = severity.value_or(default_severity_);
  issue.category = category_;
  issue.sheet_name = std::move(sheet_name);
  issue.row_index = row.row_index;
  issue.field_name = std::move(field_name);
  issue.message = std::move(message);
  issue.evidence = std::move(evidence);
  issue.suggestion = std::move(suggestion);
  return issue;
}

std::string tr(const SheetContext& sheet, std::string_view key, const TextArgs& args) {
  return get_lint_texts().text(sheet.lang, key, args);
}

std::string SheetContext::sheet_name() const { return sheet != nullptr ? sheet->sheet_name : DEFAULT_ISSUE_SHEET; }

bool SheetContext::has_column(std::string_view field) const {
  return sheet == nullptr || sheet->column_mapping.contains(std::string(field));
}

// The scales map is read as a list of exceptions: a field with an entry there uses another scale.
bool SheetContext::standard_scale(std::string_view field) const {
  return sheet == nullptr || !sheet->scales.contains(std::string(field));
}

std::vector<LintIssue> BaseRule::run(const SheetContext& sheet, const RuleParams& config) const {
  auto issues = check(sheet.rows, config);
  // With bare rows, the label that make_issue was given stays.
  if (sheet.sheet != nullptr)
    for (auto& issue : issues) issue.sheet_name = sheet.sheet_name();
  return issues;
}

LintIssue BaseRule::make_sheet_issue(const SheetContext& sheet, std::string field_name, std::string message,
                                      std::string evidence, std::string suggestion,
                                      std::optional<Severity> severity) const {
  FMEARow none;
  LintIssue issue = make_issue(none, std::move(field_name), std::move(message), std::move(evidence),
                                std::move(suggestion), severity, sheet.sheet_name());
  return issue;
}

// Blank text matches nothing in the list, so an empty cell is not a marker.
bool is_none_marker(std::string_view text) {
  std::string t = util::to_lower(util::strip(text));
  return t == "none" || t == "なし" || t == "無し" || t == "特になし" || t == "-" || t == "ー" || t == "―" ||
         t == "n/a" || t == "na" || t == "nil" || t == "no control" || t == "該当なし";
}

std::optional<std::string> handbook_ap(int severity, int occurrence, int detection) {
  return get_ap_table().lookup(severity, occurrence, detection);
}

std::string effective_ap(const FMEARow& row) {
  std::string ap = util::to_upper(util::strip(row.action_priority));
  // Case and outer blanks do not matter, so " h " counts as H, while "High" falls through to the
  // ratings.
  if (ap == "H" || ap == "M" || ap == "L") return ap;
  // The range test also proves that each optional holds a value before it is dereferenced. An
  // empty result means neither source gave an AP.
  if (rating_in_range(row.severity) && rating_in_range(row.occurrence) && rating_in_range(row.detection))
    if (auto computed = handbook_ap(*row.severity, *row.occurrence, *row.detection)) return *computed;
  return {};
}

int BaseRule::int_param(const RuleParams& config, const char* key, int fallback) {
  if (!config || !config->is_object()) return fallback;
  auto it = config->find(key);
  if (it == config->end()) return fallback;
  if (it->is_number_integer()) {
    auto v = it->get<long long>();
    // The bounds are tested in the wider type, since casting first would already have changed a
    // value such as 5000000000.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return fallback;
    return static_cast<int>(v);
  }
  if (it->is_number_float()) {
    double v = it->get<double>();
    // A float counts only when whole: 3.0 gives 3, while 2.5 gives the fallback. The 1e9 limit
    // keeps the cast within int.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e9) return static_cast<int>(v);
  }
  return fallback;
}

const std::vector<RequiredTextField>& REQUIRED_TEXT_FIELDS() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The order here is the order R001 reports a row's blank text fields.
  static const std::vector<RequiredTextField> fields = {
      {"failure_mode", &FMEARow::failure_mode, "Failure Mode", "suggest.failure_mode"},
      {"failure_effect", &FMEARow::failure_effect, "Failure Effect", "suggest.failure_effect"},
      {"failure_cause", &FMEARow::failure_cause, "Failure Cause", "suggest.failure_cause"},
      {"action_priority", &FMEARow::action_priority, "Action Priority", "suggest.action_priority"},
  };
  return fields;
}

const std::vector<RequiredRatingField>& REQUIRED_RATING_FIELDS() {
  static const std::vector<RequiredRatingField> fields = {
      {"severity", &FMEARow::severity, "Severity", "suggest.severity"},
      {"occurrence", &FMEARow::occurrence, "Occurrence", "suggest.occurrence"},
      {"detection", &FMEARow::detection, "Detection", "suggest.detection"},
  };
  return fields;
}

bool rating_in_range(const std::optional<int>& rating) { return rating && *rating >= 1 && *rating <= 10; }

}  // namespace engine::lint
