// Reads XLSX workbooks as Excel, LibreOffice, openpyxl and libxlsxwriter write them: sheet names
// in order, the active sheet, merged ranges, and each cell's value with its kind (formula cells
// give their stored result). Rows and columns are 1-based, as a spreadsheet user counts them.
//
//   auto wb = engine::xlsx::Workbook::open("bom.xlsx");
//   const engine::xlsx::Worksheet* ws = wb.active_sheet();
//   for (int r = 1; r <= ws->max_row(); ++r) use(ws->text(r, 1));
//
// What a workbook may inflate to is bounded (ReadLimits), so a zip bomb is an XlsxError rather
// than an exhausted machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine::xlsx {

// A file that is not a readable workbook: not a zip, a missing or broken part, a limit exceeded.
class XlsxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ReadLimits {
  // Largest uncompressed size of one part, and of all parts read together.
  std::uint64_t max_entry_bytes = 128ull << 20;
  std::uint64_t max_total_bytes = 384ull << 20;
  // Most entries in the zip directory.
  std::size_t max_entries = 20000;
  // Most <c> elements read from one worksheet (blank styled cells included), and the most text
  // one cell may hold (a spreadsheet allows 32,767 characters).
  std::size_t max_cells = 20'000'000;
  std::size_t max_cell_bytes = 1u << 20;
};

enum class CellKind { EMPTY, NUMBER, TEXT, BOOLEAN, ERROR };

// "empty", "number", "text", "boolean", "error".
std::string_view to_string(CellKind kind);
std::optional<CellKind> parse_cell_kind(std::string_view text);

struct Cell {
  CellKind kind = CellKind::EMPTY;
  // NUMBER (the stored result for formulas); 1 or 0 for BOOLEAN.
  double number = 0.0;
  // TEXT and ERROR ("#DIV/0!"): the value; NUMBER: the number as stored in the file ("2.90").
  std::string text;
  // A NUMBER whose number format shows a date or a time.
  bool is_date = false;
  // The formula without its leading "=", when the cell holds one (shared formulas may leave it empty).
  std::optional<std::string> formula;
  // Index of the cell's format in the workbook's style table.
  int style = 0;

  bool empty() const { return kind == CellKind::EMPTY; }
  bool boolean() const { return kind == CellKind::BOOLEAN && number != 0.0; }
  // The value as text: text as it is; whole numbers without a decimal part ("5") and other
  // numbers in their shortest form ("2.9", "1000.0" for "1E3"); booleans "True"/"False";
  // dates "2024-01-31 00:00:00" (times below one day "12:30:00"); empty cells "".
  std::string to_text(bool date1904 = false) const;
  bool operator==(const Cell&) const = default;
};

// A rectangle of cells, inclusive, 1-based.
struct CellRange {
  int first_row = 1;
  int first_col = 1;
  int last_row = 1;
  int last_col = 1;
  bool contains(int row, int col) const {
    return row >= first_row && row <= last_row && col >= first_col && col <= last_col;
  }
  // "A1:B2" ("A1" for a single cell).
  std::string to_string() const;
  bool operator==(const CellRange&) const = default;
};

inline constexpr int MAX_ROWS = 1048576;
inline constexpr int MAX_COLUMNS = 16384;

// "B3" -> {3, 2}; "$B$3" too. Absent for anything else or beyond the sheet's limits.
std::optional<std::pair<int, int>> parse_cell_ref(std::string_view ref);
// "A1:B2" or "A1" -> the range; absent when malformed.
std::optional<CellRange> parse_range(std::string_view ref);
// 1 -> "A", 27 -> "AA".
std::string column_letters(int col);
// (3, 2) -> "B3".
std::string cell_ref(int row, int col);

class Worksheet {
 public:
  const std::string& name() const { return name_; }
  // "visible", "hidden" or "veryHidden".
  const std::string& state() const { return state_; }
  bool is_chartsheet() const { return chartsheet_; }

  // The last row and column that hold a value; 0 for a sheet without values.
  int max_row() const { return max_row_; }
  int max_column() const { return max_col_; }
  // The sheet's own claim of its used range (the dimension element), when it makes one.
  const std::optional<CellRange>& dimension() const { return dimension_; }

