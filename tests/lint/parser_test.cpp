// parse_fmea_excel on real workbook files: team-made sheets in both languages, this program's own
// workbook, and files that are not lintable.
#include "engine/lint/parser.h"

#include <gtest/gtest.h>

#include "engine/excel/dfmea_writer.h"
#include "engine/util/text.h"
#include "engine/xlsx/xlsx.h"
#include "tests/support/support.h"

using namespace engine::lint;

namespace {

// Returns a path, which parse_fmea_excel takes and whose string form the error messages are
// compared with.
std::filesystem::path fixture(const std::string& name) { return fwtest::fixtures_dir() / "lint" / name; }

// Looks a row up by its sheet row, since skipped rows make the index in the vector unreliable. The
// reference points into r, so r must stay alive while it is used. A missing row throws, which ends
// the test with the row number in the message.
const FMEARow& row_at(const ParseResult& r, int sheet_row) {
  for (const auto& row : r.rows)
    if (row.row_index == sheet_row) return row;
  throw std::runtime_error("no row " + std::to_string(sheet_row));
}

}  // namespace

TEST(ParseWorkbook, EnglishTeamSheet) {
  // The DFMEA tab is the active one, behind a revision-history tab.
  ParseResult r = parse_fmea_excel(fixture("en_team_dfmea.xlsx"));
  // No sheet name is passed, so this also checks that the reader picks the DFMEA tab and not the
  // history tab, which comes first.
  EXPECT_EQ(r.sheet_name, "DFMEA Body ECU");
  EXPECT_EQ(r.header_row, 8);  // below the title block and the merged step row
  EXPECT_EQ(r.column_mapping.at("item"), 1);
  EXPECT_EQ(r.column_mapping.at("function"), 3);
  EXPECT_EQ(r.column_mapping.at("failure_effect"), 4);
  EXPECT_EQ(r.column_mapping.at("severity"), 5);
  EXPECT_EQ(r.column_mapping.at("failure_mode"), 6);
  EXPECT_EQ(r.column_mapping.at("detection_control"), 10);
  EXPECT_EQ(r.column_mapping.at("detection"), 11);
  EXPECT_EQ(r.column_mapping.at("action_priority"), 12);
  EXPECT_TRUE(r.missing_columns.empty());
  ASSERT_EQ(r.rows.size(), 7u);

  // Item merged over rows 9-12; function left blank in rows 10 and 12 is carried down.
  EXPECT_EQ(row_at(r, 12).item, "Power Input Stage");
  // Rows 10 and 12 end up with different functions, so the carried value comes from the nearest
  // filled row above and not from the start of the merged item.
  EXPECT_EQ(row_at(r, 10).function, "Block reverse battery current");
  EXPECT_EQ(row_at(r, 12).function, "Regulate 5 V +/-2 % for the MCU");
  // Ratings typed as text, a full-width digit, the text 7.0, and lower-case APs.
  EXPECT_EQ(row_at(r, 10).severity, 9);
  EXPECT_EQ(row_at(r, 10).detection, 2);
  EXPECT_EQ(row_at(r, 10).action_priority, "H");
  EXPECT_EQ(row_at(r, 9).action_priority, "M");
  // The severity stays empty although forward fill is on for this parse.
  EXPECT_FALSE(row_at(r, 14).severity.has_value());
  EXPECT_EQ(row_at(r, 14).item, "CAN Interface");
  // A formula without a stored result reads as empty.
  EXPECT_FALSE(row_at(r, 15).severity.has_value());
  EXPECT_EQ(row_at(r, 15).failure_mode, "Lamp driver output stuck on");

  // std::nullopt leaves the choice of sheet to the reader; false switches forward fill off. The
  // three checks that follow separate merged cells, which still resolve, from blank ones, which
  // now stay blank.
  ParseResult plain = parse_fmea_excel(fixture("en_team_dfmea.xlsx"), std::nullopt, false);
  EXPECT_EQ(row_at(plain, 12).item, "Power Input Stage");  // merged: still there
  EXPECT_EQ(row_at(plain, 12).function, "");               // blank: not carried
  EXPECT_EQ(row_at(plain, 15).item, "");
}

