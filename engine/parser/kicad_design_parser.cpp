#include "engine/parser/kicad_design_parser.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/exceptions.h"
#include "engine/parser/kicad_sch_parser.h"
#include "engine/parser/sexp_parser.h"

namespace engine::parser {

namespace fs = std::filesystem;
using models::Component;
using models::Label;
using models::Net;
using models::SchematicData;

namespace {

constexpr std::size_t NONE = static_cast<std::size_t>(-1);
constexpr const char* SHEET_HINT =
    "Check that every sub-sheet file of the design is present next to the schematic that uses it";

// A vector bus name "PREFIX[lo..hi]": its members are PREFIXlo to PREFIXhi.
struct BusVector {
  std::string prefix;
  long lo = 0;
  long hi = 0;
};

// Wider vectors are not taken for buses: they would only multiply members without bound.
constexpr long MAX_BUS_WIDTH = 1024;

std::optional<BusVector> parse_bus_vector(std::string_view name) {
  std::size_t open = name.find('[');
  std::size_t dots = name.find("..", open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || open == 0 || dots == std::string_view::npos || name.back() != ']')
    return std::nullopt;
  auto number = [](std::string_view t, long& out) {
    if (t.empty() || t.size() > 9) return false;
    out = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  };
  BusVector v;
  v.prefix = std::string(name.substr(0, open));
  if (!number(name.substr(open + 1, dots - open - 1), v.lo) ||
      !number(name.substr(dots + 2, name.size() - dots - 3), v.hi))
    return std::nullopt;
  if (v.hi < v.lo) std::swap(v.lo, v.hi);
  if (v.hi - v.lo >= MAX_BUS_WIDTH) return std::nullopt;
  return v;
}

// A bus label or bus sheet pin, and the bus group (connected bus segments) it stands on.
struct BusItem {
  BusVector vector;
  std::size_t group = 0;
  const Label* label = nullptr;  // none for a sheet pin
};

// One sheet file as drawn. Its tree stays for re-reading with other units.
struct LoadedFile {
  fs::path path;
  SexpNode tree;
  std::size_t wire_mentions = 0;  // in its text, for the reader's wire search
  SheetContents contents;
  bool moved = false;  // contents handed to a sheet variant
};

// A sheet file with the units one or more instances give its symbols, read and connected once
// however many instances share it.
struct LoadedSheet {
  fs::path path;
  SheetContents contents;
  SheetConnectivity conn;
  std::vector<std::size_t> port_offset;  // per sheet symbol: index of its first pin among the ports
  std::unordered_map<std::string, std::vector<std::size_t>> hier_labels;  // name -> label indices
  std::vector<BusItem> bus_items;                                         // bus labels and pins
  std::vector<Label> bus_label_storage;
  std::vector<std::vector<std::size_t>> sheet_pin_bus;                   // per sheet, per pin: group
  std::unordered_map<std::string, std::vector<std::size_t>> hier_buses;  // name -> bus groups
};

// One use of a sheet file in the hierarchy.
struct SheetInstance {
  std::size_t file = 0;
  std::size_t variant = 0;
  std::string sheet_path;   // "/", "/Power/", ...
  std::string uuid_path;    // KiCad 7 on: "/<root uuid>/<sheet uuid>..."
  std::string legacy_path;  // KiCad 6: "" for the root, "/<sheet uuid>..." below it
  std::size_t parent = NONE;
  std::size_t sheet_in_parent = 0;
  std::size_t depth = 0;
  std::size_t node_offset = 0;  // first design node of this instance's sheet nets
};

void connect(LoadedSheet& sheet) {
  std::vector<models::Point> ports;
  for (const auto& pins : sheet.contents.sheet_pin_points) {
    sheet.port_offset.push_back(ports.size());
    ports.insert(ports.end(), pins.begin(), pins.end());
  }
  SchematicData& d = sheet.contents.data;
  sheet.conn = connect_sheet(d.components, sheet.contents.pin_points, d.wires, d.labels, sheet.contents.power_symbols,
                             sheet.contents.hidden_power_pins, ports, sheet.contents.unit_counts,
                             !is_kicad6_version(d.version));
  for (std::size_t i = 0; i < d.labels.size(); ++i)
    if (d.labels[i].label_type == "hierarchical") sheet.hier_labels[d.labels[i].name].push_back(i);

  // Buses: the same grouping over bus segments, with bus labels and bus sheet pins on them.
  std::vector<Label> bus_labels;
  std::vector<BusVector> label_vectors;
  for (const Label& l : d.labels) {
    if (auto v = parse_bus_vector(l.name)) {
      bus_labels.push_back(l);
      label_vectors.push_back(std::move(*v));
    }
  }
  std::vector<models::Point> bus_ports;
  std::vector<std::pair<std::size_t, std::size_t>> port_of;  // (sheet, pin)
  std::vector<BusVector> port_vectors;
  sheet.sheet_pin_bus.resize(d.hierarchical_sheets.size());
  for (std::size_t s = 0; s < d.hierarchical_sheets.size(); ++s) {
    const auto& pins = d.hierarchical_sheets[s].sheet_pins;
    sheet.sheet_pin_bus[s].assign(pins.size(), NONE);
    for (std::size_t j = 0; j < pins.size(); ++j) {
      if (auto v = parse_bus_vector(pins[j].first)) {
        bus_ports.push_back(sheet.contents.sheet_pin_points[s][j]);
        port_of.emplace_back(s, j);
        port_vectors.push_back(std::move(*v));
      }
    }
  }
  if (bus_labels.empty() && bus_ports.empty()) return;
  std::vector<Component> none;
  SheetConnectivity buses = connect_sheet(none, {}, sheet.contents.buses, bus_labels, {}, {}, bus_ports);
  sheet.bus_label_storage = std::move(bus_labels);
  const std::vector<Label>& stored = sheet.bus_label_storage;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    sheet.bus_items.push_back({label_vectors[i], buses.label_nets[i], nullptr});
    sheet.bus_items.back().label = &stored[i];
    if (stored[i].label_type == "hierarchical") sheet.hier_buses[stored[i].name].push_back(buses.label_nets[i]);
  }
  for (std::size_t p = 0; p < bus_ports.size(); ++p) {
    sheet.bus_items.push_back({port_vectors[p], buses.port_nets[p], nullptr});
    sheet.sheet_pin_bus[port_of[p].first][port_of[p].second] = buses.port_nets[p];
  }
}

SexpNode read_tree(const fs::path& path, std::size_t& mentions) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw FileNotFoundError("File not found: " + path.string());
  std::string text = read_sexp_text(path);
  mentions = wire_mentions(text);
  try {
    return parse_sexp(text);
  } catch (const SexpParseError& e) {
    std::throw_with_nested(KicadSchParseError(std::string("S-expression parse error: ") + e.what()));
  }
}

