/*
 * Exercises the xlsx reader through both of its entries, Workbook, which holds the sheets in
 * memory, and WorkbookStream, which hands cells to a callback. Input comes from fixture files,
 * from a workbook written with libxlsxwriter, and from small packages that minimal_parts()
 * describes and make_zip() packs, so a test can place exact XML in front of the reader. The checks
 * cover cell values, dates, merged ranges and cell order, and also the refusals: malformed XML,
 * bad references and input beyond ReadLimits must raise XlsxError.
 */
#include "engine/xlsx/xlsx.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>

#include "engine/exceptions.h"
#include "tests/support/support.h"

namespace {

using namespace engine::xlsx;
namespace fs = std::filesystem;

fs::path fixture(const std::string& name) { return fwtest::fixtures_dir() / "xlsx" / name; }

// A zip of the given parts, written with libzip (deflated).
std::string make_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& parts) {
  int err = 0;
  // ZIP_TRUNCATE discards what an existing file held, which lets the table-driven tests write to
  // the same path again for each case.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, data] : parts) {
    // The final 0 tells libzip not to free the buffer. It reads the bytes later, in zip_close(),
    // so the strings in parts must stay alive and unchanged until then.
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_int64_t idx = zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 9);
  }
  // libzip compresses and writes the archive at this point, so the file can be read back only
  // after the close has succeeded.
  EXPECT_EQ(zip_close(z), 0);
  return fwtest::read_text(path);
}

const std::string MINIMAL_WORKBOOK =
    "<workbook xmlns='http://schemas.openxmlformats.org/spreadsheetml/2006/main' "
    "xmlns:r='http://schemas.openxmlformats.org/officeDocument/2006/relationships'>"
    "<sheets><sheet name='S' sheetId='1' r:id='rId1'/></sheets></workbook>";
// The reader gets from a sheet's name to its XML through this part: r:id 'rId1' in the workbook
// matches the Id here, and the Target is relative to xl/, which gives xl/worksheets/sheet1.xml.
const std::string MINIMAL_RELS =
    "<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>"
    "<Relationship Id='rId1' Type='http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet' "
    "Target='worksheets/sheet1.xml'/></Relationships>";

// The workbook part has to stay first, since one test replaces it through parts[0].
std::vector<std::pair<std::string, std::string>> minimal_parts(const std::string& sheet_xml) {
  return {{"xl/workbook.xml", MINIMAL_WORKBOOK},
          {"xl/_rels/workbook.xml.rels", MINIMAL_RELS},
          {"xl/worksheets/sheet1.xml", sheet_xml}};
}

TEST(Xlsx, CellReferences) {
  // The pair is row first, then column, both counted from 1, so B3 is (3, 2).
  EXPECT_EQ(parse_cell_ref("B3"), std::make_pair(3, 2));
  EXPECT_EQ(parse_cell_ref("$AA$10"), std::make_pair(10, 27));
  // The last cell a sheet can have. Column letters are base 26 with A as 1: X=24, F=6, D=4 gives
  // 24*676 + 6*26 + 4 = 16384.
  EXPECT_EQ(parse_cell_ref("XFD1048576"), std::make_pair(1048576, 16384));
  // XFE1 is one column past the limit and A1048577 one row past it; A0 fails because rows start at
  // 1.
  for (const char* bad : {"", "A", "1", "A0", "XFE1", "A1048577", "A1B", "A-1"})
    EXPECT_FALSE(parse_cell_ref(bad).has_value()) << bad;
  EXPECT_EQ(column_letters(1), "A");
  EXPECT_EQ(column_letters(26), "Z");
  EXPECT_EQ(column_letters(27), "AA");
  EXPECT_EQ(column_letters(16384), "XFD");
  // Corners given in reverse are put in order. The fields are first row, first column, last row,
  // last column, so C5:A1 becomes rows 1 to 5 and columns 1 to 3.
  EXPECT_EQ(parse_range("C5:A1"), (CellRange{1, 1, 5, 3}));
  // A range of one cell prints as a plain reference, without a colon.
  EXPECT_EQ(parse_range("B2")->to_string(), "B2");
  EXPECT_EQ((CellRange{1, 1, 2, 4}).to_string(), "A1:D2");
  EXPECT_FALSE(parse_range("A1:").has_value());
}

