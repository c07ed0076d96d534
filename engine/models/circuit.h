// The circuit as the input readers deliver it, before any graph is built: components with their
// pins, the drawing's wires, labels and power symbols, derived nets, sheet references, KiCad
// project settings and BOM lines. Plain value records; equal when all fields are equal.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/models/sexp.h"
#include "engine/util/json.h"
#include "engine/util/ordered_map.h"

namespace engine::models {

// A coordinate pair in the schematic's own units (millimetres in KiCad files).
struct Point {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point&) const = default;
};

// A pin's electrical type; each value is the KiCad keyword.
enum class PinType {
  INPUT,
  OUTPUT,
  BIDIRECTIONAL,
  TRI_STATE,
  PASSIVE,
  FREE,
  UNSPECIFIED,
  POWER_IN,
  POWER_OUT,
  OPEN_COLLECTOR,
  OPEN_EMITTER,
  NO_CONNECT,
  UNKNOWN,
};

std::string_view to_string(PinType type);
// The member whose text equals `text` exactly, or nullopt.
std::optional<PinType> parse_pin_type(std::string_view text);

struct Pin {
  std::string number;
  std::string name;
  PinType pin_type = PinType::UNKNOWN;
  Point position;
  std::optional<std::string> connected_net;
  bool operator==(const Pin&) const = default;
};

struct Component {
  std::string reference;
  std::string value;
  std::string lib_id;
  std::string footprint;
  Point position;
  double rotation = 0.0;
  int unit = 1;
  std::vector<Pin> pins;
  util::OrderedMap<std::string, std::string> properties;
  std::string sheet_path = "/";
  bool not_fitted = false;
  std::string not_fitted_reason;
  bool operator==(const Component&) const = default;
};

struct Wire {
  Point start;
  Point end;
  bool operator==(const Wire&) const = default;
};

struct Label {
  std::string name;
  Point position;
  std::string label_type = "local";  // "local", "global" or "hierarchical"
  bool operator==(const Label&) const = default;
};

struct PowerFlag {
  std::string name;
  Point position;
  bool operator==(const PowerFlag&) const = default;
};

struct Net {
  std::string name;
  std::vector<std::pair<std::string, std::string>> pins;  // (reference, pin number)
  std::vector<Wire> wire_segments;
  bool operator==(const Net&) const = default;
};

struct HierarchicalSheet {
  std::string name;
  std::string filename;
  Point position;
  std::pair<double, double> size{0.0, 0.0};  // (width, height)
  std::vector<std::pair<std::string, std::string>> sheet_pins;  // (pin name, pin type)
  bool operator==(const HierarchicalSheet&) const = default;
};

struct SchematicData {
  std::string version;
  std::string generator;
  std::vector<Component> components;
  std::vector<Wire> wires;
  std::vector<Label> labels;
  std::vector<PowerFlag> power_flags;
  std::vector<Net> nets;
  std::vector<HierarchicalSheet> hierarchical_sheets;
  util::OrderedMap<std::string, SexpNode> lib_symbols;
  bool operator==(const SchematicData&) const = default;
};

struct KicadProject {
  std::string filename;
  std::vector<std::string> schematic_files;
  util::OrderedMap<std::string, std::string> text_variables;
  util::OrderedMap<std::string, ordered_json> net_classes;
  ordered_json raw_data = ordered_json::object();
  bool operator==(const KicadProject&) const = default;
};

struct BomEntry {
  std::string reference;
  std::string value;
  std::string footprint;
  std::string part_number;
  std::string manufacturer;
  std::string description;
  int quantity = 1;
  util::OrderedMap<std::string, std::string> extra_fields;
  bool operator==(const BomEntry&) const = default;
};

}  // namespace engine::models
