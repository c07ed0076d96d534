// Reader for one KiCad schematic sheet (.kicad_sch, KiCad 6 to 9): placed parts with their pins,
// wires, labels, power symbols, sub-sheet references, and the nets KiCad derives from the
// drawing's geometry.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/models/circuit.h"
#include "engine/parser/sexp_parser.h"
#include "engine/parser/sheet_connectivity.h"

namespace engine::parser {

// The reader's error. A malformed S-expression arrives as "S-expression parse error: {e}" with
// the SexpParseError nested as its cause (std::rethrow_if_nested).
class KicadSchParseError : public std::exception {
 public:
  explicit KicadSchParseError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Reads a schematic file. A missing path raises engine::FileNotFoundError "File not found: {path}";
// ill-formed UTF-8 raises TextDecodeError unwrapped.
models::SchematicData parse_kicad_sch(const std::filesystem::path& filepath);

// The same from the text of a schematic, without touching the file system.
models::SchematicData parse_kicad_sch_text(std::string_view text);

// The same from an already read tree (the top node).
models::SchematicData parse_kicad_sch_tree(const SexpNode& root);

// Whether a schematic of this format version was written by KiCad 6 or earlier, which named
// power nets after the power symbol's pin and unnamed nets after pads only.
inline bool is_kicad6_version(std::string_view version) { return version.size() == 8 && version < "20220000"; }


// A reference starting with '#' belongs to a power symbol, power flag, logo or other graphic: never
// a part, though its pins still connect.
inline bool is_virtual_reference(std::string_view reference) { return !reference.empty() && reference[0] == '#'; }

// Drops the parts with virtual references (and their pins from the nets) once nets are built,
// and the nets that neither a name nor a pin holds.
void drop_virtual_parts(models::SchematicData& data);


// One sheet file as read, before its nets are derived: the SchematicData (nets empty) plus what
// connectivity and a hierarchy need and the record does not hold.
struct SheetContents {
  // A symbol's reference in one sheet instance, from its `(instances (project .. (path ..)))`.
  struct SymbolInstance {
    std::string project;
    std::string path;  // "/<root uuid>/<sheet uuid>..."
    std::string reference;
    int unit = 0;  // 0 when not given
  };
  // KiCad 6 keeps every reference in the root file: path "/<sheet uuid>.../<symbol uuid>".
  struct RootSymbolInstance {
    std::string reference;
    std::string value;
    std::string footprint;
    int unit = 0;
  };
  models::SchematicData data;
  std::string uuid;
  std::vector<std::string> component_uuids;                      // per component
  std::vector<std::vector<SymbolInstance>> component_instances;  // per component
  std::vector<std::vector<models::Point>> pin_points;            // per component, per pin
  std::vector<std::pair<std::size_t, std::size_t>> hidden_power_pins;
  std::vector<int> unit_counts;            // per component: the units of its library symbol
  std::vector<models::Point> no_connects;  // no-connect markers
  std::vector<PowerSymbolPoint> power_symbols;
  std::vector<std::string> sheet_uuids;                                      // per sheet
  std::vector<std::vector<models::Point>> sheet_pin_points;                  // per sheet, parallel to sheet_pins
  std::vector<std::pair<std::string, RootSymbolInstance>> symbol_instances;  // (path, instance)
  std::vector<models::Wire> buses;  // bus segments, which carry nets between sheets by member
};

// Reads one sheet's tree without deriving nets. `units`, when given, places the symbols it names
// (by uuid) as that unit instead of their drawn one: in a hierarchy the unit belongs to the sheet
// instance. Throws KicadSchParseError on a wrong root.
// `wire_mentions`, when given, is wire_mentions() of the text the tree was read from: it lets the
// reader skip searching every subtree for wires when all of them stand on the root.
SheetContents read_sheet_contents(const SexpNode& root, const std::unordered_map<std::string, int>* units = nullptr,
                                  std::optional<std::size_t> wire_mentions = std::nullopt);

// How often a sheet's text mentions "wire" (overlapping occurrences included).
std::size_t wire_mentions(std::string_view text);

// Where a library pin at `lib_pos` lies on the sheet for a symbol placed at `origin` with
// `angle` degrees (counter-clockwise on screen) and `mirror` ("x", "y" or empty): library Y
// points up, sheet Y down, then rotation, then mirroring, then the placement offset.
models::Point symbol_to_sheet(models::Point lib_pos, models::Point origin, double angle, std::string_view mirror);

}  // namespace engine::parser