TEST(Xlsx, ExcelStyleWorkbook) {
  Workbook wb = Workbook::open(fixture("excel_style.xlsx"));
  EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"FMEA", "Ratings"}));
  ASSERT_NE(wb.active_sheet(), nullptr);
  // The active sheet here is the second one, so a reader that simply took the first sheet would
  // fail.
  EXPECT_EQ(wb.active_sheet()->name(), "Ratings");
  const Worksheet& ws = *wb.find_sheet("FMEA");
  EXPECT_EQ(ws.max_row(), 5);
  EXPECT_EQ(ws.max_column(), 6);
  EXPECT_EQ(ws.dimension(), (CellRange{1, 1, 5, 6}));
  struct Case {
    const char* ref;
    CellKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"A1", CellKind::TEXT, "Item"},
      {"B2", CellKind::TEXT, "Open circuit"},           // rich text runs joined
      {"B3", CellKind::TEXT, "短絡"},                   // phonetic run left out
      {"A5", CellKind::TEXT, " "},                      // whitespace-only text kept
      {"B5", CellKind::TEXT, "line1\r\nline2"},         // _x000D_ is a carriage return
      {"D1", CellKind::NUMBER, "2026-03-14 00:00:00"},  // custom date format
      {"E1", CellKind::NUMBER, "12:00:00"},             // built-in time format, below one day
      {"F1", CellKind::NUMBER, "0.25"},                 // percent is not a date
      {"D2", CellKind::NUMBER, "2.5"},                  // "Rev "0.0 is not a date despite its text
      {"A2", CellKind::NUMBER, "1"},
      {"E2", CellKind::BOOLEAN, "True"},
      {"F2", CellKind::ERROR, "#DIV/0!"},
      {"A3", CellKind::NUMBER, "2"},  // formula: the stored result
      {"C3", CellKind::NUMBER, "10.5"},
      {"D3", CellKind::TEXT, "S=7"},
      {"E3", CellKind::TEXT, "inline ✓"},
      {"C5", CellKind::EMPTY, ""},  // styled, no value
      {"Z99", CellKind::EMPTY, ""},
  };
  for (const auto& c : cases) {
    // The dereference relies on each ref in the table being valid, as parse_cell_ref() returns an
    // empty optional for a bad one.
    auto [row, col] = *parse_cell_ref(c.ref);
    EXPECT_EQ(ws.cell(row, col).kind, c.kind) << c.ref;
    EXPECT_EQ(ws.text(row, col), c.text) << c.ref;
  }
  // Formulas are kept without the leading "=", and a cell with a plain value has no formula at all
  // rather than an empty one.
  EXPECT_EQ(ws.cell(3, 3).formula, "C2*1.5");
  EXPECT_FALSE(ws.cell(2, 1).formula.has_value());
  EXPECT_TRUE(ws.cell(1, 4).is_date);
  EXPECT_EQ(ws.merged_ranges(), (std::vector<CellRange>{{1, 1, 2, 1}, {5, 2, 5, 3}}));
  // A2 is covered by the merge A1:A2 without being its top left cell, so the lookup must test the
  // whole rectangle.
  ASSERT_NE(ws.merged_range_at(2, 1), nullptr);
  EXPECT_EQ(ws.merged_range_at(2, 1)->to_string(), "A1:A2");
  EXPECT_EQ(ws.merged_range_at(4, 1), nullptr);
}

