#include "engine/lint/runner.h"

#include "engine/lint/rules/completeness.h"
#include "engine/lint/rules/compliance.h"
#include "engine/lint/rules/consistency.h"
#include "engine/lint/rules/detection_precision.h"
#include "engine/lint/scorer.h"

namespace engine::lint {

const std::vector<std::unique_ptr<BaseRule>>& ALL_RULES() {
  static const std::vector<std::unique_ptr<BaseRule>> rules = [] {
    std::vector<std::unique_ptr<BaseRule>> v;
    v.push_back(std::make_unique<R001EmptyField>());
    v.push_back(std::make_unique<R002CopyPaste>());
    v.push_back(std::make_unique<R003VagueExpression>());
    v.push_back(std::make_unique<R004SODRange>());
    v.push_back(std::make_unique<R005SDContradiction>());
    v.push_back(std::make_unique<R006APConsistency>());
    v.push_back(std::make_unique<R007DetectionSpecificity>());
    v.push_back(std::make_unique<R008FieldCompletionRate>());
    v.push_back(std::make_unique<R009CauseGranularity>());
    v.push_back(std::make_unique<R010RiskDistribution>());
    return v;
  }();
  return rules;
}

std::string issue_id(std::size_t position) {
  std::string digits = std::to_string(position);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return "issue-" + digits;
}

std::pair<std::vector<LintIssue>, LintSummary> run_lint(const std::vector<FMEARow>& rows,
                                                        const std::optional<std::set<std::string>>& enabled_rules,
                                                        const std::optional<RuleConfigs>& rule_configs) {
  std::vector<LintIssue> issues;
  for (const auto& rule : ALL_RULES()) {
    if (enabled_rules && !enabled_rules->empty() && !enabled_rules->contains(rule->rule_id())) continue;
    RuleParams params;
    if (rule_configs) {
      auto it = rule_configs->find(rule->rule_id());
      if (it != rule_configs->end()) params = it->second;
    }
    auto found = rule->check(rows, params);
    issues.insert(issues.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  for (std::size_t i = 0; i < issues.size(); ++i) issues[i].id = issue_id(i + 1);

  LintSummary summary;
  summary.total_rows = static_cast<int>(rows.size());
  for (const auto& issue : issues) {
    ++summary.issue_counts_by_severity[std::string(to_string(issue.severity))];
    ++summary.issue_counts_by_rule[issue.rule_id];
  }
  auto [score, categories] = calculate_quality_score(issues, summary.total_rows);
  summary.quality_score = score;
  summary.category_scores = std::move(categories);
  return {std::move(issues), std::move(summary)};
}

}  // namespace engine::lint
