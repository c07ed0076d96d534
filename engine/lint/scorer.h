// The quality score: a penalty per category from the severities of its findings, normalised by
// the row count (at least 10), and a weighted total. Scores are rounded to one decimal.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/lint/models.h"

namespace engine::lint {

inline constexpr double SEVERITY_WEIGHT_CRITICAL = 5.0;
inline constexpr double SEVERITY_WEIGHT_WARNING = 2.0;
inline constexpr double SEVERITY_WEIGHT_INFO = 0.5;
inline constexpr int MIN_SCORE_ROWS = 10;

double severity_weight(Severity severity);
// 0.3, 0.25, 0.25, 0.2.
double category_weight(ScoreCategory category);

// (total, category value -> score in the order completeness, consistency, specificity, compliance).
std::pair<double, util::OrderedMap<std::string, double>> calculate_quality_score(const std::vector<LintIssue>& issues,
                                                                                  int total_rows);

// Caps that keep the score in line with the findings: no data rows gives 0; no rating at all at most
// 40; a category that could not run at most 69; critical findings at most 89, on a tenth of the
// rows (or ten findings) at most 69, on three tenths at most 49. Each cap applied adds its reason.
double apply_score_caps(double score, const std::vector<LintIssue>& issues, int total_rows,
                        const std::vector<std::string>& categories_not_run, std::vector<std::string>& reasons);

// The same grade in "en" or "ja" ("High quality", "Mostly good", "Needs improvement", "Major revision needed").
std::string score_grade(double score, std::string_view lang);

namespace detail {
// The grade in the Japanese report's own words: "高品質" (>= 90), "概ね良好" (>= 70), "要改善"
// (>= 50), otherwise "大幅な見直しが必要".
std::string japanese_score_grade(double score);
}  // namespace detail

}  // namespace engine::lint
