/*
 * Turns questionable rating cells into findings, each rule at its own grain. check() wraps bare
 * rows in a SheetContext and passes them to run(), which does the work, so both entry points share
 * one result path. R004 reports per cell, R016 per column, R017 once for the whole sheet and R018
 * once per recorded scale. R004 passes over a column that is not on the standard scale, because
 * R018 covers it. The run() methods keep their working data in locals, so nothing carries over
 * between sheets.
 */
#include "engine/lint/rules/compliance.h"

#include <algorithm>

#include "engine/util/text.h"

namespace engine::lint {

R004SODRange::R004SODRange() : BaseRule("R004", "S/O/D範囲チェック", ScoreCategory::COMPLIANCE, Severity::CRITICAL) {}

std::vector<LintIssue> R004SODRange::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

std::vector<LintIssue> R004SODRange::run(const SheetContext& sheet, const RuleParams&) const {
  std::vector<LintIssue> issues;
  for (const auto& row : sheet.rows) {
    for (const auto& field : REQUIRED_RATING_FIELDS()) {
      // Another scale is R018's one finding, not a range finding per cell.
      if (!sheet.standard_scale(field.canonical)) continue;
      const auto& rating = row.*field.member;
      // A blank rating is not a range error, and skipping it here is what makes the dereference
      // below valid. A rating of 11 gets through to a finding with "11" as its evidence.
      if (!rating || rating_in_range(rating)) continue;
      const std::string name = field.display_name;
      const std::string value = std::to_string(*rating);
      issues.push_back(make_issue(
          row, name, tr(sheet, "R004.range", {{"field", name}, {"value", value}, {"row", std::to_string(row.row_index)}}),
          value, tr(sheet, "R004.suggest", {{"field", name}}), std::nullopt, sheet.sheet_name()));
    }
  }
  return issues;
}

R016NumberAsText::R016NumberAsText() : BaseRule("R016", "文字列の数値", ScoreCategory::COMPLIANCE, Severity::INFO) {}

std::vector<LintIssue> R016NumberAsText::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

std::vector<LintIssue> R016NumberAsText::run(const SheetContext& sheet, const RuleParams&) const {
  // One finding per column: a team that types ratings as text does so throughout.
  struct Column {
    // Points into sheet.rows, so it must not outlive this run.
    const FMEARow* first = nullptr;
    std::vector<int> rows;
  };
  // A vector rather than a map keeps the findings in the order the columns first turn up; the
  // linear search only runs over distinct column names.
  std::vector<std::pair<std::string, Column>> columns;
  for (const auto& row : sheet.rows) {
    for (const auto& field : row.numbers_as_text) {
      auto it = std::find_if(columns.begin(), columns.end(), [&](const auto& c) { return c.first == field; });
      if (it == columns.end()) {
        columns.push_back({field, {&row, {}}});
        // push_back may reallocate and invalidate the iterator, so it is taken again from the new
        // last element.
        it = columns.end() - 1;
      }
      it->second.rows.push_back(row.row_index);
    }
  }
  std::vector<LintIssue> issues;
  for (const auto& [field, column] : columns) {
    const std::string name = display_name_of(field);
    std::string rows;
    // Lists at most ten row numbers. With 12 affected rows the text shows the first ten and then
    // ", …", while the count in the message still says 12.
    for (std::size_t i = 0; i < column.rows.size() && i < 10; ++i) rows += (i ? ", " : "") + std::to_string(column.rows[i]);
    if (column.rows.size() > 10) rows += ", …";
    issues.push_back(make_issue(
        *column.first, name,
        tr(sheet, "R016.msg", {{"field", name}, {"count", std::to_string(column.rows.size())}, {"rows", rows}}),
        tr(sheet, "R016.evidence", {{"rows", rows}}), tr(sheet, "R016.suggest"), std::nullopt, sheet.sheet_name()));
  }
  return issues;
}

R017FormulaWithoutValue::R017FormulaWithoutValue()
    : BaseRule("R017", "計算結果のない数式", ScoreCategory::COMPLIANCE, Severity::WARNING) {}

std::vector<LintIssue> R017FormulaWithoutValue::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

std::vector<LintIssue> R017FormulaWithoutValue::run(const SheetContext& sheet, const RuleParams&) const {
  std::size_t cells = 0;
  std::vector<std::string> examples;
  const FMEARow* first = nullptr;
  for (const auto& row : sheet.rows) {
    for (const auto& field : row.formulas_without_value) {
      // Counts past the five examples, so the message gives the full total even when the evidence
      // is cut short.
      ++cells;
      if (first == nullptr) first = &row;
      if (examples.size() < 5)
        examples.push_back(tr(sheet, "R017.example", {{"row", std::to_string(row.row_index)}, {"field", display_name_of(field)}}));
    }
  }
  // Must come before the issue is built: with at least one cell counted, first is set and its
  // formulas_without_value has a front element.
  if (cells == 0) return {};
  // Saved by a program that does not calculate (a script, a converter): the values are not in the
  // file, so every rule sees those cells as blank.
  LintIssue issue = make_issue(*first, display_name_of(first->formulas_without_value.front()),
                                tr(sheet, "R017.msg", {{"count", std::to_string(cells)}}), util::join(examples, ", "),
                                tr(sheet, "R017.suggest"), std::nullopt, sheet.sheet_name());
  return {issue};
}

R018RatingScale::R018RatingScale() : BaseRule("R018", "評価尺度", ScoreCategory::COMPLIANCE, Severity::WARNING) {}

std::vector<LintIssue> R018RatingScale::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

bool R018RatingScale::can_run(const SheetContext& sheet) const {
  return sheet.has_column("severity") || sheet.has_column("occurrence") || sheet.has_column("detection");
}

namespace {

// The three named scales have a text of their own under "scale."; another value is put as it
// stands into the "scale.range" text.
std::string scale_words(const SheetContext& sheet, const std::string& scale) {
  if (scale == "letters" || scale == "percent" || scale == "inverted") return tr(sheet, "scale." + scale);
  return tr(sheet, "scale.range", {{"scale", scale}});
}

}  // namespace

std::vector<LintIssue> R018RatingScale::run(const SheetContext& sheet, const RuleParams&) const {
  // The scales are stored on the sheet object, so a context made of rows alone has nothing to
  // report.
  if (sheet.sheet == nullptr) return {};
  std::vector<LintIssue> issues;
  // The finding belongs to the sheet and not to a row, since the scale concerns the whole column.
  for (const auto& [field, scale] : sheet.sheet->scales) {
    const std::string name = display_name_of(field);
    issues.push_back(make_sheet_issue(sheet, name,
                                       tr(sheet, "R018.msg", {{"field", name}, {"scale", scale_words(sheet, scale)}}),
                                       scale, tr(sheet, "R018.suggest")));
  }
  return issues;
}

}  // namespace engine::lint
