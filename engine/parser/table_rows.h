// The rows of a BOM or netlist table, from a CSV text or a worksheet, with the header row found
// first (title blocks, notes and comment lines above it are passed over) and comment rows among
// the data skipped. The BOM readers and the netlist CSV reader walk their data through it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/parser/column_aliases.h"
#include "engine/util/csv.h"

namespace engine::parser {

class TableRows {
 public:
  // Throws util::CsvError only from next(), for a cell beyond the field limit.
  static TableRows from_text(std::string_view text, const AliasTable& aliases, std::string_view required_field);
  static TableRows from_sheet(std::vector<std::vector<std::string>> rows, const AliasTable& aliases,
                              std::string_view required_field);

  // False when every row is blank or a comment.
  bool has_header() const { return has_header_; }
  const std::vector<std::string>& header() const { return header_; }
  const ColumnMap& columns() const { return columns_; }
  // 1-based number of the header row as a spreadsheet or editor shows it.
  std::size_t header_row() const { return header_row_; }
  char delimiter() const { return delimiter_; }

  // The next data row, comment rows passed over; views valid until the next call.
  bool next(std::vector<std::string_view>& row);
  // 1-based number of the row next() returned last.
  std::size_t row_number() const { return row_number_; }

 private:
  TableRows() = default;
  bool has_header_ = false;
  std::vector<std::string> header_;
  ColumnMap columns_;
  std::size_t header_row_ = 0;
  char delimiter_ = ',';
  std::size_t row_number_ = 0;
  std::optional<util::CsvReader> reader_;
  std::vector<std::vector<std::string>> sheet_;
  std::size_t sheet_next_ = 0;
};

// Messages the table readers share.
// After "Required column 'Reference' not found. Available: ...": where the header was taken from
// and what to do, for a file that names other columns (a purchase list) or none at all.
std::string missing_reference_advice(const ColumnMap& columns, std::size_t header_row);
// A quantity cell that is a whole number of parts ("4", "4.0"), else absent.
std::optional<long long> whole_quantity(std::string_view cell);
// "Row 5: Quantity 4 differs from the 3 references listed".
std::string quantity_warning(std::size_t row, long long quantity, std::size_t listed);
// For a file that is no table: kind "XLS", "PDF" (util::binary_container_kind) or empty.
std::string not_a_table_message(std::string_view kind);

// Every row of the workbook's active sheet as cell texts (each row as long as its last value,
// formula cells by their stored results). Throws what the workbook reader throws, and
// std::runtime_error "No active worksheet found".
std::vector<std::vector<std::string>> read_xlsx_rows(const std::filesystem::path& path);

}  // namespace engine::parser
