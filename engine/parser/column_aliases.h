// The single place where the column aliases of BOM and netlist CSVs live, with the header mapping,
// delimiter detection and category inference that the tolerant BOM reader and the netlist CSV
// reader share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/util/ordered_map.h"

namespace engine::parser {

// A canonical field and its aliases (lower case, tried in order).
struct ColumnAlias {
  std::string_view field;
  std::vector<std::string_view> aliases;
};
using AliasTable = std::vector<ColumnAlias>;

// reference, value, footprint, mpn, manufacturer, category, description, quantity.
extern const AliasTable BOM_COLUMN_ALIASES;
// net, reference, pin, pin_name, pin_type, nodes.
extern const AliasTable NETLIST_COLUMN_ALIASES;
// Reference prefix (upper case) to category: R Resistor, C Capacitor, ... LED LED.
extern const std::vector<std::pair<std::string_view, std::string_view>> REFERENCE_PREFIX_CATEGORY;

struct ColumnMap {
  // Canonical field to column index (0-based), in the order the fields were found.
  util::OrderedMap<std::string, std::size_t> indices;
  // Canonical field to the header text as found, trimmed.
  util::OrderedMap<std::string, std::string> headers;
  // Distinct trimmed header texts that matched no alias, sorted.
  std::vector<std::string> unmapped;

  bool has(std::string_view field) const { return indices.contains(field); }
  // The column of `field`, or npos.
  std::size_t index_of(std::string_view field) const;
};

// Walks the header cells in order; each (trimmed, lower-cased) cell goes to the first field, in
// table order, that lists it and has no column yet. The leftmost matching column wins a field.
ColumnMap build_column_map(const std::vector<std::string>& headers, const AliasTable& aliases);

// From the first line only (up to the first LF): a tab anywhere gives '\t', else a semicolon
// gives ';', else ','.
char detect_delimiter(std::string_view text);

// The category of a reference by its prefix (trailing digits stripped, upper-cased); "Unknown"
// for an empty reference or an unknown prefix. The value is accepted for later rules, unused.
std::string infer_category(std::string_view reference, std::string_view value = {});
// The same as a view of the table's text (no copy for the readers that call it per part).
std::string_view reference_category(std::string_view reference);

// A header row as it appears in messages: ['Ref', 'Value'] (each cell quoted the way a list of
// texts is conventionally printed).
std::string header_list_text(const std::vector<std::string>& headers);

// The delimiter as the one-character text recorded in results ("\t", ";", ",").
std::string delimiter_text(char delimiter);

}  // namespace engine::parser
