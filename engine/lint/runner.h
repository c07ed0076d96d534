// One lint run: every enabled rule over the rows of one sheet, findings numbered, summarised and
// scored.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/lint/models.h"
#include "engine/lint/rules/base.h"

namespace engine::lint {

// One instance of each rule, R001 to R010 in id order.
const std::vector<std::unique_ptr<BaseRule>>& ALL_RULES();

using RuleConfigs = std::map<std::string, ordered_json>;

// An absent or empty `enabled_rules` runs every rule. Rules without an entry in `rule_configs`
// get their defaults.
std::pair<std::vector<LintIssue>, LintSummary> run_lint(const std::vector<FMEARow>& rows,
                                                        const std::optional<std::set<std::string>>& enabled_rules = {},
                                                        const std::optional<RuleConfigs>& rule_configs = {});

// "issue-001", "issue-012", "issue-1234".
std::string issue_id(std::size_t position);

}  // namespace engine::lint
