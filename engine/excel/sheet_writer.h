// What every sheet of the DFMEA workbook is written with: the cell styles (made once per
// workbook and shared), the cell writers that respect the format's limits, the page set-up that
// keeps tables on one page, and the texts the sheets show in the output language. Each sheet is a
// unit of its own (main_sheet.cpp, summary_sheet.cpp, ...) built on SheetWriter; dfmea_writer.cpp
// opens the workbook, calls them in order and saves it. Internal to the writer.
#pragma once

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/excel/dfmea_writer.h"
#include "engine/excel/sheet_layout.h"
#include "engine/models/dfmea.h"
#include "engine/util/json.h"
#include "engine/util/text.h"

namespace engine::excel::detail {

inline constexpr lxw_color_t TITLE_BLUE = 0x1F4E79;
inline constexpr lxw_color_t AP_HIGH_FILL = 0xFF4444;
inline constexpr lxw_color_t AP_MED_FILL = 0xFFD700;
inline constexpr lxw_color_t AP_LOW_FILL = 0x90EE90;
inline constexpr lxw_color_t CONF_LOW_FILL = 0xFFA500;
inline constexpr lxw_color_t REVIEW_UNREVIEWED_FILL = 0xD3D3D3;
inline constexpr std::size_t MAX_CELL_CHARS = 32767;  // the format's limit for one cell
inline constexpr double DEFAULT_COLUMN_WIDTH = 8.43;
inline constexpr double DEFAULT_ROW_HEIGHT = 15;

// Paper in points (portrait) by the format's paper code.
struct Paper {
  uint8_t code;
  double width;
  double height;
};
inline constexpr Paper A4{9, 595.3, 841.9};
inline constexpr Paper A3{8, 841.9, 1190.6};

// Margins in inches: narrow at the sides (wide sheets), room for the page header and footer.
inline constexpr double MARGIN_SIDE = 0.4;
inline constexpr double MARGIN_TOP_BOTTOM = 0.75;
// Share of the printable height and width the page set-up plans for: programs differ a little in
// how they measure rows, columns and margins, and a table broken a row early is better than one
// split, a page scaled a little smaller better than a column pushed onto a page of its own.
inline constexpr double PAGE_HEIGHT_SAFETY = 0.95;
inline constexpr double PAGE_WIDTH_SAFETY = 0.9;

// One sheet as the print set-up sees it: column widths and row heights, known as they are set,
// and the rows that belong on one page.
class Sheet {
 public:
  explicit Sheet(lxw_worksheet* ws) : ws_(ws) {}
  lxw_worksheet* ws() const { return ws_; }

  void width(int col0, double w) {
    worksheet_set_column(ws_, static_cast<lxw_col_t>(col0), static_cast<lxw_col_t>(col0), w, nullptr);
    if (static_cast<std::size_t>(col0) >= widths_.size()) widths_.resize(static_cast<std::size_t>(col0) + 1, DEFAULT_COLUMN_WIDTH);
    widths_[static_cast<std::size_t>(col0)] = w;
  }
  double width_of(int col0) const {
    return static_cast<std::size_t>(col0) < widths_.size() ? widths_[static_cast<std::size_t>(col0)] : DEFAULT_COLUMN_WIDTH;
  }
  // Widths of the columns from `first` to `last` (a merged cell).
  double width_of(int first, int last) const {
    double w = 0;
    for (int c = first; c <= last; ++c) w += width_of(c);
    return w;
  }
  // Grows row `row1` so that `text`, wrapped in columns col0..last_col0, shows whole.
  void fit(int row1, int col0, std::string_view text, double points = 9, bool bold = false, int last_col0 = -1) {
    const double w = width_of(col0, last_col0 < col0 ? col0 : last_col0);
    if (surely_one_line(text.size(), w, points, bold)) return grow(row1, row_height_for_lines(1, points));
    grow(row1, row_height_for_lines(wrapped_line_count(text, w, points, bold), points));
  }
  void grow(int row1, double height) {
    auto& h = slot(row1);
    h = std::max(h, height);
  }
  double height_of(int row1) const {
    return static_cast<std::size_t>(row1) <= heights_.size() ? heights_[static_cast<std::size_t>(row1) - 1] : DEFAULT_ROW_HEIGHT;
  }
  // The last column given a width: the sheet's printed width ends there.
  int last_col() const { return static_cast<int>(widths_.size()) - 1; }
  void keep_together(int first, int last) {
    if (last >= first) blocks_.push_back({first, last});
  }
  const std::vector<KeepTogether>& blocks() const { return blocks_; }

