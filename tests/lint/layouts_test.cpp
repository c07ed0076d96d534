// Workbooks laid out the ways teams lay them out (tests/fixtures/lint/make_layouts.py), each read
// with the right mapping and linted with true findings; and the program's own workbook lints clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "engine/excel/dfmea_writer.h"
#include "engine/lint/parser.h"
#include "engine/lint/runner.h"
#include "tests/support/support.h"

using namespace engine::lint;

namespace {

std::filesystem::path layout(const std::string& name) { return fwtest::fixtures_dir() / "lint" / "layouts" / name; }

// A rule without findings gets no entry here. Callers read the map with operator[], which gives 0
// for a missing rule.
std::map<std::string, int> rule_counts(const LintRun& run) {
  std::map<std::string, int> out;
  for (const auto& issue : run.issues) ++out[issue.rule_id];
  return out;
}

// What one workbook must give. Columns count from 1, so A is 1. Fields and rules that a case does
// not list are not checked.
struct LayoutCase {
  const char* file;
  const char* sheet;
  int header_row;
  // Differs from header_row only when the header spans several rows: in two_row_header.xlsx it
  // runs from row 3 to row 4, and header_row is the last of them.
  int header_first_row;
  std::vector<std::pair<const char*, int>> columns;  // field -> column
  std::vector<const char*> unmapped;                 // fields that must not be mapped
  std::size_t rows;
  std::map<std::string, int> findings;  // rule -> exact count
  std::vector<const char*> no_findings;  // rules that must not fire
  const char* template_detected;
  // An empty list is a check too: the sheet must then report no scales at all.
  std::vector<std::pair<const char*, const char*>> scales;
};

// The three sheets that must not map action_priority are the ones expected to be detected as
// "rpn". A sheet with both an RPN and an AP column, such as formulas_without_values.xlsx, is
// expected to count as "aiag_vda_1st_ed".
const LayoutCase LAYOUTS[] = {
    {"typo_header.xlsx", "FMEA", 1, 1,
     {{"failure_mode", 3}, {"failure_effect", 4}, {"severity", 5}, {"failure_cause", 6}, {"prevention_control", 7},
      {"occurrence", 8}, {"detection_control", 9}, {"detection", 10}},
     {}, 3, {}, {"R001", "R019"}, "aiag_vda_1st_ed", {}},
    {"problem_columns.xlsx", "Risk Register", 1, 1,
     {{"item", 1}, {"function", 2}, {"failure_mode", 3}, {"failure_effect", 4}, {"severity", 5}, {"failure_cause", 6},
      {"occurrence", 7}, {"detection_control", 8}, {"detection", 9}, {"rpn", 10}, {"responsibility", 11},
      {"target_date", 12}, {"status", 13}},
     {"action_priority"}, 3, {{"R019", 2}, {"R011", 1}}, {"R001", "R006"}, "rpn", {}},  // R011: the AP offered
    {"merged_note.xlsx", "FMEA", 4, 4, {{"item", 1}, {"failure_mode", 3}, {"action_priority", 11}}, {}, 3, {},
     {"R001", "R019"}, "aiag_vda_1st_ed", {}},
    {"second_sheet.xlsx", "DFMEA", 1, 1, {{"failure_mode", 3}, {"severity", 5}}, {}, 3, {}, {"R019"},
     "aiag_vda_1st_ed", {}},
    {"two_row_header.xlsx", "FMEA", 4, 3,
     {{"item", 1}, {"failure_mode", 3}, {"failure_effect", 4}, {"failure_cause", 5}, {"severity", 6},
      {"prevention_control", 7}, {"detection_control", 8}, {"occurrence", 9}, {"detection", 10},
      {"action_priority", 11}},
     {}, 3, {}, {"R001", "R002", "R019"}, "aiag_vda_1st_ed", {}},
    {"rpn_wrong.xlsx", "PFMEA-style DFMEA", 1, 1,
     {{"failure_mode", 2}, {"severity", 4}, {"occurrence", 6}, {"prevention_control", 7}, {"detection_control", 8},
      {"detection", 9}, {"rpn", 10}, {"recommended_action", 11}},
     {"action_priority"}, 4, {{"R011", 3}}, {"R006", "R001"}, "rpn", {}},
    {"scale_1to5.xlsx", "FMEA", 1, 1, {{"severity", 5}}, {}, 36, {{"R018", 3}}, {"R004", "R005"}, "aiag_vda_1st_ed",
     {{"severity", "1-5"}, {"occurrence", "1-5"}, {"detection", "1-5"}}},
    {"japanese_variants.xlsx", "DFMEA", 1, 1,
     {{"item", 1}, {"function", 2}, {"failure_mode", 3}, {"failure_effect", 4}, {"severity", 5}, {"failure_cause", 6},
      {"prevention_control", 7}, {"occurrence", 8}, {"detection_control", 9}, {"detection", 10}, {"rpn", 11},
      {"recommended_action", 12}, {"responsibility", 13}, {"target_date", 14}},
     {"action_priority"}, 2, {{"R011", 1}}, {"R001"}, "rpn", {}},  // R011: only the AP offered, the RPNs hold
    {"empty_template.xlsx", "DFMEA", 3, 3, {{"failure_mode", 3}}, {}, 0, {{"R020", 1}}, {"R001", "R008"},
     "aiag_vda_1st_ed", {}},
    {"formulas_without_values.xlsx", "FMEA", 1, 1, {{"rpn", 11}, {"action_priority", 12}}, {}, 3, {{"R017", 1}},
     {"R001", "R011"}, "aiag_vda_1st_ed", {}},
    {"review_checks.xlsx", "DFMEA", 1, 1, {{"recommended_action", 12}, {"status", 15}}, {}, 6,
     {{"R012", 2}, {"R013", 1}, {"R014", 1}, {"R015", 1}, {"R016", 3}}, {"R001"}, "aiag_vda_1st_ed", {}},
};

}  // namespace

