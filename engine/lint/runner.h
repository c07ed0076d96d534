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

// One instance of each rule, R001 to R020 in id order.
const std::vector<std::unique_ptr<BaseRule>>& ALL_RULES();

using RuleConfigs = std::map<std::string, ordered_json>;

// An absent or empty `enabled_rules` runs every rule. Rules without an entry in `rule_configs`
// get their defaults.
std::pair<std::vector<LintIssue>, LintSummary> run_lint(const std::vector<FMEARow>& rows,
                                                        const std::optional<std::set<std::string>>& enabled_rules = {},
                                                        const std::optional<RuleConfigs>& rule_configs = {});

// The same over one sheet as read, so that rules know its columns and scales.
std::pair<std::vector<LintIssue>, LintSummary> run_lint(const ParseResult& sheet,
                                                        const std::optional<std::set<std::string>>& enabled_rules = {},
                                                        const std::optional<RuleConfigs>& rule_configs = {});

// Every FMEA sheet of a workbook: each sheet's rules on its own rows, the findings numbered and
// scored together.
struct LintRun {
  std::string lang = "ja";
  std::vector<ParseResult> sheets;
  std::vector<LintIssue> issues;
  LintSummary summary;
};
// Messages and the grade in `lang` ("en" or "ja").
LintRun lint_sheets(std::vector<ParseResult> sheets, const std::optional<std::set<std::string>>& enabled_rules = {},
                    const std::optional<RuleConfigs>& rule_configs = {}, const std::string& lang = "ja");

// "issue-001", "issue-012", "issue-1234".
std::string issue_id(std::size_t position);

// At most `per_rule` findings of each rule, in order; the count left out of each rule that lost
// some, in rule order. per_rule <= 0 keeps everything.
struct LimitedIssues {
  std::vector<const LintIssue*> kept;
  util::OrderedMap<std::string, int> omitted_by_rule;
};
LimitedIssues limit_issues_per_rule(const std::vector<LintIssue>& issues, int per_rule);

// Findings shown per rule unless the full list is asked for.
inline constexpr int DEFAULT_ISSUES_PER_RULE = 200;

}  // namespace engine::lint