TEST(Xlsx, PrefixedElementsAbsoluteTargetsAndMissingRefs) {
  Workbook wb = Workbook::open(fixture("excel_style.xlsx"));
  const Worksheet& ws = wb.sheet(1);
  // Short rows are filled with empty strings up to the widest row: the first has three values but
  // still gives five entries, because the second reaches column five.
  EXPECT_EQ(ws.rows_as_text(), (std::vector<std::vector<std::string>>{{"S", "O", "1000.0", "", ""},
                                                                       {"10", "-0.125", "", "", "3"}}));
  // There is no declared dimension to take the width from, so the five columns above have to come
  // from the cells.
  EXPECT_FALSE(ws.dimension().has_value());
}

TEST(Xlsx, OpenpyxlWorkbook) {
  Workbook wb = Workbook::open(fixture("openpyxl_features.xlsx"));
  EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"Cover", "BOM", "Lists"}));
  // The index counts from 0, so 1 is "BOM", the second name.
  EXPECT_EQ(wb.active_index(), 1u);
  EXPECT_EQ(wb.sheet(2).state(), "hidden");
  EXPECT_EQ(wb.sheet(0).merged_ranges(), (std::vector<CellRange>{{1, 1, 1, 4}}));
  const Worksheet& bom = *wb.active_sheet();
  EXPECT_EQ(bom.max_row(), 4);  // B5 holds a formula without a stored result
  EXPECT_EQ(bom.max_column(), 7);
  auto rows = bom.rows_as_text();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"C1", "100nF", "3", "True", "0.5", "2026-03-14 09:30:00",
                                               "X7R ≥ 50 V"}));
  EXPECT_EQ(rows[2][5], "2026-01-02 00:00:00");
  EXPECT_EQ(rows[2][6], "5 V LDO（車載）");
  // Numbers print in a short form: a whole number has no decimal point, and 0.00001 becomes 1e-05.
  // Column four has no value and still takes its place in the row.
  EXPECT_EQ(rows[3], (std::vector<std::string>{"R1", "10000", "2.9", "", "1e-05", "", " "}));
  // The cell can be looked up and keeps its formula although empty() is true. Code that skips
  // empty cells would therefore miss formulas whose result was never stored.
  EXPECT_EQ(bom.cell(5, 2).formula, "B4*2");
  EXPECT_TRUE(bom.cell(5, 2).empty());
}

TEST(Xlsx, LibreOfficeWorkbook) {
  Workbook wb = Workbook::open(fixture("libreoffice_features.xlsx"));
  EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"Cover", "BOM", "Lists"}));
  const Worksheet& bom = *wb.active_sheet();
  EXPECT_EQ(bom.name(), "BOM");
  EXPECT_EQ(bom.text(2, 4), "True");                  // written back as a TRUE() formula
  EXPECT_EQ(bom.text(2, 6), "2026-03-14 09:30:00");   // stored to ten digits, read to the millisecond
  EXPECT_EQ(bom.text(5, 2), "20000");                 // LibreOffice stored the formula's result
  EXPECT_EQ(bom.text(3, 7), "5 V LDO（車載）");
  EXPECT_EQ(wb.sheet(2).state(), "hidden");
}

