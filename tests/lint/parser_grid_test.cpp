// The reader's sheet logic on in-memory grids; workbook files are covered in parser_test.cpp.
#include <gtest/gtest.h>

#include "engine/lint/parser.h"

using namespace engine::lint;

namespace {

SheetCell text(std::string s) {
  SheetCell c;
  c.kind = SheetCell::Kind::TEXT;
  c.text = std::move(s);
  return c;
}

// The literal is the number's text as the file stores it, for example "3.0". Left empty, it stands
// for a number without stored text, and cell_text must format the value itself.
SheetCell number(double x, std::string literal = {}) {
  SheetCell c;
  c.kind = SheetCell::Kind::NUMBER;
  c.number = x;
  c.text = std::move(literal);
  return c;
}

// values[0] goes to column 1. An empty string leaves its cell unset and does not store an empty
// text, so "" works as a gap in the row.
void put_row(SheetGrid& g, int row, const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!values[i].empty()) g.set(row, static_cast<int>(i) + 1, text(values[i]));
}

// The program's own worksheet: title block, step row 11, English labels in row 12.
SheetGrid own_worksheet() {
  SheetGrid g;
  g.name = "DFMEA";
  g.set(1, 1, text("Design FMEA (AIAG-VDA)"));
  g.set(3, 1, text("Company Name"));
  g.set(3, 3, text("ACME Body Electronics"));
  // The step titles are a decoy above the real labels: the reader has to pass over row 11 and
  // choose row 12.
  put_row(g, 11, {"Step 2: Structure Analysis", "", "", "", "Step 3: Function Analysis", "", "",
                  "Step 4: Failure Analysis"});
  put_row(g, 12, {"Higher Level Element", "Focus Element", "Lower Level / Characteristic", "Component Role",
                  "Function of Higher Level", "Function of Focus Element", "Function of Lower Level", "Local Effect",
                  "Next Higher Level Effect", "End Effect", "Failure Mode (FM)", "Failure Cause (FC)",
                  "Prevention Control (PC)", "Detection Control (DC)", "S", "S Rating Why", "O", "O Rating Why", "D",
                  "D Rating Why", "AP", "Recommended Action"});
  put_row(g, 13, {"Body Control ECU", "U1 LDO", "", "Power", "Supply loads", "Regulate 5 V", "", "MCU resets",
                  "Loss of lamp control", "Vehicle lighting lost", "Output short to GND", "Thermal overstress",
                  "Derating", "EOL current test"});
  // put_row creates text cells only, so the ratings are set one by one as true numbers. Columns
  // 15, 17 and 19 lie under S, O and D.
  g.set(13, 15, number(8));
  g.set(13, 17, number(3));
  g.set(13, 19, number(4));
  // Lower case on purpose; the parsed row must show "H".
  g.set(13, 21, text("h"));
  return g;
}

}  // namespace

TEST(HeaderScore, ExactPartialAndShortAliases) {
  const auto& aliases = COLUMN_ALIASES();
  // Entries are picked by their position in the table, so reordering the aliases would make this
  // test check another field.
  auto severity = aliases[5].second;
  // A score of 3 is an exact match, 2 a partial one and 0 none. "severity (s)" merely contains the
  // alias, while " S " becomes exactly "s" after normalising. The alias "s" must not match inside
  // "s rating why", or the explanation column would pass for the rating.
  EXPECT_EQ(header_match_score(normalize_header(text("Severity (S)")), severity), 2);
  EXPECT_EQ(header_match_score(normalize_header(text(" S ")), severity), 3);
  EXPECT_EQ(header_match_score(normalize_header(text("S Rating Why")), severity), 0);
  // An empty header cell must score 0, or blank columns would be mapped.
  EXPECT_EQ(header_match_score("", severity), 0);
  auto function = aliases[1].second;
  EXPECT_EQ(header_match_score(normalize_header(text("機能")), function), 3);
  EXPECT_EQ(header_match_score(normalize_header(text("機能ブロック")), function), 0);  // 2 characters: exact only
  // Line breaks, tabs and ideographic spaces count as white space, and a run of them becomes one
  // space. A header wrapped inside its cell therefore compares equal to the same words on one
  // line.
  EXPECT_EQ(normalize_header(text("  Failure\u3000\u3000Mode\n(FM) ")), "failure mode (fm)");
  EXPECT_EQ(normalize_header(text("SEVERITY\tRanking")), "severity ranking");
}