  // Writes the heights that differ from the default.
  void apply_heights() const {
    for (std::size_t i = 0; i < heights_.size(); ++i)
      if (heights_[i] != DEFAULT_ROW_HEIGHT) worksheet_set_row(ws_, static_cast<lxw_row_t>(i), heights_[i], nullptr);
  }
  std::vector<double> heights(int rows) const {
    std::vector<double> out(static_cast<std::size_t>(std::max(rows, 0)), DEFAULT_ROW_HEIGHT);
    for (std::size_t i = 0; i < out.size() && i < heights_.size(); ++i) out[i] = heights_[i];
    return out;
  }

 private:
  double& slot(int row1) {
    if (static_cast<std::size_t>(row1) > heights_.size()) heights_.resize(static_cast<std::size_t>(row1), DEFAULT_ROW_HEIGHT);
    return heights_[static_cast<std::size_t>(row1) - 1];
  }
  lxw_worksheet* ws_;
  std::vector<double> widths_;
  std::vector<double> heights_;
  std::vector<KeepTogether> blocks_;
};

// A sheet's page set-up: paper, orientation, the rows repeated on each page.
struct PageSetup {
  Paper paper = A4;
  bool landscape = false;
  int repeat_first = 0;  // 1-based rows repeated at the top of each page; 0 for none
  int repeat_last = 0;
};

// One cell style; formats are made once per workbook and shared.
struct Style {
  double size = 9;
  bool bold = false;
  bool italic = false;
  lxw_color_t color = LXW_COLOR_UNSET;
  lxw_color_t fill = LXW_COLOR_UNSET;
  bool border = false;
  bool wrap = false;
  uint8_t halign = LXW_ALIGN_NONE;
  uint8_t valign = LXW_ALIGN_NONE;
  bool unlocked = false;

  std::string key() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%g|%d%d|%x|%x|%d%d|%d|%d|%d", size, bold, italic, color, fill, border, wrap, halign,
                  valign, unlocked);
    return buf;
  }
};

// What the sheets of one workbook share: the workbook, its formats and the names of the sheets
// added so far (the last is the one being written).
struct WorkbookState {
  lxw_workbook* workbook = nullptr;
  std::map<std::string, lxw_format*> formats;
  std::vector<std::string> sheet_names;
};

// The base of each sheet's writer: the document, the output language's texts and the workbook.
class SheetWriter {
 public:
  SheetWriter(const models::DFMEADocument& doc, const Translate& t, WorkbookState& wb) : doc_(doc), t_(t), wb_(wb) {}

  // The page header and footer of the main sheet and the FMEDA: FMEA id and product, company,
  // revision date; confidentiality and page numbers.
  std::string page_header() const {
    const std::string& product = doc_.header.product_name.empty() ? std::string("DFMEA") : doc_.header.product_name;
    return fit_page_text(page_text(util::replace_all(t_("excel.page.header"), "{id}", doc_.header.fmea_id) + "  |  " + product,
                                   doc_.header.company_name, doc_.header.revision_date));
  }
  std::string page_footer() const {
    return fit_page_text(page_text(doc_.header.confidentiality, "", t_("excel.page.footer"), false));
  }
  // A header or footer text of left, centre and right parts, '&' escaped.
  static std::string page_text(const std::string& left, const std::string& centre, const std::string& right,
                               bool escape_right = true) {
    auto esc = [](const std::string& t) { return util::replace_all(t, "&", "&&"); };
    std::string out;
    if (!left.empty()) out += "&L" + esc(left);
    if (!centre.empty()) out += "&C" + esc(centre);
    if (!right.empty()) out += "&R" + (escape_right ? esc(right) : right);
    return out;
  }
  // The format allows 255 characters; long names are cut rather than losing the whole header.
  static std::string fit_page_text(std::string s) {
    if (s.size() > 255) s = util::truncate_codepoints(s, 200);
    while (s.size() > 255) s = util::truncate_codepoints(s, util::codepoint_length(s) - 1);
    return s;
  }

 protected:
  const models::DFMEADocument& doc_;
  const Translate& t_;
  WorkbookState& wb_;

  lxw_format* fmt(const Style& s) {
    std::string k = s.key();
    auto it = wb_.formats.find(k);
    if (it != wb_.formats.end()) return it->second;
    lxw_format* f = workbook_add_format(wb_.workbook);
    format_set_font_name(f, "Calibri");
    format_set_font_size(f, s.size);
    if (s.bold) format_set_bold(f);
    if (s.italic) format_set_italic(f);
    if (s.color != LXW_COLOR_UNSET) format_set_font_color(f, s.color);
    if (s.fill != LXW_COLOR_UNSET) {
      format_set_pattern(f, LXW_PATTERN_SOLID);
      format_set_bg_color(f, s.fill);
    }
    if (s.border) format_set_border(f, LXW_BORDER_THIN);
    if (s.wrap) format_set_text_wrap(f);
    if (s.halign != LXW_ALIGN_NONE) format_set_align(f, s.halign);
    if (s.valign != LXW_ALIGN_NONE) format_set_align(f, s.valign);
    if (s.unlocked) format_set_unlocked(f);
    wb_.formats.emplace(k, f);
    return f;
  }

