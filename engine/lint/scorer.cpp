/*
 * Turns lint findings into a score from 0 to 100, limits it and names its grade.
 * calculate_quality_score gives the category scores and their weighted total, and apply_score_caps
 * lowers a total that the findings do not support and collects the reasons. score_grade works on
 * whatever score it is given, so caps have to be applied before it.
 */
#include "engine/lint/scorer.h"

#include <algorithm>
#include <set>

#include "engine/lint/texts.h"
#include "engine/util/format.h"

namespace engine::lint {

double severity_weight(Severity severity) {
  switch (severity) {
    case Severity::CRITICAL:
      return SEVERITY_WEIGHT_CRITICAL;
    case Severity::WARNING:
      return SEVERITY_WEIGHT_WARNING;
    case Severity::INFO:
      return SEVERITY_WEIGHT_INFO;
  }
  return 0.0;
}

// The four weights add up to 1, which keeps the total within 0 to 100; changing one means
// adjusting another.
double category_weight(ScoreCategory category) {
  switch (category) {
    case ScoreCategory::COMPLETENESS:
      return 0.3;
    case ScoreCategory::CONSISTENCY:
      return 0.25;
    case ScoreCategory::SPECIFICITY:
      return 0.25;
    case ScoreCategory::COMPLIANCE:
      return 0.2;
  }
  return 0.0;
}

std::pair<double, util::OrderedMap<std::string, double>> calculate_quality_score(const std::vector<LintIssue>& issues,
                                                                                  int total_rows) {
  const double denominator = static_cast<double>(std::max(total_rows, MIN_SCORE_ROWS));
  util::OrderedMap<std::string, double> scores;
  double total = 0.0;
  for (ScoreCategory category : all_score_categories()) {
    double penalty = 0.0;
    for (const auto& issue : issues)
      if (issue.category == category) penalty += severity_weight(issue.severity);
    // On 4 rows, one critical and two warnings make 9 / 10 = 0.9 and a score of 10.0. The limit of
    // 1 stops heavy penalties from pushing a score below 0.
    const double rate = std::min(penalty / denominator, 1.0);
    const double score = util::round_to(100.0 * (1.0 - rate), 1);
    scores[std::string(to_string(category))] = score;
    total += score * category_weight(category);
  }
  return {util::round_to(total, 1), std::move(scores)};
}

double apply_score_caps(double score, const std::vector<LintIssue>& issues, int total_rows,
                        const std::vector<std::string>& categories_not_run, std::vector<std::string>& reasons) {
  // The reason is noted even if the score already lies under the limit.
  auto cap = [&](double limit, const char* reason) {
    reasons.emplace_back(reason);
    if (score > limit) score = limit;
  };
  bool no_rows = false, no_ratings = false;
  std::set<int> critical_rows;
  int critical = 0;
  for (const auto& issue : issues) {
    if (issue.rule_id == "R020" && issue.evidence == "no_data_rows") no_rows = true;
    if (issue.rule_id == "R020" && issue.evidence == "no_ratings") no_ratings = true;
    if (issue.severity != Severity::CRITICAL) continue;
    ++critical;
    critical_rows.insert(issue.row_index);
  }
  if (no_rows) cap(0.0, "no_data_rows");
  if (no_ratings) cap(40.0, "no_ratings");
  if (!categories_not_run.empty()) cap(69.0, "categories_not_run");
  if (critical > 0) {
    // Several critical findings on one row count once in the share but singly in `critical`.
    // Twelve on one row of 200 give a share of 0.005, yet still reach the 69 cap through the
    // count.
    const double share = static_cast<double>(critical_rows.size()) / static_cast<double>(std::max(total_rows, 1));
    if (share >= 0.3)
      cap(49.0, "critical_findings_on_many_rows");
    else if (share >= 0.1 || critical >= 10)
      cap(69.0, "critical_findings_on_some_rows");
    else
      cap(89.0, "critical_findings");
  }
  return score;
}

std::string score_grade(double score, std::string_view lang) {
  // The caps 89, 69 and 49 lie just under these thresholds, so each also holds the grade down.
  const char* key = score >= 90 ? "grade.high" : score >= 70 ? "grade.good" : score >= 50 ? "grade.improve" : "grade.major";
  return get_lint_texts().text(lang, key);
}

namespace detail {

// Repeats the thresholds of score_grade, so the two must change together.
std::string japanese_score_grade(double score) {
  if (score >= 90) return "高品質";
  if (score >= 70) return "概ね良好";
  if (score >= 50) return "要改善";
  return "大幅な見直しが必要";
}

}  // namespace detail

}  // namespace engine::lint