  // The cell at (row, col), 1-based; an empty cell wherever nothing is stored.
  const Cell& cell(int row, int col) const;
  // cell(row, col).to_text() in this workbook's date system.
  std::string text(int row, int col) const;
  // Rows 1..max_row(), each with columns 1..max_column(), as text.
  std::vector<std::vector<std::string>> rows_as_text() const;
  // Every stored cell, row by row, left to right: cells with a value or a formula (a blank cell
  // that only carries a style is not kept, since a small file can hold millions of them).
  void for_each_cell(const std::function<void(int row, int col, const Cell&)>& fn) const;

  const std::vector<CellRange>& merged_ranges() const { return merged_; }
  // The merged range that covers (row, col), if any.
  const CellRange* merged_range_at(int row, int col) const;

 private:
  friend class WorkbookReader;
  struct Row {
    int index = 0;
    std::vector<std::pair<int, Cell>> cells;  // by column
  };
  std::string name_;
  std::string state_ = "visible";
  bool chartsheet_ = false;
  bool date1904_ = false;
  int max_row_ = 0;
  int max_col_ = 0;
  std::optional<CellRange> dimension_;
  std::vector<Row> rows_;  // by index
  std::vector<CellRange> merged_;
};

// A workbook whose sheets are read one at a time, each cell handed over as it is parsed and
// nothing of the sheet kept: for readers that need a few columns of a large sheet.
//
//   auto stream = engine::xlsx::WorkbookStream::open("fmea.xlsx");
//   auto end = stream.read_sheet(stream.active_index(), [&](int row, int col, Cell&& c) { ... });
//   use(end.merged);
class WorkbookStream {
 public:
  struct SheetInfo {
    std::string name;
    std::string state = "visible";
    bool chartsheet = false;
  };
  // What a sheet tells only after its cells: its merged ranges, and its dimension claim.
  struct SheetEnd {
    std::vector<CellRange> merged;
    std::optional<CellRange> dimension;
  };

  // Throws engine::FileNotFoundError for a missing file and XlsxError as Workbook does.
  static WorkbookStream open(const std::filesystem::path& path, const ReadLimits& limits = {});
  static WorkbookStream from_bytes(std::string bytes, const ReadLimits& limits = {});
  WorkbookStream(WorkbookStream&&) noexcept;
  WorkbookStream& operator=(WorkbookStream&&) noexcept;
  ~WorkbookStream();

  const std::vector<SheetInfo>& sheets() const;
  std::vector<std::string> sheet_names() const;
  std::size_t active_index() const;
  bool date1904() const;
  // Every cell stored in the sheet, in file order (rows as written, columns left to right; blank
  // styled cells too). A chart sheet has none. Throws XlsxError for a broken sheet or a limit.
  SheetEnd read_sheet(std::size_t index, const std::function<void(int row, int col, Cell&& cell)>& on_cell);

 private:
  WorkbookStream();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Workbook {
 public:
  // Throws engine::FileNotFoundError ("File not found: {path}") for a missing file and
  // XlsxError for anything that is not a readable workbook.
  static Workbook open(const std::filesystem::path& path, const ReadLimits& limits = {});
  static Workbook from_bytes(std::string_view bytes, const ReadLimits& limits = {});

  // Sheet names in workbook order, hidden sheets and chart sheets included.
  std::vector<std::string> sheet_names() const;
  std::size_t sheet_count() const { return sheets_.size(); }
  const Worksheet& sheet(std::size_t index) const { return sheets_.at(index); }
  const Worksheet* find_sheet(std::string_view name) const;
  // The tab selected when the workbook was saved (bookViews activeTab, 0 when unset).
  std::size_t active_index() const { return active_; }
  // That sheet, or nullptr when there is none or it is a chart sheet.
  const Worksheet* active_sheet() const;
  bool date1904() const { return date1904_; }

 private:
  friend class WorkbookReader;
  std::vector<Worksheet> sheets_;
  std::size_t active_ = 0;
  bool date1904_ = false;
};

}  // namespace engine::xlsx
