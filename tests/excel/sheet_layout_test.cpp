#include "engine/excel/sheet_layout.h"

#include <gtest/gtest.h>

namespace {

using namespace engine::excel;

TEST(WrappedLineCount, TextsOfKnownShape) {
  struct Case {
    const char* name;
    std::string text;
    double width;
    int min_lines;
    int max_lines;
  };
  const std::string words40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "word ";
    return s;
  }();
  const Case cases[] = {
      {"empty", "", 20, 1, 1},
      {"short", "Open circuit", 20, 1, 1},
      {"explicit line feeds", "a\nb\nc", 20, 3, 3},
      // 200 characters in a 24-wide column: Calibri 9 pt shows about 36 a line, so 6 lines;
      // the estimate may add a line or two, never fewer than the 6.
      {"forty words", words40, 24, 6, 8},
      {"one long word breaks", std::string(100, 'x'), 10, 7, 12},
      // 30 wide characters take the room of 60 narrow ones: twice the lines of 30 ASCII ones.
      {"Japanese", [] {
         std::string s;
         for (int i = 0; i < 30; ++i) s += "故";
         return s;
       }(), 20, 3, 4},
  };
  for (const auto& c : cases) {
    int n = wrapped_line_count(c.text, c.width);
    EXPECT_GE(n, c.min_lines) << c.name;
    EXPECT_LE(n, c.max_lines) << c.name;
  }
  // Wide characters count double: the same number of them takes more lines than ASCII letters.
  std::string ja, en;
  for (int i = 0; i < 60; ++i) {
    ja += "故";
    en += "x";
  }
  EXPECT_GT(wrapped_line_count(ja, 20), wrapped_line_count(en, 20));
  // Larger type, more lines; a wider column, fewer.
  EXPECT_GT(wrapped_line_count(words40, 24, 12), wrapped_line_count(words40, 24, 9));
  EXPECT_LT(wrapped_line_count(words40, 48), wrapped_line_count(words40, 24));
}

TEST(WrappedLineCount, SurelyOneLineNeverContradictsTheCount) {
  for (const std::string text : {"Open circuit", "故障モード", "x", "Short to ground on the 5 V rail"})
    for (double width : {8.0, 12.0, 20.0, 40.0})
      if (surely_one_line(text.size(), width)) {
        EXPECT_EQ(wrapped_line_count(text, width), 1) << text << " " << width;
      }
}

TEST(RowHeight, LinesToPointsWithinTheFormatsLimits) {
  EXPECT_EQ(row_height_for_lines(1), 15);  // the default row holds one line of 9 pt
  EXPECT_GT(row_height_for_lines(2), 24);
  EXPECT_GT(row_height_for_lines(3), row_height_for_lines(2));
  EXPECT_EQ(row_height_for_lines(1000), 409);
  EXPECT_EQ(row_height_for_lines(0), 15);
}

TEST(PageBreaks, BlocksStayWholeWhereTheyFit) {
  // Ten rows of 10 points, pages of 45 points.
  std::vector<double> h(10, 10.0);
  // No blocks: a break wherever a page fills (after 4 rows).
  EXPECT_EQ(page_breaks_keeping_blocks(h, {}, 45), (std::vector<int>{5, 9}));
  // Rows 4-6 belong together: the page breaks before row 4 instead of splitting them.
  EXPECT_EQ(page_breaks_keeping_blocks(h, {{4, 6}}, 45), (std::vector<int>{4, 8}));
  // A block taller than a page starts where it is and runs on.
  EXPECT_EQ(page_breaks_keeping_blocks(h, {{2, 9}}, 45), (std::vector<int>{5, 9}));
  // A block starting a page needs no break before it.
  EXPECT_EQ(page_breaks_keeping_blocks(h, {{1, 4}}, 45), (std::vector<int>{5, 9}));
  // Everything on one page: no break.
  EXPECT_TRUE(page_breaks_keeping_blocks(h, {{1, 10}}, 200).empty());
}

TEST(ColumnWidth, FormatRule) {
  EXPECT_DOUBLE_EQ(column_width_points(20), 145 * 0.75);
  EXPECT_LT(column_width_points(8), column_width_points(9));
}

}  // namespace
