// Completeness rules: empty required cells (R001) and the sheet's fill rate (R008).
#pragma once

#include "engine/lint/rules/base.h"

namespace engine::lint {

// Blank cells in the columns the sheet has; a column it lacks is R019's one finding instead.
class R001EmptyField : public BaseRule {
 public:
  R001EmptyField();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
};

class R008FieldCompletionRate : public BaseRule {
 public:
  R008FieldCompletionRate();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
};

// High-risk rows (AP H, S >= 9, the top RPNs) without an action, an owner, a date and a status.
class R014HighRiskWithoutAction : public BaseRule {
 public:
  R014HighRiskWithoutAction();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
};

// One finding per expected column the sheet does not have.
class R019MissingColumn : public BaseRule {
 public:
  R019MissingColumn();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
  bool checks_rows() const override { return false; }
};

// The gates: a sheet without data rows, or without a single rating, cannot be reviewed.
class R020NothingToReview : public BaseRule {
 public:
  R020NothingToReview();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
  bool checks_rows() const override { return false; }
};

// Sheet-level finding ids of the gates, for the score.
inline constexpr const char* GATE_NO_ROWS = "no_data_rows";
inline constexpr const char* GATE_NO_RATINGS = "no_ratings";

}  // namespace engine::lint
