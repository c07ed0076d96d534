// Completeness rules: empty required cells (R001) and the sheet's fill rate (R008).
#pragma once

#include "engine/lint/rules/base.h"

namespace engine::lint {

class R001EmptyField : public BaseRule {
 public:
  R001EmptyField();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
};

class R008FieldCompletionRate : public BaseRule {
 public:
  R008FieldCompletionRate();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
};

}  // namespace engine::lint
