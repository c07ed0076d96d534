// Consistency rules: severe effects claimed as certainly detected (R005), an AP that disagrees
// with the handbook's table (R006), and a sheet whose APs are all low or mostly high (R010).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "engine/lint/rules/base.h"

namespace engine::lint {

// The handbook's AP table: (S, O, D) -> "H", "M" or "L".
class APTable {
 public:
  APTable() = default;
  // Reads a JSON array of {severity, occurrence, detection, action_priority}; a later entry for
  // a triple replaces an earlier one. Throws engine::FileNotFoundError for a missing file,
  // nlohmann::json exceptions for invalid JSON or entries of the wrong shape.
  static APTable load(const std::filesystem::path& path);
  static APTable from_json(const ordered_json& entries);

  void set(int severity, int occurrence, int detection, std::string action_priority);
  // Absent when the table has no entry for the triple.
  std::optional<std::string> lookup(int severity, int occurrence, int detection) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<long long, std::string> entries_;
};

// engine/lint/data/ap_matrix/aiag_vda_1st_ed.json under the installation directory.
std::filesystem::path ap_table_path();
// The process-wide table, read on first use (thread-safe). A failed read is not remembered: the
// next call tries again, and throws again while the file is missing or broken.
const APTable& get_ap_table();

class R005SDContradiction : public BaseRule {
 public:
  R005SDContradiction();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
  bool can_run(const SheetContext& sheet) const override;
};

class R006APConsistency : public BaseRule {
 public:
  // With no table given, the process-wide one.
  explicit R006APConsistency(const APTable* table = nullptr);
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
  bool can_run(const SheetContext& sheet) const override;

 private:
  const APTable* table_;
};

class R010RiskDistribution : public BaseRule {
 public:
  R010RiskDistribution();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
  bool can_run(const SheetContext& sheet) const override { return sheet.has_column("action_priority"); }
};

// RPN sheets: RPN = S x O x D on every row, and the AP the handbook gives offered beside it.
class R011RPNConsistency : public BaseRule {
 public:
  R011RPNConsistency();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
  bool can_run(const SheetContext& sheet) const override { return sheet.rpn_sheet(); }
};

// One failure effect rated with different severities on different rows.
class R013EffectSeverity : public BaseRule {
 public:
  R013EffectSeverity();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
  bool can_run(const SheetContext& sheet) const override {
    return sheet.has_column("failure_effect") && sheet.has_column("severity");
  }
};

// "None" as the control of a high-severity failure.
class R015NoControlOnHighSeverity : public BaseRule {
 public:
  R015NoControlOnHighSeverity();
  std::vector<LintIssue> check(const std::vector<FMEARow>& rows, const RuleParams& config) const override;
  std::vector<LintIssue> run(const SheetContext& sheet, const RuleParams& config) const override;
  bool can_run(const SheetContext& sheet) const override {
    return sheet.has_column("severity") &&
           (sheet.has_column("prevention_control") || sheet.has_column("detection_control"));
  }
};

// Severity from which a row counts as high severity (R014, R015).
inline constexpr int HIGH_SEVERITY = 8;

}  // namespace engine::lint
