// Compliance rules: ratings inside the handbook's 1..10 scale (R004).
#pragma once

#include "engine/lint/rules/base.h"

namespace engine::lint {

class R004SODRange : public BaseRule {
 public:
  R004SODRange();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
};

}  // namespace engine::lint
