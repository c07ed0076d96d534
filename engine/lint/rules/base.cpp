#include "engine/lint/rules/base.h"

#include <cmath>
#include <limits>

namespace engine::lint {

BaseRule::BaseRule(std::string rule_id, std::string name, ScoreCategory category, Severity default_severity)
    : rule_id_(std::move(rule_id)), name_(std::move(name)), category_(category), default_severity_(default_severity) {}

LintIssue BaseRule::_make_issue(const FMEARow& row, std::string field_name, std::string message, std::string evidence,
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

int BaseRule::int_param(const RuleParams& config, const char* key, int fallback) {
  if (!config || !config->is_object()) return fallback;
  auto it = config->find(key);
  if (it == config->end()) return fallback;
  if (it->is_number_integer()) {
    auto v = it->get<long long>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return fallback;
    return static_cast<int>(v);
  }
  if (it->is_number_float()) {
    double v = it->get<double>();
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e9) return static_cast<int>(v);
  }
  return fallback;
}

const std::vector<RequiredTextField>& REQUIRED_TEXT_FIELDS() {
  static const std::vector<RequiredTextField> fields = {
      {&FMEARow::failure_mode, "Failure Mode", "故障モードを記入してください"},
      {&FMEARow::failure_effect, "Failure Effect", "故障影響を記入してください"},
      {&FMEARow::failure_cause, "Failure Cause", "故障原因を記入してください"},
      {&FMEARow::action_priority, "Action Priority", "AP値を記入してください"},
  };
  return fields;
}

const std::vector<RequiredRatingField>& REQUIRED_RATING_FIELDS() {
  static const std::vector<RequiredRatingField> fields = {
      {&FMEARow::severity, "Severity", "重大度(1-10)を記入してください"},
      {&FMEARow::occurrence, "Occurrence", "発生度(1-10)を記入してください"},
      {&FMEARow::detection, "Detection", "検出度(1-10)を記入してください"},
  };
  return fields;
}

bool rating_in_range(const std::optional<int>& rating) { return rating && *rating >= 1 && *rating <= 10; }

}  // namespace engine::lint
