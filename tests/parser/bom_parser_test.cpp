#include "engine/parser/bom_parser.h"

#include <gtest/gtest.h>

#include "engine/exceptions.h"
#include "tests/support/support.h"

namespace {

using namespace engine::parser;
using engine::BOMParseError;
using engine::models::BomEntry;
namespace fs = std::filesystem;

fs::path bom_fixture(const std::string& name) { return fwtest::fixtures_dir() / "parser/bom" / name; }

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const BOMParseError& e) {
    return e.what();
  }
  return "(no BOMParseError)";
}

TEST(BomParser, KicadCsvAndItsLibreOfficeWorkbookAgree) {
  std::vector<BomEntry> csv = parse_bom(bom_fixture("kicad_bom.csv"));
  std::vector<BomEntry> xlsx = parse_bom(bom_fixture("kicad_bom_libreoffice.xlsx"));
  // Ten lines, fifteen parts: grouped lines give one entry per part.
  ASSERT_EQ(csv.size(), 15u);
  EXPECT_EQ(csv, xlsx);
  const BomEntry& caps = csv[0];
  EXPECT_EQ(caps.reference, "C1");
  EXPECT_EQ(csv[1].reference, "C2");
  EXPECT_EQ(csv[2].reference, "C5");
  EXPECT_EQ(caps.quantity, 1);  // each entry is one part
  EXPECT_EQ(caps.part_number, "GCM188R71H104KA57D");
  EXPECT_EQ(caps.manufacturer, "Murata");
  EXPECT_EQ(caps.description, "MLCC 50V X7R, AEC-Q200");
  // Unmapped columns with a value land in extra_fields; the empty DNP cell does not.
  EXPECT_EQ(caps.extra_fields, (engine::util::OrderedMap<std::string, std::string>{{"Datasheet", "~"}}));
  EXPECT_EQ(csv[8].reference, "R1");
  EXPECT_EQ(csv[11].reference, "R4");
  EXPECT_EQ(csv[11].part_number, csv[8].part_number);
  // The quantities agree with the references listed: no warning.
  EXPECT_TRUE(read_bom(bom_fixture("kicad_bom.csv")).warnings.empty());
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
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[0].reference, "R1");
  EXPECT_EQ(e[1].reference, "R2");
  EXPECT_EQ(e[1].quantity, 1);
  EXPECT_EQ(e[0].description, "thick film");  // comment is the description here
  EXPECT_EQ(e[1].description, "thick film");
  EXPECT_EQ(e[0].extra_fields.at("Supplier"), "Mouser");
  EXPECT_EQ(e[0].extra_fields.at("Value"), "dup");  // the second Value column is unmapped
  EXPECT_EQ(e[2].quantity, 1);
  EXPECT_EQ(e[3], (BomEntry{"C2"}));
  EXPECT_EQ(e[4].quantity, -1);
  EXPECT_EQ(e[5].quantity, 1);  // beyond any quantity
  // A single reference keeps its quantity as written.
  EXPECT_EQ(bom_parser::parse_bom_csv_text("Ref,Qty\nR1,2.9\n").front().quantity, 2);
}

TEST(BomParser, Errors) {
  fwtest::TempDir dir;
  fwtest::write_text(dir / "b.bin", std::string("\x01\x02\0\x03", 4));
  fwtest::write_text(dir / "b.pdf", "%PDF-1.7\n");
  fwtest::write_text(dir / "header.csv", "Reference,Value\n");
  fwtest::write_text(dir / "noref.csv", "Item,Value\n1,10k\n");
  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {dir / "b.bin",
       "Unsupported file format: .bin. The file is neither a text table (CSV, semicolon or tab separated) nor an "
       "XLSX workbook"},
      {dir / "b.pdf",
       "Unsupported file format: .pdf. The file is a PDF document, not a table: export the BOM from the design tool "
       "as CSV or XLSX"},
      {dir / "header.csv", "BOM CSV must have at least a header row and one data row"},
      {dir / "noref.csv",
       "Required column 'Reference' not found. Available columns: ['Item', 'Value'] (header row 1). The file has no "
       "column of reference designators (R1, C1-C4 ...), so its lines cannot be matched to the circuit: it reads like "
       "a purchase list. Export the BOM with its Reference or Designator column from the design tool."},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of([&] { parse_bom(c.path); }), c.message) << c.path;
  EXPECT_THROW(parse_bom(dir / "none.csv"), engine::FileNotFoundError);
  EXPECT_EQ(message_of([] { bom_parser::parse_bom_csv_text("Ref\n\"" + std::string(140000, 'x') + "\"\n"); }),
            "CSV parsing error: field larger than field limit (131072)");
}

