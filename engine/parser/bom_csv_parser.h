// The tolerant BOM CSV reader of input type "B": detects the delimiter, maps the columns through
// the shared alias table, expands multi-reference cells ("R1-R4, R7"), infers categories, and
// collects warnings and errors instead of stopping. Its score says how much of the file it used.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/util/ordered_map.h"

namespace engine::parser {

struct BOMComponent {
  std::string reference;
  std::string value;
  std::string footprint;
  std::string manufacturer;
  std::string mpn;
  std::string category;
  std::string description;
  bool operator==(const BOMComponent&) const = default;
};

struct BOMParseResult {
  std::vector<BOMComponent> components;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  // Components made per data row read, less penalties for missing key columns, empty values and
  // unrecognised headers; 0 to 1.
  double parse_quality = 1.0;
  std::string detected_delimiter = ",";
  // Canonical field to the header text as found (trimmed), in header order.
  util::OrderedMap<std::string, std::string> detected_columns;
  // Header texts that matched no alias, sorted.
  std::vector<std::string> unmapped_columns;
  // 1-based row of the header found (0 when none was), and how the file was read: a text
  // encoding ("UTF-8", "Shift_JIS", ...), "XLSX", or empty for a text given directly.
  int header_row = 0;
  std::string encoding;
  bool operator==(const BOMParseResult&) const = default;
};

// Reads the file by its content: an XLSX workbook's active sheet, or a text in the encoding it
// was saved in (engine/util/encoding; a guessed Latin-1 gives a warning). The header row is the
// best match of known column names in the first 50 rows; comment lines are skipped. Throws
// engine::FileNotFoundError ("File not found: {path}"); every other problem is in the result.
BOMParseResult parse_bom_csv(const std::filesystem::path& filepath);
BOMParseResult parse_bom_csv_text(std::string_view text);

// The references of one cell: parts apart by commas, semicolons or white space (the ideographic
// comma and full-width forms too), ranges such as R1-R4, R1-4, R1..R4 or R1~R4 expanded,
// duplicates removed, sorted by character order.
std::vector<std::string> expand_references(std::string_view cell);

}  // namespace engine::parser
