/*
 * Exercises the BOM reader from one reference cell up to whole files. Text given in place goes
 * through parse_bom_csv_text, while fixtures and temporary files go through parse_bom_csv, which
 * also has to settle encoding and file type. Both return a BOMParseResult, and the tests compare
 * its components, errors, warnings, detected columns and quality share. Trouble inside the content
 * is expected as entries in that result, whereas a path that does not exist must throw. Most tests
 * loop over a table of cases and stream the case's name or input into the assertion, so a failure
 * names its row.
 */
#include "engine/parser/bom_csv_parser.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/exceptions.h"
#include "tests/support/support.h"

namespace {

using namespace engine::parser;
using Refs = std::vector<std::string>;

// Keeps the order of r.components, so comparing the result with a Refs list checks the sequence as
// well as the names.
std::vector<std::string> refs_of(const BOMParseResult& r) {
  std::vector<std::string> out;
  for (const auto& c : r.components) out.push_back(c.reference);
  return out;
}

TEST(BomCsvParser, ReferenceExpansion) {
  // Expected lists are sorted as text with duplicates dropped: R08-R10 gives R10, R8, R9, because
  // numbers lose their leading zeros and '1' sorts before '8'. A range that runs backwards yields
  // nothing, while one with differing prefixes stays a single literal reference. The literals are
  // split after the hex escapes because a following C is itself a hex digit and would be read as
  // part of the escape.
  const std::pair<const char*, Refs> cases[] = {
      {"R1-R4, R7", {"R1", "R2", "R3", "R4", "R7"}},
      {"R1-4", {"R1", "R2", "R3", "R4"}},
      {"R3-R1", {}},
      {"R1-C3", {"R1-C3"}},
      // Grouped exports list a line's parts apart by blanks or semicolons.
      {"R1 R2", {"R1", "R2"}},
      {"C1 C14 C19", {"C1", "C14", "C19"}},
      {"C1\tC2\n C3", {"C1", "C2", "C3"}},
      {"R1;R2; R3", {"R1", "R2", "R3"}},
      {"R1..R4", {"R1", "R2", "R3", "R4"}},
      {"R1..4", {"R1", "R2", "R3", "R4"}},
      {"R1~R3", {"R1", "R2", "R3"}},
      {"R1 - R3, C1", {"C1", "R1", "R2", "R3"}},  // blanks around the operator
      {"R1 -R2", {"R1", "R2"}},
      {"R1, -R2", {"-R2", "R1"}},  // a comma keeps the pieces apart
      // Japanese and Chinese input: ideographic comma, full-width comma, full-width tilde, wave dash.
      {"C1\xE3\x80\x81" "C2\xEF\xBC\x8C" "C3", {"C1", "C2", "C3"}},
      {"C1\xEF\xBD\x9E" "C3", {"C1", "C2", "C3"}},
      {"C1\xE3\x80\x9C" "C2", {"C1", "C2"}},
      {"C1\xE3\x80\x80" "C2", {"C1", "C2"}},  // ideographic space
      {"R08-R10", {"R10", "R8", "R9"}},
      {"", {}},
      {" , ,", {}},
      {"C2, C1, C2", {"C1", "C2"}},
      {"-R1", {"-R1"}},
      {"R1-R3x", {"R1", "R2", "R3"}},  // anything after the second number is ignored
      {"r1-R2", {"r1-R2"}},            // letters compared case-sensitively
      {"TP-1", {"TP-1"}},
      // A range this wide is a typo or an attack; it is kept as written.
      {"C1-C2000000000", {"C1-C2000000000"}},
      {"C1-C99999999999999999999", {"C1-C99999999999999999999"}},
  };
  for (const auto& [cell, refs] : cases) EXPECT_EQ(expand_references(cell), refs) << cell;
}

TEST(BomCsvParser, KicadExportIsReadWhole) {
  BOMParseResult r = parse_bom_csv(fwtest::fixtures_dir() / "parser/bom/kicad_bom.csv");
  EXPECT_TRUE(r.errors.empty());
  // The streamed front() is evaluated only when the assertion fails, which here means the vector
  // has an element. The same pattern further down relies on this too.
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  // Fatal on purpose: the fixed index 12 below would be out of bounds if parts were missing.
  ASSERT_EQ(r.components.size(), 15u);
  EXPECT_EQ(refs_of(r).front(), "C1");
  const BOMComponent& u1 = r.components[12];
  // Compares the whole component at once, in the order reference, value, footprint, manufacturer,
  // mpn, category, description. A new or reordered member of BOMComponent affects this
  // initialiser.
  EXPECT_EQ(u1, (BOMComponent{"U1", "TLE4275-Q1", "Package_TO_SOT_SMD:TO-252-5_TabPin3", "Infineon", "TLE4275QKVURQ1",
                              "IC", "5V LDO, 450mA, automotive"}));
  EXPECT_EQ(r.detected_delimiter, ",");
  // The key is the canonical field name and the value is the header text as the file spells it.
  EXPECT_EQ(r.detected_columns.at("mpn"), "MPN");
  // Sorted bytewise, not in file order: "DNP" precedes "Datasheet" because 'N' is less than 'a'.
  EXPECT_EQ(r.unmapped_columns, (std::vector<std::string>{"DNP", "Datasheet"}));
  // 10 rows make 15 parts; the share is capped at 1.
  EXPECT_DOUBLE_EQ(r.parse_quality, 1.0);
}

TEST(BomCsvParser, SemicolonExportWithCrLf) {
  BOMParseResult r = parse_bom_csv(fwtest::fixtures_dir() / "parser/bom/altium_semicolon.csv");
  EXPECT_EQ(r.detected_delimiter, ";");
  ASSERT_EQ(r.components.size(), 3u);
  // The decimal comma survives because only the detected semicolon separates cells.
  EXPECT_EQ(r.components[1].value, "4,7k");
  // C2 B5 is the micro sign in UTF-8. The literal is broken before F, which would otherwise extend
  // the hex escape.
  EXPECT_EQ(r.components[0].value, "1\xC2\xB5" "F");
  EXPECT_EQ(r.components[2].category, "Inductor");
  EXPECT_EQ(r.components[2].mpn, "SRN6045TA-220M");
  EXPECT_EQ(r.unmapped_columns, std::vector<std::string>{"Supplier"});
  EXPECT_DOUBLE_EQ(r.parse_quality, 1.0);
}

TEST(BomCsvParser, Latin1FileIsConvertedWithAWarning) {
  BOMParseResult r = parse_bom_csv(fwtest::fixtures_dir() / "parser/bom/latin1.csv");
  ASSERT_EQ(r.components.size(), 1u);
  EXPECT_EQ(r.encoding, "Latin-1");
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_NE(r.warnings.front().find("read as Latin-1"), std::string::npos);
  // In Latin-1 the micro sign is the single byte B5 and the u-umlaut FC; the expected two-byte
  // forms show that cell text comes out as UTF-8.
  EXPECT_EQ(r.components[0].value, "4.7\xC2\xB5" "F");
  EXPECT_EQ(r.components[0].manufacturer, "M\xC3\xBCller GmbH");
}

// Quality starts as components divided by data rows, capped at 1, and penalties are subtracted.
// Blank rows do not count: the "skipped rows" case has four rows with content and two parts, so
// 2/4 = 0.5. Missing key columns cost 0.15, empty values cost 0.3 times their share (one of two
// gives 0.85), and more unmapped than mapped headers cost 0.2 (six against five gives 0.8).
TEST(BomCsvParser, DiagnosticsAndQuality) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    double quality;
    std::size_t components;
  };
  // Holds the reference, the value and the three key columns, so a case built on it gets no
  // missing-column warning or penalty and shows one effect at a time.
  const std::string full = "Ref,Value,Footprint,Manufacturer,MPN\n";
  const Case cases[] = {
      {"empty", "", {"Empty CSV content"}, {}, 0.0, 0},
      {"blank", "  \n\t\n", {"Empty CSV content"}, {}, 0.0, 0},
      {"no reference column",
       "Value,Footprint\n10k,0603\n",
       {"Required column 'Reference' not found. Available: Value, Footprint (header row 1). The file has no column "
        "of reference designators (R1, C1-C4 ...), so its lines cannot be matched to the circuit: it reads like a "
        "purchase list. Export the BOM with its Reference or Designator column from the design tool."},
       {},
       0.0,
       0},
      {"header only", full, {}, {}, 0.0, 0},
      {"duplicate", full + "R1,10k,a,b,c\nR1,1k,a,b,c\n", {"Row 3: Duplicate reference 'R1'"}, {}, 0.5, 1},
      {"duplicate inside a range", full + "R1-R3,10k,a,b,c\nR2,1k,a,b,c\n", {"Row 3: Duplicate reference 'R2'"}, {},
       1.0, 3},
      {"skipped rows",
       full + "R1,10k,a,b,c\n,,a,b,c\n,1k,a,b,c\n\n , \nR2,2k,a,b,c\n",
       {},
       {"Row 3: Skipped (empty reference and value)", "Row 4: Skipped (empty reference)"},
       0.5,
       2},
      {"missing key columns",
       "Ref,Value,Qty\nR1,10k,1\nR2,1k,1\n",
       {},
       {"Missing columns: manufacturer, mpn, footprint (parser quality may be reduced)"},
       0.85,
       2},
      {"value penalty", full + "R1,10k,a,b,c\nR2,,a,b,c\n", {}, {}, 0.85, 2},
      {"unmapped penalty", "Ref,Value,Footprint,Manufacturer,MPN,A,B,C,D,E,F\nR1,1,a,b,c\n", {}, {}, 0.8, 1},
      {"no penalty when unmapped do not outnumber mapped", "Ref,Value,Footprint,Manufacturer,MPN,A,B\nR1,1,a,b,c\n",
       {}, {}, 1.0, 1},
      {"range in a single row", "Ref,Value\nR1-R4,10k\n", {},
       {"Missing columns: manufacturer, mpn, footprint (parser quality may be reduced)"}, 0.85, 4},
      {"short rows read as empty", full + "R1\n", {}, {}, 0.7, 1},
  };
  for (const auto& c : cases) {
    BOMParseResult r = parse_bom_csv_text(c.text);
    EXPECT_EQ(r.errors, c.errors) << c.name;
    EXPECT_EQ(r.warnings, c.warnings) << c.name;
    // A tolerance is used because values such as 0.85 come from floating-point subtraction and
    // need not match the literal bit for bit.
    EXPECT_NEAR(r.parse_quality, c.quality, 1e-12) << c.name;
    EXPECT_EQ(r.components.size(), c.components) << c.name;
  }
}

