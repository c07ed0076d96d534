// Compliance rules: ratings inside the handbook's 1..10 scale (R004), numbers typed as text
// (R016), formulas saved without their results (R017) and sheets rated on another scale (R018).
#pragma once

#include "engine/lint/rules/base.h"

namespace engine::lint {

class R004SODRange : public BaseRule {
 public:
  R004SODRange();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
};

class R016NumberAsText : public BaseRule {
 public:
  R016NumberAsText();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
};

class R017FormulaWithoutValue : public BaseRule {
 public:
  R017FormulaWithoutValue();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
  bool checks_rows() const override { return false; }
};

class R018RatingScale : public BaseRule {
 public:
  R018RatingScale();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
  bool can_run(const SheetContext& sheet) const override;
};

}  // namespace engine::lint