TEST(BomParser, FilesAreReadByContentNotName) {
  fwtest::TempDir dir;
  // A CSV saved under a workbook's name, and a tab-separated text, are read as the tables they are.
  fs::copy_file(fwtest::fixtures_dir() / "xlsx/really_csv.xlsx", dir / "bom.xlsx");
  fwtest::write_text(dir / "bom.txt", "Designator\tValue\nR1\t10k\n");
  for (const char* name : {"bom.xlsx", "bom.txt"}) {
    BomReadResult r = read_bom(dir / name);
    ASSERT_EQ(r.entries.size(), 1u) << name;
    EXPECT_EQ(r.entries[0].value, "10k") << name;
    EXPECT_EQ(r.format, "CSV") << name;
  }
  // A workbook under a .csv name, its header below a title block.
  fs::copy_file(bom_fixture("title_block.xlsx"), dir / "bom.csv");
  BomReadResult wb = read_bom(dir / "bom.csv");
  EXPECT_EQ(wb.format, "XLSX");
  EXPECT_EQ(wb.header_row, 9);
  ASSERT_EQ(wb.entries.size(), 6u);
  EXPECT_EQ(wb.entries[2].reference, "U1");
  EXPECT_EQ(wb.entries[2].part_number, "TLE4275QKVURQ1");
  EXPECT_EQ(wb.entries[2].extra_fields.at("Item"), "2");
  EXPECT_EQ(wb.columns.at("reference"), "Designator");
  EXPECT_EQ(wb.columns.at("part_number"), "Manufacturer Part");
  // Excel 97-2003 is refused for what it is, whatever its name.
  fs::copy_file(fwtest::fixtures_dir() / "xlsx/legacy.xls", dir / "bom.XLS");
  EXPECT_EQ(message_of([&] { parse_bom(dir / "bom.XLS"); }),
            "Unsupported file format: .XLS. The file is an Excel 97-2003 workbook (.xls), which is not read: save it "
            "as .xlsx or CSV and read that");
}