TEST(ParseWorkbook, JapaneseTeamSheet) {
  ParseResult r = parse_fmea_excel(fixture("ja_team_dfmea.xlsx"));
  EXPECT_EQ(r.sheet_name, "DFMEA");
  // Choosing row 6 by mistake would shift the data as well, because the second header row would
  // then be read as a row.
  EXPECT_EQ(r.header_row, 7);  // the lower of the two header rows holds the labels
  EXPECT_EQ(r.column_mapping.at("failure_mode"), 6);  // "故障モード　(FM)" with an ideographic space
  EXPECT_EQ(r.column_mapping.at("prevention_control"), 8);
  EXPECT_EQ(r.column_mapping.at("occurrence"), 9);
  ASSERT_EQ(r.rows.size(), 4u);
  const FMEARow& first = row_at(r, 8);
  // The digits are full-width in the file, and the parsed row must hold plain integers.
  EXPECT_EQ(first.severity, 8);  // full-width digits
  EXPECT_EQ(first.occurrence, 3);
  EXPECT_EQ(first.detection, 3);
  EXPECT_EQ(first.action_priority, "M");
  EXPECT_EQ(row_at(r, 10).item, "電源回路");  // merged A8:A10
  EXPECT_EQ(row_at(r, 10).function, "MCUへ5V±2%を供給する");
}

TEST(ParseWorkbook, OwnWorkbookLayoutFixture) {
  // A stored file with the same layout as own_worksheet() in parser_grid_test.cpp: labels in row
  // 12, data from row 13.
  ParseResult r = parse_fmea_excel(fixture("own_layout_dfmea.xlsx"));
  EXPECT_EQ(r.header_row, 12);
  EXPECT_EQ(r.column_mapping.at("item"), 1);
  EXPECT_EQ(r.column_mapping.at("function"), 6);
  EXPECT_EQ(r.column_mapping.at("failure_effect"), 8);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0].row_index, 13);
}

// Writes a document with the program's own writer and reads it back. If the writer moves a column
// or renames a label and the aliases do not follow, this test shows it.
TEST(ParseWorkbook, GeneratedWorkbookInBothLanguages) {
  engine::models::DFMEADocument doc;
  doc.header.company_name = "Example Automotive Electronics";
  doc.header.product_name = "Body ECU";
  for (int i = 0; i < 3; ++i) {
    engine::models::DFMEARow row;
    row.higher_level_element = "Body Control ECU";
    // The rows differ in the focus element alone. All three must come back, so the reader must not
    // merge rows with the same failure.
    row.focus_element = "C" + std::to_string(i + 1) + " (MLCC 100nF)";
    row.function_focus = "Decouple the 3.3 V rail at U2";
    row.failure_effect_local = "Rail ripple above 100 mV";
    row.failure_mode = "Short circuit";
    row.failure_cause = "Flex crack from depaneling stress";
    row.detection_control = "ICT short test on every board";
    row.severity = 7;
    row.occurrence = 3;
    row.detection = 3;
    row.action_priority = engine::models::ActionPriority::LOW;
    doc.rows.push_back(row);
  }
  fwtest::TempDir dir;
  // The language changes the labels but not the positions, so both runs expect the same header row
  // and column numbers.
  for (const char* language : {"en", "ja"}) {
    auto path = dir / (std::string("dfmea_") + language + ".xlsx");
    engine::excel::write_dfmea_excel(doc, path, std::nullopt, std::nullopt, std::nullopt, language);
    ParseResult r = parse_fmea_excel(path);
    EXPECT_EQ(r.header_row, 12) << language;
    EXPECT_EQ(r.column_mapping.at("failure_mode"), 11) << language;
    EXPECT_EQ(r.column_mapping.at("severity"), 15) << language;
    EXPECT_EQ(r.column_mapping.at("action_priority"), 21) << language;
    ASSERT_EQ(r.rows.size(), 3u) << language;
    EXPECT_EQ(r.rows[0].row_index, 13);
    EXPECT_EQ(r.rows[2].failure_cause, "Flex crack from depaneling stress");
    EXPECT_EQ(r.rows[2].severity, 7);
    // The enumeration value LOW is written to the sheet and must be read back as the letter "L".
    EXPECT_EQ(r.rows[2].action_priority, "L");
  }
}

