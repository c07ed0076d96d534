/*
 * Runs the lint rules over FMEA rows and turns what they find into located, numbered and scored
 * findings. run_rules does the work for one SheetContext: it filters the rules, runs them and
 * gives each finding its cell and key. Its callers then number the findings, let unique_keys
 * separate equal keys and pass the list to summarise. In lint_sheets these last steps wait until
 * the findings of the sheets are joined, so ids, suffixes and score cover the whole workbook.
 */
#include "engine/lint/runner.h"

#include "engine/lint/rules/completeness.h"
#include "engine/lint/rules/compliance.h"
#include "engine/lint/rules/consistency.h"
#include "engine/lint/rules/detection_precision.h"
#include "engine/lint/parser.h"
#include "engine/lint/scorer.h"
#include "engine/util/format.h"
#include "engine/xlsx/xlsx.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>

namespace engine::lint {

// Built on the first call and shared by later runs; settings for a single run reach a rule through
// its params. The push order is also the order of the findings, so a rule inserted midway shifts
// the ids of findings from the rules after it.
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
    v.push_back(std::make_unique<R011RPNConsistency>());
    v.push_back(std::make_unique<R012DuplicateRow>());
    v.push_back(std::make_unique<R013EffectSeverity>());
    v.push_back(std::make_unique<R014HighRiskWithoutAction>());
    v.push_back(std::make_unique<R015NoControlOnHighSeverity>());
    v.push_back(std::make_unique<R016NumberAsText>());
    v.push_back(std::make_unique<R017FormulaWithoutValue>());
    v.push_back(std::make_unique<R018RatingScale>());
    v.push_back(std::make_unique<R019MissingColumn>());
    v.push_back(std::make_unique<R020NothingToReview>());
    return v;
  }();
  return rules;
}

std::string issue_id(std::size_t position) {
  std::string digits = std::to_string(position);
  // The size test also guards the subtraction: both operands are unsigned, so 3 - 4 would wrap to
  // a huge count. Position 7 gives "007"; 1234 stays as it is.
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return "issue-" + digits;
}

