#include "engine/excel/sheet_layout.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace engine::excel {

namespace {

// An average narrow character of the sheet's font (Calibri, or its metric twin Carlito), in digit
// widths of the 11 pt default font, per point of font size: measured 0.072 on LibreOffice's
// print of a generated sheet; 0.08 leaves a margin for capitals and word ends.
constexpr double NARROW_PER_POINT = 0.08;
constexpr double BOLD_FACTOR = 1.08;
constexpr double CELL_PADDING = 0.7;  // the few pixels a cell keeps free at each side
constexpr double MIN_ROW_HEIGHT = 15;
constexpr double MAX_ROW_HEIGHT = 409;

bool is_wide(UChar32 c) {
  auto w = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
  return w == U_EA_WIDE || w == U_EA_FULLWIDTH;
}

double narrow_width(double points, bool bold) { return NARROW_PER_POINT * points * (bold ? BOLD_FACTOR : 1.0); }

}  // namespace

bool surely_one_line(std::size_t bytes, double width, double points, bool bold) {
  return static_cast<double>(bytes) * narrow_width(points, bold) <= width - CELL_PADDING;
}

int wrapped_line_count(std::string_view text, double width, double points, bool bold) {
  const double narrow = narrow_width(points, bold);
  const double room = std::max(width - CELL_PADDING, narrow * 2);
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));

  int lines = 1;
  double used = 0;  // width taken on the current line
  double word = 0;  // width of the word being read (it moves to a new line whole)
  auto place_word = [&] {
    if (word <= 0) return;
    if (used > 0 && used + word > room) {
      ++lines;
      used = 0;
    }
    // A word longer than the line breaks wherever the line is full.
    while (word > room) {
      word -= room;
      ++lines;
    }
    used += word;
    word = 0;
  };
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    if (p[i] < 0x80) {
      c = p[i++];
    } else {
      U8_NEXT_OR_FFFD(p, i, len, c);
    }
    if (c == '\n') {
      place_word();
      ++lines;
      used = 0;
    } else if (c == '\r') {
      continue;
    } else if (c == ' ' || c == '\t') {
      place_word();
      used += narrow;  // a space at the end of a line takes no room of the next
      if (used > room) used = room;
    } else if (c >= 0x80 && is_wide(c)) {
      place_word();
      word = 2 * narrow;  // wide characters break anywhere: each is a word of its own
      place_word();
    } else {
      word += narrow;
    }
  }
  place_word();
  return lines;
}

double row_height_for_lines(int lines, double points) {
  const double height = std::max(lines, 1) * points * 4.0 / 3.0 + 3;
  return std::clamp(height, MIN_ROW_HEIGHT, MAX_ROW_HEIGHT);
}

std::vector<int> page_breaks_keeping_blocks(const std::vector<double>& heights, const std::vector<KeepTogether>& blocks,
                                            double page_height) {
  std::map<int, double> block_at;  // first row -> height of the tallest block starting there
  for (const auto& b : blocks) {
    if (b.first < 1 || b.last < b.first) continue;
    double h = 0;
    for (int r = b.first; r <= b.last && r <= static_cast<int>(heights.size()); ++r) h += heights[r - 1];
    double& slot = block_at[b.first];
    slot = std::max(slot, h);
  }
  std::vector<int> breaks;
  double used = 0;
  for (int r = 1; r <= static_cast<int>(heights.size()); ++r) {
    const double h = heights[r - 1];
    auto it = block_at.find(r);
    const bool block_needs_page =
        it != block_at.end() && it->second <= page_height && used > 0 && used + it->second > page_height;
    if (block_needs_page || (used > 0 && used + h > page_height)) {
      breaks.push_back(r);
      used = 0;
    }
    used += h;
  }
  return breaks;
}

double column_width_points(double width) {
  // The format's rule: a column of w characters is w * 7 + 5 pixels (the 11 pt default font's
  // digit is 7 pixels wide), at 96 pixels per inch.
  return std::floor(width * 7 + 5) * 0.75;
}

}  // namespace engine::excel
