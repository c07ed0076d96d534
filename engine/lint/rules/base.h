// The common shape of a lint rule: an id, a name, a score category, a default severity and one
// check over all rows of a sheet. Rules keep no state between checks, so one instance serves
// every run and thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/lint/models.h"
#include "engine/util/json.h"

namespace engine::lint {

// A rule's parameters as the configuration gave them (a JSON object), or absent for defaults.
using RuleParams = std::optional<ordered_json>;

// The sheet label every row finding carries, whatever the sheet was called.
inline constexpr const char* DEFAULT_ISSUE_SHEET = "DFMEA";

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

 protected:
  // A finding tied to one row; the id is left for the run to assign.
  LintIssue _make_issue(const FMEARow& row, std::string field_name, std::string message, std::string evidence = {},
                        std::string suggestion = {}, std::optional<Severity> severity = std::nullopt,
                        std::string sheet_name = DEFAULT_ISSUE_SHEET) const;

  // An integer parameter: the configured value when it is a whole number, else the default.
  static int int_param(const RuleParams& config, const char* key, int fallback);

 private:
  std::string rule_id_;
  std::string name_;
  ScoreCategory category_;
  Severity default_severity_;
};

// The fields R001 and R008 require, with display names and the suggestion for an empty cell.
struct RequiredTextField {
  std::string FMEARow::*member;
  const char* display_name;
  const char* suggestion;
};
struct RequiredRatingField {
  std::optional<int> FMEARow::*member;
  const char* display_name;
  const char* suggestion;
};
const std::vector<RequiredTextField>& REQUIRED_TEXT_FIELDS();
const std::vector<RequiredRatingField>& REQUIRED_RATING_FIELDS();

// True when the rating is present and within 1..10.
bool rating_in_range(const std::optional<int>& rating);

}  // namespace engine::lint