TEST(LintLayouts, EachLayoutIsReadWithTheRightMappingAndTrueFindings) {
  for (const auto& c : LAYOUTS) {
    // Adds the file name to any failure below, as all layouts share the same checks.
    SCOPED_TRACE(c.file);
    // No sheet is named, so the parser has to find the table itself. Exactly one sheet must come
    // back, and the name check pins which one.
    auto sheets = parse_fmea_sheets(layout(c.file), std::nullopt, ParseOptions{});
    ASSERT_EQ(sheets.size(), 1u);
    const ParseResult& s = sheets.front();
    EXPECT_EQ(s.sheet_name, c.sheet);
    EXPECT_EQ(s.header_row, c.header_row);
    EXPECT_EQ(s.header_first_row, c.header_first_row);
    for (const auto& [field, column] : c.columns) {
      // Must stop the test before at() is asked for a field that is not there.
      ASSERT_TRUE(s.column_mapping.contains(field)) << field;
      EXPECT_EQ(s.column_mapping.at(field), column) << field;
    }
    for (const char* field : c.unmapped) EXPECT_FALSE(s.column_mapping.contains(field)) << field;
    EXPECT_EQ(s.rows.size(), c.rows);
    EXPECT_EQ(s.template_detected, c.template_detected);
    for (const auto& [field, scale] : c.scales) {
      ASSERT_TRUE(s.scales.contains(field)) << field;
      EXPECT_EQ(s.scales.at(field), scale);
    }
    if (c.scales.empty()) {
      EXPECT_TRUE(s.scales.empty());
    }

    // This hands the sheets over, and s refers into them, so every check on s has to stand above
    // this line.
    LintRun run = lint_sheets(std::move(sheets));
    auto counts = rule_counts(run);
    // A rule that found nothing reads as 0 here, so an expected finding that is absent fails with
    // a clear count.
    for (const auto& [rule, n] : c.findings) EXPECT_EQ(counts[rule], n) << rule;
    for (const char* rule : c.no_findings) EXPECT_EQ(counts[rule], 0) << rule;
    // Covers findings about the sheet as a whole as well as those on single rows.
    for (const auto& issue : run.issues) EXPECT_EQ(issue.sheet_name, c.sheet) << issue.message;
  }
}

TEST(LintLayouts, ContinuationRowsCarryTheirModeAndBannersAreSkipped) {
  ParseResult s = parse_fmea_excel(layout("two_row_header.xlsx"));
  EXPECT_EQ(s.skipped_rows, (std::vector<int>{5}));  // "Motor drive section" merged across the sheet
  ASSERT_EQ(s.rows.size(), 3u);
  // All three rows must show the same mode and severity, although the sheet leaves them blank on
  // the last one.
  for (const auto& row : s.rows) {
    EXPECT_EQ(row.failure_mode, "Output stuck high");
    EXPECT_EQ(row.severity, 7);
  }
  // The first row has its own values. For a later row, carried names the fields that were filled
  // from above, which keeps them distinguishable from typed ones.
  EXPECT_TRUE(s.rows[0].carried.empty());
  EXPECT_EQ(s.rows[2].carried, (std::vector<std::string>{"failure_mode", "failure_effect", "severity"}));
  // Without forward fill nothing is carried, and the blanks are findings.
  ParseOptions plain;
  plain.forward_fill = false;
  ParseResult unfilled = parse_fmea_excel(layout("two_row_header.xlsx"), std::nullopt, plain);
  // The same row that had its mode carried down above now keeps its blank.
  EXPECT_EQ(unfilled.rows[2].failure_mode, "");
}

