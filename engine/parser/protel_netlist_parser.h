// Protel2 netlists (.NET, as Altium Designer exports them): component blocks in square brackets,
// net blocks in parentheses whose lines read REF-PIN. Registered with the parser registry.
#pragma once

#include <filesystem>
#include <string_view>

#include "engine/parser/netlist_parser.h"
#include "engine/parser/result.h"

namespace engine::parser {

inline constexpr std::string_view PROTEL_READER_NAME = "Protel2 Netlist";
inline constexpr int PROTEL_PRIORITY = 10;

// A ParseResult whose data is a NetlistParseResult (format "protel2"). Never raises for content;
// throws engine::FileNotFoundError for a missing file.
ParseResult parse_protel_netlist(const std::filesystem::path& filepath);
ParseResult parse_protel_netlist_text(std::string_view text);

// True when the file, read as UTF-8, begins (after white space) with "["; false on any failure.
bool detect_protel_netlist(const std::filesystem::path& filepath);

// The registry entry: "Protel2 Netlist", .net and .NET, category "netlist", priority 10.
void register_protel_parser();

}  // namespace engine::parser
