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
// A file without sub-sheets reads as one sheet instance of a design:
// - every placed symbol of every sheet instance becomes a component whose `sheet_path` is the
//   instance's path ("/", "/Power/", "/Power/Filter/") and whose reference is the one KiCad keeps
//   for that instance (KiCad 7 on: the symbol's `instances`; KiCad 6: the root's
//   `symbol_instances`), so a sheet used twice gives two sets of components;
// - nets are whole-design nets: a hierarchical label joins the parent's sheet pin of its name,
//   global labels, power symbols and hidden power pins join by name everywhere, local labels of
//   one name join within their sheet instance only; a no-connect pin joins nothing, and a pin
//   that touches nothing is a net of its own. A net is named as KiCad names it: by its best
//   driver (a global label, then a power symbol or hidden power pin, then a local, then a
//   hierarchical label; the higher sheet, then the lower name first), local and hierarchical
//   names with the sheet path in front ("/CAN_H", "/Power/EN"), and a net only pins drive after
//   its preferred pin ("Net-(R1-Pad2)", "Net-(U1A-SDA)", "unconnected-(U1-NC-Pad5)"; KiCad 6
//   files as KiCad 6 named them). Each sheet net of each instance is one record under its
//   design net's name, in the order the sheet lists its pins; each pin is listed once;
// - parts whose reference starts with '#' connect but are no components;
// - wires, labels, power flags and sheets are those of every instance, in instance order.
//
// The root file fails as parse_kicad_sch does. A sub-sheet that is missing, not a regular file,
// unreadable, names no file or includes itself raises SchematicParseError naming the sheet file and
// the file that uses it.
models::SchematicData parse_kicad_design(const std::filesystem::path& root_path);

}  // namespace engine::parser
