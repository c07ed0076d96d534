#include "engine/lint/rules/completeness.h"

#include "engine/util/format.h"
#include "engine/util/text.h"

namespace engine::lint {

R001EmptyField::R001EmptyField() : BaseRule("R001", "空欄検出", ScoreCategory::COMPLETENESS, Severity::WARNING) {}

std::vector<LintIssue> R001EmptyField::check(const std::vector<FMEARow>& rows, const RuleParams&) const {
  std::vector<LintIssue> issues;
  for (const auto& row : rows) {
    const std::string row_text = std::to_string(row.row_index);
    for (const auto& field : REQUIRED_TEXT_FIELDS()) {
      if (!util::strip(row.*field.member).empty()) continue;
      // Without a failure mode the row says nothing at all; the others are gaps in it.
      std::optional<Severity> severity;
      if (field.member == &FMEARow::failure_mode) severity = Severity::CRITICAL;
      issues.push_back(_make_issue(row, field.display_name,
                                   std::string(field.display_name) + " が空欄です（行 " + row_text + "）", "",
                                   field.suggestion, severity));
    }
    for (const auto& field : REQUIRED_RATING_FIELDS()) {
      if ((row.*field.member).has_value()) continue;
      issues.push_back(_make_issue(row, field.display_name,
                                   std::string(field.display_name) + " が空欄です（行 " + row_text + "）", "",
                                   field.suggestion, Severity::CRITICAL));
    }
  }
  return issues;
}

R008FieldCompletionRate::R008FieldCompletionRate()
    : BaseRule("R008", "必須フィールド充足率", ScoreCategory::COMPLETENESS, Severity::INFO) {}

std::vector<LintIssue> R008FieldCompletionRate::check(const std::vector<FMEARow>& rows, const RuleParams&) const {
  if (rows.empty()) return {};
  const std::size_t per_row = REQUIRED_TEXT_FIELDS().size() + REQUIRED_RATING_FIELDS().size();
  const std::size_t cells = rows.size() * per_row;
  std::size_t filled = 0;
  for (const auto& row : rows) {
    for (const auto& field : REQUIRED_TEXT_FIELDS())
      if (!util::strip(row.*field.member).empty()) ++filled;
    for (const auto& field : REQUIRED_RATING_FIELDS())
      if ((row.*field.member).has_value()) ++filled;
  }
  const double rate = static_cast<double>(filled) / static_cast<double>(cells);
  const std::string pct = util::format_fixed(rate * 100.0, 0) + "%";

  LintIssue issue;
  issue.rule_id = rule_id();
  issue.category = category();
  issue.field_name = "全必須列";
  issue.evidence = std::to_string(filled) + "/" + std::to_string(cells) + " セル";
  if (rate < 0.5) {
    issue.severity = Severity::CRITICAL;
    issue.message = "必須フィールド充足率が " + pct + " です（基準: 50%以上）";
    issue.suggestion = "大幅な見直しが必要です。空欄の多い列から優先的に記入してください";
  } else if (rate < 0.8) {
    issue.severity = Severity::WARNING;
    issue.message = "必須フィールド充足率が " + pct + " です（基準: 80%以上）";
    issue.suggestion = "空欄の多い列から優先的に記入してください";
  } else {
    issue.severity = Severity::INFO;
    issue.message = "必須フィールド充足率: " + pct;
  }
  return {issue};
}

}  // namespace engine::lint
