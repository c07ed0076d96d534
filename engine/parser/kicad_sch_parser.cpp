#include "engine/parser/kicad_sch_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <forward_list>
#include <map>
#include <numbers>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/exceptions.h"
#include "engine/util/parallel.h"
#include "engine/util/text.h"

namespace engine::parser {

using models::Component;
using models::Label;
using models::Net;
using models::Pin;
using models::PinType;
using models::Point;
using models::PowerFlag;
using models::SchematicData;
using models::Wire;

namespace {

// Hashing for maps keyed by std::string that are searched with views into the tree.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

constexpr const char* ROOT_ERROR = "Not a valid kicad_sch file: missing 'kicad_sch' root";

// Symbols that stand for copper or holes of the board itself (KiCad's Mechanical symbol library and
// its MountingHole, Fiducial, TestPoint and NetTie footprint libraries).
bool is_board_feature(std::string_view lib_id, std::string_view footprint) {
  auto library = [](std::string_view id) { return id.substr(0, id.find(':')); };
  for (std::string_view lib : {"MountingHole", "Fiducial", "TestPoint", "NetTie"})
    if (footprint.find(':') != std::string_view::npos && library(footprint) == lib) return true;
  if (lib_id.find(':') == std::string_view::npos) return false;
  std::string_view sym = lib_id.substr(lib_id.find(':') + 1);
  return library(lib_id) == "Mechanical" || sym.starts_with("TestPoint") || sym.starts_with("NetTie");
}

std::string text_of(const SexpNode& node) {
  return node.is_leaf() ? std::string(node.text()) : to_sexp_text(node);
}

// Decimal text to a finite real. Infinite and NaN values count as not convertible: they have no
// place on a drawing and would poison point comparison.
bool parse_real(const SexpNode& node, double& out) {
  if (!node.is_leaf()) return false;
  std::string_view s = node.text();
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

std::optional<int> parse_int(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Placement {
  Point position;
  double angle = 0.0;
};

// The first `at` node in document order, when it has x and y; conversion stops at the first
// value that does not convert, leaving it and the ones after it at 0.
Placement position_of(const SexpNode& construct) {
  Placement p;
  const SexpNode* at = find_first_node(construct, "at");
  if (at == nullptr || at->size() < 3) return p;
  double v = 0.0;
  if (!parse_real((*at)[1], v)) return p;
  p.position.x = v;
  if (!parse_real((*at)[2], v)) return p;
  p.position.y = v;
  if (at->size() >= 4 && parse_real((*at)[3], v)) p.angle = v;
  return p;
}

bool is_power_definition(const SexpNode& def) {
  for (const SexpNode& child : def.items()) {
    if (child.is_leaf() && child.text() == "power") return true;
    if (child.has_tag("power")) return true;
  }
  return false;
}

// KiCad 6 to 8 write a bare `hide`; KiCad 9 writes `(hide yes)`.
bool is_hidden(const SexpNode& pin) {
  for (const SexpNode& child : pin.items()) {
    if (child.is_leaf() && child.text() == "hide") return true;
    if (child.has_tag("hide")) return child.size() < 2 || !(child[1].is_leaf() && child[1].text() == "no");
  }
  return false;
}

struct LibPin {
  std::string number;
  std::string name;
  PinType type = PinType::UNKNOWN;
  Point position;
  bool hidden = false;
};

// Unit and body style from a sub-symbol name "<symbol>_<unit>_<body style>".
bool unit_and_style(const SexpNode& sub, int& unit, int& style) {
  if (sub.size() < 2 || !sub[1].is_leaf()) return false;
  std::string_view name = sub[1].text();
  std::size_t last = name.rfind('_');
  if (last == std::string_view::npos || last == 0) return false;
  std::size_t prev = name.rfind('_', last - 1);
  if (prev == std::string_view::npos) return false;
  auto u = parse_int(name.substr(prev + 1, last - prev - 1));
  auto s = parse_int(name.substr(last + 1));
  if (!u || !s) return false;
  unit = *u;
  style = *s;
  return true;
}

// The pins a placed unit carries: those of its own unit's sub-symbols and of unit 0 (common to
// all units), in its body style or common to all styles. With `all_units` every sub-symbol counts.
std::vector<LibPin> library_pins(const SexpNode& def, int unit, int body_style, bool all_units) {
  std::vector<LibPin> pins;
  std::unordered_set<std::string> seen;
  for (const SexpNode& sub : def.items()) {
    if (!sub.has_tag("symbol")) continue;
    int sub_unit = 0;
    int sub_style = 0;
    if (!all_units && unit_and_style(sub, sub_unit, sub_style)) {
      if (sub_unit != 0 && sub_unit != unit) continue;
      if (sub_style != 0 && sub_style != body_style) continue;
    }
    for (const SexpNode* pin : find_nodes(sub, "pin")) {
      if (pin->size() < 2) continue;
      const SexpNode* number = find_first_node(*pin, "number");
      std::string num = number != nullptr && number->size() >= 2 ? text_of((*number)[1]) : std::string();
      if (num.empty() || !seen.insert(num).second) continue;
      LibPin lp;
      lp.number = std::move(num);
      const SexpNode* name = find_first_node(*pin, "name");
      if (name != nullptr && name->size() >= 2) lp.name = text_of((*name)[1]);
      const SexpNode& type = (*pin)[1];
      lp.type = type.is_leaf() ? models::parse_pin_type(type.text()).value_or(PinType::UNKNOWN) : PinType::UNKNOWN;
      lp.position = position_of(*pin).position;
      lp.hidden = is_hidden(*pin);
      pins.push_back(std::move(lp));
    }
  }
  return pins;
}

std::optional<Wire> read_wire(const SexpNode& wire) {
  const SexpNode* pts = find_first_node(wire, "pts");
  if (pts == nullptr) return std::nullopt;
  Point ends[2];
  int found = 0;
  for (const SexpNode& xy : pts->items()) {
    if (!xy.has_tag("xy")) continue;
    if (xy.size() < 3 || !parse_real(xy[1], ends[found].x) || !parse_real(xy[2], ends[found].y)) return std::nullopt;
    if (++found == 2) return Wire{ends[0], ends[1]};
  }
  return std::nullopt;
}

std::string property_value(const SexpNode& construct, std::initializer_list<std::string_view> names) {
  std::string value;
  for (std::string_view wanted : names) {
    bool found = false;
    for (const SexpNode& child : construct.items()) {
      if (child.size() >= 3 && child.has_tag("property") && child[1].is_leaf() && child[1].text() == wanted) {
        value = text_of(child[2]);
        found = true;
      }
    }
    if (found) return value;
  }
  return value;
}

// The value of the first `property` child carrying `(id <id>)`, or empty.
std::string property_with_id(const SexpNode& construct, std::string_view id) {
  for (const SexpNode& child : construct.items()) {
    if (child.size() < 3 || !child.has_tag("property")) continue;
    for (const SexpNode& part : child.items())
      if (part.has_tag("id") && part.size() >= 2 && part[1].is_leaf() && part[1].text() == id) return text_of(child[2]);
  }
  return {};
}

}  // namespace

Point symbol_to_sheet(Point lib_pos, Point origin, double angle, std::string_view mirror) {
  double x = lib_pos.x;
  double y = -lib_pos.y;  // library Y points up, the sheet's down
  double a = std::fmod(angle, 360.0);
  if (a < 0) a += 360.0;
  double rx = x;
  double ry = y;
  if (a == 0.0) {
  } else if (a == 90.0) {
    rx = y;
    ry = -x;
  } else if (a == 180.0) {
    rx = -x;
    ry = -y;
  } else if (a == 270.0) {
    rx = -y;
    ry = x;
  } else {
    // Counter-clockwise on a screen whose Y axis points down.
    double r = a * std::numbers::pi / 180.0;
    rx = x * std::cos(r) + y * std::sin(r);
    ry = -x * std::sin(r) + y * std::cos(r);
  }
  if (mirror == "x") ry = -ry;
  if (mirror == "y") rx = -rx;
  return Point{origin.x + rx, origin.y + ry};
}


namespace {

// The direct children of a placed symbol that the reader uses, found in one scan. Texts are
// views into the tree; a value written as a list (never by KiCad) is kept as its text in `spill`.
struct PlacedSymbol {
  std::string_view lib_id;
  std::string_view lib_name;
  std::string_view unit;
  std::string_view body_style;
  std::string_view mirror;
  std::string_view uuid;
  const SexpNode* instances = nullptr;
  // Fitting flags: (dnp yes), (on_board no), (in_bom no), (exclude_from_board yes).
  std::optional<std::string_view> dnp, on_board, in_bom, exclude_from_board;
  std::vector<const SexpNode*>* properties = nullptr;
  std::forward_list<std::string> spill;
};

// `properties` is the caller's list, reused from symbol to symbol.
void scan_placed(const SexpNode& placed, PlacedSymbol& ps, std::vector<const SexpNode*>& properties) {
  properties.clear();
  ps.properties = &properties;
  bool have_lib_id = false, have_lib_name = false, have_unit = false, have_style = false, have_convert = false,
       have_mirror = false, have_uuid = false;
  std::string_view convert;
  auto take = [&ps](const SexpNode& child, bool& have, std::string_view& out) {
    if (!have) {
      const SexpNode& value = child[1];
      if (value.is_leaf()) {
        out = value.text();
      } else {
        ps.spill.push_front(to_sexp_text(value));
        out = ps.spill.front();
      }
      have = true;
    }
  };
  for (const SexpNode& child : placed.items()) {
    if (child.size() == 1 && child[0].is_leaf() && child[0].text() == "dnp") ps.dnp = "yes";  // (dnp) alone
    if (child.size() < 2 || !child[0].is_leaf()) continue;
    std::string_view tag = child[0].text();
    if (tag == "dnp" || tag == "on_board" || tag == "in_bom" || tag == "exclude_from_board") {
      auto& flag = tag == "dnp" ? ps.dnp : tag == "on_board" ? ps.on_board : tag == "in_bom" ? ps.in_bom
                                                                                             : ps.exclude_from_board;
      if (!flag && child[1].is_leaf()) flag = child[1].text();
      continue;
    }
    if (tag == "property") {
      if (child.size() >= 3) properties.push_back(&child);
    } else if (tag == "lib_id") {
      take(child, have_lib_id, ps.lib_id);
    } else if (tag == "lib_name") {
      take(child, have_lib_name, ps.lib_name);
    } else if (tag == "unit") {
      take(child, have_unit, ps.unit);
    } else if (tag == "body_style") {  // KiCad 9
      take(child, have_style, ps.body_style);
    } else if (tag == "convert") {  // KiCad 6 to 8
      take(child, have_convert, convert);
    } else if (tag == "mirror") {
      take(child, have_mirror, ps.mirror);
    } else if (tag == "uuid") {
      take(child, have_uuid, ps.uuid);
    } else if (tag == "instances") {
      if (ps.instances == nullptr) ps.instances = &child;
    }
  }
  if (ps.body_style.empty()) ps.body_style = convert;
}

// KiCad 7 on: (instances (project "name" (path "/uuid/uuid" (reference "R1") (unit 1))) ...).
std::vector<SheetContents::SymbolInstance> read_instances(const SexpNode* instances) {
  std::vector<SheetContents::SymbolInstance> out;
  if (instances == nullptr) return out;
  for (const SexpNode& project : instances->items()) {
    if (!project.has_tag("project")) continue;
    std::string name = project.size() >= 2 ? text_of(project[1]) : std::string();
    for (const SexpNode& path : project.items()) {
      if (!path.has_tag("path") || path.size() < 2) continue;
      out.push_back({name, text_of(path[1]), get_node_value(path, "reference"),
                     parse_int(get_node_value(path, "unit")).value_or(0)});
    }
  }
  return out;
}

}  // namespace

namespace {

// How often `word` occurs in `text`, overlapping occurrences included. For a word without escape
// characters this bounds the number of leaves that read as it: an escape always leaves a
// backslash, quote, tab or line break in the text it produces.
std::size_t occurrences(std::string_view text, std::string_view word) {
  // A large text is counted in pieces on several threads, each counting the occurrences that
  // start inside it.
  const std::size_t threads = util::hardware_threads();
  const std::size_t pieces = util::text_pieces(text.size(), threads);
  std::vector<std::size_t> counts(pieces, 0);
  util::run_parallel_pieces(
      text.size(), pieces,
      [&](std::size_t k, std::size_t from, std::size_t to) {
        std::string_view piece = text.substr(from, to - from + word.size() - 1);
        std::size_t count = 0;
        for (std::size_t at = piece.find(word); at != std::string_view::npos && at < to - from;
             at = piece.find(word, at + 1))
          ++count;
        counts[k] = count;
      },
      threads);
  std::size_t total = 0;
  for (std::size_t c : counts) total += c;
  return total;
}

// What a caller reads a sheet for.
struct ReadOptions {
  // occurrences(text, "wire") for the text the tree was read from, when known.
  std::optional<std::size_t> wire_mentions;
  // Symbol uuids and instances, which only a hierarchy needs (a single sheet's reading drops
  // them, and they cost several allocations per symbol).
  bool symbol_identities = true;
};

// Library definitions by name, found once per sheet and shared by the readers of its parts.
using Definitions = std::unordered_map<std::string, const SexpNode*, TextHash, std::equal_to<>>;

// Reads a run of the root's children into a SheetContents of its own (nets empty), in the order
// the children stand; runs read on different threads join in order (`join_parts`).
// Labels are kept by kind until then, as the record lists local, then global, then hierarchical
// labels.
class PartReader {
 public:
  PartReader(const Definitions& defs, const std::unordered_map<std::string, int>* units, const ReadOptions& options,
             std::span<const SexpNode> children)
      : defs_(defs), units_(units), options_(options), children_(children) {}

  SheetContents part;
  std::vector<Label> labels_by_kind[3];

  // The wire children of the run (counted with the symbols and labels, for sizing the lists).
  std::size_t count() {
    for (const SexpNode& child : children_) {
      if (child.has_tag("symbol"))
        ++symbols_;
      else if (child.has_tag("wire"))
        ++wires_;
      else if (child.has_tag("label"))
        ++labels_;
    }
    return wires_;
  }

  // Reads the run, after count(). `wires_only_on_root`: no wire stands anywhere but on the root.
  void read(bool wires_only_on_root) {
    // Sized up front: a large sheet would otherwise move its components several times over.
    const std::size_t symbols = symbols_, wires = wires_, labels = labels_;
    part.data.components.reserve(symbols);
    part.pin_points.reserve(symbols);
    if (options_.symbol_identities) {
      part.component_uuids.reserve(symbols);
      part.component_instances.reserve(symbols);
    }
    wire_nodes_.reserve(wires);
    part.data.wires.reserve(wires);
    labels_by_kind[0].reserve(labels);

    // Wires count wherever they stand; each child is searched for them while it is at hand,
    // which keeps document order. Without other wires than the root's, the search of every
    // subtree (a good part of the reading time of a large sheet) is left out.
    for (const SexpNode& child : children_) {
      if (!child.is_list()) continue;
      if (!wires_only_on_root)
        collect_tagged(child, "wire", wire_nodes_);
      else if (child.has_tag("wire"))
        wire_nodes_.push_back(&child);
      if (child.size() < 2 || !child[0].is_leaf()) continue;
      std::string_view tag = child[0].text();
      if (tag == "symbol") {
        read_placed(child);
      } else if (tag == "label") {
        labels_by_kind[0].push_back(Label{text_of(child[1]), position_of(child).position, "local"});
      } else if (tag == "global_label") {
        labels_by_kind[1].push_back(Label{text_of(child[1]), position_of(child).position, "global"});
      } else if (tag == "hierarchical_label") {
        labels_by_kind[2].push_back(Label{text_of(child[1]), position_of(child).position, "hierarchical"});
      } else if (tag == "sheet") {
        read_sheet(child);
      } else if (tag == "no_connect") {
        part.no_connects.push_back(position_of(child).position);
      } else if (tag == "bus") {
        if (auto bus = read_wire(child)) part.buses.push_back(*bus);
      } else if (tag == "symbol_instances") {
        read_symbol_instances(child);
      } else if (tag == "uuid") {
        if (part.uuid.empty()) part.uuid = text_of(child[1]);
      }
    }
    for (const SexpNode* w : wire_nodes_)
      if (auto wire = read_wire(*w)) part.data.wires.push_back(*wire);
  }

 private:
  struct PowerDef {
    bool flag_marker = false;
    std::string pin_name;
  };
  const Definitions& defs_;
  const std::unordered_map<std::string, int>* units_;
  const ReadOptions& options_;
  const std::span<const SexpNode> children_;
  std::size_t symbols_ = 0, wires_ = 0, labels_ = 0;
  std::map<std::tuple<const SexpNode*, int, int>, std::vector<LibPin>> pin_cache_;
  std::unordered_map<const SexpNode*, PowerDef> marker_cache_;
  std::unordered_map<const SexpNode*, int> unit_count_cache_;
  std::vector<const SexpNode*> wire_nodes_;
  std::vector<const SexpNode*> property_nodes_;

  const SexpNode* definition_for(const PlacedSymbol& ps) const {
    // A symbol edited in the schematic is cached under its `lib_name`, not its library id.
    if (!ps.lib_name.empty()) {
      auto it = defs_.find(ps.lib_name);
      if (it != defs_.end()) return it->second;
    }
    auto it = defs_.find(ps.lib_id);
    return it == defs_.end() ? nullptr : it->second;
  }

  void read_placed(const SexpNode& placed) {
    SchematicData& data = part.data;
    PlacedSymbol ps;
    scan_placed(placed, ps, property_nodes_);
    if (ps.lib_id.empty()) return;
    const SexpNode* def = definition_for(ps);
    Placement at = position_of(placed);

    if (def != nullptr && is_power_definition(*def)) {
      std::string name;
      for (const SexpNode* prop : *ps.properties) {
        if ((*prop)[1].is_leaf() && (*prop)[1].text() == "Value") {
          name = text_of((*prop)[2]);
          break;
        }
      }
      if (name.empty()) {
        std::size_t colon = ps.lib_id.rfind(':');
        name = colon == std::string_view::npos ? ps.lib_id : ps.lib_id.substr(colon + 1);
      }
      auto [mit, fresh] = marker_cache_.try_emplace(def, PowerDef{});
      if (fresh) {
        std::vector<LibPin> pins = library_pins(*def, 0, 0, true);
        mit->second.flag_marker = pins.size() == 1 && pins.front().type == PinType::POWER_OUT;
        if (!pins.empty()) mit->second.pin_name = pins.front().name;
      }
      data.power_flags.push_back(PowerFlag{name, at.position});
      part.power_symbols.push_back(
          PowerSymbolPoint{std::move(name), at.position, mit->second.flag_marker, mit->second.pin_name});
      return;
    }

    Component comp;
    comp.properties.reserve(ps.properties->size());
    for (const SexpNode* prop : *ps.properties) comp.properties.insert_or_assign(text_of((*prop)[1]), text_of((*prop)[2]));
    auto prop = [&](const char* name) {
      auto it = comp.properties.find(name);
      return it == comp.properties.end() ? std::string() : it->second;
    };
    comp.reference = prop("Reference");
    if (comp.reference.empty()) return;
    // Parts that are not fitted stay in the design with the reason; they get no DFMEA rows.
    {
      std::vector<std::string> why;
      if (ps.dnp && *ps.dnp == "yes") why.emplace_back("marked DNP (do not populate)");
      if ((ps.on_board && *ps.on_board == "no") || (ps.exclude_from_board && *ps.exclude_from_board == "yes"))
        why.emplace_back("excluded from the board");
      // Mounting holes, fiducials, test points and net ties are made with the board, not bought:
      // leaving them out of the BOM is how KiCad's libraries draw them, and they stay fitted.
      if (ps.in_bom && *ps.in_bom == "no" && !is_board_feature(ps.lib_id, prop("Footprint")))
        why.emplace_back("excluded from the BOM");
      if (!why.empty()) {
        comp.not_fitted = true;
        comp.not_fitted_reason = util::join(why, "; ");
      }
    }
    comp.value = prop("Value");
    comp.footprint = prop("Footprint");
    comp.lib_id = ps.lib_id;
    comp.position = at.position;
    comp.rotation = at.angle;
    comp.unit = parse_int(ps.unit).value_or(1);
    if (units_ != nullptr) {
      auto it = units_->find(std::string(ps.uuid));
      if (it != units_->end()) comp.unit = it->second;
    }
    int body_style = parse_int(ps.body_style).value_or(1);

    std::vector<Point> points;
    int unit_count = 1;
    if (def != nullptr) {
      auto uit = unit_count_cache_.find(def);
      if (uit == unit_count_cache_.end()) {
        int most = 1;
        for (const SexpNode& sub : def->items()) {
          int u = 0, st = 0;
          if (sub.has_tag("symbol") && unit_and_style(sub, u, st)) most = std::max(most, u);
        }
        uit = unit_count_cache_.emplace(def, most).first;
      }
      unit_count = uit->second;
    }
    part.unit_counts.push_back(unit_count);
    if (def != nullptr) {
      auto key = std::make_tuple(def, comp.unit, body_style);
      auto cit = pin_cache_.find(key);
      if (cit == pin_cache_.end()) cit = pin_cache_.emplace(key, library_pins(*def, comp.unit, body_style, false)).first;
      comp.pins.reserve(cit->second.size());
      points.reserve(cit->second.size());
      for (const LibPin& lp : cit->second) {
        if (lp.hidden && lp.type == PinType::POWER_IN)
          part.hidden_power_pins.emplace_back(data.components.size(), comp.pins.size());
        Pin pin;
        pin.number = lp.number;
        pin.name = lp.name;
        pin.pin_type = lp.type;
        pin.position = lp.position;
        comp.pins.push_back(std::move(pin));
        points.push_back(symbol_to_sheet(lp.position, at.position, at.angle, ps.mirror));
      }
    }
    part.pin_points.push_back(std::move(points));
    data.components.push_back(std::move(comp));
    if (options_.symbol_identities) {
      part.component_uuids.emplace_back(ps.uuid);
      part.component_instances.push_back(read_instances(ps.instances));
    }
  }

  void read_sheet(const SexpNode& sheet) {
    models::HierarchicalSheet hs;
    hs.position = position_of(sheet).position;
    if (const SexpNode* size = find_first_node(sheet, "size")) {
      double v = 0.0;
      if (size->size() >= 2 && parse_real((*size)[1], v)) hs.size.first = v;
      if (size->size() >= 3 && parse_real((*size)[2], v)) hs.size.second = v;
    }
    // KiCad 6 spells these "Sheet name" and "Sheet file".
    hs.name = property_value(sheet, {"Sheetname", "Sheet name"});
    hs.filename = property_value(sheet, {"Sheetfile", "Sheet file"});
    // KiCad 6 writes these two in the user's language ("Nom feuille"); their ids 0 and 1 are fixed.
    if (hs.name.empty()) hs.name = property_with_id(sheet, "0");
    if (hs.filename.empty()) hs.filename = property_with_id(sheet, "1");
    std::vector<Point> pin_at;
    for (const SexpNode* pin : find_nodes(sheet, "pin")) {
      if (pin->size() < 3) continue;
      hs.sheet_pins.emplace_back(text_of((*pin)[1]), text_of((*pin)[2]));
      pin_at.push_back(position_of(*pin).position);
    }
    part.data.hierarchical_sheets.push_back(std::move(hs));
    part.sheet_uuids.push_back(get_node_value(sheet, "uuid"));
    part.sheet_pin_points.push_back(std::move(pin_at));
  }

  // KiCad 6 root files: (symbol_instances (path "/.../uuid" (reference "R1") (unit 1) (value ..) ..)).
  void read_symbol_instances(const SexpNode& list) {
    for (const SexpNode& path : list.items()) {
      if (!path.has_tag("path") || path.size() < 2) continue;
      part.symbol_instances.emplace_back(
          text_of(path[1]),
          SheetContents::RootSymbolInstance{get_node_value(path, "reference"), get_node_value(path, "value"),
                                            get_node_value(path, "footprint"),
                                            parse_int(get_node_value(path, "unit")).value_or(0)});
    }
  }
};

template <typename T>
void append_moved(std::vector<T>& to, std::vector<T>& from) {
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

template <typename T>
void move_into(std::vector<T>& from, std::vector<T>& to, std::size_t at) {
  std::move(from.begin(), from.end(), to.begin() + static_cast<std::ptrdiff_t>(at));
}

// Joins the parts read by PartReaders into `to` (empty), in order (labels local, then global, then hierarchical,
// as the record lists them). The per-component lists of a large sheet are moved on the threads
// that read them: their memory is still in those threads' caches.
void join_parts(SheetContents& to, std::vector<std::unique_ptr<PartReader>>& readers, std::size_t threads) {
  if (readers.size() == 1) {
    to = std::move(readers.front()->part);
    for (auto& kind : readers.front()->labels_by_kind) append_moved(to.data.labels, kind);
    return;
  }
  std::vector<std::size_t> first(readers.size() + 1, 0);  // each part's first component
  for (std::size_t k = 0; k < readers.size(); ++k) first[k + 1] = first[k] + readers[k]->part.data.components.size();
  const std::size_t components = first.back();
  const bool identities = std::any_of(readers.begin(), readers.end(),
                                      [](const auto& r) { return !r->part.component_uuids.empty(); });
  to.data.components.resize(components);
  to.pin_points.resize(components);
  to.unit_counts.resize(components);
  if (identities) {
    to.component_uuids.resize(components);
    to.component_instances.resize(components);
  }
  util::run_parallel(
      readers.size(),
      [&](std::size_t k) {
        SheetContents& from = readers[k]->part;
        move_into(from.data.components, to.data.components, first[k]);
        move_into(from.pin_points, to.pin_points, first[k]);
        move_into(from.unit_counts, to.unit_counts, first[k]);
        if (identities) {
          move_into(from.component_uuids, to.component_uuids, first[k]);
          move_into(from.component_instances, to.component_instances, first[k]);
        }
        // The emptied records go here too, not one by one on the caller's thread.
        std::vector<Component>().swap(from.data.components);
        std::vector<std::vector<Point>>().swap(from.pin_points);
        std::vector<std::string>().swap(from.component_uuids);
        std::vector<std::vector<SheetContents::SymbolInstance>>().swap(from.component_instances);
      },
      threads);
  for (std::size_t k = 0; k < readers.size(); ++k) {
    SheetContents& from = readers[k]->part;
    SchematicData& d = to.data;
    SchematicData& f = from.data;
    for (auto& [ci, pi] : from.hidden_power_pins) to.hidden_power_pins.emplace_back(ci + first[k], pi);
    append_moved(d.wires, f.wires);
    append_moved(d.power_flags, f.power_flags);
    append_moved(d.hierarchical_sheets, f.hierarchical_sheets);
    append_moved(to.power_symbols, from.power_symbols);
    append_moved(to.sheet_uuids, from.sheet_uuids);
    append_moved(to.sheet_pin_points, from.sheet_pin_points);
    append_moved(to.symbol_instances, from.symbol_instances);
    append_moved(to.buses, from.buses);
    append_moved(to.no_connects, from.no_connects);
    if (to.uuid.empty()) to.uuid = std::move(from.uuid);
  }
  for (int kind = 0; kind < 3; ++kind)
    for (auto& r : readers) append_moved(to.data.labels, r->labels_by_kind[kind]);
}

// Root children per part when a large sheet is read on several threads: enough parts for the
// threads to share the work evenly, none so small that starting it costs more than it saves.
constexpr std::size_t CHILDREN_PER_PART = 256;

SheetContents read_contents(const SexpNode& root, const std::unordered_map<std::string, int>* units,
                            const ReadOptions& options) {
  if (!root.is_list() || root.size() == 0 || !root.has_tag("kicad_sch")) throw KicadSchParseError(ROOT_ERROR);
  // Library definitions by name; a later definition of the same name wins.
  Definitions defs;
  std::vector<std::string> def_order;
  if (const SexpNode* libs = find_first_node(root, "lib_symbols")) {
    for (const SexpNode& def : libs->items()) {
      if (!def.has_tag("symbol") || def.size() < 2) continue;
      std::string name = text_of(def[1]);
      auto [it, inserted] = defs.insert_or_assign(name, &def);
      if (inserted) def_order.push_back(std::move(name));
    }
  }

  // Parts of the root's children, read at once on several threads for a large sheet. Every part
  // reads its children in order and the parts join in order, so the result is the same however
  // many there are. The library definitions are copied into the record meanwhile.
  std::span<const SexpNode> children = root.items();
  const std::size_t threads = util::hardware_threads();
  const std::size_t parts = threads > 1 ? std::max<std::size_t>(1, children.size() / CHILDREN_PER_PART) : 1;
  std::vector<std::unique_ptr<PartReader>> readers(parts);
  std::vector<std::size_t> part_wires(parts, 0);
  util::OrderedMap<std::string, SexpNode> lib_symbols;
  util::run_parallel(
      parts + 1,
      [&](std::size_t k) {
        if (k == parts) {
          lib_symbols.reserve(def_order.size());
          for (const std::string& name : def_order) lib_symbols.insert_or_assign(name, *defs.at(name));
          return;
        }
        auto [from, to] = util::piece_bounds(children.size(), parts, k);
        readers[k] = std::make_unique<PartReader>(defs, units, options, children.subspan(from, to - from));
        part_wires[k] = readers[k]->count();
      },
      // A sheet read in one part is small: handing its library copy to another thread costs more
      // than it saves, and the first hand-off of a process starts the worker threads.
      parts > 1 ? threads : 1);
  // When the text mentions "wire" no more often than the root has wire children, there is no
  // other wire to find.
  std::size_t root_wires = 0;
  for (std::size_t w : part_wires) root_wires += w;
  const bool wires_only_on_root = options.wire_mentions && *options.wire_mentions <= root_wires;
  util::run_parallel(parts, [&](std::size_t k) { readers[k]->read(wires_only_on_root); }, threads);
  SheetContents contents;
  join_parts(contents, readers, threads);
  SchematicData& data = contents.data;
  data.version = get_node_value(root, "version");
  data.generator = get_node_value(root, "generator");
  // KiCad 6 named a power net after the symbol's pin ("+3.3V" where the value reads "+3,3V").
  if (is_kicad6_version(data.version))
    for (std::size_t i = 0; i < data.power_flags.size() && i < contents.power_symbols.size(); ++i)
      if (!contents.power_symbols[i].pin_name.empty() && !contents.power_symbols[i].is_flag_marker)
        data.power_flags[i].name = contents.power_symbols[i].pin_name;
  data.lib_symbols = std::move(lib_symbols);
  return contents;
}

}  // namespace

SheetContents read_sheet_contents(const SexpNode& root, const std::unordered_map<std::string, int>* units,
                                  std::optional<std::size_t> wire_mentions) {
  return read_contents(root, units, ReadOptions{wire_mentions, true});
}

std::size_t wire_mentions(std::string_view text) { return occurrences(text, "wire"); }

namespace {

SchematicData schematic_of(const SexpNode& root, std::optional<std::size_t> wire_mentions) {
  SheetContents contents = read_contents(root, nullptr, ReadOptions{wire_mentions, false});
  SchematicData& data = contents.data;
  data.nets = connect_sheet(data.components, contents.pin_points, data.wires, data.labels, contents.power_symbols,
                            contents.hidden_power_pins, {}, contents.unit_counts, !is_kicad6_version(data.version))
                  .nets;
  drop_virtual_parts(data);
  return std::move(data);
}

SexpNode parse_schematic_text(std::string_view text) {
  try {
    return parse_sexp(text);
  } catch (const SexpParseError& e) {
    std::throw_with_nested(KicadSchParseError(std::string("S-expression parse error: ") + e.what()));
  }
}

}  // namespace

void drop_virtual_parts(SchematicData& data) {
  // Nets of wires alone (no pin, no name) carry nothing for anyone.
  std::erase_if(data.nets, [](const Net& n) { return n.name.empty() && n.pins.empty(); });
  const bool any = std::any_of(data.components.begin(), data.components.end(),
                               [](const Component& c) { return is_virtual_reference(c.reference); });
  if (!any) return;
  std::erase_if(data.components, [](const Component& c) { return is_virtual_reference(c.reference); });
  for (Net& n : data.nets)
    std::erase_if(n.pins, [](const auto& pin) { return is_virtual_reference(pin.first); });
}

SchematicData parse_kicad_sch_tree(const SexpNode& root) { return schematic_of(root, std::nullopt); }

SchematicData parse_kicad_sch_text(std::string_view text) {
  SexpNode root = parse_schematic_text(text);
  return schematic_of(root, occurrences(text, "wire"));
}

SchematicData parse_kicad_sch(const std::filesystem::path& filepath) {
  std::error_code ec;
  if (!std::filesystem::exists(filepath, ec)) throw FileNotFoundError("File not found: " + filepath.string());
  std::string text = read_sexp_text(filepath);
  std::size_t wire_mentions = occurrences(text, "wire");
  SexpNode root = parse_schematic_text(text);
  text = std::string();  // the tree holds what it needs
  return schematic_of(root, wire_mentions);
}

}  // namespace engine::parser
