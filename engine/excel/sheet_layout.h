// How a sheet will look and print: the number of lines a wrapped text takes in a column, the row
// height that shows them all, and page breaks that keep tables whole. Spreadsheet programs do not
// fit row heights to wrapped text on opening a file (LibreOffice does on some versions, Excel
// never), so the writer sets them itself.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace engine::excel {

// Lines a text takes when wrapped at word boundaries in a column `width` characters wide (the
// format's unit: the width of a digit in the default 11 pt font), in a font of `points` size.
// East Asian wide and full-width characters count as two narrow ones and may break anywhere;
// explicit line feeds start new lines. The estimate errs on the wide side: a cut text is worse
// than a spare line. An empty text takes one line.
int wrapped_line_count(std::string_view text, double width, double points = 9, bool bold = false);

// True when a text of `bytes` UTF-8 bytes takes one line whatever it holds (a character is at
// least one byte, a wide one three bytes for two narrow widths): most cells need no measuring.
bool surely_one_line(std::size_t bytes, double width, double points = 9, bool bold = false);

// Row height in points that shows `lines` lines of a `points`-size font, never below the format's
// default of 15 points nor above its limit of 409.
double row_height_for_lines(int lines, double points = 9);

// Rows [first, last] (1-based sheet rows) that belong on one page where they fit on one.
struct KeepTogether {
  int first = 0;
  int last = 0;
};

// Rows (1-based) before which to break the page so that no block of `blocks` is split where it
// fits on one page. `heights[r - 1]` is the height of row r in points; `page_height` the sheet
// points one printed page holds (the printable height divided by the print scale). A break is
// also put wherever a page fills up, as the printing program would, so the result is the whole
// pagination; a block taller than a page starts a page and runs on.
std::vector<int> page_breaks_keeping_blocks(const std::vector<double>& heights, const std::vector<KeepTogether>& blocks,
                                            double page_height);

// Width in points that a column of `width` characters takes on screen and on paper.
double column_width_points(double width);

}  // namespace engine::excel