TEST(Xlsx, LibxlsxwriterWorkbook) {
  fwtest::TempDir dir;
  fs::path path = dir / "w.xlsx";
  // libxlsxwriter counts rows and columns from 0 while the reader counts from 1. The merge written
  // as (1, 0, 2, 3) is thus expected back as {2, 1, 3, 4}, and its text is at (2, 1).
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* a = workbook_add_worksheet(wb, "Summary");
  lxw_worksheet* b = workbook_add_worksheet(wb, "Rows");
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "yyyy-mm-dd");
  worksheet_write_string(a, 0, 0, "Title", nullptr);
  worksheet_merge_range(a, 1, 0, 2, 3, "Merged", nullptr);
  worksheet_write_number(b, 0, 0, 42, nullptr);
  worksheet_write_number(b, 0, 1, 0.1, nullptr);
  worksheet_write_boolean(b, 0, 2, 0, nullptr);
  // The 84 is stored as the formula's result. libxlsxwriter does not calculate, so reading "84"
  // back shows that the reader returns the stored value.
  worksheet_write_formula_num(b, 1, 0, "=A1*2", nullptr, 84);
  lxw_datetime dt = {2025, 12, 31, 0, 0, 0};
  // A date is written as a plain serial number; the number format on the cell is what lets the
  // reader tell it from a quantity.
  worksheet_write_datetime(b, 1, 1, &dt, date);
  worksheet_write_string(b, 1, 2, "", nullptr);  // a styled blank, not a value
  worksheet_activate(b);
  // Closing writes the file and also frees the workbook with its sheets and formats, so wb, a, b
  // and date must not be used after this line.
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

  Workbook r = Workbook::open(path);
  EXPECT_EQ(r.sheet_names(), (std::vector<std::string>{"Summary", "Rows"}));
  EXPECT_EQ(r.active_sheet()->name(), "Rows");
  EXPECT_EQ(r.sheet(0).merged_ranges(), (std::vector<CellRange>{{2, 1, 3, 4}}));
  EXPECT_EQ(r.sheet(0).text(2, 1), "Merged");
  const Worksheet& rows = r.sheet(1);
  EXPECT_EQ(rows.rows_as_text(), (std::vector<std::vector<std::string>>{{"42", "0.1", "False"},
                                                                         {"84", "2025-12-31 00:00:00", ""}}));
  EXPECT_EQ(rows.cell(2, 1).formula, "A1*2");
  EXPECT_EQ(rows.cell(1, 3).kind, CellKind::BOOLEAN);
}

TEST(Xlsx, NotWorkbooks) {
  for (const char* name : {"really_csv.xlsx", "legacy.xls"}) {
    try {
      Workbook::open(fixture(name));
      // Reached when open() did not throw. It records the failure without leaving the loop, so the
      // other file is still tried.
      ADD_FAILURE() << name;
    } catch (const XlsxError& e) {
      EXPECT_NE(std::string(e.what()).find("not a zip file"), std::string::npos) << e.what();
    }
  }
  // A missing file has an exception type of its own, so callers can tell it from a file whose
  // content is not a workbook.
  EXPECT_THROW(Workbook::open(fixture("absent.xlsx")), engine::FileNotFoundError);
  EXPECT_THROW(Workbook::from_bytes(""), XlsxError);
  fwtest::TempDir dir;
  // A zip that is not a workbook, and a workbook whose sheet is not XML.
  EXPECT_THROW(Workbook::from_bytes(make_zip(dir / "a.zip", {{"readme.txt", "hello"}})), XlsxError);
  // The XML stops with two elements still open.
  EXPECT_THROW(Workbook::from_bytes(make_zip(dir / "b.zip", minimal_parts("<worksheet><sheetData>"))), XlsxError);
  EXPECT_THROW(Workbook::from_bytes(make_zip(dir / "c.zip", minimal_parts(
                                                              "<worksheet><sheetData><row><c r='1A'/></row>"
                                                              "</sheetData></worksheet>"))),
               XlsxError);
}

TEST(Xlsx, ZipBombIsRefused) {
  fwtest::TempDir dir;
  // 8 MB of blanks inside a sheet deflate to a few kilobytes.
  std::string sheet = "<worksheet><sheetData>" + std::string(8 << 20, ' ') + "</sheetData></worksheet>";
  // The sheet unpacks to a little over 8,388,608 bytes.
  std::string bytes = make_zip(dir / "bomb.xlsx", minimal_parts(sheet));
  // Makes sure the package itself is small, so the refusals below must come from the unpacked size
  // and not from the size of the file.
  ASSERT_LT(bytes.size(), 100000u);
  ReadLimits small;
  // 1 MiB for one entry, about an eighth of what the sheet unpacks to.
  small.max_entry_bytes = 1 << 20;
  try {
    Workbook::from_bytes(bytes, small);
    FAIL();
  } catch (const XlsxError& e) {
    EXPECT_NE(std::string(e.what()).find("limit"), std::string::npos) << e.what();
  }
  ReadLimits total;
  // The entry limit keeps its default here, which the sheet fits, as the last read in this test
  // shows. The 4 MiB total is thus what refuses the file.
  total.max_total_bytes = 4 << 20;
  EXPECT_THROW(Workbook::from_bytes(bytes, total), XlsxError);
  // Within the default limits the same file reads (its sheet is empty).
  EXPECT_EQ(Workbook::from_bytes(bytes).sheet(0).max_row(), 0);
}

