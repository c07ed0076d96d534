/*
 * Turns a BOM or netlist table, given as CSV text or as worksheet rows, into a header with its
 * column map plus a stream of data rows. A factory finds the header row and leaves the object
 * positioned just after it; next() then pulls rows from whichever source was set up, counting as
 * it goes. The remaining functions read a workbook into rows that fit from_sheet, check quantity
 * cells and word the messages for tables that cannot be used.
 */
#include "engine/parser/table_rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "engine/util/text.h"
#include "engine/xlsx/xlsx.h"

namespace engine::parser {

TableRows TableRows::from_text(std::string_view text, const AliasTable& aliases, std::string_view required_field) {
  TableRows t;
  HeaderRow h = find_header_row(text, aliases, required_field);
  if (h.offset >= text.size()) {
    // An empty reader keeps next() on the text path and makes it return false at once.
    t.reader_.emplace(std::string_view(), ',');
    return t;
  }
  t.has_header_ = true;
  t.header_ = std::move(h.cells);
  t.columns_ = std::move(h.columns);
  t.header_row_ = h.row_number;
  t.delimiter_ = h.delimiter;
  t.reader_.emplace(text.substr(h.offset), h.delimiter);
  std::vector<std::string_view> skip;
  // Without this read the first next() would hand out the header as data.
  t.reader_->next(skip);  // the header itself, split already
  t.row_number_ = h.row_number;
  return t;
}

TableRows TableRows::from_sheet(std::vector<std::vector<std::string>> rows, const AliasTable& aliases,
                                std::string_view required_field) {
  TableRows t;
  const std::size_t at = find_header_row(rows, aliases, required_field);
  // The search above must come first, since rows is empty after the move.
  t.sheet_ = std::move(rows);
  if (at >= t.sheet_.size()) {
    t.sheet_next_ = t.sheet_.size();
    return t;
  }
  t.has_header_ = true;
  t.header_ = t.sheet_[at];
  // The header as wide as the sheet's widest row, so every column has a header cell ("" at least).
  std::size_t width = 0;
  for (const auto& r : t.sheet_) width = std::max(width, r.size());
  t.header_.resize(width);
  t.columns_ = build_column_map(t.header_, aliases);
  t.header_row_ = at + 1;
  t.row_number_ = at + 1;
  // The same value serves as a 1-based row number and a 0-based index: with the header at index 2,
  // header_row_ is 3 and sheet_next_ is 3, the row after it, which next() reports as row 4.
  t.sheet_next_ = at + 1;
  return t;
}

// An engaged reader_ selects the text source, otherwise sheet_ is walked. Sheet views point into
// the strings sheet_ owns.
bool TableRows::next(std::vector<std::string_view>& row) {
  for (;;) {
    if (reader_) {
      if (!reader_->next(row)) return false;
    } else {
      if (sheet_next_ >= sheet_.size()) return false;
      const auto& r = sheet_[sheet_next_++];
      row.assign(r.begin(), r.end());
    }
    // Counted before the comment test, so skipped comment rows still advance the number.
    ++row_number_;
    // Blank rows are the readers' to skip; comment rows are nobody's data.
    if (!is_comment_row(row)) return true;
  }
}

std::string missing_reference_advice(const ColumnMap& columns, std::size_t header_row) {
  const std::string row = std::to_string(header_row);
  // A non-empty map means some known columns were recognised, so the header is probably right and
  // only the references are absent.
  if (!columns.indices.empty())
    return " (header row " + row +
           "). The file has no column of reference designators (R1, C1-C4 ...), so its lines cannot be matched "
           "to the circuit: it reads like a purchase list. Export the BOM with its Reference or Designator column "
           "from the design tool.";
  return " (row " + row + " taken as the header). No known column name was found in the first " +
         std::to_string(HEADER_SEARCH_ROWS) +
         " rows: name the column of reference designators Reference, Designator, 参照 or 位号.";
}

std::optional<long long> whole_quantity(std::string_view cell) {
  if (cell.empty()) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
  // The whole cell must parse, so "4 pcs" fails, as does "2.5". Writing !(v >= 0) also rejects
  // NaN, and the 1e9 cap keeps the cast in range.
  if (ec != std::errc() || ptr != cell.data() + cell.size() || !(v >= 0) || v > 1e9 || v != std::floor(v))
    return std::nullopt;
  return static_cast<long long>(v);
}

std::string quantity_warning(std::size_t row, long long quantity, std::size_t listed) {
  return "Row " + std::to_string(row) + ": Quantity " + std::to_string(quantity) + " differs from the " +
         std::to_string(listed) + (listed == 1 ? " reference listed" : " references listed");
}

std::string not_a_table_message(std::string_view kind) {
  if (kind == "XLS")
    return "The file is an Excel 97-2003 workbook (.xls), which is not read: save it as .xlsx or CSV and read that";
  if (kind == "PDF")
    return "The file is a PDF document, not a table: export the BOM from the design tool as CSV or XLSX";
  return "The file is neither a text table (CSV, semicolon or tab separated) nor an XLSX workbook";
}

std::vector<std::vector<std::string>> read_xlsx_rows(const std::filesystem::path& path) {
  xlsx::Workbook wb = xlsx::Workbook::open(path);
  const xlsx::Worksheet* ws = wb.active_sheet();
  if (ws == nullptr) throw std::runtime_error("No active worksheet found");
  // Each row only as long as its last value: the same rows as a full grid for the readers,
  // without a grid of max_row x max_column cells (one value at XFD1 and one at A1048576 would ask
  // for hundreds of gigabytes).
  std::vector<std::vector<std::string>> rows(static_cast<std::size_t>(std::max(ws->max_row(), 0)));
  const bool date1904 = wb.date1904();
  ws->for_each_cell([&](int r, int c, const xlsx::Cell& cell) {
    // Rows were sized from max_row, so this check keeps the index below within bounds.
    if (r < 1 || c < 1 || r > ws->max_row() || c > ws->max_column()) return;
    std::string text = cell.to_text(date1904);
    if (text.empty()) return;
    auto& row = rows[static_cast<std::size_t>(r - 1)];
    // Only ever grows the row, filling gaps with empty strings: a lone value in C2 makes rows[1]
    // three cells long with the first two empty.
    if (row.size() < static_cast<std::size_t>(c)) row.resize(static_cast<std::size_t>(c));
    row[static_cast<std::size_t>(c - 1)] = std::move(text);
  });
  return rows;
}

}  // namespace engine::parser