TEST(BomCsvParser, GroupedLinesAreOnePartEachAndQuantitiesAreChecked) {
  BOMParseResult r = parse_bom_csv(fwtest::fixtures_dir() / "parser/bom/grouped_references.csv");
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  // Sorting applies within one line only; across lines the file order stands, which is why C2
  // follows R12 and R10 follows R4.
  EXPECT_EQ(refs_of(r), (Refs{"C1", "C14", "C19", "C22", "R1", "R2", "R3", "R4", "R10", "R11", "R12", "C2", "C3", "C4",
                              "D1", "D2", "U1"}));
  EXPECT_EQ(r.components[1].mpn, "GCM188R71H104KA57D");  // every part of a line carries its fields
  // The D1 D2 line says 3 parts.
  EXPECT_EQ(r.warnings, std::vector<std::string>{"Row 6: Quantity 3 differs from the 2 references listed"});
  EXPECT_EQ(r.detected_columns.at("quantity"), "Qty");
}

TEST(BomCsvParser, HeaderIsFoundBelowTitleBlocksAndComments) {
  struct Case {
    const char* name;
    std::string text;
    int header_row;
    Refs refs;
  };
  const Case cases[] = {
      {"header first", "Ref,Value\nR1,1k\n", 1, {"R1"}},
      {"comment lines and blank lines first", "# exported by a script\n// rev B\n\n  \nRef,Value\nR1,1k\n", 5, {"R1"}},
      {"comments among the data", "Ref,Value\n# power section\nR1,1k\n### \n//R9\nR2,2k\n", 1, {"R1", "R2"}},
      {"KiCad's power references are data, not comments", "Ref,Value\n#PWR01,GND\n", 1, {"#PWR01"}},
      {"title block with more cells than the header",
       "Board,BCM,rev,C,,,,\nDate,2026-11-02,,,,,,\nDesignator,Comment,Footprint\nU1,TLE4275,TO-252\n", 3, {"U1"}},
      {"the best match wins over an earlier partial one",
       "Description,Body control module\nRef,Value,Description,Qty\nR1,1k,thick film,1\n", 2, {"R1"}},
      {"header past the search window is not found", std::string(60, '\n') + "x\n" + std::string(55, '\n') +
       "x\n" + [] { std::string s; for (int i = 0; i < 50; ++i) s += "note " + std::to_string(i) + "\n"; return s; }() +
       "Ref,Value\nR1,1k\n", 0, {}},
  };
  for (const auto& c : cases) {
    BOMParseResult r = parse_bom_csv_text(c.text);
    EXPECT_EQ(refs_of(r), c.refs) << c.name;
    // Without a header only the presence of some error is checked, not its text or the reported
    // row.
    if (c.header_row > 0) {
      EXPECT_EQ(r.header_row, c.header_row) << c.name;
      EXPECT_TRUE(r.errors.empty()) << c.name << ": " << r.errors.front();
    } else {
      EXPECT_FALSE(r.errors.empty()) << c.name;
    }
  }
}