TEST(LintLayouts, RpnSheetChecksTheProductAndOffersTheHandbookAp) {
  LintRun run = lint_sheets(parse_fmea_sheets(layout("rpn_wrong.xlsx"), std::nullopt, ParseOptions{}));
  // R011 reports two kinds of finding on this sheet: wrong products on single rows, and one offer
  // for the whole sheet. Together they make the three that the layout table expects.
  std::vector<int> mismatch_rows;
  bool offered = false;
  for (const auto& issue : run.issues) {
    if (issue.rule_id != "R011") continue;
    // A finding about the whole sheet has no row, so its row_index is not above 0. The offer
    // counts the priorities of all four rows: 0 + 1 + 3 = 4.
    if (issue.row_index > 0)
      mismatch_rows.push_back(issue.row_index);
    else
      offered = issue.evidence == "H=0, M=1, L=3";
  }
  // The true products are 96 and 84, so both rows must be reported, in sheet order.
  EXPECT_EQ(mismatch_rows, (std::vector<int>{2, 3}));  // 92 for 8x3x4, 100 for 7x4x3
  EXPECT_TRUE(offered);
  // "New Occ" and the other post-action columns are never the ratings under review.
  EXPECT_EQ(run.sheets[0].column_mapping.at("occurrence"), 6);
}

TEST(LintLayouts, ScoreFollowsTheFindings) {
  // An empty template is no good sheet: score 0, and a critical finding makes the exit code 1.
  LintRun empty = lint_sheets(parse_fmea_sheets(layout("empty_template.xlsx"), std::nullopt, ParseOptions{}));
  // Without any rows there is nothing to rate, and the score must not come out as perfect for lack
  // of findings.
  EXPECT_EQ(empty.summary.quality_score, 0.0);
  EXPECT_EQ(empty.summary.grade, "大幅な見直しが必要");
  EXPECT_EQ(empty.summary.issue_counts_by_severity.at("critical"), 1);
  // Critical findings on many rows keep the grade from reading "good".
  LintRun review = lint_sheets(parse_fmea_sheets(layout("review_checks.xlsx"), std::nullopt, ParseOptions{}));
  EXPECT_LT(review.summary.quality_score, 50.0);
  // Names the reason the score was held down, so that a reader can tell a cap from ordinary
  // deductions.
  EXPECT_EQ(review.summary.score_caps, (std::vector<std::string>{"critical_findings_on_many_rows"}));
}

TEST(LintLayouts, OwnWorkbookLintsClean) {
  engine::models::DFMEADocument doc;
  doc.header.company_name = "Example Automotive Electronics";
  doc.header.product_name = "Body ECU";
  // Three modes and causes taken in turn keep neighbouring rows different, so no run of equal
  // values builds up.
  const char* modes[] = {"Short circuit", "Open circuit", "Capacitance drift below 80 % of nominal"};
  const char* causes[] = {"Flex crack from depaneling stress at the board edge",
                          "Solder joint fatigue from thermal cycling -40..125 degC",
                          "Dielectric ageing at 105 degC over 15 years of operation"};
  for (int i = 0; i < 6; ++i) {
    engine::models::DFMEARow row;
    row.higher_level_element = "Body Control ECU";
    // Rows 0 to 2 belong to C1 and rows 3 to 5 to C2. Rows 0 and 3 share mode and cause, and the
    // element is what sets them apart.
    row.focus_element = "C" + std::to_string(i / 3 + 1) + " (MLCC 100nF)";
    row.function_focus = "Decouple the 3.3 V rail at U2";
    // The mode is worked into both effect texts so that they too change from row to row.
    row.failure_effect_local = std::string("Rail ripple above 100 mV (") + modes[i % 3] + ")";
    row.failure_effect_end = std::string("Intermittent ECU reset (") + modes[i % 3] + ")";
    row.failure_mode = modes[i % 3];
    row.failure_cause = causes[i % 3];
    row.prevention_control = "Derating per component guideline";
    row.detection_control = "ICT capacitance and short test on every board";
    row.severity = 6;
    row.occurrence = 3;
    row.detection = 3;
    row.action_priority = engine::models::ActionPriority::LOW;
    doc.rows.push_back(row);
  }
  fwtest::TempDir dir;
  // The workbook is written and read back once in each language, so the parser must recognise the
  // writer's headers in both.
  for (const char* language : {"en", "ja"}) {
    SCOPED_TRACE(language);
    auto path = dir / (std::string("dfmea_") + language + ".xlsx");
    // If the writer's headings or layout change, the parse below is where it shows.
    engine::excel::write_dfmea_excel(doc, path, std::nullopt, std::nullopt, std::nullopt, language);
    auto sheets = parse_fmea_sheets(path, std::nullopt, ParseOptions{});
    ASSERT_EQ(sheets.size(), 1u);  // only the worksheet holds the FMEA table
    EXPECT_TRUE(sheets[0].missing_columns.empty());
    LintRun run = lint_sheets(std::move(sheets));
    // Notes at INFO level are allowed; anything more severe in the program's own output fails.
    for (const auto& issue : run.issues)
      EXPECT_EQ(issue.severity, Severity::INFO) << issue.rule_id << " " << issue.message;
    EXPECT_GE(run.summary.quality_score, 90.0);
    // A high score would say little if whole categories had been left out, so none may be.
    EXPECT_TRUE(run.summary.categories_not_run.empty());
  }
}
