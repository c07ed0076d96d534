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

// ---- connectivity -------------------------------------------------------------------------

// Points compare after rounding to four decimals (0.1 um, KiCad's own schematic resolution),
// as integers in units of 1e-4. Far-off coordinates are clamped so that the exact integer
// geometry below cannot overflow.
constexpr double GRID_SCALE = 10000.0;
constexpr std::int64_t COORD_LIMIT = 1'000'000'000;  // 100 m

struct Key {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept {
    std::uint64_t h = static_cast<std::uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(k.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

std::int64_t to_grid(double v) {
  double scaled = std::nearbyint(v * GRID_SCALE);  // ties to even
  if (!(scaled > -static_cast<double>(COORD_LIMIT))) return -COORD_LIMIT;
  if (!(scaled < static_cast<double>(COORD_LIMIT))) return COORD_LIMIT;
  return static_cast<std::int64_t>(scaled);
}

Key key_of(const Point& p) { return Key{to_grid(p.x), to_grid(p.y)}; }

// Open-addressing hash map from a point to a number: one flat table, no allocation per point.
class PointMap {
 public:
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  std::uint32_t find(const Key& k) const {
    if (count_ == 0) return NONE;
    for (std::size_t i = KeyHash{}(k) & mask_;; i = (i + 1) & mask_) {
      if (vals_[i] == NONE) return NONE;
      if (keys_[i] == k) return vals_[i];
    }
  }
  // Room for `n` keys without growing.
  void reserve(std::size_t n) {
    std::size_t cap = 64;
    while (cap < 2 * n) cap *= 2;
    if (cap > vals_.size()) rehash(cap);
  }
  // Inserts when absent; returns the value now stored under k.
  std::uint32_t insert(const Key& k, std::uint32_t v) {
    if ((count_ + 1) * 2 > vals_.size()) grow();
    for (std::size_t i = KeyHash{}(k) & mask_;; i = (i + 1) & mask_) {
      if (vals_[i] == NONE) {
        keys_[i] = k;
        vals_[i] = v;
        ++count_;
        return v;
      }
      if (keys_[i] == k) return vals_[i];
    }
  }

 private:
  std::vector<Key> keys_;
  std::vector<std::uint32_t> vals_;
  std::size_t count_ = 0;
  std::size_t mask_ = 0;

  void grow() { rehash(vals_.empty() ? 64 : vals_.size() * 2); }
  void rehash(std::size_t cap) {
    std::vector<Key> old_keys = std::move(keys_);
    std::vector<std::uint32_t> old_vals = std::move(vals_);
    keys_.assign(cap, Key{});
    vals_.assign(cap, NONE);
    mask_ = cap - 1;
    count_ = 0;
    for (std::size_t i = 0; i < old_vals.size(); ++i)
      if (old_vals[i] != NONE) insert(old_keys[i], old_vals[i]);
  }
};

// Wire segments indexed by grid cell, so that "which wires pass through this point" looks at a
// handful of candidates instead of every wire.
class SegmentIndex {
 public:
  explicit SegmentIndex(const std::vector<std::pair<Key, Key>>& segments) : segments_(segments) {
    // Two passes over the segments: count each cell's segments, then list them cell by cell, in
    // segment order within a cell. Cells are numbered in the order they are first met.
    std::vector<std::uint32_t> count;
    auto for_each_cell = [&](const auto& visit) {
      for (std::size_t i = 0; i < segments_.size(); ++i) {
        const auto& [a, b] = segments_[i];
        if (a == b) continue;
        std::int64_t cx0 = cell(std::min(a.x, b.x)), cx1 = cell(std::max(a.x, b.x));
        std::int64_t cy0 = cell(std::min(a.y, b.y)), cy1 = cell(std::max(a.y, b.y));
        if ((cx1 - cx0 + 1) * (cy1 - cy0 + 1) > MAX_CELLS_PER_SEGMENT) {
          visit(Key{0, 0}, i, true);
          continue;
        }
        for (std::int64_t cx = cx0; cx <= cx1; ++cx)
          for (std::int64_t cy = cy0; cy <= cy1; ++cy) visit(Key{cx, cy}, i, false);
      }
    };
    cell_of_.reserve(segments_.size());
    for_each_cell([&](const Key& c, std::size_t i, bool oversized) {
      if (oversized) {
        oversized_.push_back(i);
        return;
      }
      std::uint32_t id = cell_of_.insert(c, static_cast<std::uint32_t>(count.size()));
      if (id == count.size()) count.push_back(0);
      ++count[id];
    });
    starts_.assign(count.size() + 1, 0);
    for (std::size_t id = 0; id < count.size(); ++id) starts_[id + 1] = starts_[id] + count[id];
    members_.resize(starts_.back());
    std::vector<std::uint32_t> at(starts_.begin(), starts_.end() - 1);
    for_each_cell([&](const Key& c, std::size_t i, bool oversized) {
      if (!oversized) members_[at[cell_of_.find(c)]++] = static_cast<std::uint32_t>(i);
    });
  }

  // Indices of the segments whose interior (not an end point) holds p, in segment order.
  void containing(const Key& p, std::vector<std::size_t>& out) const {
    out.clear();
    each_containing(p, [&](std::size_t i) {
      out.push_back(i);
      return true;
    });
    if (!oversized_.empty()) std::sort(out.begin(), out.end());
  }

  // Whether the interior of any segment holds p; reads the index only, so safe from several threads.
  bool holds(const Key& p) const {
    bool found = false;
    each_containing(p, [&](std::size_t) {
      found = true;
      return false;  // one is enough
    });
    return found;
  }

 private:
  static constexpr std::int64_t CELL = 101600;  // 10.16 mm
  static constexpr std::int64_t MAX_CELLS_PER_SEGMENT = 4096;
  const std::vector<std::pair<Key, Key>>& segments_;
  PointMap cell_of_;                   // cell -> its number
  std::vector<std::uint32_t> starts_;  // per cell number, its first entry in members_; then the end
  std::vector<std::uint32_t> members_;
  std::vector<std::size_t> oversized_;

  static std::int64_t cell(std::int64_t v) { return v >= 0 ? v / CELL : -((-v + CELL - 1) / CELL); }

  // Calls visit(i) for the segments whose interior holds p, those of its cell first, until visit
  // returns false.
  template <typename Visit>
  void each_containing(const Key& p, const Visit& visit) const {
    std::uint32_t id = cell_of_.find(Key{cell(p.x), cell(p.y)});
    if (id != PointMap::NONE)
      for (std::uint32_t j = starts_[id]; j < starts_[id + 1]; ++j)
        if (interior(p, segments_[members_[j]]) && !visit(members_[j])) return;
    for (std::size_t i : oversized_)
      if (interior(p, segments_[i]) && !visit(i)) return;
  }

  static bool interior(const Key& p, const std::pair<Key, Key>& s) {
    const Key& a = s.first;
    const Key& b = s.second;
    if (p == a || p == b) return false;
    if (p.x < std::min(a.x, b.x) || p.x > std::max(a.x, b.x)) return false;
    if (p.y < std::min(a.y, b.y) || p.y > std::max(a.y, b.y)) return false;
    // Coordinates are within +-1e9, so these products stay inside 64 bits.
    return (b.x - a.x) * (p.y - a.y) == (b.y - a.y) * (p.x - a.x);
  }
};

// Splits [0, n) into runs of about `per`, shared out over the threads: calls each(from, to).
template <typename F>
void in_runs(std::size_t n, std::size_t per, const F& each) {
  util::run_parallel_pieces(
      n, std::max<std::size_t>(1, n / per), [&](std::size_t, std::size_t from, std::size_t to) { each(from, to); },
      util::hardware_threads());
}

// Groups of points with union-find. Each group keeps the place in creation order and the name
// that the rules give it, whichever tree root ends up representing it.
class Groups {
 public:
  std::optional<std::uint32_t> group_at(const Key& k) {
    std::uint32_t id = point_.find(k);
    if (id == PointMap::NONE) return std::nullopt;
    return find(id);
  }
  std::uint32_t create(const Key& k) {
    std::uint32_t id = new_node();
    order_[id] = next_order_++;
    point_.insert(k, id);
    return id;
  }
  void add(const Key& k, std::uint32_t group) {
    if (point_.find(k) != PointMap::NONE) return;
    std::uint32_t id = new_node();
    parent_[id] = find(group);
    point_.insert(k, id);
  }
  // Merges `other` into `keep`: the result keeps `keep`'s place and, when it has one, its name.
  std::uint32_t merge(std::uint32_t keep, std::uint32_t other) {
    keep = find(keep);
    other = find(other);
    if (keep == other) return keep;
    std::uint64_t order = order_[keep];
    NetNameSource source = name_[keep] ? source_[keep] : source_[other];
    std::optional<std::string_view> name = name_[keep] ? name_[keep] : name_[other];
    std::uint32_t root = keep;
    std::uint32_t child = other;
    if (size_[root] < size_[child]) std::swap(root, child);
    parent_[child] = root;
    size_[root] += size_[child];
    order_[root] = order;
    name_[root] = name;
    source_[root] = source;
    name_[child].reset();
    return root;
  }
  std::uint32_t find(std::uint32_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  // Names are views of the caller's labels, power symbols and pins, which outlive the groups.
  const std::optional<std::string_view>& name(std::uint32_t g) { return name_[find(g)]; }
  void set_name(std::uint32_t g, std::string_view name, NetNameSource source) {
    g = find(g);
    name_[g] = name;
    source_[g] = source;
  }
  NetNameSource source(std::uint32_t g) { return source_[find(g)]; }
  std::uint64_t order(std::uint32_t g) { return order_[find(g)]; }
  // The node of the point, or PointMap::NONE: a read of the point table alone, safe from several
  // threads while nothing is added.
  std::uint32_t point_node(const Key& k) const { return point_.find(k); }
  std::size_t node_count() const { return parent_.size(); }
  // Groups created so far: the creation numbers are 0 to created() - 1.
  std::size_t created() const { return static_cast<std::size_t>(next_order_); }
  bool is_root(std::uint32_t x) const { return parent_[x] == x; }

 private:
  PointMap point_;
  std::vector<std::uint32_t> parent_;
  std::vector<std::uint32_t> size_;
  std::vector<std::uint64_t> order_;
  std::vector<std::optional<std::string_view>> name_;
  std::vector<NetNameSource> source_;
  std::uint64_t next_order_ = 0;

  std::uint32_t new_node() {
    auto id = static_cast<std::uint32_t>(parent_.size());
    parent_.push_back(id);
    size_.push_back(1);
    order_.push_back(0);
    name_.emplace_back();
    source_.push_back(NetNameSource{});
    return id;
  }
};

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

// KiCad's unit letters: 1 is "A", 26 "Z", 27 "AA".
std::string unit_letters(int unit) {
  std::string out;
  if (unit < 1) return out;
  do {
    const int u = unit - 1;
    out.insert(out.begin(), static_cast<char>('A' + u % 26));
    unit = u / 26;
  } while (unit > 0);
  return out;
}

// A pin name or number as it goes into a net name: KiCad shows "~" as nothing, keeps no spaces
// and writes "/" as "{slash}" (it separates sheets in net names).
std::string net_name_text(std::string_view text) {
  std::string out;
  if (text == "~") return out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '/')
      out += "{slash}";
    else if (c == ' ')
      out += '_';
    else if (c != '\n' && c != '\r')
      out += c;
  }
  return out;
}

}  // namespace

std::string label_net_text(std::string_view text) {
  if (text.find('/') == std::string_view::npos) return std::string(text);
  std::string out;
  for (char c : text) {
    if (c == '/')
      out += "{slash}";
    else
      out += c;
  }
  return out;
}

std::string pin_net_name(const Component& comp, std::size_t pin, std::string_view reference, int unit_count,
                         bool unconnected, bool pin_names) {
  const Pin& p = comp.pins[pin];
  const bool nc = p.pin_type == PinType::NO_CONNECT;
  unconnected = unconnected || nc;
  const std::string name = pin_names ? net_name_text(p.name) : std::string();
  const std::string number = net_name_text(p.number);
  std::string out = unconnected ? "unconnected-(" : "Net-(";
  if (!name.empty() && name != number) {
    out += reference;
    if (unit_count > 1) out += unit_letters(comp.unit);
    out += '-';
    out += name;
    bool repeated = false;
    for (const Pin& q : comp.pins)
      if (&q != &p && q.number != p.number && (q.pin_type == PinType::NO_CONNECT) == unconnected &&
          net_name_text(q.name) == name) {
        repeated = true;
        break;
      }
    if (unconnected || repeated) out += "-Pad" + number;
    out += ')';
  } else {
    out += reference;
    out += "-Pad" + number + ")";
  }
  return out;
}

bool preferred_pin_net_name(std::string_view a, std::string_view b) {
  const bool a_pad = a.find("-Pad") != std::string_view::npos;
  const bool b_pad = b.find("-Pad") != std::string_view::npos;
  if (a_pad != b_pad) return !a_pad;
  return a < b;
}

std::vector<Net> build_sheet_nets(std::vector<Component>& components, const std::vector<std::vector<Point>>& pin_points,
                                  const std::vector<Wire>& wires, const std::vector<Label>& labels,
                                  const std::vector<PowerSymbolPoint>& power_symbols,
                                  const std::vector<std::pair<std::size_t, std::size_t>>& hidden_power_pins) {
  return connect_sheet(components, pin_points, wires, labels, power_symbols, hidden_power_pins).nets;
}

SheetConnectivity connect_sheet(std::vector<Component>& components, const std::vector<std::vector<Point>>& pin_points,
                                const std::vector<Wire>& wires, const std::vector<Label>& labels,
                                const std::vector<PowerSymbolPoint>& power_symbols,
                                const std::vector<std::pair<std::size_t, std::size_t>>& hidden_power_pins,
                                const std::vector<Point>& ports, const std::vector<int>& unit_counts,
                                bool pin_names_in_net_names) {
  using Kind = NetNameSource::Kind;
  Groups groups;
  // The group node each power symbol, label and port joined, for the caller's look-ups.
  std::vector<std::uint32_t> power_nodes, label_nodes, port_nodes;
  power_nodes.reserve(power_symbols.size());
  label_nodes.reserve(labels.size());
  port_nodes.reserve(ports.size());
  std::vector<std::pair<Key, Key>> segments;
  segments.reserve(wires.size());
  for (const Wire& w : wires) segments.emplace_back(key_of(w.start), key_of(w.end));

  // Wires join at their end points; the group of the start survives a merge.
  for (const auto& [p1, p2] : segments) {
    auto g1 = groups.group_at(p1);
    auto g2 = groups.group_at(p2);
    if (!g1 && !g2) {
      std::uint32_t g = groups.create(p1);
      groups.add(p2, g);
    } else if (g1 && !g2) {
      groups.add(p2, *g1);
    } else if (!g1 && g2) {
      groups.add(p1, *g2);
    } else if (*g1 != *g2) {
      groups.merge(*g1, *g2);
    }
  }

  // A wire end on the middle of another wire joins it (a T-junction); the earlier group survives.
  SegmentIndex index(segments);
  std::vector<std::size_t> hits;
  auto join_hits = [&](std::uint32_t g) {
    for (std::size_t i : hits) {
      std::uint32_t other = *groups.group_at(segments[i].first);
      if (groups.find(other) == groups.find(g)) continue;
      g = groups.order(other) < groups.order(g) ? groups.merge(other, g) : groups.merge(g, other);
    }
    return groups.find(g);
  };
  // Which ends lie on another wire is looked up on several threads (the index does not change);
  // the joins follow in wire order.
  std::vector<char> end_on_wire(segments.size() * 2, 0);
  in_runs(segments.size(), 2048, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      end_on_wire[2 * i] = index.holds(segments[i].first);
      end_on_wire[2 * i + 1] = index.holds(segments[i].second);
    }
  });
  for (std::size_t i = 0; i < segments.size(); ++i) {
    for (int e = 0; e < 2; ++e) {
      if (!end_on_wire[2 * i + e]) continue;
      const Key& end = e == 0 ? segments[i].first : segments[i].second;
      index.containing(end, hits);
      join_hits(*groups.group_at(end));
    }
  }

  // The group a point belongs to: by an equal point, or by lying on wires (which it then joins).
  auto locate = [&](const Key& k) -> std::optional<std::uint32_t> {
    std::optional<std::uint32_t> g = groups.group_at(k);
    index.containing(k, hits);
    if (hits.empty()) return g;
    std::uint32_t base = g ? *g : *groups.group_at(segments[hits.front()].first);
    return join_hits(base);
  };

  for (std::size_t i = 0; i < power_symbols.size(); ++i) {
    const PowerSymbolPoint& ps = power_symbols[i];
    Key k = key_of(ps.position);
    std::optional<std::uint32_t> g = locate(k);
    if (g) {
      groups.add(k, *g);
    } else {
      g = groups.create(k);
    }
    if (!ps.is_flag_marker) groups.set_name(*g, ps.name, {Kind::POWER, i});  // the last power symbol wins
    power_nodes.push_back(*g);
  }

  for (std::size_t i = 0; i < labels.size(); ++i) {
    const Label& label = labels[i];
    Key k = key_of(label.position);
    std::optional<std::uint32_t> g = locate(k);
    if (g) {
      groups.add(k, *g);
      if (!groups.name(*g)) groups.set_name(*g, label.name, {Kind::LABEL, i});  // the first label wins
    } else {
      g = groups.create(k);
      groups.set_name(*g, label.name, {Kind::LABEL, i});
    }
    label_nodes.push_back(*g);
  }

  for (const Point& port : ports) {
    Key k = key_of(port);
    std::optional<std::uint32_t> g = locate(k);
    if (g) {
      groups.add(k, *g);
    } else {
      g = groups.create(k);
    }
    port_nodes.push_back(*g);
  }

  // (group node, component index, pin index) in the order pins joined.
  struct Member {
    std::uint32_t group;
    std::size_t component;
    std::size_t pin;
  };
  std::vector<Member> members;
  // Hidden pins flagged in one flat table: pin `pi` of component `ci` is entry pin_base[ci] + pi.
  std::vector<std::size_t> pin_base(components.size() + 1, 0);
  for (std::size_t ci = 0; ci < components.size(); ++ci) pin_base[ci + 1] = pin_base[ci] + components[ci].pins.size();
  std::vector<char> hidden(pin_base.back(), 0);
  for (const auto& [ci, pi] : hidden_power_pins)
    if (ci < components.size() && pi < components[ci].pins.size()) hidden[pin_base[ci] + pi] = 1;
  members.reserve(pin_base.back());
  // Where each pin stands is looked up on several threads first: pins add no points, so the
  // point table and the wire index stay as they are until every pin is placed. Only a pin on
  // the middle of a wire joins groups, which the ordered pass below does.
  std::vector<Key> pin_key(pin_base.back());
  std::vector<std::uint32_t> pin_node(pin_base.back(), PointMap::NONE);
  std::vector<char> pin_on_wire(pin_base.back(), 0);
  // A no-connect pin joins nothing (stacked hidden "NC" pins are not one net either): it is
  // left out as hidden power pins are here.
  for (std::size_t ci = 0; ci < components.size(); ++ci)
    for (std::size_t pi = 0; pi < components[ci].pins.size(); ++pi)
      if (components[ci].pins[pi].pin_type == PinType::NO_CONNECT) hidden[pin_base[ci] + pi] = 2;
  in_runs(components.size(), 512, [&](std::size_t from, std::size_t to) {
    for (std::size_t ci = from; ci < to; ++ci) {
      for (std::size_t pi = 0; pi < components[ci].pins.size(); ++pi) {
        const std::size_t j = pin_base[ci] + pi;
        if (hidden[j]) continue;
        pin_key[j] = key_of(pin_points[ci][pi]);
        pin_node[j] = groups.point_node(pin_key[j]);
        pin_on_wire[j] = index.holds(pin_key[j]);
      }
    }
  });
  // Pins that touch each other directly, with no wire, are connected too (as in KiCad): such
  // pins are gathered, then grouped by point, in the order of each point's first pin.
  struct Loose {
    Key key;
    std::uint32_t order;  // place among the loose pins
    std::size_t component;
    std::size_t pin;
  };
  std::vector<Loose> loose;
  for (std::size_t ci = 0; ci < components.size(); ++ci) {
    for (std::size_t pi = 0; pi < components[ci].pins.size(); ++pi) {
      const std::size_t j = pin_base[ci] + pi;
      if (hidden[j]) continue;
      std::optional<std::uint32_t> g;
      if (pin_on_wire[j])
        g = locate(pin_key[j]);
      else if (pin_node[j] != PointMap::NONE)
        g = groups.find(pin_node[j]);
      if (g)
        members.push_back({*g, ci, pi});
      else
        loose.push_back({pin_key[j], static_cast<std::uint32_t>(loose.size()), ci, pi});
    }
  }
  std::sort(loose.begin(), loose.end(), [](const Loose& a, const Loose& b) {
    if (a.key.x != b.key.x) return a.key.x < b.key.x;
    if (a.key.y != b.key.y) return a.key.y < b.key.y;
    return a.order < b.order;
  });
  std::vector<std::pair<std::size_t, std::size_t>> shared_points;  // runs [from, to) of two or more pins
  for (std::size_t i = 0; i < loose.size();) {
    std::size_t j = i + 1;
    while (j < loose.size() && loose[j].key == loose[i].key) ++j;
    if (j - i >= 2) shared_points.emplace_back(i, j);
    i = j;
  }
  std::sort(shared_points.begin(), shared_points.end(),
            [&](const auto& a, const auto& b) { return loose[a.first].order < loose[b.first].order; });
  for (const auto& [from, to] : shared_points) {
    std::uint32_t g = groups.create(loose[from].key);
    for (std::size_t i = from; i < to; ++i) members.push_back({g, loose[i].component, loose[i].pin});
  }
  // Hidden power inputs connect to the net of their name, as if a power symbol stood there.
  // Which of them lie on a wire's middle is looked up on several threads (the wire index does
  // not change); their points, which they add as they go, are looked up in order.
  std::vector<char> hidden_on_wire(hidden_power_pins.size(), 0);
  in_runs(hidden_power_pins.size(), 2048, [&](std::size_t from, std::size_t to) {
    for (std::size_t h = from; h < to; ++h) {
      const auto& [ci, pi] = hidden_power_pins[h];
      hidden_on_wire[h] = index.holds(key_of(pin_points[ci][pi]));
    }
  });
  for (std::size_t h = 0; h < hidden_power_pins.size(); ++h) {
    const auto& [ci, pi] = hidden_power_pins[h];
    Key k = key_of(pin_points[ci][pi]);
    const std::string& pin_name = components[ci].pins[pi].name;
    std::optional<std::uint32_t> g = hidden_on_wire[h] ? locate(k) : groups.group_at(k);
    if (!g) {
      g = groups.create(k);
    } else {
      groups.add(k, *g);
    }
    if (!groups.name(*g) && !pin_name.empty()) groups.set_name(*g, pin_name, {Kind::HIDDEN_PIN, h});
    members.push_back({*g, ci, pi});
  }

  // Surviving groups in creation order become nets.
  // A root's place is its own creation number (each group got one, merges keep one): a table by
  // that number lists them in order without sorting.
  std::vector<std::uint32_t> roots;
  {
    std::vector<std::uint32_t> by_order(groups.created(), PointMap::NONE);
    for (std::uint32_t i = 0; i < groups.node_count(); ++i)
      if (groups.is_root(i)) by_order[groups.order(i)] = i;
    for (std::uint32_t r : by_order)
      if (r != PointMap::NONE) roots.push_back(r);
  }
  struct NetIndex {
    std::vector<std::size_t> slot;
    std::size_t at(std::uint32_t root) const { return slot[root]; }
  } net_of_root{std::vector<std::size_t>(groups.node_count(), 0)};
  SheetConnectivity result;
  std::vector<Net>& nets = result.nets;
  nets.reserve(roots.size());
  result.name_sources.reserve(roots.size());
  for (std::uint32_t r : roots) {
    net_of_root.slot[r] = nets.size();
    Net net;
    const auto& name = groups.name(r);
    if (name) net.name = std::string(*name);  // unnamed nets are named after their pins below
    nets.push_back(std::move(net));
    result.name_sources.push_back(name ? groups.source(r) : NetNameSource{});
  }
  auto net_of = [&](std::uint32_t node) { return net_of_root.at(groups.find(node)); };
  for (std::uint32_t node : power_nodes) result.power_symbol_nets.push_back(net_of(node));
  for (std::uint32_t node : label_nodes) result.label_nets.push_back(net_of(node));
  for (std::uint32_t node : port_nodes) result.port_nets.push_back(net_of(node));
  result.pin_nets.resize(components.size());
  for (std::size_t ci = 0; ci < components.size(); ++ci)
    result.pin_nets[ci].assign(components[ci].pins.size(), SheetConnectivity::NO_NET);
  // A unit placed several times carries the common pins each time: list each pin once per net.
  std::vector<std::size_t> member_net(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) member_net[i] = net_of_root.at(groups.find(members[i].group));
  // Only a reference placed more than once can repeat a pin (a component lists each number once).
  // References get a number each (their first component), found by sorting rather than hashing:
  // one block instead of a node per component.
  std::vector<std::size_t> ref_id(components.size());
  std::vector<char> placed_again(components.size(), 0);
  {
    // Sorted by the reference's first eight bytes first, so that most comparisons stay in this
    // table instead of reaching into the components; only the grouping of equal references
    // matters, not their order.
    struct ByRef {
      std::uint64_t head;
      std::uint32_t component;
    };
    std::vector<ByRef> keyed(components.size());
    for (std::size_t ci = 0; ci < components.size(); ++ci) {
      const std::string& ref = components[ci].reference;
      std::uint64_t head = 0;
      std::memcpy(&head, ref.data(), std::min<std::size_t>(ref.size(), sizeof head));
      keyed[ci] = {head, static_cast<std::uint32_t>(ci)};
    }
    std::sort(keyed.begin(), keyed.end(), [&](const ByRef& a, const ByRef& b) {
      if (a.head != b.head) return a.head < b.head;
      int c = components[a.component].reference.compare(components[b.component].reference);
      return c != 0 ? c < 0 : a.component < b.component;
    });
    std::vector<std::uint32_t> by_ref(components.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) by_ref[i] = keyed[i].component;
    for (std::size_t i = 0; i < by_ref.size();) {
      std::size_t j = i + 1;
      while (j < by_ref.size() && components[by_ref[j]].reference == components[by_ref[i]].reference) ++j;
      for (std::size_t k = i; k < j; ++k) {
        ref_id[by_ref[k]] = by_ref[i];
        placed_again[by_ref[k]] = j - i > 1;
      }
      i = j;
    }
  }
  // The first of equal (net, reference, number) in member order is listed; later ones repeat it.
  // Equal keys are found by sorting the members of references placed more than once.
  std::vector<bool> repeated(members.size(), false);
  {
    std::vector<std::uint32_t> again;
    for (std::size_t i = 0; i < members.size(); ++i)
      if (placed_again[members[i].component]) again.push_back(static_cast<std::uint32_t>(i));
    auto number_of = [&](std::uint32_t i) -> const std::string& {
      return components[members[i].component].pins[members[i].pin].number;
    };
    std::sort(again.begin(), again.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (member_net[a] != member_net[b]) return member_net[a] < member_net[b];
      std::size_t ra = ref_id[members[a].component], rb = ref_id[members[b].component];
      if (ra != rb) return ra < rb;
      int c = number_of(a).compare(number_of(b));
      return c != 0 ? c < 0 : a < b;
    });
    for (std::size_t k = 1; k < again.size(); ++k) {
      std::uint32_t a = again[k - 1], b = again[k];
      if (member_net[a] == member_net[b] && ref_id[members[a].component] == ref_id[members[b].component] &&
          number_of(a) == number_of(b))
        repeated[b] = true;
    }
  }
  // Each net's name, looked up once per net rather than once per pin.
  std::vector<const std::string*> net_name(nets.size(), nullptr);
  for (std::uint32_t r : roots)
    if (groups.name(r)) net_name[net_of_root.at(r)] = &nets[net_of_root.at(r)].name;
  // Wire groups, each looked up once.
  std::vector<std::size_t> wire_net(wires.size());
  for (std::size_t i = 0; i < wires.size(); ++i) wire_net[i] = net_of_root.at(*groups.group_at(segments[i].first));
  // Members and wires listed net by net, in their own order within a net, so that the nets are
  // filled on several threads, each net by one. Each net's lists are sized before they are
  // filled: tens of thousands of small nets would otherwise grow their vectors step by step.
  auto by_net = [&](const std::vector<std::size_t>& net_of_item, std::vector<std::uint32_t>& start,
                    std::vector<std::uint32_t>& items) {
    start.assign(nets.size() + 1, 0);
    for (std::size_t n : net_of_item) ++start[n + 1];
    for (std::size_t n = 0; n < nets.size(); ++n) start[n + 1] += start[n];
    items.resize(net_of_item.size());
    std::vector<std::uint32_t> at(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < net_of_item.size(); ++i) items[at[net_of_item[i]]++] = static_cast<std::uint32_t>(i);
  };
  std::vector<std::uint32_t> member_start, member_order, wire_start, wire_order;
  by_net(member_net, member_start, member_order);
  by_net(wire_net, wire_start, wire_order);
  result.net_members.resize(nets.size());
  in_runs(nets.size(), 1024, [&](std::size_t from, std::size_t to) {
    for (std::size_t n = from; n < to; ++n) {
      std::size_t listed = 0;
      for (std::uint32_t k = member_start[n]; k < member_start[n + 1]; ++k)
        if (!repeated[member_order[k]]) ++listed;
      nets[n].pins.reserve(listed);
      result.net_members[n].reserve(listed);
      for (std::uint32_t k = member_start[n]; k < member_start[n + 1]; ++k) {
        const std::uint32_t i = member_order[k];
        const Member& m = members[i];
        Pin& pin = components[m.component].pins[m.pin];
        if (const std::string* name = net_name[n]) pin.connected_net = *name;
        if (!repeated[i]) {
          nets[n].pins.emplace_back(components[m.component].reference, pin.number);
          result.net_members[n].emplace_back(m.component, m.pin);
        }
        result.pin_nets[m.component][m.pin] = n;
      }
      if (net_name[n] == nullptr) {
        // Only pins drive it: KiCad's preferred pin name; a net of one pin is "unconnected".
        // KiCad 7 on: a net of one pin is "unconnected"; KiCad 6 said so only where a no-connect
        // marker stood.
        const bool alone = pin_names_in_net_names && nets[n].pins.size() == 1;
        std::string best;
        for (std::uint32_t k = member_start[n]; k < member_start[n + 1]; ++k) {
          const Member& m = members[member_order[k]];
          const int units = m.component < unit_counts.size() ? unit_counts[m.component] : 1;
          std::string candidate = pin_net_name(components[m.component], m.pin, components[m.component].reference,
                                               units, alone, pin_names_in_net_names);
          if (best.empty() || preferred_pin_net_name(candidate, best)) best = std::move(candidate);
        }
        nets[n].name = std::move(best);  // stays empty for a net of wires and sheet pins alone
      }
      nets[n].wire_segments.reserve(wire_start[n + 1] - wire_start[n]);
      for (std::uint32_t k = wire_start[n]; k < wire_start[n + 1]; ++k)
        nets[n].wire_segments.push_back(wires[wire_order[k]]);
    }
  });
  return result;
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
