/*
 * Runs small CSV texts through the reader and compares whole rows, line numbers and errors.
 * parse_csv returns the records at once, while CsvReader::next fills the caller's row, as strings
 * or as views, until it returns false. The last tests cover the step before parsing, where bytes
 * become UTF-8 without a byte order mark and line breaks are made uniform.
 */
#include "engine/util/csv.h"

#include <gtest/gtest.h>

#include "engine/exceptions.h"
#include "tests/support/support.h"

namespace {

using engine::util::CsvError;
using engine::util::CsvReader;
using engine::util::decode_utf8_or_latin1;
using engine::util::parse_csv;
using Rows = std::vector<std::vector<std::string>>;

// Similar inputs must stay apart: an empty line is a row with no cells, ",," is a row of three
// empty cells, and empty text gives no row. A quote opens a quoted cell just at the cell's start,
// so ab"c keeps its quote while "ab"c becomes abc.
TEST(Csv, CommonQuotingRules) {
  struct Case {
    const char* name;
    std::string text;
    char delimiter;
    Rows rows;
  };
  const Case cases[] = {
      {"plain", "a,b,c\n1,2,3\n", ',', {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"no final line break", "a,b\n1,2", ',', {{"a", "b"}, {"1", "2"}}},
      {"quoted delimiter", "\"R1, R2\",10k\n", ',', {{"R1, R2", "10k"}}},
      {"quoted line break", "\"line1\nline2\",x\n", ',', {{"line1\nline2", "x"}}},
      {"doubled quote", "\"12\"\" rack\",y\n", ',', {{"12\" rack", "y"}}},
      {"quote inside unquoted cell", "ab\"c,d\n", ',', {{"ab\"c", "d"}}},
      {"text after closing quote", "\"ab\"c,d\n", ',', {{"abc", "d"}}},
      {"empty cells", ",,\n", ',', {{"", "", ""}}},
      {"trailing delimiter at end", "a,", ',', {{"a", ""}}},
      {"empty line is an empty row", "a\n\nb\n", ',', {{"a"}, {}, {"b"}}},
      {"CR LF and lone CR", "a,b\r\nc\rd\n", ',', {{"a", "b"}, {"c"}, {"d"}}},
      {"semicolon", "R1;\"4,7k\";0603\n", ';', {{"R1", "4,7k", "0603"}}},
      {"tab keeps commas", "R1\t4,7k\n", '\t', {{"R1", "4,7k"}}},
      {"unterminated quote runs to the end", "a,\"open\nstill open", ',', {{"a", "open\nstill open"}}},
      {"empty text", "", ',', {}},
      {"quoted empty cell", "\"\",x\n", ',', {{"", "x"}}},
      {"doubled quote ends the cell", "\"ab\"\"\",c\n", ',', {{"ab\"", "c"}}},
      {"several rebuilt cells in one row", "\"a\"\"b\",\"c\"\"d\"x,e,\"f\"g\n", ',',
       {{"a\"b", "c\"dx", "e", "fg"}}},
      {"rebuilt cell then plain quoted cell", "\"x\"\"\"\"y\",\"p,q\"\n", ',', {{"x\"\"y", "p,q"}}},
      {"quoted cell at the very end", "a,\"b\"", ',', {{"a", "b"}}},
      {"lone CR inside quotes", "\"a\rb\",c\rd\n", ',', {{"a\rb", "c"}, {"d"}}},
  };
  // Both forms of next(): owned strings and views (which point into the text or the reader's
  // buffer and must survive until the next call).
  auto view_rows = [](std::string_view text, char delimiter) {
    CsvReader reader(text, delimiter);
    std::vector<std::string_view> row;
    Rows rows;
    while (reader.next(row)) rows.emplace_back(row.begin(), row.end());
    return rows;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_csv(c.text, c.delimiter), c.rows) << c.name;
    EXPECT_EQ(view_rows(c.text, c.delimiter), c.rows) << c.name << " (views)";
  }
}

TEST(Csv, LineNumbersCountBreaksInsideQuotes) {
  CsvReader reader("h\n\"a\nb\"\nc\n", ',');
  std::vector<std::string> row;
  std::vector<std::size_t> lines;
  while (reader.next(row)) lines.push_back(reader.line_number());
  EXPECT_EQ(lines, (std::vector<std::size_t>{1, 3, 4}));

  // The same through views, with breaks beside doubled quotes and lone CRs.
  CsvReader view_reader("h\n\"a\"\"\nb\r\"\r\nc\n\"\rd\"\n", ',');
  std::vector<std::string_view> cells;
  lines.clear();
  while (view_reader.next(cells)) lines.push_back(view_reader.line_number());
  EXPECT_EQ(lines, (std::vector<std::size_t>{1, 4, 5, 7}));
}

TEST(Csv, ReusedRowIsResizedToEachRecord) {
  CsvReader reader("a,b,c\nd\n", ',');
  std::vector<std::string> row;
  ASSERT_TRUE(reader.next(row));
  ASSERT_TRUE(reader.next(row));
  // The row held three cells before; b and c must not linger.
  EXPECT_EQ(row, std::vector<std::string>{"d"});
  EXPECT_FALSE(reader.next(row));
}

TEST(Csv, CellBeyondFieldLimitIsAnError) {
  std::string big(200, 'x');
  EXPECT_THROW(parse_csv(big, ',', 100), CsvError);
  EXPECT_THROW(parse_csv("\"" + big + "\"", ',', 100), CsvError);
  try {
    // One character past the default limit; the message names the limit, not the cell's size.
    parse_csv(std::string(engine::util::CSV_FIELD_LIMIT + 1, 'y'));
    FAIL();
  } catch (const CsvError& e) {
    EXPECT_STREQ(e.what(), "field larger than field limit (131072)");
  }
}

TEST(Csv, DecodesUtf8WithBomAndFallsBackToLatin1) {
  EXPECT_EQ(decode_utf8_or_latin1("\xEF\xBB\xBFRef,Value"), "Ref,Value");
  // The literal is split because F is a hex digit and would otherwise join the \xB5 escape.
  EXPECT_EQ(decode_utf8_or_latin1("4.7\xC2\xB5" "F"), "4.7\xC2\xB5" "F");  // already UTF-8
  // B5 without a lead byte is not valid UTF-8, so the text is read as Latin-1 and FC becomes C3
  // BC.
  EXPECT_EQ(decode_utf8_or_latin1("4.7\xB5" "F M\xFCller"), "4.7\xC2\xB5" "F M\xC3\xBCller");
  // A BOM in front of Latin-1 bytes is still a marker, not text.
  EXPECT_EQ(decode_utf8_or_latin1("\xEF\xBB\xBF\xE9"), "\xC3\xA9");
}

TEST(Csv, ReadTextFileNormalisesLineBreaks) {
  fwtest::TempDir dir;
  fwtest::write_text(dir / "a.csv", "\xEF\xBB\xBF" "a,b\r\n\"x\r\ny\",z\r");
  // The break inside the quotes is changed as well, and the final lone CR becomes LF.
  EXPECT_EQ(engine::util::read_text_file(dir / "a.csv"), "a,b\n\"x\ny\",z\n");
  EXPECT_THROW(engine::util::read_text_file(dir / "missing.csv"), engine::FileNotFoundError);
}

}  // namespace
