// The common shape of a lint rule: an id, a name, a score category, a default severity and one
// check over all rows of a sheet. Rules keep no state between checks, so one instance serves
// every run and thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/lint/models.h"
#include "engine/lint/texts.h"
#include "engine/util/json.h"

namespace engine::lint {

// A rule's parameters as the configuration gave them (a JSON object), or absent for defaults.
using RuleParams = std::optional<ordered_json>;

// The sheet label of row findings made without a sheet (rows alone, as tests give them).
inline constexpr const char* DEFAULT_ISSUE_SHEET = "DFMEA";

// What a rule sees of one sheet: its rows and, when it was read from a workbook, how it was read
// (which columns exist, the scales its ratings use).
struct SheetContext {
  const std::vector<FMEARow>& rows;
  const ParseResult* sheet = nullptr;
  // The language of the findings' messages: "ja" or "en".
  std::string lang = "ja";

  // The sheet label findings carry.
  std::string sheet_name() const;
  // Without a parse result every column counts as present.
  bool has_column(std::string_view field) const;
  // True when the field's ratings use the handbook's 1-10 scale (or nothing says otherwise).
  bool standard_scale(std::string_view field) const;
  bool rpn_sheet() const { return sheet != nullptr && sheet->column_mapping.contains("rpn"); }
};

class BaseRule {
 public:
  BaseRule(std::string rule_id, std::string name, ScoreCategory category = ScoreCategory::COMPLETENESS,
           Severity default_severity = Severity::WARNING);
  virtual ~BaseRule() = default;
  BaseRule(const BaseRule&) = delete;
  BaseRule& operator=(const BaseRule&) = delete;

  const std::string& rule_id() const { return rule_id_; }
  const std::string& name() const { return name_; }
  ScoreCategory category() const { return category_; }
  Severity default_severity() const { return default_severity_; }

  virtual std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const = 0;
  // The check with the sheet's reading at hand; rules that depend on columns or scales override it.
  virtual std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const;
  // False when the sheet lacks what the rule looks at: its category is then not scored as clean.
  virtual bool can_run(const SheetContext&) const { return true; }
  // Rules about the sheet's make-up (missing columns, formulas) do not count as checking rows.
  virtual bool checks_rows() const { return true; }

 protected:
  // A finding tied to one row; the id is left for the run to assign.
  LintIssue make_issue(const FMEARow& row, std::string field_name, std::string message, std::string evidence = {},
                       std::string suggestion = {}, std::optional<Severity> severity = std::nullopt,
                       std::string sheet_name = DEFAULT_ISSUE_SHEET) const;

  // An integer parameter: the configured value when it is a whole number, else the default.
  static int int_param(const RuleParams& config, const char* key, int fallback);
  // A finding about the whole sheet (row 0).
  LintIssue make_sheet_issue(const SheetContext& sheet, std::string field_name, std::string message,
                             std::string evidence = {}, std::string suggestion = {},
                             std::optional<Severity> severity = std::nullopt) const;

 private:
  std::string rule_id_;
  std::string name_;
  ScoreCategory category_;
  Severity default_severity_;
};

// The fields R001 and R008 require, with display names and the suggestion for an empty cell.
struct RequiredTextField {
  const char* canonical;
  std::string FMEARow::*member;
  const char* display_name;
  const char* suggestion;  // message key
};
struct RequiredRatingField {
  const char* canonical;
  std::optional<int> FMEARow::*member;
  const char* display_name;
  const char* suggestion;  // message key
};
const std::vector<RequiredTextField>& REQUIRED_TEXT_FIELDS();
const std::vector<RequiredRatingField>& REQUIRED_RATING_FIELDS();

// A message of data/lint in the sheet's language.
std::string tr(const SheetContext& sheet, std::string_view key, const TextArgs& args = {});

// "Failure Mode" for "failure_mode": the display name findings use.
std::string display_name_of(std::string_view canonical);

// True when the rating is present and within 1..10.
bool rating_in_range(const std::optional<int>& rating);

// "None", "なし", "-", "N/A": a control cell that names no control.
bool is_none_marker(std::string_view text);

// The handbook's AP for a triple, when the table has it.
std::optional<std::string> handbook_ap(int severity, int occurrence, int detection);

// The AP a row stands at: as written when it is H, M or L, else from its ratings (RPN sheets
// carry none).
std::string effective_ap(const FMEARow& row);

}  // namespace engine::lint
