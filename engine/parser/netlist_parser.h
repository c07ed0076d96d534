// Netlist readers of input type "B": CSV netlists in their common layouts, KiCad XML netlists,
// dispatch by extension through the parser registry, and the BOM/netlist cross-check.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exceptions.h"
#include "engine/parser/column_aliases.h"
#include "engine/parser/result.h"
#include "engine/util/ordered_map.h"

namespace engine::parser {

struct NetConnection {
  std::string net_name;
  std::string reference;
  std::string pin;       // pin number or name as written
  std::string pin_name;  // the pin's function: VDD, PA0
  std::string pin_type;  // as written in the file
  bool operator==(const NetConnection&) const = default;
};

struct NetlistParseResult {
  // All connections in file order.
  std::vector<NetConnection> connections;
  // Connections grouped by net, nets in order of first appearance.
  util::OrderedMap<std::string, std::vector<NetConnection>> nets;
  std::vector<std::string> warnings;
  // Problems; the pipeline refuses a result that has any.
  std::vector<std::string> errors;
  // "csv", "kicad_xml", "protel2" or "kicad_sexpr".
  std::string format_detected;
  int net_count = 0;
  int connection_count = 0;
  // CSV only: the 1-based header row found, its mapped columns (field to header text), and the
  // text encoding the file was read in.
  int header_row = 0;
  util::OrderedMap<std::string, std::string> detected_columns;
  std::string encoding;
  bool operator==(const NetlistParseResult&) const = default;
};

enum class NetlistFormatEnum { CSV, KICAD_XML, UNKNOWN };
std::string_view to_string(NetlistFormatEnum format);
std::optional<NetlistFormatEnum> parse_netlist_format(std::string_view text);

// Pin types of the standard CSV layout. Readers keep the text as written and do not check it.
enum class PinTypeEnum { POWER, INPUT, OUTPUT, BIDIRECTIONAL, PASSIVE, UNKNOWN };
std::string_view to_string(PinTypeEnum type);
std::optional<PinTypeEnum> parse_pin_type_enum(std::string_view text);

struct ValidationResult {
  bool is_valid = true;
  std::vector<std::string> unconnected_components;
  std::vector<std::string> missing_bom_components;
  std::vector<std::string> floating_pins;
  std::vector<std::string> warnings;
  bool operator==(const ValidationResult&) const = default;
};

// Chooses the reader by the file's content, whatever its extension: KiCad XML, KiCad
// S-expression, Protel2, a registered reader whose content check knows the file, else a CSV
// (any extension when its header has a net column; .csv always). A legacy EESchema netlist is
// refused with what to do, other content with NetlistParseError "Unsupported netlist file
// format: ...", and a file that yields no connection is an error too.
NetlistParseResult parse_netlist(const std::filesystem::path& filepath);

// What the first bytes say: "kicad_xml", "kicad_sexpr", "protel2", "legacy" (KiCad 5's
// EESchema netlist), "orcad_pcb2", or empty (a table, or nothing known).
std::string_view sniff_netlist(std::string_view bytes);

NetlistParseResult parse_netlist_csv(const std::filesystem::path& filepath);
NetlistParseResult parse_netlist_csv_text(std::string_view text);
NetlistParseResult parse_netlist_kicad_xml(const std::filesystem::path& filepath);
// The same from the file's bytes.
NetlistParseResult parse_netlist_kicad_xml_text(std::string_view bytes);

// Groups `result.connections` into `result.nets` and fills the counts.
void group_connections(NetlistParseResult& result);

// What a registered netlist reader answers: the netlist with its counts (quality 0 and the warning
// "No connections found" when it holds none), or the one error it failed with.
ParseResult netlist_reader_result(std::string_view format_name, NetlistParseResult netlist, std::size_t components);
ParseResult netlist_reader_failed(std::string_view format_name, std::string error);

// BOM references against netlist references, and the pins on nets named like not-connected.
ValidationResult validate_bom_netlist(const std::vector<std::string>& bom_references,
                                      const NetlistParseResult& netlist);

// Any sequence of records with a `reference` (BOMComponent, BomEntry).
template <typename Records>
  requires requires(const Records& r) { std::string(r.begin()->reference); }
ValidationResult validate_bom_netlist(const Records& bom, const NetlistParseResult& netlist) {
  std::vector<std::string> refs;
  refs.reserve(bom.size());
  for (const auto& record : bom) refs.push_back(record.reference);
  return validate_bom_netlist(refs, netlist);
}

}  // namespace engine::parser