TEST(Xlsx, SparseFarCellsCostLittle) {
  fwtest::TempDir dir;
  std::string rows;
  // A hundred rows with one cell each in the last column. A full grid of that extent would need
  // about 16.4 billion cells (1000099 * 16384), so storage has to grow with the cells present and
  // not with the extent.
  for (int r = 1000000; r < 1000100; ++r)
    rows += "<row r='" + std::to_string(r) + "'><c r='XFD" + std::to_string(r) + "'><v>1</v></c></row>";
  Workbook wb = Workbook::from_bytes(
      make_zip(dir / "far.xlsx", minimal_parts("<worksheet><sheetData>" + rows + "</sheetData></worksheet>")));
  EXPECT_EQ(wb.sheet(0).max_row(), 1000099);
  EXPECT_EQ(wb.sheet(0).max_column(), 16384);
  EXPECT_EQ(wb.sheet(0).text(1000050, 16384), "1");
}

TEST(Xlsx, RowsOutOfOrderAndRepeatedCells) {
  fwtest::TempDir dir;
  Workbook wb = Workbook::from_bytes(make_zip(
      dir / "o.xlsx",
      minimal_parts("<worksheet><sheetData><row r='3'><c r='B3'><v>3</v></c></row>"
                    "<row r='1'><c r='C1'><v>1</v></c><c r='A1'><v>0</v></c><c r='C1'><v>2</v></c></row>"
                    "</sheetData></worksheet>")));
  const Worksheet& ws = wb.sheet(0);
  // Rows are sorted by number whatever their order in the file, and the missing row 2 appears as
  // blanks. C1 is given twice, first 1 and then 2, and the later value wins.
  EXPECT_EQ(ws.rows_as_text(), (std::vector<std::vector<std::string>>{{"0", "", "2"}, {"", "", ""}, {"", "3", ""}}));
}

