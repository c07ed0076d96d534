// Records shared by the lint reader, rules, run and reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/util/ordered_map.h"
#include "engine/version.h"

namespace engine::lint {

inline constexpr const char* LINT_VERSION = engine::VERSION;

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
  // The component under the item, and the effect at vehicle level, where the sheet has them apart.
  std::string focus_element;
  std::string end_effect;
  // Classic sheets: the risk priority number as written (whole numbers only).
  std::optional<int> rpn;
  // The optimisation columns, where the sheet has them.
  std::string recommended_action;
  std::string responsibility;
  std::string target_date;
  std::string status;
  // Canonical names of fields taken from the row above (a continuation row of a failure mode).
  std::vector<std::string> carried;
  // Canonical names of rating fields written as text ("7", "７") rather than as numbers.
  std::vector<std::string> numbers_as_text;
  // Canonical names of fields whose cell holds a formula without a stored result.
  std::vector<std::string> formulas_without_value;

  bool was_carried(std::string_view field) const;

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
  // The finding's place, stable from run to run ("R001:DFMEA!K13", "R019:DFMEA!failure_effect"),
  // and its cell when it has one ("K13").
  std::string key;
  std::string cell;
  bool operator==(const LintIssue&) const = default;
};

struct LintSummary {
  int total_rows = 0;
  util::OrderedMap<std::string, int> issue_counts_by_severity;  // order of first occurrence
  util::OrderedMap<std::string, int> issue_counts_by_rule;      // order of first occurrence
  double quality_score = 100.0;
  util::OrderedMap<std::string, double> category_scores;
  // Categories none of whose row rules could run on the sheet (their columns are missing): not
  // scored, so not counted as clean.
  std::vector<std::string> categories_not_run;
  // Rules that could not run, by id.
  std::vector<std::string> rules_not_run;
  // The score before the caps below, and the reasons a cap was applied ("no_data_rows",
  // "no_ratings", "categories_not_run", "critical_findings", ...).
  double uncapped_score = 100.0;
  std::vector<std::string> score_caps;
  std::string grade;
  bool operator==(const LintSummary&) const = default;
};

struct ParseResult {
  std::vector<FMEARow> rows;
  std::string sheet_name;
  int header_row = 0;                                  // sheet row, from 1
  util::OrderedMap<std::string, int> column_mapping;   // canonical name -> column (from 1), in mapping order
  std::vector<std::string> warnings;
  std::vector<std::string> missing_columns;            // sorted
  // First row of a header that spans two rows (== header_row for a one-row header).
  int header_first_row = 0;
  // Canonical name -> the header text the column was matched by.
  util::OrderedMap<std::string, std::string> column_headers;
  // "aiag_vda_1st_ed" for AP sheets, "rpn" for classic sheets that rank by RPN.
  std::string template_detected = "aiag_vda_1st_ed";
  // Rating field -> scale other than 1-10 the sheet uses ("1-5", "0-5", "1-6", "percent", "letters",
  // "inverted"); those columns are not checked against the 1-10 tables.
  util::OrderedMap<std::string, std::string> scales;
  // Banner and sub-header rows below the header that were not read as data.
  std::vector<int> skipped_rows;
  // Sheet rows read below the header (data rows before empty ones were dropped).
  int last_row = 0;
  bool operator==(const ParseResult&) const = default;
};

// Canonical column name -> lower-case aliases, both in matching order.
using AliasTable = std::vector<std::pair<std::string, std::vector<std::string>>>;
const AliasTable& COLUMN_ALIASES();
// The eleven fields an AIAG-VDA sheet is expected to have: each one absent is one finding.
const std::vector<std::string>& CORE_COLUMNS();
// Fields beyond the core ones that the reader maps when a sheet has them.
inline constexpr std::string_view OPTIONAL_COLUMNS[] = {"focus_element",  "end_effect",     "rpn",
                                                        "recommended_action", "responsibility", "target_date",
                                                        "status"};

// Columns carried down into rows that leave them blank.
inline constexpr std::string_view FORWARD_FILL_COLUMNS[] = {"item", "function"};
// Without this column a sheet is not linted.
inline constexpr std::string_view CRITICAL_COLUMN = "failure_mode";
inline constexpr int MIN_HEADER_MATCHES = 3;
inline constexpr int HEADER_SCAN_ROWS = 15;
inline constexpr int HEADER_SCAN_COLUMNS = 50;

}  // namespace engine::lint