// Union-find over the sheet nets of all instances.
class Joins {
 public:
  explicit Joins(std::size_t n) : parent_(n) {
    for (std::size_t i = 0; i < n; ++i) parent_[i] = i;
  }
  std::size_t add() {
    parent_.push_back(parent_.size());
    return parent_.size() - 1;
  }
  std::size_t find(std::size_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  // The lower node stays the root, so a design net's root is its first node in creation order.
  void join(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (b < a) std::swap(a, b);
    parent_[b] = a;
  }

 private:
  std::vector<std::size_t> parent_;
};

class DesignReader {
 public:
  explicit DesignReader(const fs::path& root) : root_path_(root) {}

  SchematicData read() {
    auto root = std::make_unique<LoadedFile>();
    root->path = root_path_;
    root->tree = read_tree(root_path_, root->wire_mentions);
    root->contents = read_sheet_contents(root->tree, nullptr, root->wire_mentions);
    for (const auto& [path, inst] : root->contents.symbol_instances) legacy_refs_.emplace(path, inst);
    project_ = root_path_.stem().string();
    std::error_code ec;
    fs::path key = fs::weakly_canonical(root_path_, ec);
    if (ec) key = fs::absolute(root_path_);
    by_path_.emplace(key.string(), 0);
    files_.push_back(std::move(root));

    SheetInstance top;
    top.sheet_path = "/";
    top.uuid_path = "/" + files_[0]->contents.uuid;
    instances_.push_back(top);
    std::vector<std::string> chain{key.string()};
    expand(0, chain);
    make_variants();
    return assemble();
  }