// A cell's attributes and parts: each the first of its local name, in any order, prefixed or not;
// longer names that begin like one (spans, ts, si) are other attributes.
TEST(Xlsx, CellAttributesAndPartsByLocalName) {
  struct Case {
    const char* cell;  // the <c> element of B1
    CellKind kind;
    const char* text;
    // The number in the s attribute, or 0 when the cell has none.
    int style;
    std::optional<std::string> formula;
  };
  const Case cases[] = {
      {"<c r='B1' t='inlineStr' s='2'><is><t>plain</t></is></c>", CellKind::TEXT, "plain", 2, std::nullopt},
      {"<c s='3' t='inlineStr' r='B1'><is><t>order</t></is></c>", CellKind::TEXT, "order", 3, std::nullopt},
      {"<c r='B1' x:t='inlineStr' x:s='4'><is><t>prefixed</t></is></c>", CellKind::TEXT, "prefixed", 4, std::nullopt},
      {"<c r='B1' ts='s' si='1' spans='2' t='n'><v>7</v></c>", CellKind::NUMBER, "7", 0, std::nullopt},
      {"<c r='B1'><v>1</v><v>2</v></c>", CellKind::NUMBER, "1", 0, std::nullopt},
      {"<c r='B1'><v>6</v><f>A1*2</f><f>A1*3</f></c>", CellKind::NUMBER, "6", 0, "A1*2"},
      {"<c r='B1'><x:f>A1+1</x:f><x:v>4</x:v></c>", CellKind::NUMBER, "4", 0, "A1+1"},
      {"<c r='B1' t='inlineStr'><v>from v</v></c>", CellKind::TEXT, "from v", 0, std::nullopt},
      {"<c r='B1' t='inlineStr'><v>from v</v><is><t>from is</t></is></c>", CellKind::TEXT, "from is", 0, std::nullopt},
      {"<c r='B1' t='inlineStr'><is><r><t>rich </t></r><r><t>runs</t></r></is></c>", CellKind::TEXT, "rich runs", 0,
       std::nullopt},
      {"<c r='B1' t='inlineStr'><is><t>a_x0009_b</t></is></c>", CellKind::TEXT, "a\tb", 0, std::nullopt},
      {"<c r='B1' t='inlineStr'><is><t>a</t><rPh><t>phonetic</t></rPh></is></c>", CellKind::TEXT, "a", 0, std::nullopt},
      {"<c r='B1' t='str'><f>\"x\"</f><v>x</v></c>", CellKind::TEXT, "x", 0, "\"x\""},
  };
  fwtest::TempDir dir;
  for (const auto& c : cases) {
    Workbook wb = Workbook::from_bytes(make_zip(
        dir / "c.xlsx", minimal_parts(std::string("<worksheet xmlns:x='urn:x'><sheetData><row r='1'><c r='A1'><v>1</v></c>") +
                                      c.cell + "</row></sheetData></worksheet>")));
    // The reference points into wb, which is rebuilt for each case, so it must not be kept beyond
    // this pass of the loop.
    const Cell& cell = wb.sheet(0).cell(1, 2);
    EXPECT_EQ(cell.kind, c.kind) << c.cell;
    EXPECT_EQ(wb.sheet(0).text(1, 2), c.text) << c.cell;
    EXPECT_EQ(cell.style, c.style) << c.cell;
    EXPECT_EQ(cell.formula, c.formula) << c.cell;
  }
  // An attribute given twice is not XML (Excel refuses the file too).
  EXPECT_THROW(Workbook::from_bytes(make_zip(dir / "d.xlsx",
                                             minimal_parts("<worksheet><sheetData><row r='1'><c r='A1' t='b' t='s'>"
                                                           "<v>1</v></c></row></sheetData></worksheet>"))),
               XlsxError);
}

TEST(Xlsx, ActiveTabBeyondTheSheetsGivesNoActiveSheet) {
  fwtest::TempDir dir;
  auto parts = minimal_parts("<worksheet/>");
  // activeTab counts from 0, so 4 asks for a fifth sheet where there is one. The file still opens,
  // and active_sheet() returns null, which callers have to check before using it.
  parts[0].second = "<workbook xmlns:r='r'><bookViews><workbookView activeTab='4'/></bookViews>"
                    "<sheets><sheet name='S' r:id='rId1'/></sheets></workbook>";
  Workbook wb = Workbook::from_bytes(make_zip(dir / "t.xlsx", parts));
  EXPECT_EQ(wb.active_sheet(), nullptr);
  EXPECT_EQ(wb.sheet_count(), 1u);
}

TEST(Xlsx, DateSystemsAndLeapYearQuirk) {
  Cell c;
  c.kind = CellKind::NUMBER;
  c.is_date = true;
  // Excel's 1900 system counts a 29 February 1900 that never existed as serial 60, so 59 is 28
  // February and 61 is 1 March. The fraction is the part of a day: .75 gives 18:00, and 0.0000001
  // of 86400 seconds is 0.00864 s, which rounds to 9 ms. In the 1900 system 0.5 has no date part
  // and prints as a time alone.
  const std::tuple<double, bool, const char*> cases[] = {
      {1, false, "1900-01-01 00:00:00"},  {59, false, "1900-02-28 00:00:00"},
      {61, false, "1900-03-01 00:00:00"}, {45292, false, "2024-01-01 00:00:00"},
      {0, true, "1904-01-01 00:00:00"},   {45292.75, false, "2024-01-01 18:00:00"},
      {0.5, false, "12:00:00"},           {45292.0000001, false, "2024-01-01 00:00:00.009000"},
  };
  for (const auto& [serial, d1904, text] : cases) {
    c.number = serial;
    EXPECT_EQ(c.to_text(d1904), text) << serial;
  }
}