// A number cell converts when its value is whole, so 7.0 gives 7 and 3.5 nothing. Text must be
// digits with an optional sign: "7.0" fails, full-width digits pass. The range is not checked at
// this step, as -3 shows, but 99999999999 does not fit a 32-bit int and gives no value.
TEST(RatingConversion, WholeNumbersOnly) {
  struct Case {
    SheetCell cell;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {number(7.0, "7.0"), 7},       {number(3.5), std::nullopt},   {text("7"), 7},
      {text("\uFF17"), 7},           {text(" \uFF11\uFF10 "), 10},  {text("7.0"), std::nullopt},
      {text("-3"), -3},              {text("+4"), 4},               {text("Ⅶ"), std::nullopt},
      {text(""), std::nullopt},      {text("8 (high)"), std::nullopt}, {SheetCell{}, std::nullopt},
      {text("99999999999"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_rating(c.cell), c.expected) << c.cell.text;
}

TEST(CellText, NumbersAsStored) {
  // The stored literal wins over the value: 3 with the literal "3.0" stays "3.0". Without a
  // literal the value is formatted, and a whole number gets no decimals, so 12.0 gives "12".
  EXPECT_EQ(cell_text(number(3, "3")), "3");
  EXPECT_EQ(cell_text(number(3, "3.0")), "3.0");
  EXPECT_EQ(cell_text(number(0.25, "0.25")), "0.25");
  EXPECT_EQ(cell_text(number(12)), "12");
  SheetCell b;
  b.kind = SheetCell::Kind::BOOLEAN;
  b.boolean = true;
  EXPECT_EQ(cell_text(b), "True");
}

TEST(ParseGrid, OwnWorksheetHeaderInRow12) {
  ParseResult r = parse_sheet_grid(own_worksheet());
  EXPECT_EQ(r.header_row, 12);
  EXPECT_EQ(r.sheet_name, "DFMEA");
  EXPECT_EQ(r.column_mapping.at("item"), 1);      // exact "higher level element" before "focus element"
  EXPECT_EQ(r.column_mapping.at("function"), 6);  // exact beats partial "function of higher level"
  // Three effect columns stand side by side, 8 to 10, and the first is taken, so the row's effect
  // is "MCU resets" and not the end effect.
  EXPECT_EQ(r.column_mapping.at("failure_effect"), 8);
  EXPECT_EQ(r.column_mapping.at("failure_mode"), 11);
  EXPECT_EQ(r.column_mapping.at("failure_cause"), 12);
  EXPECT_EQ(r.column_mapping.at("prevention_control"), 13);
  EXPECT_EQ(r.column_mapping.at("detection_control"), 14);
  // "S Rating Why" in column 16 holds the same letter but must stay unmapped; the same goes for
  // the columns after O and D.
  EXPECT_EQ(r.column_mapping.at("severity"), 15);
  EXPECT_EQ(r.column_mapping.at("occurrence"), 17);
  EXPECT_EQ(r.column_mapping.at("detection"), 19);
  EXPECT_EQ(r.column_mapping.at("action_priority"), 21);
  EXPECT_TRUE(r.missing_columns.empty());
  EXPECT_TRUE(r.warnings.empty());
  // Exact matches are mapped first, then partial ones, each in column order.
  EXPECT_EQ(r.column_mapping.begin()->first, "item");
  ASSERT_EQ(r.rows.size(), 1u);
  const FMEARow& row = r.rows[0];
  EXPECT_EQ(row.row_index, 13);
  EXPECT_EQ(row.item, "Body Control ECU");
  EXPECT_EQ(row.function, "Regulate 5 V");
  EXPECT_EQ(row.failure_effect, "MCU resets");
  EXPECT_EQ(row.severity, 8);
  EXPECT_EQ(row.action_priority, "H");
  // Content in unmapped columns, such as "Power" under Component Role, does not land in extra.
  EXPECT_TRUE(row.extra.empty());
}

TEST(ParseGrid, EqualHeaderRowsUpperWinsAndLowerHeaderRowIsData) {
  SheetGrid g;
  g.name = "FMEA";
  // Both rows match four fields, so the score alone cannot decide and the upper row has to win the
  // tie.
  put_row(g, 2, {"Item", "Failure Mode", "Effect", "Cause"});
  put_row(g, 3, {"Function", "Failure Mode", "Severity", "Occurrence"});  // as many matches: read as data
  ParseResult r = parse_sheet_grid(g);
  EXPECT_EQ(r.header_row, 2);
  // The losing row repeats one label, "Failure Mode", under its own column. That is not enough to
  // drop it as a sub-header, so it is kept as an ordinary data row.
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].row_index, 3);
  EXPECT_EQ(r.rows[0].item, "Function");
  EXPECT_EQ(r.rows[0].failure_mode, "Failure Mode");
}

