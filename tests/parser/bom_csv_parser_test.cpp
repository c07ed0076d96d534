#include "engine/parser/bom_csv_parser.h"

#include <gtest/gtest.h>

#include "engine/exceptions.h"
#include "tests/support/support.h"

namespace {

using namespace engine::parser;
using Refs = std::vector<std::string>;

std::vector<std::string> refs_of(const BOMParseResult& r) {
  std::vector<std::string> out;
  for (const auto& c : r.components) out.push_back(c.reference);
  return out;
}

TEST(BomCsvParser, ReferenceExpansion) {
  const std::pair<const char*, Refs> cases[] = {
      {"R1-R4, R7", {"R1", "R2", "R3", "R4", "R7"}},
      {"R1-4", {"R1", "R2", "R3", "R4"}},
      {"R3-R1", {}},
      {"R1-C3", {"R1-C3"}},
      {"R1 R2", {"R1 R2"}},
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
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  ASSERT_EQ(r.components.size(), 15u);
  EXPECT_EQ(refs_of(r).front(), "C1");
  const BOMComponent& u1 = r.components[12];
  EXPECT_EQ(u1, (BOMComponent{"U1", "TLE4275-Q1", "Package_TO_SOT_SMD:TO-252-5_TabPin3", "Infineon", "TLE4275QKVURQ1",
                              "IC", "5V LDO, 450mA, automotive"}));
  EXPECT_EQ(r.detected_delimiter, ",");
  EXPECT_EQ(r.detected_columns.at("mpn"), "MPN");
  EXPECT_EQ(r.unmapped_columns, (std::vector<std::string>{"DNP", "Datasheet"}));
  // 10 rows make 15 parts; the share is capped at 1.
  EXPECT_DOUBLE_EQ(r.parse_quality, 1.0);
}

TEST(BomCsvParser, SemicolonExportWithCrLf) {
  BOMParseResult r = parse_bom_csv(fwtest::fixtures_dir() / "parser/bom/altium_semicolon.csv");
  EXPECT_EQ(r.detected_delimiter, ";");
  ASSERT_EQ(r.components.size(), 3u);
  EXPECT_EQ(r.components[1].value, "4,7k");
  EXPECT_EQ(r.components[0].value, "1\xC2\xB5" "F");
  EXPECT_EQ(r.components[2].category, "Inductor");
  EXPECT_EQ(r.components[2].mpn, "SRN6045TA-220M");
  EXPECT_EQ(r.unmapped_columns, std::vector<std::string>{"Supplier"});
  EXPECT_DOUBLE_EQ(r.parse_quality, 1.0);
}

TEST(BomCsvParser, Latin1FileIsConverted) {
  BOMParseResult r = parse_bom_csv(fwtest::fixtures_dir() / "parser/bom/latin1.csv");
  ASSERT_EQ(r.components.size(), 1u);
  EXPECT_EQ(r.components[0].value, "4.7\xC2\xB5" "F");
  EXPECT_EQ(r.components[0].manufacturer, "M\xC3\xBCller GmbH");
}

TEST(BomCsvParser, DiagnosticsAndQuality) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    double quality;
    std::size_t components;
  };
  const std::string full = "Ref,Value,Footprint,Manufacturer,MPN\n";
  const Case cases[] = {
      {"empty", "", {"Empty CSV content"}, {}, 0.0, 0},
      {"blank", "  \n\t\n", {"Empty CSV content"}, {}, 0.0, 0},
      {"no reference column",
       "Value,Footprint\n10k,0603\n",
       {"Required column 'Reference' not found. Available: Value, Footprint"},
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
    EXPECT_NEAR(r.parse_quality, c.quality, 1e-12) << c.name;
    EXPECT_EQ(r.components.size(), c.components) << c.name;
  }
}

TEST(BomCsvParser, PenaltiesFloorAtZero) {
  // Half the rows unusable leaves 0.5; missing key columns (0.15), every value empty (0.3) and
  // more unmapped than mapped headers (0.2) take 0.65 off it.
  BOMParseResult r = parse_bom_csv_text("Ref,A,B\nR1,x,y\n,x,y\n");
  EXPECT_DOUBLE_EQ(r.parse_quality, 0.0);
}

TEST(BomCsvParser, CategoryCellBeatsInference) {
  BOMParseResult r = parse_bom_csv_text("Ref,Value,Type\nU1,LM358,Op-Amp\nU2,LM358,\nX1,?,\n");
  ASSERT_EQ(r.components.size(), 3u);
  EXPECT_EQ(r.components[0].category, "Op-Amp");
  EXPECT_EQ(r.components[1].category, "IC");
  EXPECT_EQ(r.components[2].category, "Unknown");
}

TEST(BomCsvParser, TabAndQuotedCells) {
  BOMParseResult r = parse_bom_csv_text("Reference\tValue\tDescription\n\"C1,C2\"\t100nF\t\"X7R,\n50V\"\n");
  EXPECT_EQ(r.detected_delimiter, "\t");
  ASSERT_EQ(refs_of(r), (Refs{"C1", "C2"}));
  EXPECT_EQ(r.components[0].description, "X7R,\n50V");
}

TEST(BomCsvParser, OversizedCellIsACsvError) {
  BOMParseResult r = parse_bom_csv_text("Ref,Value\nR1," + std::string(200000, 'x') + "\n");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], "CSV parsing error: field larger than field limit (131072)");
  EXPECT_TRUE(r.components.empty());
  EXPECT_EQ(r.parse_quality, 0.0);
}

TEST(BomCsvParser, BinaryGarbageAndUnbalancedQuotesNeverThrow) {
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) % 256));
  EXPECT_NO_THROW(parse_bom_csv_text(garbage));
  BOMParseResult r = parse_bom_csv_text("Ref,Value\n\"R1,10k\nR2,1k\n");
  // The open quote swallows the rest into one reference cell, which splits at its commas.
  EXPECT_EQ(refs_of(r), (Refs{"10k\nR2", "1k", "R1"}));
}

TEST(BomCsvParser, MissingFile) {
  fwtest::TempDir dir;
  try {
    parse_bom_csv(dir / "nope.csv");
    FAIL();
  } catch (const engine::FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "File not found: " + (dir / "nope.csv").string());
  }
}

}  // namespace
