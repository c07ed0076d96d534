// KiCad's own netlist form: the S-expression file that "Export Netlist" writes by default
// ("(export (version \"E\") ... (nets (net (code \"1\") (name \"GND\") (node (ref \"U1\") ...))))").
// Registered with the parser registry for .net ahead of Protel2; its content check looks for the
// leading "(export".
#pragma once

#include <filesystem>
#include <string_view>

#include "engine/parser/netlist_parser.h"
#include "engine/parser/result.h"

namespace engine::parser {

inline constexpr std::string_view KICAD_SEXPR_READER_NAME = "KiCad S-expression Netlist";
inline constexpr int KICAD_SEXPR_PRIORITY = 20;

// A ParseResult whose data is a NetlistParseResult (format "kicad_sexpr"). Problems with the
// content are reported in the result; a missing file throws engine::FileNotFoundError.
ParseResult parse_kicad_sexpr_netlist(const std::filesystem::path& filepath);
ParseResult parse_kicad_sexpr_netlist_text(std::string_view text);

// True when the file, read as UTF-8, begins (after white space) with "(export"; false on any failure.
bool detect_kicad_sexpr_netlist(const std::filesystem::path& filepath);

// The registry entry: .net, category "netlist", priority 20.
void register_kicad_sexpr_netlist_parser();

}  // namespace engine::parser
