// Reader for one KiCad schematic sheet (.kicad_sch, KiCad 6 to 9): placed parts with their pins,
// wires, labels, power symbols, sub-sheet references, and the nets KiCad derives from the
// drawing's geometry.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/models/circuit.h"
#include "engine/parser/sexp_parser.h"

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

// A placed power symbol as connectivity sees it. A power-flag marker (a power symbol whose only
// pin drives power out, such as power:PWR_FLAG) only marks its net as driven: it joins points
// but never names a net.
struct PowerSymbolPoint {
  std::string name;
  models::Point position;
  bool is_flag_marker = false;
};

// Connectivity of one sheet: groups the points of wires, power symbols, labels and pins and
// returns the nets in group creation order, setting each pin's connected_net. Points join when
// they coincide after rounding to four decimals, or when one lies anywhere on a wire segment.
// Hidden power-input pins (listed in `hidden_power_pins` as (component index, pin index)) join
// the net named by the pin's name. Pin positions must already be sheet points: see
// `sheet_pin_points`.
std::vector<models::Net> build_sheet_nets(std::vector<models::Component>& components,
                                          const std::vector<std::vector<models::Point>>& pin_points,
                                          const std::vector<models::Wire>& wires,
                                          const std::vector<models::Label>& labels,
                                          const std::vector<PowerSymbolPoint>& power_symbols,
                                          const std::vector<std::pair<std::size_t, std::size_t>>& hidden_power_pins);

// Where a library pin at `lib_pos` lies on the sheet for a symbol placed at `origin` with
// `angle` degrees (counter-clockwise on screen) and `mirror` ("x", "y" or empty): library Y
// points up, sheet Y down, then rotation, then mirroring, then the placement offset.
models::Point symbol_to_sheet(models::Point lib_pos, models::Point origin, double angle, std::string_view mirror);

}  // namespace engine::parser