  // A format for conditional formatting: only what the rule changes.
  lxw_format* dxf(lxw_color_t fill, lxw_color_t color, bool bold) {
    lxw_format* f = workbook_add_format(wb_.workbook);
    if (fill != LXW_COLOR_UNSET) format_set_bg_color(f, fill);
    if (color != LXW_COLOR_UNSET) format_set_font_color(f, color);
    if (bold) format_set_bold(f);
    return f;
  }

  static void put(lxw_worksheet* ws, int row1, int col0, const std::string& text, lxw_format* f) {
    // A text of no more bytes than the limit has no more characters either: no need to count them.
    const std::string& s = text.size() > MAX_CELL_CHARS && util::codepoint_length(text) > MAX_CELL_CHARS
                               ? util::truncate_codepoints(text, MAX_CELL_CHARS)
                               : text;
    worksheet_write_string(ws, static_cast<lxw_row_t>(row1 - 1), static_cast<lxw_col_t>(col0), s.c_str(), f);
  }
  // A cell the team wrote, kept from the previous workbook: a whole number stays a number.
  static void put_kept(lxw_worksheet* ws, int row1, int col0, const std::string& text, lxw_format* f) {
    if (!text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos)
      put(ws, row1, col0, std::stod(text), f);
    else
      put(ws, row1, col0, text, f);
  }
  static void put(lxw_worksheet* ws, int row1, int col0, double number, lxw_format* f) {
    worksheet_write_number(ws, static_cast<lxw_row_t>(row1 - 1), static_cast<lxw_col_t>(col0), number, f);
  }
  static void merge(lxw_worksheet* ws, int row1, int col0, int last_row1, int last_col0, const std::string& text,
                    lxw_format* f) {
    worksheet_merge_range(ws, static_cast<lxw_row_t>(row1 - 1), static_cast<lxw_col_t>(col0),
                          static_cast<lxw_row_t>(last_row1 - 1), static_cast<lxw_col_t>(last_col0), text.c_str(), f);
  }
  static void width(lxw_worksheet* ws, int col0, double w) {
    worksheet_set_column(ws, static_cast<lxw_col_t>(col0), static_cast<lxw_col_t>(col0), w, nullptr);
  }
  void title(lxw_worksheet* ws, const std::string& key) {
    put(ws, 1, 0, t_(key), fmt({.size = 12, .bold = true, .color = TITLE_BLUE}));
  }
  void section(lxw_worksheet* ws, int row, const std::string& text) {
    put(ws, row, 0, text, fmt({.size = 10, .bold = true}));
  }
  lxw_format* table_header() {
    return fmt({.size = 9, .bold = true, .color = LXW_COLOR_WHITE, .fill = TITLE_BLUE, .border = true});
  }
  lxw_format* table_header_centred() {
    return fmt({.size = 9, .bold = true, .color = LXW_COLOR_WHITE, .fill = TITLE_BLUE, .border = true,
                .halign = LXW_ALIGN_CENTER});
  }

  // Printable area of one page in points: width, height.
  static std::pair<double, double> printable(const PageSetup& p, double side_margin = MARGIN_SIDE) {
    double w = p.landscape ? p.paper.height : p.paper.width;
    double h = p.landscape ? p.paper.width : p.paper.height;
    return {w - 2 * side_margin * 72, h - 2 * MARGIN_TOP_BOTTOM * 72};
  }