 private:
  fs::path root_path_;
  std::string project_;
  std::vector<std::unique_ptr<LoadedFile>> files_;
  std::vector<std::unique_ptr<LoadedSheet>> sheets_;  // variants
  std::unordered_map<std::string, std::size_t> by_path_;
  std::unordered_map<std::string, SheetContents::RootSymbolInstance> legacy_refs_;
  std::vector<SheetInstance> instances_;

  [[noreturn]] static void fail(const std::string& what, const fs::path& file, const models::HierarchicalSheet& hs,
                                const fs::path& parent, std::string detail = {}) {
    std::string message = what + ": " + file.string() + " (sheet \"" + hs.name + "\" in " + parent.string() + ")";
    if (!detail.empty()) message += ": " + detail;
    throw SchematicParseError(message, detail, SHEET_HINT);
  }

  std::size_t load(const fs::path& path, const std::string& key, const models::HierarchicalSheet& hs,
                   const fs::path& parent) {
    auto it = by_path_.find(key);
    if (it != by_path_.end()) return it->second;
    std::error_code ec;
    if (!fs::exists(path, ec)) fail("Sheet file not found", path, hs, parent);
    // A schematic names its sheet files itself: one naming a device or a pipe ("/dev/zero")
    // would be read without end.
    if (!fs::is_regular_file(path, ec)) fail("Sheet file is not a regular file", path, hs, parent);
    auto sheet = std::make_unique<LoadedFile>();
    sheet->path = path;
    try {
      sheet->tree = read_tree(path, sheet->wire_mentions);
      sheet->contents = read_sheet_contents(sheet->tree, nullptr, sheet->wire_mentions);
    } catch (const std::exception& e) {
      fail("Failed to parse sheet file", path, hs, parent, e.what());
    }
    files_.push_back(std::move(sheet));
    by_path_.emplace(key, files_.size() - 1);
    return files_.size() - 1;
  }

  // Adds the sub-sheet instances below `index`, depth first, so instances come in page order.
  void expand(std::size_t index, std::vector<std::string>& chain) {
    const LoadedFile& file = *files_[instances_[index].file];
    const auto& sheets = file.contents.data.hierarchical_sheets;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
      const models::HierarchicalSheet& hs = sheets[s];
      if (hs.filename.empty())
        throw SchematicParseError("Sheet \"" + hs.name + "\" in " + file.path.string() + " names no sheet file", "",
                                  SHEET_HINT);
      fs::path child = fs::path(hs.filename);
      if (child.is_relative()) child = file.path.parent_path() / child;
      std::error_code ec;
      fs::path canonical = fs::weakly_canonical(child, ec);
      std::string key = ec ? fs::absolute(child).lexically_normal().string() : canonical.string();
      if (std::find(chain.begin(), chain.end(), key) != chain.end())
        fail("Sheet includes itself", child, hs, file.path);
      std::size_t f = load(child, key, hs, file.path);
      if (instances_.size() >= MAX_SHEET_INSTANCES)
        throw SchematicParseError("Too many sheet instances (more than " + std::to_string(MAX_SHEET_INSTANCES) +
                                      ") in " + root_path_.string(),
                                  "", SHEET_HINT);
      const SheetInstance& parent = instances_[index];
      const std::string& uuid = file.contents.sheet_uuids[s];
      SheetInstance si;
      si.file = f;
      si.sheet_path = parent.sheet_path + (hs.name.empty() ? uuid : hs.name) + "/";
      si.uuid_path = parent.uuid_path + "/" + uuid;
      si.legacy_path = parent.legacy_path + "/" + uuid;
      si.parent = index;
      si.sheet_in_parent = s;
      si.depth = parent.depth + 1;
      instances_.push_back(std::move(si));
      chain.push_back(key);
      expand(instances_.size() - 1, chain);
      chain.pop_back();
    }
  }