TEST(BomCsvParser, ColumnNamesOfCommonExportsAndLanguages) {
  // The list of fields is complete, not a sample. A header left out of it, such as "Customer Ref",
  // "LCSC Part #" or "元件值", must stay unmapped, or the comparison fails.
  struct Case {
    const char* header;
    std::vector<std::pair<std::string, std::string>> fields;  // canonical field, header text
  };
  const Case cases[] = {
      {"Refs,Value,Footprint,Qty,DNP", {{"reference", "Refs"}, {"value", "Value"}, {"footprint", "Footprint"},
                                        {"quantity", "Qty"}}},  // KiCad 8
      {"Comment,Description,Designator,Footprint,LibRef,Quantity,Manufacturer 1,Manufacturer Part Number 1",
       {{"value", "Comment"}, {"description", "Description"}, {"reference", "Designator"},
        {"footprint", "Footprint"}, {"quantity", "Quantity"}, {"manufacturer", "Manufacturer 1"},
        {"mpn", "Manufacturer Part Number 1"}}},  // Altium
      {"Qty,Value,Device,Package,Parts,Description,MF,MPN",
       {{"quantity", "Qty"}, {"value", "Value"}, {"footprint", "Package"}, {"reference", "Parts"},
        {"description", "Description"}, {"manufacturer", "MF"}, {"mpn", "MPN"}}},  // Eagle
      {"ID,Name,Designator,Footprint,Quantity,Manufacturer Part,Manufacturer,Supplier,Supplier Part",
       {{"value", "Name"}, {"reference", "Designator"}, {"footprint", "Footprint"}, {"quantity", "Quantity"},
        {"mpn", "Manufacturer Part"}, {"manufacturer", "Manufacturer"}}},  // EasyEDA
      {"Comment,Designator,Footprint,LCSC Part #",
       {{"value", "Comment"}, {"reference", "Designator"}, {"footprint", "Footprint"}}},  // assembly house
      {"Mfr. #,Mfr.,Customer Ref,Qty (pcs),Reference Designator",
       {{"mpn", "Mfr. #"}, {"manufacturer", "Mfr."}, {"quantity", "Qty (pcs)"},
        {"reference", "Reference Designator"}}},  // distributor BOM tools
      {"\xEF\xBC\xB2\xEF\xBD\x85\xEF\xBD\x86,Part_Number",
       {{"reference", "\xEF\xBC\xB2\xEF\xBD\x85\xEF\xBD\x86"}, {"mpn", "Part_Number"}}},  // full-width "Ref"
      {"部品記号,定数,フットプリント,数量,メーカー,型番,備考",
       {{"reference", "部品記号"}, {"value", "定数"}, {"footprint", "フットプリント"}, {"quantity", "数量"},
        {"manufacturer", "メーカー"}, {"mpn", "型番"}, {"description", "備考"}}},
      {"位号,值,封装,数量,制造商,型号,描述",
       {{"reference", "位号"}, {"value", "值"}, {"footprint", "封装"}, {"quantity", "数量"},
        {"manufacturer", "制造商"}, {"mpn", "型号"}, {"description", "描述"}}},
      {"参考,元件值,封裝,數量", {{"reference", "参考"}, {"footprint", "封裝"}, {"quantity", "數量"}}},
  };
  for (const auto& c : cases) {
    // The data row only gives the header something to stand above. R1 lands in whichever column
    // comes first, often not the reference, so errors and components are deliberately not checked
    // here.
    BOMParseResult r = parse_bom_csv_text(std::string(c.header) + "\nR1,x\n");
    std::vector<std::pair<std::string, std::string>> got(r.detected_columns.begin(), r.detected_columns.end());
    auto want = c.fields;
    // Both sides are sorted so that neither the iteration order of detected_columns nor the order
    // written in the table matters. The expected list is copied first because the cases are const.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.header;
  }
}

