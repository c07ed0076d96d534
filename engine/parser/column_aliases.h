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

// A header cell as it is compared with the aliases: trimmed, case-folded with full-width letters
// made ASCII (NFKC), "_" and runs of white space as one blank, full stops removed, and a trailing
// colon or bracketed unit dropped: "Qty (pcs)" and "ＱＴＹ" are "qty", "Mfr. Part #" "mfr part #".
std::string normalize_header(std::string_view header);

// Walks the header cells in order; each normalised cell goes to the first field, in table order,
// that lists it and has no column yet. The leftmost matching column wins a field.
ColumnMap build_column_map(const std::vector<std::string>& headers, const AliasTable& aliases);

// How far down a file the header row is looked for: title blocks and notes above it are common.
inline constexpr std::size_t HEADER_SEARCH_ROWS = 50;

// A line that is a comment: "#" or "//" first (after white space).
bool is_comment_line(std::string_view line);
// A row whose first non-blank cell is a comment ("# note", "//", "###"); "#PWR01" is not.
bool is_comment_row(const std::vector<std::string_view>& row);

// How well a row serves as the header: the fields it maps, far more when `required_field` is one.
// 0 when nothing maps.
int header_score(const ColumnMap& columns, std::string_view required_field);

// The header row of a CSV text: among the first HEADER_SEARCH_ROWS rows that are neither blank
// nor comments, the best header_score (the first on a tie, the first row when nothing maps).
struct HeaderRow {
  std::size_t offset = 0;      // where the header line begins in the text (text size when none)
  std::size_t row_number = 0;  // 1-based line number: what a spreadsheet shows
  char delimiter = ',';        // detected on the header line itself
  std::vector<std::string> cells;
  ColumnMap columns;
  int score = 0;
};
HeaderRow find_header_row(std::string_view text, const AliasTable& aliases, std::string_view required_field);
// The same over rows already split (a worksheet): the index of the header row, rows.size() when
// every row is blank or a comment.
std::size_t find_header_row(const std::vector<std::vector<std::string>>& rows, const AliasTable& aliases,
                            std::string_view required_field);

// "reference = 'Designator', value = 'Comment'": the mapping as the analyze output shows it.
std::string describe_columns(const ColumnMap& columns);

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
