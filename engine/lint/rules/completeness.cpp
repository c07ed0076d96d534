/*
 * Looks for gaps in a sheet: blank required cells, a low share of filled cells, high-risk rows
 * without a recorded action, absent columns, and sheets with no content or no ratings. Each rule
 * does its work in run, where the parse result tells a blank cell from a column the sheet never
 * had; check only wraps bare rows and forwards to run. Absent columns are left to R019, so R001
 * and R008 skip them instead of counting every row as a gap. The label table near the middle
 * supplies the display names for R019 and for display_name_of.
 */
#include "engine/lint/rules/completeness.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "engine/util/format.h"
#include "engine/util/text.h"

namespace engine::lint {

R001EmptyField::R001EmptyField() : BaseRule("R001", "空欄検出", ScoreCategory::COMPLETENESS, Severity::WARNING) {}

// The base run calls check, so this forwarding works only because the class overrides run; without
// that override the two would call each other without end. The context built here has no parse
// result and keeps the default language "ja". The other rules below follow the same pattern.
std::vector<LintIssue> R001EmptyField::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

namespace {

bool listed(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

std::vector<LintIssue> R001EmptyField::run(const SheetContext& sheet, const RuleParams&) const {
  std::vector<LintIssue> issues;
  for (const auto& row : sheet.rows) {
    const std::string row_text = std::to_string(row.row_index);
    for (const auto& field : REQUIRED_TEXT_FIELDS()) {
      if (!sheet.has_column(field.canonical)) continue;
      if (listed(row.formulas_without_value, field.canonical)) continue;  // R017 says why it reads blank
      if (!util::strip(row.*field.member).empty()) continue;
      // Without a failure mode the row says nothing at all; the others are gaps in it.
      std::optional<Severity> severity;
      // For the other text fields the optional stays empty, and make_issue then applies the rule's
      // default, WARNING.
      if (field.member == &FMEARow::failure_mode) severity = Severity::CRITICAL;
      issues.push_back(make_issue(row, field.display_name,
                                   tr(sheet, "R001.empty", {{"field", field.display_name}, {"row", row_text}}), "",
                                   tr(sheet, field.suggestion), severity, sheet.sheet_name()));
    }
    for (const auto& field : REQUIRED_RATING_FIELDS()) {
      // Ratings on another scale are not reported as empty here. Only presence is tested below, so
      // a number outside 1 to 10 passes this rule.
      if (!sheet.has_column(field.canonical) || !sheet.standard_scale(field.canonical)) continue;
      if (listed(row.formulas_without_value, field.canonical)) continue;
      if ((row.*field.member).has_value()) continue;
      issues.push_back(make_issue(row, field.display_name,
                                   tr(sheet, "R001.empty", {{"field", field.display_name}, {"row", row_text}}), "",
                                   tr(sheet, field.suggestion), Severity::CRITICAL, sheet.sheet_name()));
    }
  }
  return issues;
}

R008FieldCompletionRate::R008FieldCompletionRate()
    : BaseRule("R008", "必須フィールド充足率", ScoreCategory::COMPLETENESS, Severity::INFO) {}

std::vector<LintIssue> R008FieldCompletionRate::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

// Yields one finding for the whole sheet, at INFO even when every cell is filled, and none when
// there is nothing to count.
std::vector<LintIssue> R008FieldCompletionRate::run(const SheetContext& sheet, const RuleParams&) const {
  const auto& rows = sheet.rows;
  // Together with the per_row test below, this keeps the divisor of the rate above zero.
  if (rows.empty()) return {};
  // Columns the sheet lacks are R019's findings; the rate is over the cells the sheet has.
  std::size_t per_row = 0;
  for (const auto& field : REQUIRED_TEXT_FIELDS())
    if (sheet.has_column(field.canonical)) ++per_row;
  for (const auto& field : REQUIRED_RATING_FIELDS())
    if (sheet.has_column(field.canonical)) ++per_row;
  if (per_row == 0) return {};
  const std::size_t cells = rows.size() * per_row;
  std::size_t filled = 0;
  for (const auto& row : rows) {
    // The same column test as in the per_row count must apply here; otherwise filled could exceed
    // cells and the rate pass 100%.
    for (const auto& field : REQUIRED_TEXT_FIELDS())
      if (sheet.has_column(field.canonical) && !util::strip(row.*field.member).empty()) ++filled;
    for (const auto& field : REQUIRED_RATING_FIELDS())
      if (sheet.has_column(field.canonical) && (row.*field.member).has_value()) ++filled;
  }
  // With 10 rows and all seven required columns there are 70 cells; 55 filled gives about 0.786, a
  // WARNING. The limits are compared with this unrounded rate, not with the text in pct, and a
  // rate of exactly 0.5 is a WARNING and exactly 0.8 an INFO.
  const double rate = static_cast<double>(filled) / static_cast<double>(cells);
  const std::string pct = util::format_fixed(rate * 100.0, 0) + "%";

  LintIssue issue;
  issue.rule_id = rule_id();
  issue.category = category();
  if (sheet.sheet != nullptr) issue.sheet_name = sheet.sheet_name();
  issue.field_name = tr(sheet, "R008.field");
  issue.evidence = tr(sheet, "R008.evidence", {{"filled", std::to_string(filled)}, {"cells", std::to_string(cells)}});
  if (rate < 0.5) {
    issue.severity = Severity::CRITICAL;
    issue.message = tr(sheet, "R008.critical", {{"rate", pct}});
    issue.suggestion = tr(sheet, "R008.critical_suggest");
  } else if (rate < 0.8) {
    issue.severity = Severity::WARNING;
    issue.message = tr(sheet, "R008.warning", {{"rate", pct}});
    issue.suggestion = tr(sheet, "R008.warning_suggest");
  } else {
    issue.severity = Severity::INFO;
    issue.message = tr(sheet, "R008.info", {{"rate", pct}});
  }
  return {issue};
}

namespace {

struct FieldLabel {
  const char* canonical;
  const char* display;
  const char* ja;
};

// R019 looks up missing columns here by canonical name, so a new canonical field needs its own
// entry to be reported under its own label.
constexpr FieldLabel FIELD_LABELS[] = {
    {"item", "Item", "構造要素"},
    {"function", "Function", "機能"},
    {"failure_mode", "Failure Mode", "故障モード"},
    {"failure_effect", "Failure Effect", "故障影響"},
    {"failure_cause", "Failure Cause", "故障原因"},
    {"severity", "Severity", "重大度"},
    {"occurrence", "Occurrence", "発生度"},
    {"detection", "Detection", "検出度"},
    {"action_priority", "Action Priority", "AP"},
    {"prevention_control", "Prevention Control", "予防管理"},
    {"detection_control", "Detection Control", "検出管理"},
    {"rpn", "RPN", "RPN"},
    {"focus_element", "Focus Element", "注目要素"},
    {"end_effect", "End Effect", "最終影響"},
    {"recommended_action", "Recommended Action", "推奨処置"},
    {"responsibility", "Responsibility", "担当者"},
    {"target_date", "Target Date", "完了予定日"},
    {"status", "Status", "ステータス"},
};

// A name not in the table gets the first entry, Item, so the returned reference is valid for any
// input.
const FieldLabel& label_of(std::string_view canonical) {
  for (const auto& l : FIELD_LABELS)
    if (canonical == l.canonical) return l;
  return FIELD_LABELS[0];
}

// Highest RPNs of the sheet: the top tenth of rows with an RPN (at least one row), ties included.
int top_rpn_threshold(const std::vector<FMEARow>& rows) {
  std::vector<int> rpns;
  for (const auto& row : rows)
    if (row.rpn && *row.rpn > 0) rpns.push_back(*row.rpn);
  // With no positive RPN the threshold is the largest int, which keeps rows with an RPN of zero
  // from being ranked as high.
  if (rpns.empty()) return std::numeric_limits<int>::max();
  std::sort(rpns.begin(), rpns.end(), std::greater<>());
  // Integer division rounds down: 25 RPNs give k = 2, so the second highest is the threshold,
  // while 7 give 0, raised to 1. Callers compare with >=, which is what brings in rows tied with
  // the threshold.
  std::size_t k = std::max<std::size_t>(1, rpns.size() / 10);
  return rpns[k - 1];
}

}  // namespace

std::string display_name_of(std::string_view canonical) { return label_of(canonical).display; }

R014HighRiskWithoutAction::R014HighRiskWithoutAction()
    : BaseRule("R014", "高リスク行の処置未記入", ScoreCategory::COMPLETENESS, Severity::WARNING) {}

std::vector<LintIssue> R014HighRiskWithoutAction::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

// Works in two passes: the first collects the high-risk rows with a reason for each, the second
// looks at which action cells those rows leave blank. The split lets a sheet without any action
// column get one finding that carries the count of such rows.
std::vector<LintIssue> R014HighRiskWithoutAction::run(const SheetContext& sheet, const RuleParams&) const {
  struct ActionField {
    const char* canonical;
    std::string FMEARow::*member;
  };
  static constexpr ActionField ACTION_FIELDS[] = {
      {"recommended_action", &FMEARow::recommended_action},
      {"responsibility", &FMEARow::responsibility},
      {"target_date", &FMEARow::target_date},
      {"status", &FMEARow::status},
  };
  const int top_rpn = top_rpn_threshold(sheet.rows);
  // One rating on another scale switches off both the AP and the severity test for the sheet,
  // since the computed AP needs all three on the 1 to 10 scale. The RPN test still applies.
  const bool scale_ok = sheet.standard_scale("severity") && sheet.standard_scale("occurrence") &&
                        sheet.standard_scale("detection");
  std::vector<LintIssue> issues;
  std::vector<const FMEARow*> high;
  std::vector<std::string> reasons;
  for (const auto& row : sheet.rows) {
    std::string reason;
    // The first match gives the reason, so a row is listed once. A row written as AP M with
    // severity 9 gets "S=9", and its RPN is no longer looked at.
    if (scale_ok && effective_ap(row) == "H")
      reason = "AP=H";
    else if (scale_ok && rating_in_range(row.severity) && *row.severity >= 9)
      reason = "S=" + std::to_string(*row.severity);
    else if (row.rpn && *row.rpn >= top_rpn)
      reason = tr(sheet, "R014.top_rpn", {{"rpn", std::to_string(*row.rpn)}});
    if (reason.empty()) continue;
    // The pointers refer to the caller's rows, which must outlive this call. Both vectors grow
    // together, so index i names the same row in each.
    high.push_back(&row);
    reasons.push_back(reason);
  }
  if (high.empty()) return issues;

  std::vector<const ActionField*> present;
  for (const auto& f : ACTION_FIELDS)
    if (sheet.has_column(f.canonical)) present.push_back(&f);
  if (present.empty()) {
    // No column to record an action in: one finding for the sheet, not one per row.
    issues.push_back(make_sheet_issue(
        sheet, "Recommended Action", tr(sheet, "R014.no_columns", {{"count", std::to_string(high.size())}}),
        tr(sheet, "R014.no_columns_evidence", {{"row", std::to_string(high.front()->row_index)}, {"reason", reasons.front()}}),
        tr(sheet, "R014.no_columns_suggest")));
    return issues;
  }
  for (std::size_t i = 0; i < high.size(); ++i) {
    const FMEARow& row = *high[i];
    std::vector<std::string> blank;
    bool no_action = false;
    for (const ActionField* f : present) {
      // Only columns the sheet has are tested, so a finding never names a cell the user had no
      // place to fill.
      if (!util::strip(row.*(f->member)).empty()) continue;
      blank.push_back(tr(sheet, std::string("field.") + f->canonical));
      if (std::string_view(f->canonical) == "recommended_action") no_action = true;
    }
    if (blank.empty()) continue;
    // A safety-relevant severity with no action at all is the gap a review must not pass.
    // No action at all is the gap; an action not yet given an owner, date or status is a reminder
    // (a fresh draft leaves those to the team). A safety-relevant severity with no action is the
    // gap a review must not pass.
    std::optional<Severity> severity = Severity::INFO;
    if (no_action) severity = Severity::WARNING;
    if (no_action && rating_in_range(row.severity) && *row.severity >= 9) severity = Severity::CRITICAL;
    issues.push_back(make_issue(row, "Recommended Action",
                                 tr(sheet, "R014.row",
                                    {{"reason", reasons[i]},
                                     {"missing", util::join(blank, tr(sheet, "R014.join"))},
                                     {"row", std::to_string(row.row_index)}}),
                                 reasons[i], tr(sheet, "R014.row_suggest"), severity, sheet.sheet_name()));
  }
  return issues;
}

R019MissingColumn::R019MissingColumn() : BaseRule("R019", "列の欠落", ScoreCategory::COMPLETENESS, Severity::WARNING) {}

std::vector<LintIssue> R019MissingColumn::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

std::vector<LintIssue> R019MissingColumn::run(const SheetContext& sheet, const RuleParams&) const {
  std::vector<LintIssue> issues;
  // Bare rows carry no list of missing columns, so there is nothing to report.
  if (sheet.sheet == nullptr) return issues;
  for (const auto& name : sheet.sheet->missing_columns) {
    const FieldLabel& l = label_of(name);
    // An RPN sheet ranks without AP by design: the AP the ratings give is offered by R011.
    Severity severity = Severity::WARNING;
    // Item and function are not among the required fields of R001 and R008, and their absence is
    // only noted.
    if (name == "item" || name == "function" || (name == "action_priority" && sheet.rpn_sheet()))
      severity = Severity::INFO;
    // The evidence is the canonical name as the parse result lists it, while the message uses the
    // labels.
    issues.push_back(make_sheet_issue(sheet, l.display,
                                       tr(sheet, "R019.msg", {{"label", l.ja}, {"field", l.display}}), name,
                                       tr(sheet, "R019.suggest", {{"label", l.ja}, {"field", l.display}}), severity));
  }
  return issues;
}

R020NothingToReview::R020NothingToReview()
    : BaseRule("R020", "評価対象なし", ScoreCategory::COMPLETENESS, Severity::CRITICAL) {}

std::vector<LintIssue> R020NothingToReview::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

// Gives at most one finding: a sheet without content is reported as such, and the missing ratings
// are not reported on top of it.
std::vector<LintIssue> R020NothingToReview::run(const SheetContext& sheet, const RuleParams&) const {
  // Rows read from a workbook alone: a sheet is needed to say it is empty.
  if (sheet.sheet == nullptr) return {};
  bool any_content = false;
  bool any_rating = false;
  for (const auto& row : sheet.rows) {
    // Blank rows count for neither test, so a sheet made up only of them is treated like one with
    // no rows.
    if (row.is_empty()) continue;
    any_content = true;
    // A single S, O or D value anywhere in the sheet is enough, and its range is not checked here.
    if (row.severity || row.occurrence || row.detection) any_rating = true;
  }
  // The evidence is a fixed constant and not a translated text, so it stays the same whatever the
  // sheet's language.
  if (!any_content)
    return {make_sheet_issue(sheet, tr(sheet, "R020.field_rows"), tr(sheet, "R020.no_rows"), GATE_NO_ROWS,
                              tr(sheet, "R020.no_rows_suggest"))};
  if (!any_rating)
    return {make_sheet_issue(sheet, "S/O/D", tr(sheet, "R020.no_ratings"), GATE_NO_RATINGS,
                              tr(sheet, "R020.no_ratings_suggest"))};
  return {};
}

}  // namespace engine::lint