TEST(ParseWorkbook, SheetChoiceAndItsErrors) {
  // Naming the sheet must lead to the same header row as the automatic choice in EnglishTeamSheet.
  ParseResult by_name = parse_fmea_excel(fixture("en_team_dfmea.xlsx"), std::string("DFMEA Body ECU"));
  EXPECT_EQ(by_name.header_row, 8);
  try {
    parse_fmea_excel(fixture("en_team_dfmea.xlsx"), std::string("Sheet9"));
    FAIL();
  } catch (const FMEAFormatError& e) {
    // The message lists the sheets in the order of their tabs, so the user can copy a valid name
    // from it.
    EXPECT_STREQ(e.what(), "シート 'Sheet9' が見つかりません。利用可能: ['Revision History', 'DFMEA Body ECU']");
  }
  // The revision history has no FMEA header.
  EXPECT_THROW(parse_fmea_excel(fixture("en_team_dfmea.xlsx"), std::string("Revision History")), FMEAFormatError);
}

TEST(ParseWorkbook, UnlintableFiles) {
  try {
    // A missing file has an error type of its own, so callers can tell a wrong path from a
    // workbook that was opened but cannot be linted.
    parse_fmea_excel(fixture("does_not_exist.xlsx"));
    FAIL();
  } catch (const engine::FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "ファイルが見つかりません: " + fixture("does_not_exist.xlsx").string());
  }
  // The file opens but has no usable header row, hence the format error and not the workbook file
  // error tested below.
  EXPECT_THROW(parse_fmea_excel(fixture("no_header.xlsx")), FMEAFormatError);
  try {
    parse_fmea_excel(fixture("no_failure_mode.xlsx"));
    FAIL();
  } catch (const FMEAFormatError& e) {
    EXPECT_STREQ(e.what(), "必須列 'failure_mode' が見つかりません。このファイルはLint対象外です。");
  }
  // Each kind of file that is no workbook gets its own message and hint.
  struct Case {
    std::filesystem::path file;
    // Only the start of the message and a part of the hint are pinned, so the rest of the wording
    // can change without breaking the table.
    const char* message_start;
    const char* hint_part;
  };
  const Case cases[] = {
      {fwtest::fixtures_dir() / "xlsx" / "legacy.xls", "旧形式のExcelファイル（.xls）", ".xlsx"},
      {fixture("encrypted_like.xlsx"), "パスワードで保護されたブック", "パスワード"},
      {fwtest::fixtures_dir() / "xlsx" / "really_csv.xlsx", "このファイルはExcelブックではなくテキスト（CSV）", ".csv"},
      {fixture("truncated.xlsx"), "ファイルが途中で切れています", "ダウンロード"},
      {fixture("not_a_workbook.xlsx"), "このファイルはExcelブックではなくテキスト（CSV）", ".csv"},
  };
  for (const auto& c : cases) {
    try {
      parse_fmea_excel(c.file);
      // ADD_FAILURE does not leave the test as FAIL would, so the remaining files are still tried
      // after one is wrongly accepted.
      ADD_FAILURE() << c.file;
    } catch (const WorkbookFileError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
      // Next to the reason, the message must contain the full path, which tells the user which
      // file is meant.
      EXPECT_NE(std::string(e.what()).find(c.file.string()), std::string::npos) << e.what();
      EXPECT_NE(e.user_hint.find(c.hint_part), std::string::npos) << e.user_hint;
    }
  }
}

TEST(ParseWorkbook, CellsAtTheSpreadsheetLimit) {
  ParseResult r = parse_fmea_excel(fixture("huge_cells.xlsx"));
  ASSERT_EQ(r.rows.size(), 1u);
  // 32767 is the most characters an Excel cell can hold. Here the length is counted in code
  // points, since one character can take several bytes in UTF-8.
  EXPECT_EQ(engine::util::codepoint_length(r.rows[0].failure_mode), 32767u);
  // size() counts bytes, so this matches only because the effect text uses one byte per character.
  // Both checks together show that nothing is cut off at the limit.
  EXPECT_EQ(r.rows[0].failure_effect.size(), 32767u);
}
