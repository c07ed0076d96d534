// Records shared by the lint reader, rules, run and reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/util/ordered_map.h"

namespace engine::lint {

inline constexpr const char* LINT_VERSION = "0.1.0";

enum class Severity { CRITICAL, WARNING, INFO };
// "critical", "warning", "info".
std::string_view to_string(Severity severity);
std::optional<Severity> parse_severity(std::string_view text);

// In score order.
enum class ScoreCategory { COMPLETENESS, CONSISTENCY, SPECIFICITY, COMPLIANCE };
// "completeness", "consistency", "specificity", "compliance".
std::string_view to_string(ScoreCategory category);
std::optional<ScoreCategory> parse_score_category(std::string_view text);
// All four, in score order.
const std::vector<ScoreCategory>& all_score_categories();

// One data row of a sheet, merged cells resolved.
struct FMEARow {
  int row_index = 0;  // sheet row, from 1
  std::string item;
  std::string function;
  std::string failure_mode;
  std::string failure_effect;
  std::string failure_cause;
  std::optional<int> severity;
  std::optional<int> occurrence;
  std::optional<int> detection;
  std::string action_priority;  // upper-cased as read
  std::string prevention_control;
  std::string detection_control;
  util::OrderedMap<std::string, std::string> extra;

  // No text and no rating; the AP alone does not make a row.
  bool is_empty() const;
  bool operator==(const FMEARow&) const = default;
};

struct LintIssue {
  std::string id;
  std::string rule_id;
  Severity severity = Severity::WARNING;
  ScoreCategory category = ScoreCategory::COMPLETENESS;
  std::string sheet_name;
  int row_index = 0;  // 0 for findings about the whole sheet
  std::string field_name;
  std::string message;
  std::string evidence;
  std::string suggestion;
  bool operator==(const LintIssue&) const = default;
};

struct LintSummary {
  int total_rows = 0;
  util::OrderedMap<std::string, int> issue_counts_by_severity;  // order of first occurrence
  util::OrderedMap<std::string, int> issue_counts_by_rule;      // order of first occurrence
  double quality_score = 100.0;
  util::OrderedMap<std::string, double> category_scores;
  bool operator==(const LintSummary&) const = default;
};

struct ParseResult {
  std::vector<FMEARow> rows;
  std::string sheet_name;
  int header_row = 0;                                  // sheet row, from 1
  util::OrderedMap<std::string, int> column_mapping;   // canonical name -> column (from 1), in mapping order
  std::vector<std::string> warnings;
  std::vector<std::string> missing_columns;            // sorted
  bool operator==(const ParseResult&) const = default;
};

// Canonical column name -> lower-case aliases, both in matching order.
using AliasTable = std::vector<std::pair<std::string, std::vector<std::string>>>;
const AliasTable& COLUMN_ALIASES();

// Columns carried down into rows that leave them blank.
inline constexpr std::string_view FORWARD_FILL_COLUMNS[] = {"item", "function"};
// Without this column a sheet is not linted.
inline constexpr std::string_view CRITICAL_COLUMN = "failure_mode";
inline constexpr int MIN_HEADER_MATCHES = 3;
inline constexpr int HEADER_SCAN_ROWS = 15;
inline constexpr int HEADER_SCAN_COLUMNS = 50;

}  // namespace engine::lint