  // Page set-up of a supplementary sheet: one page wide, as many tall as needed, with page breaks
  // that keep each of the sheet's blocks on one page where it fits on one.
  static void print_setup(Sheet& s, const PageSetup& p, int last_row) {
    lxw_worksheet* ws = s.ws();
    worksheet_set_paper(ws, p.paper.code);
    if (p.landscape)
      worksheet_set_landscape(ws);
    else
      worksheet_set_portrait(ws);
    worksheet_set_margins(ws, MARGIN_SIDE, MARGIN_SIDE, MARGIN_TOP_BOTTOM, MARGIN_TOP_BOTTOM);
    worksheet_fit_to_pages(ws, 1, 0);
    if (p.repeat_first > 0)
      worksheet_repeat_rows(ws, static_cast<lxw_row_t>(p.repeat_first - 1), static_cast<lxw_row_t>(p.repeat_last - 1));
    s.apply_heights();

    // The scale fitting to the width gives (never above 100 %), as whole percents.
    auto [page_w, page_h] = printable(p);
    double content_w = 0;
    for (int c = 0; c <= s.last_col(); ++c) content_w += column_width_points(s.width_of(c));
    double scale = content_w > page_w * PAGE_WIDTH_SAFETY ? std::floor(100 * page_w * PAGE_WIDTH_SAFETY / content_w) / 100 : 1.0;
    double repeated = 0;
    for (int r = p.repeat_first; r > 0 && r <= p.repeat_last; ++r) repeated += s.height_of(r);
    double page = page_h * PAGE_HEIGHT_SAFETY / scale - repeated;
    std::vector<int> breaks = page_breaks_keeping_blocks(s.heights(last_row), s.blocks(), page);
    if (breaks.empty()) return;
    // The format holds at most 1023 manual breaks; past them the printing program breaks.
    if (breaks.size() > 1023) breaks.resize(1023);
    std::vector<lxw_row_t> rows;
    for (int b : breaks) rows.push_back(static_cast<lxw_row_t>(b - 1));
    rows.push_back(0);
    worksheet_set_h_pagebreaks(ws, rows.data());
  }

  // At most `n` characters, cut at a character boundary (the format's limits on messages).
  static std::string fit_chars(const std::string& s, std::size_t n) {
    return util::codepoint_length(s) > n ? util::truncate_codepoints(s, n) : s;
  }

  // Whether the dictionary writes Japanese: the texts the data files keep in both languages
  // (rating descriptions, part-class names) are then taken in Japanese.
  bool japanese_sheet() const { return t_("excel.language") == "ja"; }

  // A part's technology in the output language; an id the dictionary does not name as it is.
  std::string technology_name(const std::string& id) const {
    if (id.empty()) return id;
    try {
      return t_("excel.value.technology." + id);
    } catch (const std::exception&) {
      return id;
    }
  }

  // A package in the output language: the dictionary's word for a package named in words
  // ("radial can"), else for each word of it ("SMD can 8x10", "5x20 mm cartridge"); sizes and
  // codes (0603, SOIC-8) stay as they are.
  std::string package_name(const std::string& package) const {
    auto word = [&](const std::string& w) -> std::optional<std::string> {
      try {
        return t_("excel.value.package." + w);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    };
    if (package.empty()) return package;
    if (auto whole = word(package)) return *whole;
    std::vector<std::string> words = util::split(package, " ");
    for (auto& w : words)
      if (auto shown = word(w)) w = *shown;
    return util::join(words, " ");
  }

  // The environmental profile's name in the output language; a profile of the team's own that the
  // dictionary does not name is shown as it is called.
  std::string profile_name() const {
    try {
      return t_("profile." + doc_.environmental_profile);
    } catch (const std::exception&) {
      return doc_.environmental_profile;
    }
  }

  static int column_index(std::string_view field) {
    const auto& columns = COLUMNS();
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (field == columns[i].field) return static_cast<int>(i);
    throw std::logic_error("no column for field " + std::string(field));
  }

  std::string column_label(std::string_view field) {
    const ColumnSpec& c = COLUMNS()[static_cast<std::size_t>(column_index(field))];
    return c.key != nullptr ? t_(c.key) : c.label;
  }
};

// One rating description of the S/O/D criteria sheet, in both languages.
struct Guideline {
  std::string context;
  long long rating = 0;
  std::string en;
  std::string ja;
};

// The AP table: (S, O, D) -> H, M or L.
using ApTable = std::map<std::tuple<int, int, int>, std::string>;

// The data files the supplementary sheets show, read before any sheet is written so that a broken
// one fails the write before anything is saved. A missing file gives an empty list or table.
std::vector<Guideline> read_guidelines(const std::filesystem::path& path);
ApTable read_ap_table(const std::filesystem::path& path);

// The sheets, each into the worksheet given (added by the caller under its translated name).
void write_main_sheet(const SheetWriter& w, lxw_worksheet* ws);
void write_summary_sheet(const SheetWriter& w, lxw_worksheet* ws);
void write_assumptions_sheet(const SheetWriter& w, lxw_worksheet* ws);
void write_checklist_sheet(const SheetWriter& w, lxw_worksheet* ws);
// The change log, with its print set-up (landscape, one page wide, header on every page).
void write_change_log_sheet(const SheetWriter& w, lxw_worksheet* ws, const std::vector<ordered_json>& entries);
void write_criteria_sheet(const SheetWriter& w, lxw_worksheet* ws, const std::vector<Guideline>& guidelines);
void write_ap_matrix_sheet(const SheetWriter& w, lxw_worksheet* ws, const ApTable& table);

}  // namespace engine::excel::detail
