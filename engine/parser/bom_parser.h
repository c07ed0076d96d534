// The schematic BOM reader of input type "A": the optional BOM beside a KiCad schematic, as CSV
// (comma) or XLSX, into BomEntry records. Strict: the first real problem raises BomParseError.
// Its format-specific entries live in namespace bom_parser, apart from the tolerant reader's
// parse_bom_csv of the same name.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/models/circuit.h"
#include "engine/parser/column_aliases.h"

namespace engine::parser {

// The reader's own error, outside the engine's error family; the pipeline wraps it. The
// underlying failure, when there is one, is kept as a nested exception.
class BomParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace bom_parser {

// reference, value, footprint, part_number, manufacturer, description, quantity.
extern const AliasTable BOM_PARSER_COLUMN_ALIASES;

// By lower-case extension: .csv, .xlsx and .xls (an .xls file is not a workbook and fails to
// open). Throws engine::FileNotFoundError for a missing file, BomParseError otherwise.
std::vector<models::BomEntry> parse_bom(const std::filesystem::path& filepath);
std::vector<models::BomEntry> parse_bom_csv(const std::filesystem::path& filepath);
std::vector<models::BomEntry> parse_bom_csv_text(std::string_view text);
std::vector<models::BomEntry> parse_bom_xlsx(const std::filesystem::path& filepath);

}  // namespace bom_parser

using bom_parser::parse_bom;

}  // namespace engine::parser
