// The workbook is read back with openpyxl (Debian's python3-openpyxl), an independent reader, so
// these tests check what a spreadsheet program will see, not what we think we wrote.
#include "engine/excel/dfmea_writer.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/excel/sanitize.h"
#include "engine/exceptions.h"
#include "tests/support/support.h"

namespace {

using namespace engine;
using engine::excel::write_dfmea_workbook;
namespace fs = std::filesystem;

// Labels for the tests: the key itself, so every cell shows which key it was given (sheet names,
// limited to 31 characters, by their last part).
std::string key_as_text(const std::string& key) {
  if (key.rfind("excel.sheet.", 0) == 0) return key.substr(12);
  // Templates keep their value's name, so the cell shows what was filled in.
  if (key == "excel.page.header") return "<" + key + " {id}>";
  if (key == "excel.checklist.step_label") return "<" + key + " {n}>";
  return "<" + key + ">";
}

models::DFMEARow make_row(const std::string& ap, int s, const std::string& mode) {
  models::DFMEARow r;
  r.focus_element = "U1 (LDO)";
  r.failure_mode = mode;
  r.severity = s;
  r.occurrence = 3;
  r.detection = 4;
  r.action_priority = models::parse_action_priority(ap).value();
  r.recommended_action = ap == "H" ? "Add output overvoltage clamp" : "";
  return r;
}

ordered_json describe(const fs::path& book, const std::vector<std::string>& cells) {
  std::vector<std::string> argv = {"/usr/bin/python3", (fwtest::source_dir() / "tests/excel/describe_workbook.py").string(),
                                   book.string()};
  argv.insert(argv.end(), cells.begin(), cells.end());
  auto r = fwtest::run(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return ordered_json::parse(r.out);
}

class WorkbookTest : public ::testing::Test {
 protected:
  fwtest::TempDir dir;
  // A few cells of the handbook table; every other triple is missing and shows "?".
  fs::path ap_table = [this] {
    fwtest::write_text(dir / "ap.json", R"([{"severity":1,"occurrence":1,"detection":1,"action_priority":"L"},
        {"severity":10,"occurrence":10,"detection":1,"action_priority":"H"},
        {"severity":10,"occurrence":9,"detection":1,"action_priority":"H"},
        {"severity":10,"occurrence":10,"detection":10,"action_priority":"M"},
        {"severity":10,"occurrence":10,"detection":10,"action_priority":"H"}])");
    return dir / "ap.json";
  }();
  fs::path write(const models::DFMEADocument& doc, const std::vector<ordered_json>& log = {},
                 fs::path guidelines = {}) {
    fs::path out = dir / "dfmea.xlsx";
    if (guidelines.empty()) guidelines = dir / "no-guidelines.json";
    EXPECT_EQ(write_dfmea_workbook(doc, out, ap_table, guidelines, log, key_as_text), out);
    return out;
  }
};

TEST(Sanitize, FormulaStartsAndTheQuoteOfEarlierWorkbooks) {
  const struct {
    std::string text;
    bool formula;
    std::string unquoted;
  } cases[] = {
      {"=SUM(A1)", true, "=SUM(A1)"},   {"+1", true, "+1"},
      {"-40℃ to 125℃", true, "-40℃ to 125℃"}, {"@cmd", true, "@cmd"},
      {"\tx", true, "\tx"},            {"\rx", true, "\rx"},
      {"", false, ""},                  {"Short circuit", false, "Short circuit"},
      {" =not first", false, " =not first"},
      {"'=1+1", false, "=1+1"},         {"'-40℃/+85℃", false, "-40℃/+85℃"},
      {"'plain", false, "'plain"},      {"'", false, "'"},
      {"''=1", false, "''=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(excel::reads_as_formula(c.text), c.formula) << c.text;
    EXPECT_EQ(excel::without_formula_quote(c.text), c.unquoted) << c.text;
  }
}

TEST_F(WorkbookTest, SevenSheetsInOrderWithHiddenChangeLog) {
  models::DFMEADocument doc;
  auto d = describe(write(doc), {});
  const char* keys[] = {"dfmea_worksheet", "analysis_summary", "assumptions_limitations", "review_checklist",
                        "change_log", "sod_rating_criteria", "ap_matrix"};
  ASSERT_EQ(d["sheets"].size(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(d["sheets"][i]["title"], keys[i]);
    EXPECT_EQ(d["sheets"][i]["state"], i == 4 ? "hidden" : "visible");
  }
  EXPECT_EQ(d["active"], "dfmea_worksheet");
}

// The service writes workbooks on several threads at once (ThreadSanitizer checks this one).
TEST_F(WorkbookTest, WorkbooksWrittenOnSeveralThreadsAtOnceAreEachWhole) {
  models::DFMEADocument doc;
  doc.rows = {make_row("H", 9, "Short circuit"), make_row("L", 3, "Open circuit")};
  constexpr int N = 4;
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i)
    threads.emplace_back([&, i] {
      fs::path out = dir / ("book" + std::to_string(i) + ".xlsx");
      write_dfmea_workbook(doc, out, ap_table, dir / "no-guidelines.json", {}, key_as_text);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < N; ++i) {
    auto d = describe(dir / ("book" + std::to_string(i) + ".xlsx"), {});
    EXPECT_EQ(d["sheets"].size(), 7u) << i;
  }
}

TEST_F(WorkbookTest, MainSheetLayoutWithRows) {
  models::DFMEADocument doc;
  doc.header.company_name = "A&B Electronics";
  doc.header.fmea_id = "FM-7";
  doc.header.product_name = "BCM";
  doc.header.revision_date = "2026-12-01";
  doc.header.confidentiality = "Internal";
  doc.rows = {make_row("H", 9, "=cmd|' /C calc'!A0"), make_row("M", 6, "Output voltage drift"),
              make_row("L", 3, "Open circuit")};
  doc.rows[1].revised_severity = 4;
  auto d = describe(write(doc), {"0!A1", "0!A2", "0!B2", "0!E2", "0!A11", "0!A12", "0!O12", "0!K13", "0!O13", "0!W13",
                                 "0!AA13", "0!AA14", "0!AE13", "0!U13"});
  const auto& main = d["sheets"][0];
  const auto& cells = d["cells"];

  EXPECT_EQ(cells["0!A1"]["value"], "<excel.title.dfmea_main>");
  EXPECT_TRUE(cells["0!A1"]["bold"]);
  EXPECT_EQ(cells["0!A1"]["size"], 14);
  EXPECT_EQ(cells["0!A1"]["color"], "1F4E79");
  EXPECT_EQ(cells["0!A2"]["value"], "<excel.header_field.company_name>");
  EXPECT_EQ(cells["0!A2"]["fill"], "D6E4F0");
  EXPECT_EQ(cells["0!B2"]["value"], "A&B Electronics");
  EXPECT_EQ(cells["0!E2"]["value"], "<excel.header_field.confidentiality>");

  std::vector<std::string> merged = main["merged"];
  for (const char* m : {"A1:AI1", "B2:C2", "B10:C10", "F2:G2", "F9:G9", "A11:D11", "E11:G11", "H11:L11", "M11:U11",
                        "V11:AD11", "AE11:AI11"})
    EXPECT_NE(std::find(merged.begin(), merged.end(), m), merged.end()) << m;
  EXPECT_EQ(std::find(merged.begin(), merged.end(), "F10:G10"), merged.end());

  EXPECT_EQ(cells["0!A11"]["value"], "<excel.step.step2>");
  EXPECT_EQ(cells["0!A11"]["fill"], "1F4E79");
  EXPECT_EQ(cells["0!A11"]["color"], "FFFFFF");
  EXPECT_EQ(cells["0!A12"]["value"], "<excel.column.higher_level_element>");
  EXPECT_EQ(cells["0!A12"]["fill"], "D6E4F0");
  EXPECT_EQ(cells["0!O12"]["fill"], "FFF2CC");
  EXPECT_TRUE(cells["0!O12"]["wrap"]);

  // Data: sanitized texts, numbers stay numbers, editable columns unlocked, absent ratings blank.
  // Read as a formula by a spreadsheet if it were one: a string cell, exactly as written.
  EXPECT_EQ(cells["0!K13"]["value"], "=cmd|' /C calc'!A0");
  EXPECT_EQ(cells["0!K13"]["type"], "s");
  EXPECT_EQ(cells["0!O13"]["value"], 9);
  EXPECT_EQ(cells["0!O13"]["type"], "n");
  EXPECT_TRUE(cells["0!O13"]["locked"]);
  EXPECT_FALSE(cells["0!W13"]["locked"]);
  EXPECT_FALSE(cells["0!AA13"]["locked"]);
  EXPECT_TRUE(cells["0!AA13"]["value"].is_null());
  EXPECT_EQ(cells["0!AA13"]["border"], "thin");
  EXPECT_EQ(cells["0!AA14"]["value"], 4);
  EXPECT_EQ(cells["0!AE13"]["value"], "<excel.value.evidence.Template>");  // a coded value, shown in words
  EXPECT_EQ(cells["0!U13"]["size"], 9);
  EXPECT_EQ(cells["0!U13"]["valign"], "top");

  // Conditional formats in their order.
  const auto& cf = main["conditional"];
  ASSERT_EQ(cf.size(), 6u);
  const std::tuple<const char*, const char*, const char*> rules[] = {
      {"U13:U15", "equal", "\"H\""}, {"U13:U15", "equal", "\"M\""},       {"U13:U15", "equal", "\"L\""},
      {"AF13:AF15", "equal", "\"<excel.value.confidence.L>\""}, {"AI13:AI15", "equal", "\"<excel.review.review_status.unreviewed>\""}, {"O13:O15", "greaterThanOrEqual", "9"},
  };
  std::multiset<std::string> seen, expected;
  for (const auto& rule : cf)
    seen.insert(rule["range"].get<std::string>() + " " + rule["operator"].get<std::string>() + " " +
                rule["formula"][0].get<std::string>());
  for (const auto& [range, op, formula] : rules) expected.insert(std::string(range) + " " + op + " " + formula);
  EXPECT_EQ(seen, expected);
  for (const auto& rule : cf) {
    if (rule["formula"][0] == "\"H\"") {
      EXPECT_EQ(rule["fill"], "FF4444");
      EXPECT_EQ(rule["font_color"], "FFFFFF");
      EXPECT_TRUE(rule["bold"]);
    }
    if (rule["operator"] == "greaterThanOrEqual") {
      EXPECT_TRUE(rule["bold"]);
    }
  }

  EXPECT_EQ(main["freeze"], "A13");
  EXPECT_TRUE(main["protected"]);
  EXPECT_TRUE(main["password"].is_null());
  EXPECT_EQ(main["autofilter"], "A12:AI15");
  // Print: A3 landscape, three pages across per band of rows at a scale that keeps 9 pt text at
  // 7 pt or more, cut before the failure cause and the recommended action, A:B repeated.
  EXPECT_EQ(main["paper"], 8);
  EXPECT_EQ(main["orientation"], "landscape");
  EXPECT_FALSE(main["fit_to_page"]);
  EXPECT_GE(main["scale"].get<int>() * 9, 7 * 100);
  EXPECT_LE(main["scale"].get<int>(), 100);
  EXPECT_EQ(main["col_breaks"], ordered_json::parse("[11, 21]"));  // after K and after U
  EXPECT_EQ(main["print_title_cols"], "$A:$B");
  EXPECT_EQ(main["page_order"], "overThenDown");
  EXPECT_EQ(main["print_title_rows"], "$11:$12");
  EXPECT_EQ(main["header"]["left"], "<excel.page.header FM-7>  |  BCM");
  EXPECT_EQ(main["header"]["center"], "A&&B Electronics");  // & doubled in the page mini-language
  EXPECT_EQ(main["header"]["right"], "2026-12-01");
  EXPECT_EQ(main["footer"]["left"], "Internal");
  EXPECT_EQ(main["footer"]["right"], "<excel.page.footer>");
  EXPECT_TRUE(main["footer"]["center"].is_null());

  // Widths: nominal widths below 8 raised to 8.
  const auto& w = main["widths"];
  EXPECT_NEAR(w["A"].get<double>(), 20, 0.8);
  EXPECT_NEAR(w["O"].get<double>(), 8, 0.8);
  EXPECT_NEAR(w["V"].get<double>(), 28, 0.8);
  EXPECT_NEAR(w["AD"].get<double>(), 8, 0.8);
}

TEST_F(WorkbookTest, EmptyDocumentStillProtectedAndFrozen) {
  models::DFMEADocument doc;
  auto d = describe(write(doc), {});
  const auto& main = d["sheets"][0];
  EXPECT_TRUE(main["conditional"].empty());
  EXPECT_TRUE(main["autofilter"].is_null());
  EXPECT_EQ(main["freeze"], "A13");
  EXPECT_TRUE(main["protected"]);
  EXPECT_EQ(main["max_row"], 12);
  EXPECT_EQ(main["header"]["left"], "<excel.page.header >  |  DFMEA");
  EXPECT_TRUE(main["validations"].empty());  // lists cover data rows only
  // The summary's first 21 rows and the top-risks section saying there are none; no high-risk
  // section.
  auto d2 = describe(dir / "dfmea.xlsx", {"1!A23", "1!A24"});
  EXPECT_EQ(d2["sheets"][1]["max_row"], 24);
  EXPECT_EQ(d2["cells"]["1!A23"]["value"], "<excel.summary.top_risks>");
  EXPECT_EQ(d2["cells"]["1!A24"]["value"], "<excel.summary.no_top_risks>");
}

TEST_F(WorkbookTest, SupplementarySheets) {
  models::DFMEADocument doc;
  doc.input_type = models::InputType::BOM_NETLIST;
  doc.rows = {make_row("H", 9, "Short circuit"), make_row("L", 2, "Open circuit")};
  doc.rows[0].focus_element = "=U1";
  doc.statistics.ap_high_count = 1;
  doc.statistics.ap_low_count = 1;
  doc.statistics.total_rows = 2;
  doc.generation_notes = {"=note first"};
  fwtest::write_text(dir / "guidelines.json",
                     R"([{"context":"Severity","rating":10,"description_en":"first ten","description_ja":"一"},
                         {"context":"Severity","rating":9,"description_en":"nine"},
                         {"context":"Severity","rating":10,"description_en":"second ten"},
                         {"context":"Detection","rating":1,"description_en":"always detected"}])");
  std::vector<ordered_json> log = {ordered_json{{"row_id", 3}, {"field", "severity"}, {"old_value", 7}, {"new_value", 8}},
                                   ordered_json{{"field", "=x"}, {"source", "Reviewer"}}};
  auto d = describe(write(doc, log, dir / "guidelines.json"),
                    {"1!A4", "1!B8", "1!A24", "1!A25", "1!C25", "1!A28", "1!A29", "1!C29", "1!G29", "2!A3", "3!C7", "3!A17", "3!B17", "3!B3",
                     "4!A5", "4!F5", "4!B6", "4!F6", "5!A5", "5!B6", "5!B7", "5!B8", "5!A6", "6!A4", "6!A5",
                     "6!B5", "6!B6", "6!K15", "6!A121", "6!K132", "6!J15", "6!B15"});
  const auto& c = d["cells"];
  EXPECT_EQ(c["1!A4"]["fill"], "FFEB9C");
  EXPECT_EQ(c["1!B8"]["value"], 1);
  EXPECT_EQ(c["1!B8"]["fill"], "FF4444");
  // Top risks (the AP H row with S 9) from row 23, then the high-risk items, both through the guard.
  EXPECT_EQ(c["1!A24"]["value"], "<excel.column.focus_element>");
  EXPECT_EQ(c["1!A24"]["fill"], "1F4E79");
  EXPECT_EQ(c["1!A25"]["value"], "=U1");
  EXPECT_EQ(c["1!A25"]["type"], "s");
  EXPECT_EQ(c["1!C25"]["value"], 9);
  EXPECT_EQ(c["1!A28"]["value"], "<excel.column.focus_element>");
  EXPECT_EQ(c["1!A28"]["fill"], "FF4444");
  EXPECT_EQ(c["1!A29"]["value"], "=U1");
  EXPECT_EQ(c["1!C29"]["value"], 9);
  EXPECT_EQ(c["1!G29"]["value"], "Add output overvoltage clamp");
  EXPECT_TRUE(c["1!G29"]["wrap"]);
  EXPECT_EQ(d["sheets"][1]["max_row"], 29);

  // Assumptions: the type-B source list and the note after its bullet.
  std::vector<std::string> texts;
  auto d2 = describe(dir / "dfmea.xlsx", [] {
    std::vector<std::string> v;
    for (int r = 1; r <= 40; ++r) v.push_back("2!A" + std::to_string(r));
    return v;
  }());
  for (int r = 1; r <= 40; ++r) {
    const auto& v = d2["cells"]["2!A" + std::to_string(r)]["value"];
    texts.push_back(v.is_string() ? v.get<std::string>() : "");
  }
  auto has = [&](const std::string& s) { return std::find(texts.begin(), texts.end(), s) != texts.end(); };
  EXPECT_TRUE(has("\u2022 <excel.assumptions.source_bom_csv>"));
  EXPECT_FALSE(has("\u2022 <excel.assumptions.source_kicad>"));
  EXPECT_TRUE(has("\u2022 =note first"));
  EXPECT_TRUE(has("<excel.assumptions.generation_notes>"));

  // Checklist: texts from the dictionary, unlocked status cells.
  EXPECT_EQ(c["3!C7"]["value"], "<excel.checklist.not_done>");
  EXPECT_FALSE(c["3!C7"]["locked"]);
  EXPECT_EQ(c["3!A17"]["value"], "<excel.checklist.step_label 5>");
  EXPECT_EQ(c["3!B17"]["value"], "<excel.checklist.item_controls_adequate>");
  EXPECT_FALSE(c["3!B3"]["locked"]);

  // Change log: values through the guard, a missing source reads as the user.
  EXPECT_EQ(c["4!A5"]["value"], 3);
  EXPECT_EQ(c["4!F5"]["value"], "<excel.changelog.source_user>");
  EXPECT_EQ(c["4!B6"]["value"], "=x");
  EXPECT_EQ(c["4!B6"]["type"], "s");
  EXPECT_EQ(c["4!F6"]["value"], "Reviewer");

  // Criteria: highest rating first, equal ratings in file order.
  EXPECT_EQ(c["5!A5"]["value"], "<excel.sod.col_rating>");
  EXPECT_EQ(c["5!B6"]["value"], "first ten");
  EXPECT_EQ(c["5!B7"]["value"], "second ten");
  EXPECT_EQ(c["5!B8"]["value"], "nine");
  EXPECT_EQ(c["5!A6"]["value"], 10);

  // AP matrix blocks: D=1 header in row 5, S=1 in row 6, S=10 in row 15; D=10 from row 121 to 132.
  EXPECT_EQ(c["6!A4"]["value"], "<excel.ap.detection_label>");
  EXPECT_EQ(c["6!A5"]["value"], "<excel.ap.so_header>");
  EXPECT_EQ(c["6!B5"]["value"], 1);
  EXPECT_EQ(c["6!B6"]["value"], "L");  // S1 O1 D1
  EXPECT_EQ(c["6!K15"]["value"], "H");  // S10 O10 D1
  EXPECT_EQ(c["6!K15"]["fill"], "FF4444");
  EXPECT_EQ(c["6!K15"]["color"], "FFFFFF");
  EXPECT_EQ(c["6!A121"]["value"], "<excel.ap.detection_label>");
  EXPECT_EQ(c["6!K132"]["value"], "H");  // S10 O10 D10: the later entry for a triple wins
  EXPECT_EQ(c["6!J15"]["value"], "H");   // S10 O9 D1
  EXPECT_EQ(c["6!B15"]["value"], "?");   // S10 O1 D1 is not in this table
}

TEST_F(WorkbookTest, MissingApTableShowsQuestionMarks) {
  ap_table = dir / "absent.json";
  models::DFMEADocument doc;
  auto d = describe(write(doc), {"6!B6", "6!K132"});
  EXPECT_EQ(d["cells"]["6!B6"]["value"], "?");
  EXPECT_EQ(d["cells"]["6!K132"]["value"], "?");
}

TEST_F(WorkbookTest, BrokenDataFilesAndBadNamesFailWithoutAFile) {
  models::DFMEADocument doc;
  fs::path out = dir / "x.xlsx";
  fwtest::write_text(dir / "bad.json", "{not json");
  EXPECT_ANY_THROW(write_dfmea_workbook(doc, out, dir / "bad.json", dir / "none.json", {}, key_as_text));
  fwtest::write_text(dir / "partial.json", R"([{"severity":1,"occurrence":1,"detection":1}])");
  EXPECT_ANY_THROW(write_dfmea_workbook(doc, out, dir / "partial.json", dir / "none.json", {}, key_as_text));
  auto bad_name = [](const std::string& key) { return key == "excel.sheet.ap_matrix" ? std::string("AP/Matrix") : key_as_text(key); };
  EXPECT_ANY_THROW(write_dfmea_workbook(doc, out, ap_table, dir / "none.json", {}, bad_name));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_ANY_THROW(write_dfmea_workbook(doc, dir / "no-such-dir" / "x.xlsx", ap_table, dir / "none.json", {}, key_as_text));
}

}  // namespace

namespace {

TEST_F(WorkbookTest, RealDictionaryInBothLanguages) {
  models::DFMEADocument doc;
  doc.rows = {make_row("H", 9, "Short circuit")};
  fs::path en = dir / "en.xlsx";
  fs::path ja = dir / "ja.xlsx";
  excel::write_dfmea_excel(doc, en, ap_table, std::nullopt, std::nullopt, "en");
  excel::write_dfmea_excel(doc, ja, ap_table, std::nullopt, std::nullopt, " JA ");
  auto de = describe(en, {"0!K12", "0!A1"});
  auto dj = describe(ja, {"0!K12", "0!A1"});
  ASSERT_EQ(de["sheets"].size(), 7u);
  ASSERT_EQ(dj["sheets"].size(), 7u);
  EXPECT_NE(de["sheets"][0]["title"], dj["sheets"][0]["title"]);
  EXPECT_NE(de["cells"]["0!K12"]["value"], dj["cells"]["0!K12"]["value"]);
  // Japanese column labels are Japanese text.
  std::string fm = dj["cells"]["0!K12"]["value"];
  EXPECT_NE(fm.find("故障モード"), std::string::npos) << fm;
  // The shipped rating scales fill the criteria sheet: 3 x (section, header, 10 ratings, blank).
  EXPECT_GE(de["sheets"][5]["max_row"].get<int>(), 4 + 3 * 12 - 1);

  fs::path bad = dir / "bad.xlsx";
  EXPECT_THROW(excel::write_dfmea_excel(doc, bad, ap_table, std::nullopt, std::nullopt, "de"), std::exception);
  EXPECT_FALSE(fs::exists(bad));
}

}  // namespace

namespace {

// Faults of the save itself: each is an OutputError naming the file or folder, with a hint, and
// neither a partial workbook nor a temporary file is left; an earlier workbook stays whole.
TEST_F(WorkbookTest, SaveFaultsAreOutputErrorsAndKeepTheEarlierWorkbook) {
  models::DFMEADocument doc;
  doc.rows.push_back(make_row("H", 9, "Short circuit"));
  fs::path out = write(doc);
  const std::string earlier = fwtest::read_text(out);

  struct Case {
    const char* name;
    fs::path target;
    std::string message;
    std::string hint;
  };
  fs::create_directories(dir / "folder.xlsx");
  fwtest::write_text(dir / "plain", "a file, not a folder");
  const Case cases[] = {
      // A device is written in place (never replaced by a rename): /dev/full answers every
      // write with "no space", as a full disk does, on any machine and for any user.
      {"full device", "/dev/full", "Not enough disk space to write /dev/full",
       "Free some disk space or choose another output folder"},
      {"existing folder", dir / "folder.xlsx", "Cannot write " + (dir / "folder.xlsx").string() + ": it is a folder",
       "Choose a file name, not an existing folder"},
      {"parent is a file", dir / "plain" / "x.xlsx", "Output directory is not writable: " + (dir / "plain").string(),
       "Check that the output folder exists and is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      write_dfmea_workbook(doc, c.target, ap_table, dir / "none.json", {}, key_as_text);
      ADD_FAILURE() << "no error";
    } catch (const OutputError& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.user_hint, c.hint);
      EXPECT_FALSE(e.detail.empty());
    }
  }
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  EXPECT_TRUE(fs::is_empty(dir / "folder.xlsx"));