  // What KiCad keeps for a symbol in one instance: KiCad 7 on in the symbol, KiCad 6 in the root.
  struct Kept {
    const SheetContents::SymbolInstance* own = nullptr;
    const SheetContents::RootSymbolInstance* legacy = nullptr;
  };
  Kept kept_for(const SheetContents& contents, std::size_t ci, const SheetInstance& inst) const {
    Kept k;
    for (const auto& si : contents.component_instances[ci])
      if (si.path == inst.uuid_path && (k.own == nullptr || si.project == project_)) k.own = &si;
    const std::string& uuid = contents.component_uuids[ci];
    if (!uuid.empty() && !legacy_refs_.empty()) {
      auto it = legacy_refs_.find(inst.legacy_path + "/" + uuid);
      if (it != legacy_refs_.end()) k.legacy = &it->second;
    }
    return k;
  }

  // The reference of a symbol in one instance; the drawn Reference when none is kept.
  std::string reference_of(const SheetContents& contents, std::size_t ci, const SheetInstance& inst,
                           const SheetContents::RootSymbolInstance** legacy) const {
    Kept k = kept_for(contents, ci, inst);
    if (k.own != nullptr && !k.own->reference.empty()) return k.own->reference;
    if (k.legacy != nullptr && !k.legacy->reference.empty()) {
      *legacy = k.legacy;
      return k.legacy->reference;
    }
    return contents.data.components[ci].reference;
  }

  // Instances whose symbols take the units they are drawn with share one reading of their file;
  // the others get a reading with their own units (KiCad 6 keeps units only per instance).
  void make_variants() {
    std::unordered_map<std::string, std::size_t> by_key;
    std::vector<std::unordered_map<std::string, int>> overrides(instances_.size());
    std::vector<std::string> keys(instances_.size());
    for (std::size_t i = 0; i < instances_.size(); ++i) {
      const LoadedFile& f = *files_[instances_[i].file];
      std::vector<std::pair<std::string, int>> list;
      for (std::size_t ci = 0; ci < f.contents.data.components.size(); ++ci) {
        Kept k = kept_for(f.contents, ci, instances_[i]);
        int unit = k.own != nullptr && k.own->unit > 0 ? k.own->unit : k.legacy != nullptr ? k.legacy->unit : 0;
        if (unit > 0 && unit != f.contents.data.components[ci].unit)
          list.emplace_back(f.contents.component_uuids[ci], unit);
      }
      std::sort(list.begin(), list.end());
      std::string key = std::to_string(instances_[i].file);
      for (auto& [uuid, unit] : list) {
        key += ';' + uuid + '=' + std::to_string(unit);
        overrides[i].emplace(std::move(uuid), unit);
      }
      keys[i] = std::move(key);
    }
    for (std::size_t i = 0; i < instances_.size(); ++i) {
      auto [it, fresh] = by_key.emplace(keys[i], sheets_.size());
      instances_[i].variant = it->second;
      if (!fresh) continue;
      LoadedFile& f = *files_[instances_[i].file];
      auto sheet = std::make_unique<LoadedSheet>();
      sheet->path = f.path;
      if (overrides[i].empty() && !f.moved) {
        sheet->contents = std::move(f.contents);
        f.moved = true;
      } else {
        sheet->contents = read_sheet_contents(f.tree, &overrides[i], f.wire_mentions);
      }
      connect(*sheet);
      sheets_.push_back(std::move(sheet));
    }
  }

