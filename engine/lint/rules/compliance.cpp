#include "engine/lint/rules/compliance.h"

namespace engine::lint {

R004SODRange::R004SODRange() : BaseRule("R004", "S/O/D範囲チェック", ScoreCategory::COMPLIANCE, Severity::CRITICAL) {}

std::vector<LintIssue> R004SODRange::check(const std::vector<FMEARow>& rows, const RuleParams&) const {
  std::vector<LintIssue> issues;
  for (const auto& row : rows) {
    for (const auto& field : REQUIRED_RATING_FIELDS()) {
      const auto& rating = row.*field.member;
      if (!rating || rating_in_range(rating)) continue;
      const std::string name = field.display_name;
      const std::string value = std::to_string(*rating);
      issues.push_back(_make_issue(row, name,
                                   name + " が範囲外です: " + value + "（有効範囲: 1-10）（行 " +
                                       std::to_string(row.row_index) + "）",
                                   value, name + " を1-10の範囲で記入してください"));
    }
  }
  return issues;
}

}  // namespace engine::lint