namespace {

// The findings here have a cell and key but no id yet. rules_not_run names rules whose can_run
// refused the context, not those the caller left out.
struct SheetOutcome {
  std::vector<LintIssue> issues;
  std::set<ScoreCategory> categories_run;
  std::vector<std::string> rules_not_run;
};

// The column letter of a finding's field, when the sheet maps it.
std::string cell_of(const LintIssue& issue, const ParseResult* sheet) {
  // Rows passed without a sheet have no column mapping, so their findings get no cell and their
  // keys fall back to the row number.
  if (sheet == nullptr) return {};
  // Findings carry display names while the column mapping uses field names, so this table leads
  // back from one to the other. A finding about several ratings at once still needs a single cell
  // and is placed in the severity column.
  static const std::vector<std::pair<std::string, std::string>> display_to_field = [] {
    std::vector<std::pair<std::string, std::string>> v;
    for (const auto& f : known_fields()) v.emplace_back(display_name_of(f), f);
    v.emplace_back("S/D", "severity");
    v.emplace_back("S/O/D", "severity");
    v.emplace_back("AP Distribution", "action_priority");
    return v;
  }();
  std::string field;
  // The loop runs to the end, so if two entries share a display name, the later one wins.
  for (const auto& [display, name] : display_to_field)
    if (display == issue.field_name) field = name;
  // Row 0 marks a finding about the sheet as a whole, which has no cell to point at.
  if (issue.row_index == 0) return {};
  auto it = sheet->column_mapping.find(field);
  if (it == sheet->column_mapping.end()) return {};
  return xlsx::cell_ref(issue.row_index, it->second);
}

SheetOutcome run_rules(const SheetContext& context, const std::optional<std::set<std::string>>& enabled_rules,
                       const std::optional<RuleConfigs>& rule_configs) {
  SheetOutcome out;
  for (const auto& rule : ALL_RULES()) {
    // A rule skipped here is not listed in rules_not_run, yet its category counts as run only if
    // another rule of that category runs.
    if (enabled_rules && !enabled_rules->empty() && !enabled_rules->contains(rule->rule_id())) continue;
    if (!rule->can_run(context)) {
      out.rules_not_run.push_back(rule->rule_id());
      continue;
    }
    // Recorded before the rule runs, so a category whose rules find nothing still counts as
    // checked. A rule that does not check rows cannot make its category count.
    if (rule->checks_rows()) out.categories_run.insert(rule->category());
    RuleParams params;
    if (rule_configs) {
      auto it = rule_configs->find(rule->rule_id());
      if (it != rule_configs->end()) params = it->second;
    }
    auto found = rule->run(context, params);
    for (auto& issue : found) {
      // The cell has to be set before the key, which is built from it.
      issue.cell = cell_of(issue, context.sheet);
      std::string place = issue.cell;
      if (place.empty()) {
        // Sheet-level findings are placed by what they are about (the evidence names it).
        // (Field names are English in both languages, but for the two localised ones.)
        place = issue.row_index > 0 ? "row" + std::to_string(issue.row_index) : issue.field_name;
        // These two rules replace the field name: R008 with a fixed word, R020 with its evidence,
        // so that "no_ratings" and "no_data_rows" on one sheet get different keys.
        if (issue.row_index == 0 && issue.rule_id == "R008") place = "sheet";
        if (issue.row_index == 0 && issue.rule_id == "R020") place = issue.evidence;
      }
      // A finding of R001 at F12 on a sheet named Process gets "R001:Process!F12", or
      // "R001:Process!row12" when its column is not mapped. The id plays no part, so the key does
      // not move when other findings change the numbering.
      issue.key = issue.rule_id + ":" + (issue.sheet_name.empty() ? context.sheet_name() : issue.sheet_name) + "!" + place;
    }
    out.issues.insert(out.issues.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return out;
}

// The same place twice (one rule finding two things in one cell) keeps keys apart.
void unique_keys(std::vector<LintIssue>& issues) {
  // Counted on the keys as they lie (no copies); the suffixes go on once counting is done, so the
  // views stay valid and a suffixed key never counts as a place of its own.
  std::unordered_map<std::string_view, int> seen;
  seen.reserve(issues.size());
  std::vector<std::pair<std::size_t, int>> repeats;
  for (std::size_t i = 0; i < issues.size(); ++i) {
    int n = ++seen[issues[i].key];
    // The first finding at a place keeps the bare key. Three findings with key K have counts 1, 2
    // and 3 and end up as K, K#2 and K#3.
    if (n > 1) repeats.emplace_back(i, n);
  }
  for (const auto& [i, n] : repeats) issues[i].key += "#" + std::to_string(n);
}

LintSummary summarise(const std::vector<LintIssue>& issues, int total_rows, const std::set<ScoreCategory>& categories_run,
                      std::vector<std::string> rules_not_run, bool with_sheet, const std::string& lang) {
  LintSummary summary;
  summary.total_rows = total_rows;
  for (const auto& issue : issues) {
    ++summary.issue_counts_by_severity[std::string(to_string(issue.severity))];
    ++summary.issue_counts_by_rule[issue.rule_id];
  }
  // A category without findings scores 100 here, even if no rule could check it. The block under
  // with_sheet corrects the total for that.
  auto [score, categories] = calculate_quality_score(issues, total_rows);
  summary.category_scores = std::move(categories);
  // lint_sheets appends the refused rules of each sheet, so one id can occur several times.
  // std::unique drops only neighbouring duplicates, hence the sort first. A rule is listed if it
  // could not run on at least one sheet.
  std::sort(rules_not_run.begin(), rules_not_run.end());
  rules_not_run.erase(std::unique(rules_not_run.begin(), rules_not_run.end()), rules_not_run.end());
  summary.rules_not_run = std::move(rules_not_run);
  std::vector<std::pair<std::string, double>> weights;
  if (with_sheet) {
    // A category nothing could check is not scored: the total is over the others, and capped.
    double sum = 0, weight = 0;
    for (ScoreCategory c : all_score_categories()) {
      const std::string key(to_string(c));
      if (!categories_run.contains(c)) {
        summary.categories_not_run.push_back(key);
        continue;
      }
      // The lookup by at() succeeds because calculate_quality_score fills in a score for each
      // category of this same list.
      sum += summary.category_scores.at(key) * category_weight(c);
      weight += category_weight(c);
    }
    // Dividing by the weights that took part keeps the scale at 0 to 100. With scores 90, 80 and
    // 100 for completeness, consistency and compliance and specificity not run, 67 / 0.75 gives
    // 89.3. If nothing ran, the weight is 0 and the score is set to 0 without dividing.
    if (!summary.categories_not_run.empty()) score = weight > 0 ? util::round_to(sum / weight, 1) : 0.0;
  }
  // This value already leaves out unchecked categories but precedes the caps; the grade below
  // follows the capped score.
  summary.uncapped_score = score;
  summary.quality_score = apply_score_caps(score, issues, total_rows, summary.categories_not_run, summary.score_caps);
  summary.grade = score_grade(summary.quality_score, lang);
  return summary;
}

}  // namespace

std::pair<std::vector<LintIssue>, LintSummary> run_lint(const std::vector<FMEARow>& rows,
                                                        const std::optional<std::set<std::string>>& enabled_rules,
                                                        const std::optional<RuleConfigs>& rule_configs) {
  SheetContext context{rows};
  SheetOutcome out = run_rules(context, enabled_rules, rule_configs);
  for (std::size_t i = 0; i < out.issues.size(); ++i) out.issues[i].id = issue_id(i + 1);
  unique_keys(out.issues);
  // The summary reads the findings, so it must be made before the return moves them away. Passing
  // false means that unchecked categories are neither listed nor capped for bare rows.
  LintSummary summary =
      summarise(out.issues, static_cast<int>(rows.size()), out.categories_run, out.rules_not_run, false, context.lang);
  return {std::move(out.issues), std::move(summary)};
}

std::pair<std::vector<LintIssue>, LintSummary> run_lint(const ParseResult& sheet,
                                                        const std::optional<std::set<std::string>>& enabled_rules,
                                                        const std::optional<RuleConfigs>& rule_configs) {
  // lint_sheets takes ownership of its sheets, so the caller's sheet is copied. No language is
  // passed on, which leaves the default "ja".
  std::vector<ParseResult> one{sheet};
  LintRun run = lint_sheets(std::move(one), enabled_rules, rule_configs);
  return {std::move(run.issues), std::move(run.summary)};
}

LintRun lint_sheets(std::vector<ParseResult> sheets, const std::optional<std::set<std::string>>& enabled_rules,
                    const std::optional<RuleConfigs>& rule_configs, const std::string& lang) {
  LintRun run;
  run.lang = lang;
  // The sheets move in before the loop because each context points at a sheet inside run.sheets;
  // the vector must not change while rules run.
  run.sheets = std::move(sheets);
  std::set<ScoreCategory> categories_run;
  std::vector<std::string> rules_not_run;
  int total_rows = 0;
  for (const auto& sheet : run.sheets) {
    SheetContext context{sheet.rows, &sheet, lang};
    SheetOutcome out = run_rules(context, enabled_rules, rule_configs);
    categories_run.insert(out.categories_run.begin(), out.categories_run.end());
    rules_not_run.insert(rules_not_run.end(), out.rules_not_run.begin(), out.rules_not_run.end());
    if (run.issues.empty())
      run.issues = std::move(out.issues);
    else
      run.issues.insert(run.issues.end(), std::make_move_iterator(out.issues.begin()),
                        std::make_move_iterator(out.issues.end()));
    total_rows += static_cast<int>(sheet.rows.size());
  }
  for (std::size_t i = 0; i < run.issues.size(); ++i) run.issues[i].id = issue_id(i + 1);
  unique_keys(run.issues);
  // With no sheets at all, no category has run and the score comes out as 0.
  run.summary = summarise(run.issues, total_rows, categories_run, std::move(rules_not_run), true, lang);
  return run;
}

// The kept entries point into the caller's vector, which must outlive the result and must not be
// resized meanwhile.
LimitedIssues limit_issues_per_rule(const std::vector<LintIssue>& issues, int per_rule) {
  LimitedIssues out;
  std::map<std::string, int> shown;
  for (const auto& issue : issues) {
    // With per_rule 2 and five findings of one rule, the first two are kept and three are counted
    // as omitted.
    if (per_rule > 0 && shown[issue.rule_id] >= per_rule) {
      ++out.omitted_by_rule[issue.rule_id];
      continue;
    }
    ++shown[issue.rule_id];
    out.kept.push_back(&issue);
  }
  return out;
}

}  // namespace engine::lint