TEST(ParseGrid, MissingColumnsWarnSortedAndCriticalColumnFails) {
  SheetGrid g;
  put_row(g, 1, {"Item", "Failure Mode", "S", "O", "D"});
  ParseResult r = parse_sheet_grid(g);
  // The list is in alphabetical order, not in the order of the alias table. A missing RPN column
  // is not reported, since it is not one of the eleven table fields.
  EXPECT_EQ(r.missing_columns, (std::vector<std::string>{"action_priority", "detection_control", "failure_cause",
                                                         "failure_effect", "function", "prevention_control"}));
  ASSERT_EQ(r.warnings.size(), 6u);
  EXPECT_EQ(r.warnings[0], "列 'action_priority' が見つかりません。関連ルールはスキップされます。");

  // All the other ten table fields are present here, which shows that failure_mode is required by
  // itself, whatever the number of matches.
  SheetGrid no_fm;
  put_row(no_fm, 1, {"Item", "Function", "Effect", "Cause", "S", "O", "D", "AP", "PC", "DC"});
  try {
    parse_sheet_grid(no_fm);
    // Reached only if nothing was thrown. FAIL records the failure and returns, so the catch block
    // below does not see it.
    FAIL();
  } catch (const FMEAFormatError& e) {
    EXPECT_STREQ(e.what(), "必須列 'failure_mode' が見つかりません。このファイルはLint対象外です。");
  }

  SheetGrid no_header;
  put_row(no_header, 1, {"Part", "Notes"});
  // Four matches would be enough for a header, but row 16 lies one below the last scanned row. Row
  // 1 has just two cells and cannot reach the three matches needed.
  put_row(no_header, 16, {"Item", "Failure Mode", "Effect", "Cause"});  // below the scan limit
  try {
    parse_sheet_grid(no_header);
    FAIL();
  } catch (const FMEAFormatError& e) {
    EXPECT_STREQ(e.what(),
                 "対応テンプレートではありません。必須列が3つ以上一致するヘッダ行が見つかりませんでした（行1〜15をスキャン済み）。");
  }
  // A grid without any cell must end in the same format error as a sheet without a header.
  EXPECT_THROW(parse_sheet_grid(SheetGrid{}), FMEAFormatError);
}