  // A failure after the workbook was begun (a name no sheet may have) leaves the earlier file.
  auto bad_name = [](const std::string& key) {
    return key == "excel.sheet.ap_matrix" ? std::string("AP/Matrix") : key_as_text(key);
  };
  EXPECT_ANY_THROW(write_dfmea_workbook(doc, out, ap_table, dir / "none.json", {}, bad_name));
  EXPECT_EQ(fwtest::read_text(out), earlier);

  // A folder that takes no new files: refused before anything is written.
  fwtest::TempDir locked;
  fwtest::write_text(locked / "dfmea.xlsx", earlier);
  {
    fwtest::UnwritableDir unwritable(locked.path());
    if (!unwritable.ok()) GTEST_SKIP() << unwritable.reason();
    try {
      write_dfmea_workbook(doc, locked / "dfmea.xlsx", ap_table, dir / "none.json", {}, key_as_text);
      ADD_FAILURE() << "no error";
    } catch (const OutputError& e) {
      EXPECT_EQ(e.message(), "Output directory is not writable: " + locked.path().string());
      EXPECT_EQ(e.user_hint, "Check write permissions for the output directory");
    }
  }
  EXPECT_EQ(fwtest::read_text(locked / "dfmea.xlsx"), earlier);
  EXPECT_EQ(fwtest::list_dir(locked.path()), std::vector<std::string>{"dfmea.xlsx"});
  std::vector<std::string> names = fwtest::list_dir(dir.path());
  for (const auto& n : names) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

}  // namespace

namespace {

// A long reason and a Japanese text in narrow columns: their rows must grow, short rows stay at
// the default height; every sheet has its page set-up; the review columns carry lists and input
// messages; the summary has the chart and the S x O matrix.
TEST_F(WorkbookTest, HeightsPrintSetUpListsAndRiskPicture) {
  models::DFMEADocument doc;
  doc.rows = {make_row("H", 9, "Short circuit"), make_row("L", 2, "Open circuit"), make_row("M", 9, "Drift")};
  std::string reason;
  for (int i = 0; i < 30; ++i) reason += "because the rail ";
  doc.rows[0].severity_why = reason;
  for (int i = 0; i < 40; ++i) doc.rows[2].failure_cause += "故障";
  doc.statistics.ap_high_count = 1;
  doc.statistics.ap_medium_count = 1;
  doc.statistics.ap_low_count = 1;
  doc.statistics.total_rows = 3;
  // An FMEDA of two goals, a mode name that wraps in its column.
  models::FmedaResult fmeda;
  models::FmedaGoalResult goal;
  goal.goal = {"No unintended activation of the load", {"load_stuck_on"}};
  models::FmedaRow mode;
  mode.mode.reference = "U1";
  mode.mode.mode_name = "Output stage conducts without command after a short of the gate driver to the supply";
  goal.rows = {mode, mode};
  fmeda.goals = {goal, goal};
  doc.fmeda = fmeda;
  auto d = describe(write(doc), {"1!J16", "1!B16", "1!J9", "1!I9", "1!I18", "0!Y13", "0!AI13", "0!A1"});
  const auto& main = d["sheets"][0];
  const auto& h = main["heights"];
  ASSERT_TRUE(h.contains("13"));
  ASSERT_TRUE(h.contains("15"));
  EXPECT_GT(h["13"].get<double>(), 6 * 12);  // 510 characters in a 24-wide column
  EXPECT_GT(h["15"].get<double>(), 3 * 12);  // 80 wide characters in a 22-wide column
  // The short row grows only for the test's long label texts in the status columns.
  EXPECT_GT(h["13"].get<double>(), 2 * h.value("14", 15.0));
  EXPECT_GT(h["12"].get<double>(), 15);      // column labels of two lines
  EXPECT_EQ(d["cells"]["0!A1"]["halign"], "left");  // the title in view when the sheet opens

  // Every visible sheet and the change log: paper, orientation, one page wide (or the main
  // sheet's scale), header rows repeated where the sheet has a table header (on the FMEDA, the
  // first goal's column headings).
  struct Print {
    int sheet;
    int paper;
    const char* orientation;
    const char* title_rows;
  };
  const Print prints[] = {{0, 8, "landscape", "$11:$12"}, {1, 8, "landscape", nullptr}, {2, 9, "portrait", nullptr},
                          {3, 9, "landscape", "$6:$6"},   {4, 9, "landscape", "$4:$4"}, {5, 9, "portrait", nullptr},
                          {6, 9, "portrait", nullptr},    {7, 8, "landscape", "$10:$10"}};
  for (const auto& p : prints) {
    const auto& s = d["sheets"][p.sheet];
    SCOPED_TRACE(s["title"].get<std::string>());
    EXPECT_EQ(s["paper"], p.paper);
    EXPECT_EQ(s["orientation"], p.orientation);
    if (p.sheet != 0) {
      EXPECT_TRUE(s["fit_to_page"]);
      EXPECT_EQ(s["fit_height"], 0);
    }
    if (p.title_rows != nullptr)
      EXPECT_EQ(s["print_title_rows"], p.title_rows);
    else
      EXPECT_TRUE(s["print_title_rows"].is_null());
  }
  // The FMEDA prints the main sheet's page header and footer; its wrapped mode names get the
  // height they need, a row without wrapped text keeps the default.
  const auto& fmeda_sheet = d["sheets"][7];
  EXPECT_EQ(fmeda_sheet["header"], main["header"]);
  EXPECT_EQ(fmeda_sheet["footer"], main["footer"]);
  EXPECT_FALSE(fmeda_sheet["header"]["left"].is_null());
  ASSERT_TRUE(fmeda_sheet["heights"].contains("11"));
  EXPECT_GT(fmeda_sheet["heights"]["11"].get<double>(), 2 * 12);
  EXPECT_FALSE(fmeda_sheet["heights"].contains("8"));

  // The AP matrix's ten blocks of 13 rows never straddle a page: every break falls between blocks.
  // (A break's id is the number of rows above it; blocks start at rows 4, 17, 30, ...)
  for (const auto& b : d["sheets"][6]["row_breaks"]) EXPECT_EQ((b.get<int>() - 3) % 13, 0) << b;
  EXPECT_FALSE(d["sheets"][6]["row_breaks"].empty());

  // Review columns: lists on status, review status, revised S/O/D/AP; an input message on all nine.
  std::map<std::string, ordered_json> by_range;
  for (const auto& v : main["validations"]) by_range[v["range"]] = v;
  const char* review_columns[] = {"W", "X", "Y", "Z", "AA", "AB", "AC", "AD", "AI"};
  for (const char* col : review_columns) {
    std::string range = std::string(col) + "13:" + col + "15";
    ASSERT_TRUE(by_range.count(range)) << range;
    EXPECT_TRUE(by_range[range]["show_input"]) << range;
    EXPECT_FALSE(by_range[range]["prompt"].get<std::string>().empty()) << range;
  }
  EXPECT_EQ(by_range.size(), 9u);
  EXPECT_EQ(by_range["AA13:AA15"]["type"], "list");
  EXPECT_EQ(by_range["AA13:AA15"]["formula"], "\"1,2,3,4,5,6,7,8,9,10\"");
  EXPECT_EQ(by_range["AA13:AA15"]["error_style"], nullptr);  // stop: the default
  EXPECT_EQ(by_range["AD13:AD15"]["formula"], "\"H,M,L\"");
  EXPECT_EQ(by_range["Y13:Y15"]["type"], "list");
  EXPECT_EQ(by_range["Y13:Y15"]["error_style"], "warning");
  EXPECT_NE(by_range["Y13:Y15"]["formula"].get<std::string>().find("<excel.review.status.completed>"), std::string::npos);
  EXPECT_NE(by_range["AI13:AI15"]["formula"].get<std::string>().find("<excel.review.review_status.approved>"),
            std::string::npos);
  EXPECT_EQ(by_range["W13:W15"]["type"], nullptr);  // any value, message only
  // Titles are cut to the format's 32 characters.
  EXPECT_EQ(by_range["W13:W15"]["prompt_title"], "<excel.input.responsible_person.");
  // The stored English values show as the list's texts.
  EXPECT_EQ(d["cells"]["0!Y13"]["value"], "<excel.review.status.open>");
  EXPECT_EQ(d["cells"]["0!AI13"]["value"], "<excel.review.review_status.unreviewed>");

  // Summary: one column chart; the matrix from I8 (header) with S = 10 in row 9 down to S = 1 in
  // row 18, O = 1..10 in J..S; the two S 9, O 3 rows (AP H and M) show 2 in the AP H colour.
  const auto& sum = d["sheets"][1];
  ASSERT_EQ(sum["charts"].size(), 1u);
  EXPECT_EQ(sum["charts"][0]["type"], "BarChart");
  EXPECT_EQ(sum["charts"][0]["series"], 1);
  const auto& c = d["cells"];
  EXPECT_EQ(c["1!I9"]["value"], 10);
  EXPECT_EQ(c["1!I18"]["value"], 1);
  EXPECT_EQ(c["1!J9"]["value"], nullptr);
  // S 9 is row 10; O 3 is column L.
  auto d2 = describe(dir / "dfmea.xlsx", {"1!L10", "1!L17"});
  EXPECT_EQ(d2["cells"]["1!L10"]["value"], 2);
  EXPECT_EQ(d2["cells"]["1!L10"]["fill"], "FF4444");
  EXPECT_EQ(d2["cells"]["1!L17"]["value"], 1);  // S 2, O 3: the AP L row
  EXPECT_EQ(d2["cells"]["1!L17"]["fill"], "90EE90");
}

TEST_F(WorkbookTest, JapaneseListsAndStatusTexts) {
  models::DFMEADocument doc;
  doc.rows = {make_row("H", 9, "Short circuit")};
  fs::path ja = dir / "ja.xlsx";
  excel::write_dfmea_excel(doc, ja, ap_table, std::nullopt, std::nullopt, "ja");
  auto d = describe(ja, {"0!Y13", "0!AI13"});
  EXPECT_EQ(d["cells"]["0!Y13"]["value"], "未着手");
  EXPECT_EQ(d["cells"]["0!AI13"]["value"], "未レビュー");
  bool review_rule = false;
  for (const auto& rule : d["sheets"][0]["conditional"])
    if (rule["range"] == "AI13") review_rule = rule["formula"][0] == "\"未レビュー\"";
  EXPECT_TRUE(review_rule);
  std::map<std::string, ordered_json> by_range;
  for (const auto& v : d["sheets"][0]["validations"]) by_range[v["range"]] = v;
  EXPECT_EQ(by_range["Y13"]["formula"], "\"未着手,決定待ち,実施待ち,完了,不採用\"");
  EXPECT_EQ(by_range["AI13"]["formula"], "\"未レビュー,レビュー中,レビュー済み,承認済み,要修正\"");
  EXPECT_EQ(by_range["AA13"]["prompt_title"], "処置後の重大度");
}

}  // namespace
