#include "engine/parser/bom_parser.h"

#include <gtest/gtest.h>

#include "engine/exceptions.h"
#include "tests/support/support.h"

namespace {

using namespace engine::parser;
using engine::models::BomEntry;
namespace fs = std::filesystem;

fs::path bom_fixture(const std::string& name) { return fwtest::fixtures_dir() / "parser/bom" / name; }

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const BomParseError& e) {
    return e.what();
  }
  return "(no BomParseError)";
}

TEST(BomParser, KicadCsvAndItsLibreOfficeWorkbookAgree) {
  std::vector<BomEntry> csv = parse_bom(bom_fixture("kicad_bom.csv"));
  std::vector<BomEntry> xlsx = parse_bom(bom_fixture("kicad_bom_libreoffice.xlsx"));
  ASSERT_EQ(csv.size(), 10u);
  EXPECT_EQ(csv, xlsx);
  const BomEntry& caps = csv[0];
  EXPECT_EQ(caps.reference, "C1,C2,C5");  // one reference, as written
  EXPECT_EQ(caps.quantity, 3);
  EXPECT_EQ(caps.part_number, "GCM188R71H104KA57D");
  EXPECT_EQ(caps.manufacturer, "Murata");
  EXPECT_EQ(caps.description, "MLCC 50V X7R, AEC-Q200");
  // Unmapped columns with a value land in extra_fields; the empty DNP cell does not.
  EXPECT_EQ(caps.extra_fields, (engine::util::OrderedMap<std::string, std::string>{{"Datasheet", "~"}}));
  EXPECT_EQ(csv[6].reference, "R1-R4");
  EXPECT_EQ(csv[6].quantity, 4);
}

TEST(BomParser, CsvRows) {
  std::vector<BomEntry> e = bom_parser::parse_bom_csv_text(
      "Ref,Value,Qty,Comment,Supplier,Value\n"
      "\"R1, R2\",10k,2.9,thick film,Mouser,dup\n"
      " , , , , ,\n"
      ",1k,1,,,\n"  // empty reference: skipped silently
      "C1,100nF,ten,,,\n"
      "C2\n"
      "C3,1u,-1.5\n"
      "C4,1u,1e400\n");
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].reference, "R1, R2");
  EXPECT_EQ(e[0].quantity, 2);
  EXPECT_EQ(e[0].description, "thick film");  // comment is the description here
  EXPECT_EQ(e[0].extra_fields.at("Supplier"), "Mouser");
  EXPECT_EQ(e[0].extra_fields.at("Value"), "dup");  // the second Value column is unmapped
  EXPECT_EQ(e[1].quantity, 1);
  EXPECT_EQ(e[2], (BomEntry{"C2"}));
  EXPECT_EQ(e[3].quantity, -1);
  EXPECT_EQ(e[4].quantity, 1);  // beyond any quantity
}

TEST(BomParser, Errors) {
  fwtest::TempDir dir;
  fwtest::write_text(dir / "b.txt", "x");
  fwtest::write_text(dir / "header.csv", "Reference,Value\n");
  fwtest::write_text(dir / "noref.csv", "Item,Value\n1,10k\n");
  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {dir / "b.txt", "Unsupported file format: .txt"},
      {dir / "header.csv", "BOM CSV must have at least a header row and one data row"},
      {dir / "noref.csv", "Required column 'Reference' not found. Available columns: ['Item', 'Value']"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of([&] { parse_bom(c.path); }), c.message) << c.path;
  EXPECT_THROW(parse_bom(dir / "none.csv"), engine::FileNotFoundError);
  EXPECT_EQ(message_of([] { bom_parser::parse_bom_csv_text("Ref\n\"" + std::string(140000, 'x') + "\"\n"); }),
            "CSV parsing error: field larger than field limit (131072)");
}

TEST(BomParser, WorkbookThatIsNotOneFailsToOpen) {
  fwtest::TempDir dir;
  fs::copy_file(fwtest::fixtures_dir() / "xlsx/really_csv.xlsx", dir / "bom.xlsx");
  fs::copy_file(fwtest::fixtures_dir() / "xlsx/legacy.xls", dir / "bom.XLS");
  for (const char* name : {"bom.xlsx", "bom.XLS"}) {
    try {
      parse_bom(dir / name);
      ADD_FAILURE() << name;
    } catch (const BomParseError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Failed to open XLSX file: ", 0), 0u) << e.what();
      // The underlying failure is kept as the cause.
      EXPECT_THROW(std::rethrow_if_nested(e), std::runtime_error);
    }
  }
}

// Values at the far corners of a sheet (XFD3, A1048576) read as the rows they are, without a
// grid of every row by every column; found by fuzzing, where the grid ran out of memory.
TEST(BomParser, WorkbookWithValuesAtTheFarCorners) {
  std::vector<BomEntry> entries = parse_bom(bom_fixture("far_corner.xlsx"));
  ASSERT_EQ(entries.size(), 2u);  // row 3 holds only a note, no reference
  EXPECT_EQ(entries[0].reference, "R1");
  EXPECT_EQ(entries[0].value, "10k");
  EXPECT_TRUE(entries[0].extra_fields.empty());
  EXPECT_EQ(entries[1].reference, "R2");
  EXPECT_EQ(entries[1].value, "22k");
}

TEST(BomParser, WorkbookWithOnlyAHeader) {
  // The openpyxl fixture's active sheet has data; its "Cover" sheet would not. Build a header-only one.
  fwtest::TempDir dir;
  fwtest::RunResult r = fwtest::run(
      {"/usr/bin/python3", "-c",
       "import openpyxl,sys\nwb=openpyxl.Workbook()\nwb.active.append(['Reference','Value'])\nwb.save(sys.argv[1])",
       (dir / "h.xlsx").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(message_of([&] { parse_bom(dir / "h.xlsx"); }),
            "BOM XLSX must have at least a header row and one data row");
}

TEST(BomParser, ErrorIsOutsideTheEngineFamily) {
  static_assert(!std::is_base_of_v<engine::FaultweaveError, BomParseError>);
  static_assert(std::is_base_of_v<std::runtime_error, BomParseError>);
}

}  // namespace