TEST(ParseGrid, MergedItemsForwardFillAndEmptyRows) {
  SheetGrid g;
  put_row(g, 1, {"Item", "Function", "Failure Mode", "AP"});
  put_row(g, 2, {"Connector J1", "Carry CAN-H", "Open pin"});
  put_row(g, 3, {"", "", "Fretting corrosion"});
  put_row(g, 4, {"", "", "", "M"});  // only an AP: skipped, carries nothing
  put_row(g, 5, {"", "", "Short to battery"});
  put_row(g, 6, {"Connector J2", "Carry CAN-L", "Open pin"});
  put_row(g, 7, {"", "", "Pin push-out"});
  // A range is given as first row, first column, last row, last column, so this one is A6:A8.
  g.merged.push_back({6, 1, 8, 1});  // J2 merged over rows 6-8; row 8 exists only through the merge
  // Adding a range does not move max_row. Row 8 has no cell of its own, so without this line the
  // used area would end at row 7 and the row would not be read.
  g.max_row = std::max(g.max_row, 8);

  ParseResult filled = parse_sheet_grid(g, true);
  // Sheet rows 2, 3, 5, 6, 7 and 8. Row 4 is left out, so from index 2 on an index and its sheet
  // row no longer run in step.
  ASSERT_EQ(filled.rows.size(), 6u);
  EXPECT_EQ(filled.rows[1].row_index, 3);
  EXPECT_EQ(filled.rows[1].item, "Connector J1");
  EXPECT_EQ(filled.rows[1].function, "Carry CAN-H");
  EXPECT_EQ(filled.rows[2].row_index, 5);
  // The values from row 2 are carried across the skipped row 4; a skipped row does not interrupt
  // the fill.
  EXPECT_EQ(filled.rows[2].function, "Carry CAN-H");
  EXPECT_EQ(filled.rows[4].item, "Connector J2");
  EXPECT_EQ(filled.rows[5].row_index, 8);
  EXPECT_EQ(filled.rows[5].item, "Connector J2");
  // Row 8 gets its two fields in different ways: the item through the merged range, the function
  // by forward fill from row 6.
  EXPECT_EQ(filled.rows[5].function, "Carry CAN-L");

  ParseResult plain = parse_sheet_grid(g, false);
  // The row count stays at six without forward fill: the setting changes what the rows contain,
  // not which rows are kept.
  ASSERT_EQ(plain.rows.size(), 6u);
  EXPECT_EQ(plain.rows[1].item, "");       // no fill without forward fill
  EXPECT_EQ(plain.rows[4].item, "Connector J2");
  EXPECT_EQ(plain.rows[5].item, "Connector J2");  // merged cells resolve regardless
  EXPECT_EQ(plain.rows[5].function, "");
}

TEST(ParseGrid, MergedRangesClippedAndOverlapsDoNotCrash) {
  SheetGrid g;
  put_row(g, 1, {"Item", "Function", "Failure Mode"});
  put_row(g, 2, {"Relay K1", "Switch lamp", "Contact welding"});
  // These are the largest row and column of an xlsx sheet. Visiting each cell of the range would
  // mean about 17 billion steps, so it has to be cut to the used area first.
  g.merged.push_back({2, 1, 1048576, 16384});  // absurd range: clipped to the used area
  g.merged.push_back({0, -1, 5, 2});            // invalid: ignored
  g.merged.push_back({2, 2, 2, 1});             // reversed: ignored
  // Both valid ranges start at A2, so each covered cell takes the text of A2, "Relay K1", whatever
  // it held before. That is why the function and failure mode typed in row 2 do not show up below.
  g.merged.push_back({2, 1, 2, 2});             // overlaps the first
  ParseResult r = parse_sheet_grid(g);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].item, "Relay K1");
  EXPECT_EQ(r.rows[0].function, "Relay K1");      // the later range covers B2
  EXPECT_EQ(r.rows[0].failure_mode, "Relay K1");  // the absurd one C2
}