TEST(Xlsx, KindTextsRoundTrip) {
  // The kinds are listed by hand, so a newly added kind goes unchecked until it is put here.
  for (auto k : {CellKind::EMPTY, CellKind::NUMBER, CellKind::TEXT, CellKind::BOOLEAN, CellKind::ERROR})
    EXPECT_EQ(parse_cell_kind(to_string(k)), k);
  EXPECT_FALSE(parse_cell_kind("Number").has_value());
}

}  // namespace

// The tests from here on stand outside the unnamed namespace, but its helpers and using directives
// still reach them, since its names are visible in the rest of the translation unit.
TEST(XlsxStream, CellsArriveInFileOrderAndAgreeWithTheWholeRead) {
  fwtest::TempDir dir;
  std::string bytes = make_zip(
      dir / "s.xlsx",
      minimal_parts("<worksheet><dimension ref='A1:C3'/><sheetData><row r='3'><c r='B3'><v>3</v></c></row>"
                    "<row r='1'><c r='A1' t='inlineStr'><is><t>head</t></is></c><c r='C1'><f>A1</f></c></row>"
                    "</sheetData><mergeCells><mergeCell ref='A1:B1'/></mergeCells></worksheet>"));
  auto stream = WorkbookStream::from_bytes(bytes);
  ASSERT_EQ(stream.sheets().size(), 1u);
  std::vector<std::string> seen;
  // Cells go to the callback as they are read, and what concerns the sheet as a whole comes back
  // as the return value. The merged ranges follow the cell data in the XML, so they cannot be
  // known while the callback runs.
  auto end = stream.read_sheet(0, [&](int row, int col, Cell&& c) {
    seen.push_back(cell_ref(row, col) + "=" + c.to_text() + (c.formula ? "(f)" : ""));
  });
  // Row 3 is written before row 1 and stays first: the stream does not sort. C1 has a formula
  // without a stored result, so its text is empty and just the "(f)" mark follows.
  EXPECT_EQ(seen, (std::vector<std::string>{"B3=3", "A1=head", "C1=(f)"}));
  ASSERT_EQ(end.merged.size(), 1u);
  EXPECT_EQ(end.merged[0].to_string(), "A1:B1");
  ASSERT_TRUE(end.dimension.has_value());
  EXPECT_EQ(end.dimension->to_string(), "A1:C3");
  Workbook wb = Workbook::from_bytes(bytes);
  EXPECT_EQ(wb.sheet(0).text(1, 1), "head");
  EXPECT_EQ(wb.sheet(0).merged_ranges().size(), 1u);
}

TEST(XlsxStream, DenseSheetsAreBoundedByTheCellCapAndCellText) {
  fwtest::TempDir dir;
  // A small file of a million blank styled cells (the kind that once took gigabytes to read).
  std::string row;
  for (int c = 1; c <= 1000; ++c) row += "<c r='" + column_letters(c) + "1' s='1'/>";
  std::string rows;
  for (int r = 1; r <= 1000; ++r) rows += "<row r='" + std::to_string(r) + "'>" + row + "</row>";
  std::string bytes = make_zip(dir / "dense.xlsx", minimal_parts("<worksheet><sheetData>" + rows + "</sheetData></worksheet>"));
  // The package stays under 2 MiB although it describes a million cells, so its size gives no
  // warning of the work it causes.
  ASSERT_LT(bytes.size(), 2u << 20);
  ReadLimits capped;
  // A tenth of the cells in the sheet. The message is checked too, because another limit would
  // raise the same exception type.
  capped.max_cells = 100000;
  try {
    Workbook::from_bytes(bytes, capped);
    FAIL();
  } catch (const XlsxError& e) {
    EXPECT_NE(std::string(e.what()).find("more cells than the limit"), std::string::npos) << e.what();
  }
  auto stream = WorkbookStream::from_bytes(bytes);
  std::size_t n = 0;
  // The callback takes no notice of the cells and counts them: 1000 rows of 1000 columns, blank
  // ones included.
  stream.read_sheet(0, [&](int, int, Cell&&) { ++n; });
  EXPECT_EQ(n, 1000000u);  // streamed without holding the sheet
  // The whole-workbook read keeps none of them: they hold nothing but a style.
  Workbook wb = Workbook::from_bytes(bytes);
  std::size_t kept = 0;
  // The same cells that the stream delivered are absent here, so the two ways of reading differ
  // for cells that carry nothing but a style. A caller that needs those has to use the stream.
  wb.sheet(0).for_each_cell([&](int, int, const Cell&) { ++kept; });
  EXPECT_EQ(kept, 0u);
  EXPECT_EQ(wb.sheet(0).max_row(), 0);

  ReadLimits short_cells;
  // The text below is 100 bytes long, so it breaks this limit but passes with the default one.
  short_cells.max_cell_bytes = 64;
  std::string long_text = make_zip(dir / "long.xlsx", minimal_parts("<worksheet><sheetData><row r='1'><c r='A1' t='inlineStr'><is><t>" +
                                                                    std::string(100, 'x') + "</t></is></c></row></sheetData></worksheet>"));
  EXPECT_THROW(Workbook::from_bytes(long_text, short_cells), XlsxError);
  EXPECT_EQ(Workbook::from_bytes(long_text).sheet(0).text(1, 1), std::string(100, 'x'));
}