TEST(BomParser, WorkbookThatIsNotOneFailsToOpen) {
  fwtest::TempDir dir;
  // A zip archive that holds no workbook.
  fwtest::RunResult made = fwtest::run({"/usr/bin/python3", "-c",
                                        "import zipfile,sys\nzipfile.ZipFile(sys.argv[1],'w').writestr('a.txt','x')",
                                        (dir / "bom.xlsx").string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  try {
    parse_bom(dir / "bom.xlsx");
    ADD_FAILURE();
  } catch (const BOMParseError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to open XLSX file: ", 0), 0u) << e.what();
    // The underlying failure is kept as the cause.
    EXPECT_THROW(std::rethrow_if_nested(e), std::runtime_error);
  }
}

TEST(BomParser, EncodingsHeaderRowAndQuantityWarnings) {
  BomReadResult sj = read_bom(bom_fixture("japanese_sjis.csv"));
  EXPECT_EQ(sj.encoding, "Shift_JIS");
  ASSERT_EQ(sj.entries.size(), 6u);
  EXPECT_EQ(sj.entries[0].description, "車両コネクタ");
  EXPECT_EQ(sj.entries[3].manufacturer, "村田製作所");
  EXPECT_TRUE(sj.warnings.empty());

  BomReadResult title = read_bom(bom_fixture("title_block.csv"));
  EXPECT_EQ(title.header_row, 9);
  EXPECT_EQ(title.entries.size(), 3u);

  BomReadResult grouped = read_bom(bom_fixture("grouped_references.csv"));
  EXPECT_EQ(grouped.entries.size(), 17u);
  EXPECT_EQ(grouped.warnings, std::vector<std::string>{"Row 6: Quantity 3 differs from the 2 references listed"});

  BomReadResult latin = read_bom(bom_fixture("latin1.csv"));
  EXPECT_EQ(latin.encoding, "Latin-1");
  ASSERT_EQ(latin.warnings.size(), 1u);
  EXPECT_NE(latin.warnings[0].find("read as Latin-1"), std::string::npos);

  EXPECT_EQ(message_of([] { parse_bom(bom_fixture("purchase_list_sjis.csv")); })
                .rfind("Required column 'Reference' not found. Available columns: ['数量', '品名', '型番', 'メーカー']", 0),
            0u);
}

TEST(BomParser, MergeIntoSchematicWarnsAndFillsProperties) {
  engine::models::SchematicData sch;
  sch.components = {{"R1", "10k"}, {"R2", "10k"}, {"U1", "LDO"}, {"U1", "LDO"}, {"C9", "1u"}, {"#PWR01", "GND"}};
  sch.components[0].footprint = "R_0603";
  sch.components[2].properties["Description"] = "from the symbol";
  sch.components[2].properties["Datasheet"] = "ds.pdf";
  std::vector<BomEntry> bom = bom_parser::parse_bom_csv_text(
      "Ref,Value,Footprint,MPN,Manufacturer,Description,Datasheet,LCSC\n"
      "R1 R2,10k,,RC0603FR-0710KL,Yageo,,,C98220\n"
      "U1,LDO,TO-252,TLE4275QKVURQ1,Infineon,5V LDO,other.pdf,\n"
      "R7-R12,1k,,,,,,\n");
  BomSchematicCheck check = merge_bom_into_schematic(sch, bom);
  EXPECT_EQ(check.not_on_schematic, (std::vector<std::string>{"R10", "R11", "R12", "R7", "R8", "R9"}));
  EXPECT_EQ(check.missing_from_bom, std::vector<std::string>{"C9"});  // #PWR01 is no part
  EXPECT_EQ(check.warnings,
            (std::vector<std::string>{"The BOM lists 6 references not on the schematic: R10, R11, R12, R7, R8 and 1 more",
                                      "1 schematic part is missing from the BOM: C9"}));
  EXPECT_EQ(sch.components[0].properties.at("MPN"), "RC0603FR-0710KL");
  EXPECT_EQ(sch.components[1].properties.at("Manufacturer"), "Yageo");
  EXPECT_EQ(sch.components[1].properties.at("LCSC"), "C98220");  // other columns where the symbol has none
  EXPECT_FALSE(sch.components[0].properties.contains("Description"));  // an empty cell adds nothing
  for (std::size_t i : {2u, 3u}) {  // both units of U1
    EXPECT_EQ(sch.components[i].properties.at("MPN"), "TLE4275QKVURQ1");
    EXPECT_EQ(sch.components[i].properties.at("Description"), "5V LDO");  // the BOM's over the symbol's
    EXPECT_EQ(sch.components[i].footprint, "TO-252");                    // where the symbol had none
  }
  EXPECT_EQ(sch.components[2].properties.at("Datasheet"), "ds.pdf");  // the symbol's own stays
  // A BOM line without a footprint keeps the symbol's for the graph.
  EXPECT_EQ(bom[0].footprint, "R_0603");
  EXPECT_EQ(bom[1].footprint, "");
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

// One BOM error for the reader and the pipeline: an input error of the engine.
TEST(BomParser, ErrorIsTheEnginesInputError) {
  static_assert(std::is_base_of_v<engine::InputError, BOMParseError>);
}

}  // namespace