TEST(HeaderMatch, SynonymsTyposAndPostActionColumns) {
  // One header row per case; the field each header cell must map to (0: unmapped).
  struct Case {
    std::vector<std::string> headers;
    // Column numbers start at 1. Only the fields listed are checked, so a case may contain headers
    // whose mapping it says nothing about.
    std::vector<std::pair<std::string, int>> expected;
  };
  const Case cases[] = {
      {{"Item", "Problem", "Consequence", "Mechanism", "Sev", "Prob", "Det"},
       {{"failure_mode", 2}, {"failure_effect", 3}, {"failure_cause", 4}, {"severity", 5}, {"occurrence", 6},
        {"detection", 7}}},
      {{"Item", "Type of Failiure", "Severty", "Ocurrence", "Detecton"},
       {{"failure_mode", 2}, {"severity", 3}, {"occurrence", 4}, {"detection", 5}}},
      // The ratings after the optimisation step are not the ones under review.
      {{"Item", "Failure Mode", "New Sev", "Sev", "Revised O", "Occ", "Det", "New RPN", "RPN"},
       {{"severity", 4}, {"occurrence", 6}, {"detection", 7}, {"rpn", 9}}},
      // "RPN" is never the AP column, and a control column is never a rating.
      {{"Failure Mode", "Risk Priority Number", "Detection Control", "Detection"},
       {{"rpn", 2}, {"detection_control", 3}, {"detection", 4}}},
      {{"潜在的故障モード", "故障の影響", "影響度", "発生頻度", "検出難易度", "現行の検出管理"},
       {{"failure_mode", 1}, {"failure_effect", 2}, {"severity", 3}, {"occurrence", 4}, {"detection", 5},
        {"detection_control", 6}}},
      // Full-width letters and "(s)" plurals.
      {{"Ｆａｉｌｕｒｅ Ｍｏｄｅ", "Potential Effect(s) of Failure", "Potential Cause(s)", "Likelihood"},
       {{"failure_mode", 1}, {"failure_effect", 2}, {"failure_cause", 3}, {"occurrence", 4}}},
  };
  for (const auto& c : cases) {
    SheetGrid g;
    put_row(g, 1, c.headers);
    ParseResult r = parse_sheet_grid(g);
    for (const auto& [field, column] : c.expected) {
      // Stops before at(), which would throw for a missing field without saying which header row
      // was being tested.
      ASSERT_TRUE(r.column_mapping.contains(field)) << c.headers[0] << " " << field;
      EXPECT_EQ(r.column_mapping.at(field), column) << c.headers[0] << " " << field;
    }
    // This has an effect only in the case whose second header is "Risk Priority Number": that
    // column may be rpn but not action_priority.
    EXPECT_FALSE(r.column_mapping.contains("action_priority") && c.headers[1] == "Risk Priority Number");
  }
}

TEST(HeaderMatch, NoteMergedAcrossTheHeaderWidthIsNoHeader) {
  SheetGrid g;
  // The note names several fields in one sentence, and the merge spreads it over eight columns.
  // Counting it once per column would let it compete with the real labels in row 3.
  g.set(1, 1, text("Rate Severity, Occurrence and Detection per AIAG-VDA; one Failure Mode per row"));
  g.merged.push_back({1, 1, 1, 8});
  put_row(g, 3, {"Item", "Failure Mode", "Effect", "Cause", "S", "O", "D", "AP"});
  put_row(g, 4, {"Relay K1", "Contact welding", "Lamp stays on", "Inrush above contact rating"});
  ParseResult r = parse_sheet_grid(g);
  EXPECT_EQ(r.header_row, 3);
  ASSERT_EQ(r.rows.size(), 1u);
}

TEST(HeaderMatch, MapOverridesByLetterAndByHeaderText) {
  SheetGrid g;
  put_row(g, 1, {"Item", "Problem", "Notes", "Cause", "S"});
  put_row(g, 2, {"Relay K1", "Contact welding", "Weld seen on DV samples", "Inrush above rating", ""});
  ParseOptions options;
  // "Notes" is found by its header text and "b" is read as a column letter in either case, which
  // gives columns 3 and 2.
  options.overrides = {parse_column_override("Notes=failure_effect"), parse_column_override("b=failure_mode")};
  ParseResult r = parse_sheet_grid(g, options);
  EXPECT_EQ(r.column_mapping.at("failure_effect"), 3);
  EXPECT_EQ(r.column_mapping.at("failure_mode"), 2);
  EXPECT_EQ(r.rows[0].failure_effect, "Weld seen on DV samples");
  // Replaces both earlier overrides, so failure_mode is again found through the synonym "Problem";
  // without it the parse would throw. D is the letter of the Cause column, and "ignore" unmaps it
  // although its header matches.
  options.overrides = {parse_column_override("D=ignore")};
  EXPECT_FALSE(parse_sheet_grid(g, options).column_mapping.contains("failure_cause"));
  EXPECT_THROW(parse_column_override("D"), engine::InputError);
  // "cause" is a header word but not a field name; the name on the right-hand side has to be
  // exact. Both errors arise while the option text is parsed, before a sheet is involved.
  EXPECT_THROW(parse_column_override("D=cause"), engine::InputError);
}