TEST(XlsxStream, DocumentTypesAndEntitiesAreRefused) {
  fwtest::TempDir dir;
  // In the first sheet &b; would expand to ten times &a;, that is 100 characters; more levels
  // would multiply that again. The second uses an entity that is never declared, and the third
  // ends in the middle of the row.
  const std::string sheets[] = {
      "<!DOCTYPE worksheet [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>]>"
      "<worksheet><sheetData><row r='1'><c r='A1' t='inlineStr'><is><t>&b;</t></is></c></row></sheetData></worksheet>",
      "<worksheet><sheetData><row r='1'><c r='A1' t='inlineStr'><is><t>&undefined;</t></is></c></row></sheetData>"
      "</worksheet>",
      "<worksheet><sheetData><row r='1'><c r='A1'><v>1</v></c>",  // cut off
  };
  for (const auto& sheet : sheets) EXPECT_THROW(Workbook::from_bytes(make_zip(dir / "e.xlsx", minimal_parts(sheet))), XlsxError) << sheet;
}

// Cell text as the sheet's XML gives it: line ends written raw are "\n", a written character
// reference keeps its character, and text that is not UTF-8 is refused rather than passed on.
TEST(XlsxStream, CellTextLineEndsReferencesAndEncoding) {
  struct Case {
    std::string t;  // the <t> of A1
    std::optional<std::string> text;  // absent: the workbook is refused
  };
  // XML turns a raw "\r\n" or "\r" into "\n", but &#13; is a character the writer asked for and
  // stays. A lone \xE9 starts a UTF-8 sequence that the following "<" cannot continue, so the text
  // is invalid.
  const Case cases[] = {
      {"a\r\nb\rc", "a\nb\nc"},
      {"a&#13;&#10;b", "a\r\nb"},
      {"<![CDATA[<x> & y]]>", "<x> & y"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", std::nullopt},
      {"\xED\xA0\x80", std::nullopt},  // a UTF-16 surrogate written as UTF-8
  };
  fwtest::TempDir dir;
  for (const auto& c : cases) {
    std::string bytes = make_zip(dir / "t.xlsx", minimal_parts("<worksheet><sheetData><row r='1'><c r='A1' t='inlineStr'><is><t>" +
                                                               c.t + "</t></is></c></row></sheetData></worksheet>"));
    if (!c.text) {
      EXPECT_THROW(Workbook::from_bytes(bytes), XlsxError) << c.t;
      // Skips the comparison below, which would otherwise dereference an empty optional.
      continue;
    }
    EXPECT_EQ(Workbook::from_bytes(bytes).sheet(0).text(1, 1), *c.text) << c.t;
  }
}
