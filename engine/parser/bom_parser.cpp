#include "engine/parser/bom_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <functional>

#include "engine/exceptions.h"
#include "engine/util/csv.h"
#include "engine/util/text.h"
#include "engine/xlsx/xlsx.h"

namespace engine::parser::bom_parser {

const AliasTable BOM_PARSER_COLUMN_ALIASES = {
    {"reference", {"reference", "ref", "refdes", "designator", "references", "ref des"}},
    {"value", {"value", "val", "part value"}},
    {"footprint", {"footprint", "package", "fp"}},
    {"part_number",
     {"part number", "partnumber", "mpn", "mfr part", "manufacturer part number", "mfg part", "p/n", "part no",
      "part_number"}},
    {"manufacturer", {"manufacturer", "mfr", "mfg", "vendor", "make"}},
    {"description", {"description", "desc", "comment", "remarks"}},
    {"quantity", {"quantity", "qty", "count"}},
};

namespace {

using models::BomEntry;
using Rows = std::vector<std::vector<std::string>>;

void require_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw FileNotFoundError("File not found: " + path.string());
}

// A decimal number truncated toward zero; 1 for an empty cell, anything that is not a number, and
// numbers no quantity can be (infinite, beyond the integer range).
int quantity_of(const std::string& cell) {
  if (cell.empty()) return 1;
  std::string_view s = cell;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return 1;
  double t = std::trunc(v);
  if (t > 2147483647.0 || t < -2147483648.0) return 1;
  return static_cast<int>(t);
}

// Rows come one at a time so that a very large CSV is never held as cells all at once.
using NextRow = std::function<bool(std::vector<std::string>&)>;

std::vector<BomEntry> entries_from_rows(const std::vector<std::string>& header, std::vector<std::string> row,
                                        const NextRow& next_row) {
  ColumnMap columns = build_column_map(header, BOM_PARSER_COLUMN_ALIASES);
  if (!columns.has("reference"))
    throw BomParseError("Required column 'Reference' not found. Available columns: " + header_list_text(header));
  std::vector<bool> mapped(header.size(), false);
  for (const auto& [field, col] : columns.indices) mapped[col] = true;
  std::vector<std::string> trimmed_header;
  for (const auto& h : header) trimmed_header.push_back(util::strip(h));

  std::vector<BomEntry> out;
  std::size_t row_idx = 2;
  do {
    if (!std::all_of(row.begin(), row.end(), [](const std::string& c) { return util::strip(c).empty(); })) {
      try {
        auto cell = [&](std::string_view field) {
          std::size_t col = columns.index_of(field);
          return col < row.size() ? util::strip(row[col]) : std::string();
        };
        BomEntry e;
        e.reference = cell("reference");
        if (!e.reference.empty()) {
          e.value = cell("value");
          e.footprint = cell("footprint");
          e.part_number = cell("part_number");
          e.manufacturer = cell("manufacturer");
          e.description = cell("description");
          e.quantity = quantity_of(cell("quantity"));
          for (std::size_t col = 0; col < header.size() && col < row.size(); ++col) {
            if (mapped[col]) continue;
            std::string v = util::strip(row[col]);
            if (!v.empty()) e.extra_fields[trimmed_header[col]] = std::move(v);
          }
          out.push_back(std::move(e));
        }
      } catch (const std::exception& e) {
        std::throw_with_nested(BomParseError("Error parsing row " + std::to_string(row_idx) + ": " + e.what()));
      }
    }
    ++row_idx;
  } while (next_row(row));
  return out;
}

}  // namespace

std::vector<BomEntry> parse_bom_csv_text(std::string_view text) {
  util::CsvReader reader(text, ',');
  auto next = [&](std::vector<std::string>& row) {
    try {
      return reader.next(row);
    } catch (const util::CsvError& e) {
      std::throw_with_nested(BomParseError(std::string("CSV parsing error: ") + e.what()));
    }
  };
  std::vector<std::string> header;
  std::vector<std::string> first;
  if (!next(header) || !next(first)) throw BomParseError("BOM CSV must have at least a header row and one data row");
  return entries_from_rows(header, std::move(first), next);
}

std::vector<BomEntry> parse_bom_csv(const std::filesystem::path& filepath) {
  return parse_bom_csv_text(util::read_text_file(filepath));
}

std::vector<BomEntry> parse_bom_xlsx(const std::filesystem::path& filepath) {
  require_file(filepath);
  Rows rows;
  {
    std::optional<xlsx::Workbook> wb;
    try {
      wb = xlsx::Workbook::open(filepath);
    } catch (const std::exception& e) {
      std::throw_with_nested(BomParseError(std::string("Failed to open XLSX file: ") + e.what()));
    }
    const xlsx::Worksheet* ws = wb->active_sheet();
    if (ws == nullptr) throw BomParseError("No active worksheet found");
    // Each row only as long as its last value, the header as wide as the sheet's values: the
    // same rows as a full grid for the reader below, without a grid of max_row x max_column
    // cells (one value at XFD1 and one at A1048576 would ask for hundreds of gigabytes).
    rows.resize(static_cast<std::size_t>(ws->max_row()));
    const bool date1904 = wb->date1904();
    ws->for_each_cell([&](int r, int c, const xlsx::Cell& cell) {
      if (r > ws->max_row() || c > ws->max_column()) return;
      std::string text = cell.to_text(date1904);
      if (text.empty()) return;
      auto& row = rows[static_cast<std::size_t>(r - 1)];
      if (row.size() < static_cast<std::size_t>(c)) row.resize(static_cast<std::size_t>(c));
      row[static_cast<std::size_t>(c - 1)] = std::move(text);
    });
    if (!rows.empty()) rows.front().resize(static_cast<std::size_t>(ws->max_column()));
  }
  if (rows.size() < 2) throw BomParseError("BOM XLSX must have at least a header row and one data row");
  std::size_t next_index = 2;
  return entries_from_rows(rows[0], rows[1], [&](std::vector<std::string>& row) {
    if (next_index >= rows.size()) return false;
    row = std::move(rows[next_index++]);
    return true;
  });
}

std::vector<BomEntry> parse_bom(const std::filesystem::path& filepath) {
  require_file(filepath);
  const std::string suffix = filepath.extension().string();
  const std::string ext = util::to_lower_ascii(suffix);
  if (ext == ".csv") return parse_bom_csv(filepath);
  if (ext == ".xlsx" || ext == ".xls") return parse_bom_xlsx(filepath);
  throw BomParseError("Unsupported file format: " + suffix);
}

}  // namespace engine::parser::bom_parser