  // Each design net's name from its best driving item, or nothing for a net only pins drive.
  std::vector<std::optional<NameCandidate>> driver_names(const std::vector<std::size_t>& design_net,
                                                         std::size_t design_nets) const {
    std::vector<std::optional<NameCandidate>> names(design_nets);
    const bool kicad6 = is_kicad6_version(sheets_[instances_[0].variant]->contents.data.version);
    auto offer = [&](std::size_t dn, int rank, std::size_t depth, std::string name) {
      if (name.empty()) return;
      NameCandidate cand{rank, rank == LOCAL_LABEL || rank == HIER_LABEL ? depth : 0, std::move(name)};
      auto& slot = names[dn];
      if (!slot || cand.better_than(*slot)) slot = std::move(cand);
    };
    for (const SheetInstance& inst : instances_) {
      const LoadedSheet& f = *sheets_[inst.variant];
      const SchematicData& d = f.contents.data;
      for (std::size_t i = 0; i < d.labels.size(); ++i) {
        const Label& l = d.labels[i];
        if (parse_bus_vector(l.name)) continue;  // a bus label names members, not the net it stands on
        const std::size_t dn = design_net[inst.node_offset + f.conn.label_nets[i]];
        const DriverRank rank = label_driver_rank(l.label_type);
        offer(dn, rank, inst.depth, rank == GLOBAL_LABEL ? label_net_text(l.name) : inst.sheet_path + label_net_text(l.name));
      }
      for (std::size_t i = 0; i < f.contents.power_symbols.size(); ++i) {
        const PowerSymbolPoint& ps = f.contents.power_symbols[i];
        if (ps.is_flag_marker) continue;
        // KiCad 6 named a power net after the symbol's pin ("+3.3V"), later versions after its value.
        offer(design_net[inst.node_offset + f.conn.power_symbol_nets[i]], POWER_PIN, inst.depth,
              kicad6 && !ps.pin_name.empty() ? ps.pin_name : ps.name);
      }
      for (const auto& [ci, pi] : f.contents.hidden_power_pins) {
        const std::size_t n = f.conn.pin_nets[ci][pi];
        if (n == SheetConnectivity::NO_NET) continue;
        offer(design_net[inst.node_offset + n], POWER_PIN, inst.depth, d.components[ci].pins[pi].name);
      }
    }
    return names;
  }

