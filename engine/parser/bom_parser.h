// The schematic BOM reader of input type "A": the optional BOM beside a KiCad schematic, as CSV
// (comma) or XLSX, into BomEntry records. Strict: the first real problem raises BOMParseError.
// Its format-specific entries live in namespace bom_parser, apart from the tolerant reader's
// parse_bom_csv of the same name.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exceptions.h"
#include "engine/models/circuit.h"
#include "engine/parser/column_aliases.h"

namespace engine::parser {

namespace bom_parser {

// reference, value, footprint, part_number, manufacturer, description, quantity.
extern const AliasTable BOM_PARSER_COLUMN_ALIASES;

// The names under which a BOM's fields reach the parts' properties (the names KiCad projects use).
inline constexpr const char* BOM_PROPERTY_MPN = "MPN";
inline constexpr const char* BOM_PROPERTY_MANUFACTURER = "Manufacturer";
inline constexpr const char* BOM_PROPERTY_DESCRIPTION = "Description";

// A BOM as read, with what the reader found out on the way.
struct BomReadResult {
  // One entry per reference: a grouped line ("C1 C14 C19", "R1-R4") gives one entry per part.
  std::vector<models::BomEntry> entries;
  // Quantities that differ from the references listed, a guessed encoding.
  std::vector<std::string> warnings;
  std::string format;    // "CSV" (any text table) or "XLSX"
  std::string encoding;  // of a text: "UTF-8", "Shift_JIS", ...
  int header_row = 0;    // 1-based
  util::OrderedMap<std::string, std::string> columns;  // field to the header text found
  std::vector<std::string> unmapped_columns;
};

// By content, whatever the extension: an XLSX workbook's active sheet, or a text table (comma,
// semicolon or tab) in the encoding it was saved in. The header row is the best match of known
// column names in the first 50 rows. An Excel 97-2003 or PDF file is refused with what it is.
// Throws engine::FileNotFoundError for a missing file, engine::BOMParseError otherwise (the
// underlying failure, when there is one, kept as a nested exception).
BomReadResult read_bom(const std::filesystem::path& filepath);
// read_bom's entries.
std::vector<models::BomEntry> parse_bom(const std::filesystem::path& filepath);
std::vector<models::BomEntry> parse_bom_csv(const std::filesystem::path& filepath);
std::vector<models::BomEntry> parse_bom_csv_text(std::string_view text);
std::vector<models::BomEntry> parse_bom_xlsx(const std::filesystem::path& filepath);

// A BOM beside its schematic: references each has that the other lacks (power and flag symbols,
// "#..." references, are never expected on a BOM), sorted, with one warning per list giving the
// count and the first few.
struct BomSchematicCheck {
  std::vector<std::string> not_on_schematic;
  std::vector<std::string> missing_from_bom;
  std::vector<std::string> warnings;
};
BomSchematicCheck compare_bom_with_schematic(const models::SchematicData& schematic,
                                             const std::vector<models::BomEntry>& bom);

// compare_bom_with_schematic, and the BOM's fields into the parts it names: part number, maker
// and description as the properties MPN, Manufacturer and Description (over the symbol's own),
// its other columns where the symbol has no property of that name, its footprint where the
// symbol has none. A BOM line without a footprint takes the symbol's, so that the graph, which
// prefers the BOM's footprint, keeps it.
BomSchematicCheck merge_bom_into_schematic(models::SchematicData& schematic, std::vector<models::BomEntry>& bom);

}  // namespace bom_parser

using bom_parser::BomReadResult;
using bom_parser::BomSchematicCheck;
using bom_parser::compare_bom_with_schematic;
using bom_parser::merge_bom_into_schematic;
using bom_parser::parse_bom;
using bom_parser::read_bom;

}  // namespace engine::parser
