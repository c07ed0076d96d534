// Specificity rules: copy-paste runs (R002), vague wording (R003), abstract detection controls
// (R007) and causes too short to act on (R009).
#pragma once

#include <string_view>

#include "engine/lint/rules/base.h"

namespace engine::lint {

// More than 30 % of the characters are other letters (Lo) or in the hiragana or katakana block.
bool is_mostly_japanese(std::string_view text);

class R002CopyPaste : public BaseRule {
 public:
  R002CopyPaste();
  // Params: threshold_fm (5) for failure mode and cause, threshold_effect (8) for effect.
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
};

class R003VagueExpression : public BaseRule {
 public:
  R003VagueExpression();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
};

class R007DetectionSpecificity : public BaseRule {
 public:
  R007DetectionSpecificity();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
};

// The same row written twice, or twice but for case, width, blanks and punctuation.
class R012DuplicateRow : public BaseRule {
 public:
  R012DuplicateRow();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
};

class R009CauseGranularity : public BaseRule {
 public:
  R009CauseGranularity();
  // Params: min_chars_ja (10), min_chars_en (20).
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
};

}  // namespace engine::lint