TEST(BomCsvParser, FilesInTheirOwnEncodings) {
  // One text stands for either field because the fixtures differ in what identifies them: a
  // description in some, a plain value such as 10k in others.
  struct Case {
    const char* file;
    std::string encoding;
    std::string first_reference;
    std::string description_or_value;  // of the first component
    std::size_t components;
  };
  const Case cases[] = {
      {"japanese_sjis.csv", "Shift_JIS", "J1", "車両コネクタ", 6},
      {"chinese_gb18030.csv", "GB18030", "R1", "10k", 2},
      {"japanese_eucjp.csv", "EUC-JP", "R1", "10k", 1},
      {"excel_unicode.txt", "UTF-16LE", "U1", "5V LDO 車載用", 1},
      {"kicad_bom.csv", "UTF-8", "C1", "MLCC 50V X7R, AEC-Q200", 15},
  };
  for (const auto& c : cases) {
    BOMParseResult r = parse_bom_csv(fwtest::fixtures_dir() / "parser/bom" / c.file);
    EXPECT_EQ(r.encoding, c.encoding) << c.file;
    // Guards the access to components[0]. Being fatal, it also ends the loop, so later files go
    // unchecked after a wrong count. The message tests for an empty error list because the count
    // can be wrong without any error.
    ASSERT_EQ(r.components.size(), c.components) << c.file << ": " << (r.errors.empty() ? "" : r.errors.front());
    EXPECT_EQ(r.components[0].reference, c.first_reference) << c.file;
    const auto& first = r.components[0];
    EXPECT_TRUE(first.description == c.description_or_value || first.value == c.description_or_value) << c.file;
    // A Latin-1 warning would mean the bytes were read through the fallback instead of the file's
    // own encoding.
    for (const auto& w : r.warnings) EXPECT_EQ(w.find("Latin-1"), std::string::npos) << c.file << ": " << w;
  }
  // The Japanese BOM's ranges and full-width tilde expand, its manufacturer reads as written.
  BOMParseResult r = parse_bom_csv(fwtest::fixtures_dir() / "parser/bom/japanese_sjis.csv");
  EXPECT_EQ(refs_of(r), (Refs{"J1", "R1", "R2", "C1", "C2", "C3"}));
  EXPECT_EQ(r.components[3].manufacturer, "村田製作所");
  // The ideographic space and full-width percent sign remain, so descriptions are not folded to
  // half-width the way headers are for matching.
  EXPECT_EQ(r.components[1].description, "チップ抵抗　±1％");
}