TEST(ParseGrid, SubHeaderAndBannerRowsAreNotData) {
  SheetGrid g;
  put_row(g, 1, {"Item", "Failure Mode", "Failure Effect", "Failure Cause", "S", "O", "D"});
  // Typical second header line: labels repeated under themselves, and scale hints where the
  // ratings would be.
  put_row(g, 2, {"", "Failure Mode", "Failure Effect", "", "(1-10)", "(1-10)", "(1-10)"});  // repeated labels
  g.set(3, 1, text("Power supply section"));
  // The range covers all seven mapped columns, so the banner text would otherwise fill each field
  // of row 3.
  g.merged.push_back({3, 1, 3, 7});  // a section banner
  put_row(g, 4, {"LDO U1", "Output short", "MCU reset", "Thermal overstress at 125 degC"});
  g.set(4, 5, number(7));
  ParseResult r = parse_sheet_grid(g);
  // Skipped rows are reported by their sheet row number, so a user can find them in the workbook.
  EXPECT_EQ(r.skipped_rows, (std::vector<int>{2, 3}));
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].row_index, 4);
}

// A scale is taken either from the header text or from the values, and the values need enough
// evidence: thirty ratings from 1 to 5 give "1-5", but five ratings do not.
TEST(ParseGrid, ScalesAreReportedOnceAndOnlyWhenTheSheetShowsThem) {
  struct Case {
    const char* header_s;
    std::vector<int> values;  // S, O and D alike
    const char* scale;        // "" for the 1-10 scale
  };
  std::vector<int> thirty_low, low_with_six, with_zero;
  for (int i = 0; i < 30; ++i) thirty_low.push_back(1 + i % 5);
  for (int i = 0; i < 30; ++i) low_with_six.push_back(1 + i % 6);
  // Gives 0, 1, 2, 3, 4, 5. Six values are enough here, because a 0 cannot occur on a scale of 1
  // to 10.
  for (int i = 0; i < 6; ++i) with_zero.push_back(i % 6);
  const Case cases[] = {
      {"S", thirty_low, "1-5"},
      {"S", low_with_six, ""},  // a sheet may rate low; 1-6 needs the header to say so
      {"S (1-6)", low_with_six, "1-6"},
      {"S", with_zero, "0-5"},
      {"S", {1, 2, 3, 4, 5}, ""},  // too few to tell
      {"S (1=worst)", {3, 4}, "inverted"},
  };
  for (const auto& c : cases) {
    SheetGrid g;
    put_row(g, 1, {"Failure Mode", "Cause", c.header_s, "O", "D"});
    // Data starts in row 2, below the header. The numbered mode and cause make each row distinct
    // and keep it from counting as empty.
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      int row = static_cast<int>(i) + 2;
      put_row(g, row, {"Mode " + std::to_string(i), "Cause " + std::to_string(i)});
      for (int col = 3; col <= 5; ++col) g.set(row, col, number(c.values[i]));
    }
    ParseResult r = parse_sheet_grid(g);
    // No entry in the map stands for the usual 1-10 scale, so the check is for absence and not for
    // a value.
    if (std::string(c.scale).empty()) {
      EXPECT_FALSE(r.scales.contains("severity")) << c.header_s << " " << c.values.size();
    } else {
      ASSERT_TRUE(r.scales.contains("severity")) << c.header_s << " " << c.values.size();
      EXPECT_EQ(r.scales.at("severity"), c.scale);
    }
  }
}

TEST(ParseGrid, NumbersAsTextAndFormulasWithoutValuesAreNoted) {
  SheetGrid g;
  put_row(g, 1, {"Failure Mode", "Cause", "S", "O", "D", "RPN"});
  // put_row stores both ratings as text, one of them a full-width digit. They still convert, but
  // each must be noted; the 4 set as a true number below must not be.
  put_row(g, 2, {"Output short", "Thermal overstress", "７", "3"});
  g.set(2, 5, number(4));
  SheetCell formula;
  // The cell keeps its default kind and carries just the formula flag, as when a file was saved
  // without calculated results. The field reads as empty, and the note tells that apart from a
  // cell left blank.
  formula.formula = true;  // no stored result
  g.set(2, 6, formula);
  ParseResult r = parse_sheet_grid(g);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].severity, 7);
  EXPECT_EQ(r.rows[0].numbers_as_text, (std::vector<std::string>{"severity", "occurrence"}));
  EXPECT_EQ(r.rows[0].formulas_without_value, (std::vector<std::string>{"rpn"}));
  EXPECT_FALSE(r.rows[0].rpn.has_value());
}