  SchematicData assemble() {
    std::size_t nodes = 0;
    for (SheetInstance& inst : instances_) {
      inst.node_offset = nodes;
      nodes += sheets_[inst.variant]->conn.nets.size();
    }
    Joins joins(nodes);
    // One node per member of each bus group of each instance, joined with the nets of that member.
    std::map<std::tuple<std::size_t, std::size_t, long>, std::size_t> bus_nodes;
    auto bus_node = [&](std::size_t inst, std::size_t group, long k) {
      auto [it, fresh] = bus_nodes.try_emplace({inst, group, k}, 0);
      if (fresh) it->second = joins.add();
      return it->second;
    };
    std::unordered_map<std::string, std::size_t> global_bus_members;  // member name -> bus node
    std::vector<std::pair<std::size_t, NameCandidate>> bus_names;     // (bus node, the name it offers)
    // Names that join wherever they stand: global labels, power symbols, hidden power pins.
    std::unordered_map<std::string, std::size_t> global_names;
    auto join_global = [&](const std::string& name, std::size_t node) {
      if (name.empty()) return;
      auto [it, fresh] = global_names.emplace(name, node);
      if (!fresh) joins.join(it->second, node);
    };
    for (std::size_t ii = 0; ii < instances_.size(); ++ii) {
      const SheetInstance& inst = instances_[ii];
      const LoadedSheet& f = *sheets_[inst.variant];
      const SchematicData& d = f.contents.data;
      std::unordered_map<std::string_view, std::size_t> local_names;
      for (std::size_t i = 0; i < d.labels.size(); ++i) {
        std::size_t node = inst.node_offset + f.conn.label_nets[i];
        if (d.labels[i].label_type == "global") {
          join_global(d.labels[i].name, node);
        } else {
          // Local and hierarchical labels of one name are one net within their sheet instance.
          auto [it, fresh] = local_names.emplace(d.labels[i].name, node);
          if (!fresh) joins.join(it->second, node);
        }
      }
      // KiCad 6 joined power symbols by their pin's name as well ("+3,3V" drawn, "+3.3V" on the pin).
      bool by_pin_name = is_kicad6_version(d.version);
      for (std::size_t i = 0; i < f.contents.power_symbols.size(); ++i) {
        const PowerSymbolPoint& ps = f.contents.power_symbols[i];
        if (ps.is_flag_marker) continue;
        std::size_t node = inst.node_offset + f.conn.power_symbol_nets[i];
        join_global(ps.name, node);
        if (by_pin_name) join_global(ps.pin_name, node);
      }
      for (const auto& [ci, pi] : f.contents.hidden_power_pins)
        join_global(d.components[ci].pins[pi].name, inst.node_offset + f.conn.pin_nets[ci][pi]);
      // A labelled bus carries the members its label names ("DQ[0..7]": DQ0 to DQ7); buses whose
      // labels name the same member are one for that member, within the sheet (global labels:
      // everywhere).
      std::unordered_map<std::string, std::size_t> bus_members;
      for (const BusItem& item : f.bus_items) {
        if (item.label == nullptr) continue;
        auto& members = item.label->label_type == "global" ? global_bus_members : bus_members;
        const bool global = item.label->label_type == "global";
        const int rank = label_driver_rank(item.label->label_type);
        for (long k = item.vector.lo; k <= item.vector.hi; ++k) {
          std::size_t node = bus_node(ii, item.group, k);
          // A bus label names its members as a label of the member's name would ("/DQ7").
          const std::string member = label_net_text(item.vector.prefix) + std::to_string(k);
          bus_names.push_back({node, NameCandidate{rank, global ? 0 : inst.depth, global ? member : inst.sheet_path + member}});
          auto [it, fresh] = members.try_emplace(item.vector.prefix + std::to_string(k), node);
          if (!fresh) joins.join(it->second, node);
        }
      }
      for (const BusItem& item : f.bus_items) {
        for (long k = item.vector.lo; k <= item.vector.hi; ++k) {
          auto it = local_names.find(item.vector.prefix + std::to_string(k));
          if (it != local_names.end()) joins.join(it->second, bus_node(ii, item.group, k));
        }
      }
      // A hierarchical label joins the parent's sheet pin of the same name.
      if (inst.parent != NONE) {
        const SheetInstance& parent = instances_[inst.parent];
        const LoadedSheet& pf = *sheets_[parent.variant];
        const auto& pins = pf.contents.data.hierarchical_sheets[inst.sheet_in_parent].sheet_pins;
        std::size_t first_port = pf.port_offset[inst.sheet_in_parent];
        for (std::size_t j = 0; j < pins.size(); ++j) {
          auto it = f.hier_labels.find(pins[j].first);
          if (it == f.hier_labels.end()) continue;
          std::size_t port_node = parent.node_offset + pf.conn.port_nets[first_port + j];
          for (std::size_t l : it->second) joins.join(port_node, inst.node_offset + f.conn.label_nets[l]);
        }
        // A bus sheet pin joins the child's bus of its name member by member, by vector index.
        for (std::size_t j = 0; j < pins.size(); ++j) {
          std::size_t parent_group = pf.sheet_pin_bus[inst.sheet_in_parent][j];
          if (parent_group == NONE) continue;
          auto it = f.hier_buses.find(pins[j].first);
          if (it == f.hier_buses.end()) continue;
          std::optional<BusVector> v = parse_bus_vector(pins[j].first);
          for (std::size_t child_group : it->second)
            for (long k = v->lo; k <= v->hi; ++k)
              joins.join(bus_node(inst.parent, parent_group, k), bus_node(ii, child_group, k));
        }
      }
    }

    // Design nets in order of their first sheet net.
    std::vector<std::size_t> net_of_root(nodes, NONE);
    std::vector<std::size_t> design_net(nodes, NONE);
    std::size_t design_nets = 0;
    for (const SheetInstance& inst : instances_) {
      const LoadedSheet& f = *sheets_[inst.variant];
      for (std::size_t n = 0; n < f.conn.nets.size(); ++n) {
        std::size_t node = inst.node_offset + n;
        std::size_t root = joins.find(node);
        if (net_of_root[root] == NONE) net_of_root[root] = design_nets++;
        design_net[node] = net_of_root[root];
      }
    }
    std::vector<std::optional<NameCandidate>> names = driver_names(design_net, design_nets);
    for (auto& [node, cand] : bus_names) {
      const std::size_t root = joins.find(node);
      if (root >= nodes || net_of_root[root] == NONE) continue;  // a member no net carries
      auto& slot = names[net_of_root[root]];
      if (!slot || cand.better_than(*slot)) slot = std::move(cand);
    }

    SchematicData out;
    const SchematicData& top = sheets_[instances_[0].variant]->contents.data;
    out.version = top.version;
    out.generator = top.generator;
    const bool kicad6 = is_kicad6_version(top.version);
    auto grid = [](const models::Point& p) {
      return std::pair<double, double>{std::round(p.x * 1e4) / 1e4, std::round(p.y * 1e4) / 1e4};
    };

    // Components with the reference of their instance, each instance's from first_placed[ii] on.
    struct PinAt {
      std::size_t component;  // in `placed`
      std::size_t pin;
    };
    std::vector<Component> placed;
    std::vector<int> placed_units;
    std::vector<std::size_t> first_placed(instances_.size(), 0);
    for (std::size_t ii = 0; ii < instances_.size(); ++ii) {
      const SheetInstance& inst = instances_[ii];
      const LoadedSheet& f = *sheets_[inst.variant];
      const SchematicData& d = f.contents.data;
      first_placed[ii] = placed.size();
      for (std::size_t ci = 0; ci < d.components.size(); ++ci) {
        Component comp = d.components[ci];
        const SheetContents::RootSymbolInstance* legacy = nullptr;
        comp.reference = reference_of(f.contents, ci, inst, &legacy);
        if (legacy != nullptr) {
          if (!legacy->value.empty()) comp.value = legacy->value;
          if (!legacy->footprint.empty()) comp.footprint = legacy->footprint;
        }
        if (comp.properties.contains("Reference")) comp.properties.insert_or_assign("Reference", comp.reference);
        comp.sheet_path = inst.sheet_path;
        for (models::Pin& pin : comp.pins) pin.connected_net.reset();
        placed.push_back(std::move(comp));
        placed_units.push_back(ci < f.contents.unit_counts.size() ? f.contents.unit_counts[ci] : 1);
      }
    }

    // One record per sheet net of each instance, in instance order, as the sheet lists its pins:
    // records of one name are one net (the graph joins them by name), and the graph keeps the
    // order in which a sheet's drawing meets its parts. A pin that touches nothing is a record
    // (and a design net) of its own, as KiCad makes it; a no-connect pin is on no net at all.
    struct Record {
      std::size_t design = 0;
      std::size_t instance = 0;
      std::size_t sheet_net = NONE;  // NONE for a lone pin
      std::vector<PinAt> pins;
    };
    std::vector<Record> records;
    std::vector<std::vector<PinAt>> net_pins(design_nets);
    std::vector<char> marked(design_nets, 0);  // a no-connect marker stands at one of its pins
    std::unordered_set<std::string> listed;    // (design net, reference, pin) already listed
    for (std::size_t ii = 0; ii < instances_.size(); ++ii) {
      const SheetInstance& inst = instances_[ii];
      const LoadedSheet& f = *sheets_[inst.variant];
      std::set<std::pair<double, double>> no_connect_at;
      for (const models::Point& p : f.contents.no_connects) no_connect_at.insert(grid(p));
      auto at_marker = [&](std::size_t ci, std::size_t pi) {
        return !no_connect_at.empty() && no_connect_at.count(grid(f.contents.pin_points[ci][pi])) != 0;
      };
      for (std::size_t n = 0; n < f.conn.nets.size(); ++n) {
        Record r{design_net[inst.node_offset + n], ii, n, {}};
        for (const auto& [ci, pi] : f.conn.net_members[n]) {
          const PinAt at{first_placed[ii] + ci, pi};
          if (at_marker(ci, pi)) marked[r.design] = 1;
          std::string key = std::to_string(r.design);
          key += '\0';
          key += placed[at.component].reference;
          key += '\0';
          key += placed[at.component].pins[pi].number;
          if (!listed.insert(std::move(key)).second) continue;
          net_pins[r.design].push_back(at);
          r.pins.push_back(at);
        }
        records.push_back(std::move(r));
      }
      for (std::size_t ci = 0; ci < f.conn.pin_nets.size(); ++ci) {
        for (std::size_t pi = 0; pi < f.conn.pin_nets[ci].size(); ++pi) {
          if (f.conn.pin_nets[ci][pi] != SheetConnectivity::NO_NET) continue;
          const PinAt at{first_placed[ii] + ci, pi};
          if (placed[at.component].pins[pi].pin_type == models::PinType::NO_CONNECT) continue;
          records.push_back({net_pins.size(), ii, NONE, {at}});
          net_pins.push_back({at});
          names.emplace_back();
          marked.push_back(at_marker(ci, pi));
        }
      }
    }

    // Design net names: from their drivers, or KiCad's name after the preferred pin.
    design_nets = net_pins.size();
    std::vector<std::string> design_name(design_nets);
    for (std::size_t dn = 0; dn < design_nets; ++dn) {
      if (names[dn]) {
        design_name[dn] = names[dn]->name;
        continue;
      }
      // KiCad 7 on: a net of one pin is "unconnected" too.
      const bool alone = marked[dn] || (!kicad6 && net_pins[dn].size() == 1);
      for (const PinAt& at : net_pins[dn]) {
        const Component& c = placed[at.component];
        std::string candidate = pin_net_name(c, at.pin, c.reference, placed_units[at.component], alone, !kicad6);
        if (design_name[dn].empty() || preferred_pin_net_name(candidate, design_name[dn]))
          design_name[dn] = std::move(candidate);
      }
    }
    for (std::size_t dn = 0; dn < design_nets; ++dn)
      if (names[dn])
        for (const PinAt& at : net_pins[dn]) placed[at.component].pins[at.pin].connected_net = design_name[dn];

    out.nets.reserve(records.size());
    for (const Record& r : records) {
      Net net;
      net.name = design_name[r.design];
      // Power ports, flags and graphics connect but are no parts: their pins join no net's list.
      for (const PinAt& at : r.pins)
        if (!is_virtual_reference(placed[at.component].reference))
          net.pins.emplace_back(placed[at.component].reference, placed[at.component].pins[at.pin].number);
      if (r.sheet_net != NONE) {
        const SheetInstance& inst = instances_[r.instance];
        const auto& segs = sheets_[inst.variant]->conn.nets[r.sheet_net].wire_segments;
        net.wire_segments.assign(segs.begin(), segs.end());
        for (models::Wire& w : net.wire_segments) w.sheet_path = inst.sheet_path;
      }
      // Records of wires and sheet pins alone (no pin, no name) carry nothing for anyone.
      if (net.name.empty() && net.pins.empty()) continue;
      out.nets.push_back(std::move(net));
    }
    for (Component& c : placed)
      if (!is_virtual_reference(c.reference)) out.components.push_back(std::move(c));

    for (const SheetInstance& inst : instances_) {
      const LoadedSheet& f = *sheets_[inst.variant];
      const SchematicData& d = f.contents.data;
      // Drawn items keep the sheet instance they stand on: coordinates compare only within it.
      auto on_sheet = [&](auto& list, std::size_t from) {
        for (std::size_t k = from; k < list.size(); ++k) list[k].sheet_path = inst.sheet_path;
      };
      std::size_t from = out.wires.size();
      out.wires.insert(out.wires.end(), d.wires.begin(), d.wires.end());
      on_sheet(out.wires, from);
      from = out.labels.size();
      out.labels.insert(out.labels.end(), d.labels.begin(), d.labels.end());
      on_sheet(out.labels, from);
      from = out.power_flags.size();
      out.power_flags.insert(out.power_flags.end(), d.power_flags.begin(), d.power_flags.end());
      on_sheet(out.power_flags, from);
      out.hierarchical_sheets.insert(out.hierarchical_sheets.end(), d.hierarchical_sheets.begin(),
                                     d.hierarchical_sheets.end());
    }
    for (const auto& sheet : sheets_)
      for (const auto& [name, def] : sheet->contents.data.lib_symbols)
        if (!out.lib_symbols.contains(name)) out.lib_symbols.insert_or_assign(name, def);
    return out;
  }
};

}  // namespace

SchematicData parse_kicad_design(const fs::path& root_path) { return DesignReader(root_path).read(); }

}  // namespace engine::parser