TEST(BomCsvParser, PurchaseListIsRefusedWithItsHeaderDecoded) {
  BOMParseResult r = parse_bom_csv(fwtest::fixtures_dir() / "parser/bom/purchase_list_sjis.csv");
  ASSERT_EQ(r.errors.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test. The listed
  // headers must be readable UTF-8, which shows decoding happens before the error is composed.
  EXPECT_EQ(r.errors[0].rfind("Required column 'Reference' not found. Available: 数量, 品名, 型番, メーカー (header row 1).", 0),
            0u)
      << r.errors[0];
  EXPECT_NE(r.errors[0].find("purchase list"), std::string::npos);
  EXPECT_EQ(r.encoding, "Shift_JIS");
}

TEST(BomCsvParser, WorkbooksAreReadByContent) {
  fwtest::TempDir dir;
  // A workbook under a .csv name, with its header below a title block.
  std::filesystem::copy_file(fwtest::fixtures_dir() / "parser/bom/title_block.xlsx", dir / "bom.csv");
  BOMParseResult r = parse_bom_csv(dir / "bom.csv");
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  // A workbook has no text encoding to report, so the field carries the container format instead.
  EXPECT_EQ(r.encoding, "XLSX");
  EXPECT_EQ(r.header_row, 9);
  EXPECT_EQ(refs_of(r), (Refs{"C1", "C2", "U1", "R1", "R2", "R3"}));
  EXPECT_EQ(r.components[2].mpn, "TLE4275QKVURQ1");
  EXPECT_EQ(r.detected_columns.at("reference"), "Designator");

  BOMParseResult csv = parse_bom_csv(fwtest::fixtures_dir() / "parser/bom/title_block.csv");
  EXPECT_EQ(csv.header_row, 9);
  EXPECT_EQ(refs_of(csv), (Refs{"C1", "C2", "U1"}));

  std::filesystem::copy_file(fwtest::fixtures_dir() / "xlsx/legacy.xls", dir / "old.csv");
  BOMParseResult xls = parse_bom_csv(dir / "old.csv");
  // An unreadable format is reported through errors rather than thrown, unlike a missing file.
  EXPECT_EQ(xls.errors, std::vector<std::string>{"The file is an Excel 97-2003 workbook (.xls), which is not read: "
                                                 "save it as .xlsx or CSV and read that"});
  // The explicit length of 8 keeps the embedded NUL bytes; built from the bare literal, the string
  // would end after "Ref" and pass as text.
  fwtest::write_text(dir / "bin.csv", std::string("Ref\0\x01\x02\0\0", 8));
  EXPECT_EQ(parse_bom_csv(dir / "bin.csv").errors,
            std::vector<std::string>{"The file is neither a text table (CSV, semicolon or tab separated) nor an XLSX workbook"});
}

TEST(BomCsvParser, PenaltiesFloorAtZero) {
  // Half the rows unusable leaves 0.5; missing key columns (0.15), every value empty (0.3) and
  // more unmapped than mapped headers (0.2) take 0.65 off it.
  BOMParseResult r = parse_bom_csv_text("Ref,A,B\nR1,x,y\n,x,y\n");
  // The sum would be 0.5 - 0.65 = -0.15, so an exact zero proves the clamp.
  EXPECT_DOUBLE_EQ(r.parse_quality, 0.0);
}

TEST(BomCsvParser, CategoryCellBeatsInference) {
  // An empty Type cell counts as no category, so U2 falls back to inference, while U1 keeps its
  // cell's text unchanged. X1 has nothing that inference recognises and gets "Unknown" instead of
  // an empty string.
  BOMParseResult r = parse_bom_csv_text("Ref,Value,Type\nU1,LM358,Op-Amp\nU2,LM358,\nX1,?,\n");
  ASSERT_EQ(r.components.size(), 3u);
  EXPECT_EQ(r.components[0].category, "Op-Amp");
  EXPECT_EQ(r.components[1].category, "IC");
  EXPECT_EQ(r.components[2].category, "Unknown");
}

TEST(BomCsvParser, TabAndQuotedCells) {
  // Quotes protect both the comma between references and the line break in the description. The
  // quoted reference cell is still expanded afterwards, giving two parts from one row.
  BOMParseResult r = parse_bom_csv_text("Reference\tValue\tDescription\n\"C1,C2\"\t100nF\t\"X7R,\n50V\"\n");
  EXPECT_EQ(r.detected_delimiter, "\t");
  ASSERT_EQ(refs_of(r), (Refs{"C1", "C2"}));
  EXPECT_EQ(r.components[0].description, "X7R,\n50V");
}

TEST(BomCsvParser, OversizedCellIsACsvError) {
  // 200000 characters exceed the limit of 131072. The whole parse is given up, so R1 is not kept
  // with a shortened value.
  BOMParseResult r = parse_bom_csv_text("Ref,Value\nR1," + std::string(200000, 'x') + "\n");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], "CSV parsing error: field larger than field limit (131072)");
  EXPECT_TRUE(r.components.empty());
  EXPECT_EQ(r.parse_quality, 0.0);
}

TEST(BomCsvParser, BinaryGarbageAndUnbalancedQuotesNeverThrow) {
  std::string garbage;
  // Since 131 is odd, the sequence runs through all 256 byte values before repeating. The 4096
  // bytes therefore hold each value 16 times, NUL, quotes and line breaks included, and are the
  // same on every run.
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) % 256));
  EXPECT_NO_THROW(parse_bom_csv_text(garbage));
  BOMParseResult r = parse_bom_csv_text("Ref,Value\n\"R1,10k\nR2,1k\n");
  // The open quote swallows the rest into one reference cell, which splits at its commas and line breaks.
  EXPECT_EQ(refs_of(r), (Refs{"10k", "1k", "R1", "R2"}));
}

TEST(BomCsvParser, MissingFile) {
  fwtest::TempDir dir;
  try {
    parse_bom_csv(dir / "nope.csv");
    // Reached only if nothing was thrown. An exception of another type is not caught here and
    // fails the test through the framework.
    FAIL();
  } catch (const engine::FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "File not found: " + (dir / "nope.csv").string());
  }
}

}  // namespace
