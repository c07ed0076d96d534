// Reader for a whole KiCad design (KiCad 6 to 9): the root schematic and every sub-sheet it names,
// recursively, read into one SchematicData with the connectivity KiCad gives across sheets.
#pragma once

#include <cstddef>
#include <filesystem>

#include "engine/models/circuit.h"

namespace engine::parser {

// More sheet instances than this (a sheet used many times at many levels) is refused rather than
// multiplied without bound.
inline constexpr std::size_t MAX_SHEET_INSTANCES = 10000;

// Reads `root_path` and its sub-sheets (each `Sheetfile` relative to the file that names it).
//
// A file without sub-sheets reads exactly as parse_kicad_sch. Otherwise:
// - every placed symbol of every sheet instance becomes a component whose `sheet_path` is the
//   instance's path ("/", "/Power/", "/Power/Filter/") and whose reference is the one KiCad keeps
//   for that instance (KiCad 7 on: the symbol's `instances`; KiCad 6: the root's
//   `symbol_instances`), so a sheet used twice gives two sets of components;
// - nets are whole-design nets: a hierarchical label joins the parent's sheet pin of its name,
//   global labels, power symbols and hidden power pins join by name everywhere, local labels of
//   one name join within their sheet instance only. A net takes its name from a power symbol,
//   then a local, global or hierarchical label (the highest sheet first); local and hierarchical
//   names carry the sheet path in front ("/Power/EN"), as in KiCad's netlist. Unnamed nets are
//   numbered "Net-0", "Net-1", ... over the whole design;
// - wires, labels, power flags and sheets are those of every instance, in instance order.
//
// The root file fails as parse_kicad_sch does. A sub-sheet that is missing, not a regular file,
// unreadable, names no file or includes itself raises SchematicParseError naming the sheet file and
// the file that uses it.
models::SchematicData parse_kicad_design(const std::filesystem::path& root_path);

}  // namespace engine::parser
