#include "engine/graph/graph_builder.h"

#include <algorithm>
#include <array>
#include <span>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "engine/graph/detail/facts.h"
#include "engine/graph/detail/index_table.h"
#include "engine/graph/vocabulary.h"
#include "engine/logging.h"
#include "engine/util/format.h"
#include "engine/util/text.h"

namespace engine::graph {

namespace {

// The power-flag marker only says a net is driven; it must not name one.
constexpr std::string_view POWER_FLAG_MARKER = "PWR_FLAG";

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool is_decimal_digit_at(std::string_view s, std::size_t byte_pos) {
  const char c = s[byte_pos];
  if (static_cast<unsigned char>(c) < 0x80) return c >= '0' && c <= '9';
  std::u32string rest = util::decode_utf8(s.substr(byte_pos, 4));
  return !rest.empty() && util::decimal_digit_value(rest.front()) >= 0;
}

bool has_decimal_digit(std::string_view s) {
  if (is_ascii(s)) return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  for (char32_t cp : util::decode_utf8(s))
    if (util::decimal_digit_value(cp) >= 0) return true;
  return false;
}

// Points compare after rounding to four decimals, as the schematic reader groups them, and only
// within one sheet instance: every sheet has its own coordinates, and a GND symbol on one sheet
// says nothing about a wire that ends at the same (x, y) on another.
struct PointKey {
  std::size_t sheet;
  double x;
  double y;
  bool operator==(const PointKey&) const = default;
};
struct PointKeyHash {
  std::size_t operator()(const PointKey& p) const {
    return (std::hash<double>{}(p.x) * 31 + std::hash<double>{}(p.y)) * 31 + p.sheet;
  }
};
// Sheet instance paths by number, for the keys.
class SheetNumbers {
 public:
  std::size_t operator()(std::string_view path) {
    return numbers_.try_emplace(path, numbers_.size()).first->second;
  }

 private:
  std::unordered_map<std::string_view, std::size_t> numbers_;
};
PointKey point_key(std::size_t sheet, const models::Point& p) {
  // +0.0 so that -0.0 and 0.0 hash alike.
  return {sheet, util::round_to(p.x, 4) + 0.0, util::round_to(p.y, 4) + 0.0};
}

// Insertion-ordered name -> index table with O(1) look-up; the names stay in the caller's records.
struct NameIndex {
  std::vector<std::string_view> names;
  detail::IndexTable table;
  void reserve(std::size_t count) {
    names.reserve(count);
    table.reserve(count);
  }
  std::optional<std::size_t> find(std::string_view name) const {
    return table.find(std::hash<std::string_view>{}(name), [&](std::size_t i) { return names[i] == name; });
  }
  std::size_t add(std::string_view name) {
    const std::uint64_t hash = std::hash<std::string_view>{}(name);
    if (auto found = table.find(hash, [&](std::size_t i) { return names[i] == name; })) return *found;
    table.insert(hash, names.size());
    names.push_back(name);
    return names.size() - 1;
  }
};

}  // namespace

std::string_view net_own_name(std::string_view name) {
  if (name.size() < 2 || name[0] != '/') return name;
  return name.substr(name.rfind('/') + 1);
}

// A power-net name is one of the package's prefixes, or starts with one followed by "_" or a
// digit; names starting with + or -, and short names holding a V and a digit (3V3), count too.
bool is_power_net(const GraphWords& w, std::string_view name) {
  const std::string upper = util::to_upper(net_own_name(name));
  if (upper.empty()) return false;
  if (upper[0] == '+' || upper[0] == '-') return true;
  const detail::Text text(upper);
  for (std::size_t i = 0; i < w.power_net_prefixes.size(); ++i) {
    const std::string_view p = w.power_net_prefixes[i];
    if ((w.power_net_prefixes.mask(i) & ~text.mask) != 0 || !detail::starts_with(upper, p)) continue;
    if (upper.size() == p.size() || upper[p.size()] == '_' || is_decimal_digit_at(upper, p.size())) return true;
  }
  return upper.find('V') != std::string::npos && util::codepoint_length(upper) <= 6 && has_decimal_digit(upper);
}

bool is_power_net(std::string_view name) { return is_power_net(*graph_words(), name); }

namespace {

// The merged name of every schematic net, by net index. The views point into the schematic.
std::vector<std::string_view> merged_net_names(const models::SchematicData& sch) {
  const auto& nets = sch.nets;
  std::vector<std::string_view> out;
  out.reserve(nets.size());
  for (const auto& n : nets) out.emplace_back(n.name);
  bool any_flag = false;
  for (const auto& flag : sch.power_flags)
    if (util::to_upper(flag.name) != POWER_FLAG_MARKER) any_flag = true;
  if (!any_flag && sch.labels.empty()) return out;  // every net keeps its own name

  // Which nets touch a point with one of their wire ends, each net once, in net order.
  SheetNumbers sheet_of;
  std::unordered_map<PointKey, std::vector<std::size_t>, PointKeyHash> nets_at;
  if (any_flag)
    for (std::size_t i = 0; i < nets.size(); ++i)
      for (const auto& w : nets[i].wire_segments)
        for (const auto* p : {&w.start, &w.end}) {
          auto& list = nets_at[point_key(sheet_of(w.sheet_path), *p)];
          if (list.empty() || list.back() != i) list.push_back(i);
        }
  std::unordered_set<std::string_view> net_names;
  if (!sch.labels.empty())
    for (const auto& n : nets) net_names.insert(n.name);

  // Entries in the order they were made, each with its list of net names (each once).
  std::vector<std::string_view> entry_names;
  std::unordered_map<std::string_view, std::size_t> entry_index;
  std::vector<std::vector<std::string_view>> entry_lists;
  std::vector<std::unordered_set<std::string_view>> entry_seen;
  auto entry = [&](std::string_view name) -> std::size_t {
    auto [it, inserted] = entry_index.emplace(name, entry_names.size());
    if (inserted) {
      entry_names.push_back(name);
      entry_lists.emplace_back();
      entry_seen.emplace_back();
    }
    return it->second;
  };
  auto add_to = [&](std::size_t e, std::string_view net) {
    if (entry_seen[e].insert(net).second) entry_lists[e].push_back(net);
  };
  // A net that already carries a power or global name kept it by the reader's choice among its
  // drivers (KiCad's: a global label before a power symbol, then the lower name): a second power
  // symbol on it does not rename it.
  std::unordered_set<std::string_view> driven;
  for (const auto& flag : sch.power_flags) driven.insert(flag.name);
  for (const auto& label : sch.labels)
    if (label.label_type == "global") driven.insert(label.name);
  for (const auto& flag : sch.power_flags) {
    if (util::to_upper(flag.name) == POWER_FLAG_MARKER) continue;
    const std::size_t e = entry(flag.name);
    if (auto it = nets_at.find(point_key(sheet_of(flag.sheet_path), flag.position)); it != nets_at.end())
      for (std::size_t i : it->second)
        if (!driven.count(nets[i].name)) add_to(e, nets[i].name);
  }
  for (const auto& label : sch.labels) {
    const std::size_t e = entry(label.name);
    if (net_names.count(label.name)) add_to(e, label.name);
  }

  std::unordered_map<std::string_view, std::string_view> map;
  map.reserve(nets.size());
  for (const auto& n : nets) map.emplace(n.name, n.name);
  for (std::size_t e = 0; e < entry_lists.size(); ++e)
    for (std::string_view net : entry_lists[e]) map[net] = entry_names[e];

  // Generated names take the last label (in label order) that sits on one of their wire ends.
  std::unordered_map<PointKey, std::size_t, PointKeyHash> last_label_at;
  for (std::size_t l = 0; l < sch.labels.size(); ++l)
    last_label_at[point_key(sheet_of(sch.labels[l].sheet_path), sch.labels[l].position)] = l;
  for (const auto& n : nets) {
    if (!detail::starts_with(n.name, "Net-")) continue;
    std::optional<std::size_t> last;
    for (const auto& w : n.wire_segments)
      for (const auto* p : {&w.start, &w.end})
        if (auto it = last_label_at.find(point_key(sheet_of(w.sheet_path), *p)); it != last_label_at.end())
          if (!last || it->second > *last) last = it->second;
    if (last) map[n.name] = sch.labels[*last].name;
  }
  for (std::size_t i = 0; i < nets.size(); ++i) out[i] = map.at(nets[i].name);
  return out;
}

// The component references of a schematic with their nodes and pin names. A reference may
// appear in several records (the units of a multi-unit part each carry only their own pins):
// its pins are all of theirs, in record order, and the first record that has a number names it.
class ComponentTable {
 public:
  explicit ComponentTable(const models::SchematicData& sch) {
    // Each record's reference number, then the pins of each reference together, so that a
    // look-up per pin touches one short run instead of a list per part.
    table_.reserve(sch.components.size());
    record_ref_.reserve(sch.components.size());
    for (const auto& comp : sch.components) {
      const std::uint64_t hash = std::hash<std::string_view>{}(comp.reference);
      auto found = table_.find(hash, [&](std::size_t r) { return refs_[r].name == comp.reference; });
      if (!found) {
        found = refs_.size();
        table_.insert(hash, *found);
        refs_.push_back({comp.reference});
      }
      record_ref_.push_back(*found);
      refs_[*found].end += static_cast<std::uint32_t>(comp.pins.size());  // a count for now
    }
    std::uint32_t offset = 0;
    for (Ref& r : refs_) {
      r.begin = offset;
      offset += r.end;
      r.end = r.begin;
    }
    pins_.resize(offset);
    for (std::size_t i = 0; i < sch.components.size(); ++i) {
      Ref& r = refs_[record_ref_[i]];
      for (const auto& pin : sch.components[i].pins) pins_[r.end++] = {pin.number, pin.name};
    }
    // Pins numbered "1", "2", ... in order are found by their number; other parts with a
    // handful of pins are scanned and larger ones sorted once.
    for (Ref& r : refs_) {
      r.numbered = true;
      for (std::uint32_t k = r.begin; k < r.end && r.numbered; ++k)
        r.numbered = pins_[k].first == std::to_string(k - r.begin + 1);
    }
    for (const Ref& r : refs_)
      if (!r.numbered && r.end - r.begin > SCAN_PINS)
        std::stable_sort(pins_.begin() + r.begin, pins_.begin() + r.end,
                         [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // The reference number of each schematic record, in record order.
  std::size_t ref_of_record(std::size_t record) const { return record_ref_[record]; }
  std::size_t size() const { return refs_.size(); }
  std::size_t pin_count(std::size_t ref) const { return refs_[ref].end - refs_[ref].begin; }
  std::optional<std::size_t> find(std::string_view reference) const {
    return table_.find(std::hash<std::string_view>{}(reference),
                       [&](std::size_t r) { return refs_[r].name == reference; });
  }
  // The pin's name; empty when no record of the reference has the number.
  std::string_view pin_name(std::size_t ref, std::string_view number) const {
    const Ref& r = refs_[ref];
    if (r.numbered) {
      const auto k = ordinal(number);
      return k && *k <= r.end - r.begin ? pins_[r.begin + *k - 1].second : std::string_view();
    }
    const auto first = pins_.begin() + r.begin;
    const auto last = pins_.begin() + r.end;
    if (last - first <= SCAN_PINS) {
      for (auto it = first; it != last; ++it)
        if (it->first == number) return it->second;
      return {};
    }
    auto it = std::lower_bound(first, last, number, [](const auto& p, std::string_view n) { return p.first < n; });
    return it != last && it->first == number ? it->second : std::string_view();
  }

 private:
  static constexpr std::ptrdiff_t SCAN_PINS = 8;
  struct Ref {
    std::string_view name;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    bool numbered = false;  // pin k (from 1) is numbered "k"
  };
  // The value of a decimal text as written by std::to_string ("7", not "07" or "+7"); nullopt
  // for anything else, which then names no pin of a numbered part.
  static std::optional<std::uint32_t> ordinal(std::string_view number) {
    if (number.empty() || number.size() > 9 || number[0] == '0') return std::nullopt;
    std::uint32_t v = 0;
    for (char c : number) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return v;
  }
  std::vector<Ref> refs_;
  std::vector<std::size_t> record_ref_;
  std::vector<std::pair<std::string_view, std::string_view>> pins_;  // (number, name)
  detail::IndexTable table_;
};

}  // namespace

namespace {

// The first of the fields (the package's KiCad field names, in order of preference) that is set.
std::string_view first_field(const util::OrderedMap<std::string, std::string>& props,
                             const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (auto it = props.find(n); it != props.end() && !it->second.empty()) return it->second;
  return {};
}

// The description and keywords of a library symbol definition.
void append_symbol_texts(const GraphWords& w, const models::SexpNode& symbol, std::string& out) {
  for (const auto& item : symbol.items()) {
    if (!item.has_tag("property") || item.size() < 3) continue;
    const std::string_view name = item[1].text();
    if (std::find(w.library_symbol_text_fields.begin(), w.library_symbol_text_fields.end(), name) !=
        w.library_symbol_text_fields.end()) {
      const std::string_view text = item[2].text();
      if (text.empty() || out.find(text) != std::string::npos) continue;
      if (!out.empty()) out += ' ';
      out += text;
    }
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> build_net_merge_map(const models::SchematicData& sch) {
  const auto merged = merged_net_names(sch);
  std::vector<std::pair<std::string, std::string>> out;
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < sch.nets.size(); ++i)
    if (seen.insert(sch.nets[i].name).second) out.emplace_back(sch.nets[i].name, merged[i]);
  return out;
}

CircuitGraph build_circuit_graph(const models::SchematicData& sch,
                                 const std::optional<std::vector<models::BomEntry>>& bom) {
  const auto merged = merged_net_names(sch);
  const auto words = graph_words();
  const GraphWords& w = *words;

  std::unordered_map<std::string_view, const models::BomEntry*> bom_by_ref;
  if (bom)
    for (const auto& entry : *bom) bom_by_ref[entry.reference] = &entry;

  std::size_t pin_count = 0;
  for (const auto& net : sch.nets) pin_count += net.pins.size();
  CircuitGraph g;
  g.reserve(sch.nets.size() + sch.components.size(), pin_count);

  std::vector<NodeIndex> node_of_net(sch.nets.size());
  for (std::size_t i = 0; i < sch.nets.size(); ++i) {
    // A name met again gets the same attributes again, which keeps its node as it was: no
    // look-up first.
    const std::string name(merged[i]);
    node_of_net[i] = g.add_node(net_key(name),
                                {.node_type = std::string(NODE_TYPE_NET), .net_name = name, .is_power = is_power_net(w, name)});
  }

  std::vector<std::size_t> degree(g.node_count(), 0);
  for (std::size_t i = 0; i < sch.nets.size(); ++i) degree[node_of_net[i]] += sch.nets[i].pins.size();
  for (NodeIndex n = 0; n < degree.size(); ++n) g.reserve_adjacent(n, degree[n]);

  const ComponentTable components(sch);
  std::vector<NodeIndex> node_of_ref;  // by reference number
  node_of_ref.reserve(components.size());
  for (std::size_t i = 0; i < sch.components.size(); ++i) {
    const auto& comp = sch.components[i];
    NodeAttributes attrs{.node_type = std::string(NODE_TYPE_COMPONENT),
                         .reference = comp.reference,
                         .value = comp.value,
                         .lib_id = comp.lib_id,
                         .footprint = comp.footprint,
                         .part_number = std::string(first_field(comp.properties, w.mpn_fields)),
                         .manufacturer = std::string(first_field(comp.properties, w.manufacturer_fields)),
                         .not_fitted = comp.not_fitted,
                         .not_fitted_reason = comp.not_fitted_reason};
    for (const std::string& n : w.description_fields)
      if (auto it = comp.properties.find(n); it != comp.properties.end() && !it->second.empty()) {
        if (!attrs.description.empty()) attrs.description += ' ';
        attrs.description += it->second;
      }
    if (auto it = sch.lib_symbols.find(comp.lib_id); it != sch.lib_symbols.end())
      append_symbol_texts(w, it->second, attrs.description);
    if (auto it = bom_by_ref.find(comp.reference); it != bom_by_ref.end()) {
      attrs.footprint = it->second->footprint;
      if (!it->second->part_number.empty()) attrs.part_number = it->second->part_number;
      if (!it->second->manufacturer.empty()) attrs.manufacturer = it->second->manufacturer;
      if (!it->second->description.empty() && attrs.description.find(it->second->description) == std::string::npos)
        attrs.description = it->second->description + (attrs.description.empty() ? "" : " ") + attrs.description;
    }
    const NodeIndex index = g.add_node(component_key(comp.reference), std::move(attrs));
    // A later record of the same reference replaces the attributes and keeps the node.
    if (const std::size_t ref = components.ref_of_record(i); ref == node_of_ref.size()) {
      node_of_ref.push_back(index);
      g.reserve_adjacent(index, components.pin_count(ref));
    }
  }

  // A reference is not fitted when its last record says so, as its node's attributes do.
  std::vector<char> not_fitted(components.size(), 0);
  for (std::size_t i = 0; i < sch.components.size(); ++i)
    not_fitted[components.ref_of_record(i)] = sch.components[i].not_fitted;
  for (std::size_t i = 0; i < sch.nets.size(); ++i) {
    const NodeIndex net = node_of_net[i];
    for (const auto& [ref, number] : sch.nets[i].pins) {
      // Only references of components: a net name never makes a component node.
      const auto r = components.find(ref);
      if (!r || not_fitted[*r]) continue;
      g.add_edge(node_of_ref[*r], net,
                 {.pin_number = number, .pin_name = std::string(components.pin_name(*r, number)),
                  .net_name = std::string(merged[i])});
    }
  }
  return g;
}

CircuitGraph build_circuit_graph_type_b(const parser::BOMParseResult& bom, const parser::NetlistParseResult& netlist) {
  static const std::string TYPE_B = "B";
  const auto words = graph_words();
  const GraphWords& w = *words;
  // References in node order (BOM, then the netlist's others), each connection's reference
  // number and each reference's connection count, all in one pass over the connections.
  NameIndex refs;
  refs.reserve(bom.components.size());
  std::vector<const parser::BOMComponent*> bom_of;  // by reference number; the later line wins
  bom_of.reserve(bom.components.size());
  for (const auto& c : bom.components) {
    const std::size_t r = refs.add(c.reference);
    if (r == bom_of.size()) bom_of.push_back(nullptr);
    bom_of[r] = &c;
  }
  std::vector<std::uint32_t> ref_of_connection(netlist.connections.size());
  std::vector<std::uint32_t> degree(refs.names.size(), 0);
  for (std::size_t i = 0; i < netlist.connections.size(); ++i) {
    const std::size_t r = refs.add(netlist.connections[i].reference);
    if (r == degree.size()) degree.push_back(0);
    ++degree[r];
    ref_of_connection[i] = static_cast<std::uint32_t>(r);
  }

  CircuitGraph g;
  g.reserve(refs.names.size() + netlist.nets.size(), netlist.connections.size());
  for (std::size_t r = 0; r < refs.names.size(); ++r) {
    const std::string_view ref = refs.names[r];
    NodeAttributes attrs{.node_type = std::string(NODE_TYPE_COMPONENT),
                         .reference = std::string(ref),
                         .category = std::string(),
                         .input_type = TYPE_B};
    if (const parser::BOMComponent* c = r < bom_of.size() ? bom_of[r] : nullptr) {
      attrs.value = c->value;
      attrs.footprint = c->footprint;
      attrs.part_number = c->mpn;
      attrs.manufacturer = c->manufacturer;
      attrs.description = c->description;
      attrs.category = c->category;
    }
    // Component nodes come first, in `refs` order, so a reference's number is its node index.
    g.reserve_adjacent(g.add_node(component_key(ref), std::move(attrs)), degree[r]);
  }
  auto add_net = [&](const std::string& name) -> NodeIndex {
    return g.add_node(net_key(name), {.node_type = std::string(NODE_TYPE_NET),
                                      .net_name = name,
                                      .is_power = is_power_net(w, name),
                                      .input_type = TYPE_B});
  };
  // The netlist's nets by name, for the connections; their names are distinct.
  NameIndex nets;
  nets.reserve(netlist.nets.size());
  std::vector<NodeIndex> net_node;
  net_node.reserve(netlist.nets.size());
  for (const auto& [name, conns] : netlist.nets) {
    if (nets.add(name) != net_node.size()) continue;
    net_node.push_back(add_net(name));
    g.reserve_adjacent(net_node.back(), conns.size());
  }
  // Connections of one net usually follow each other, so the last net is checked first.
  const std::string* last_net = nullptr;
  NodeIndex last_net_index = 0;
  for (std::size_t i = 0; i < netlist.connections.size(); ++i) {
    const auto& conn = netlist.connections[i];
    if (last_net == nullptr || *last_net != conn.net_name) {
      if (auto j = nets.find(conn.net_name))
        last_net_index = net_node[*j];
      else if (auto found = g.find(net_key(conn.net_name)))  // a net the grouped list lacks
        last_net_index = *found;
      else
        last_net_index = add_net(conn.net_name);
      last_net = &conn.net_name;
    }
    g.add_edge(ref_of_connection[i], last_net_index,
               {.pin_number = conn.pin, .pin_name = conn.pin_name, .net_name = conn.net_name});
  }

  logging::get_logger("engine.graph.graph_builder")
      .info("Type B graph built: " + std::to_string(refs.names.size()) + " components, " +
            std::to_string(netlist.nets.size()) + " nets, " + std::to_string(netlist.connections.size()) +
            " connections");
  return g;
}

std::vector<std::string> get_component_nodes(const CircuitGraph& graph) {
  std::vector<std::string> out;
  for (const auto& n : graph.nodes())
    if (n.attributes.node_type == NODE_TYPE_COMPONENT) out.push_back(n.key);
  return out;
}

std::vector<std::string> get_net_nodes(const CircuitGraph& graph) {
  std::vector<std::string> out;
  for (const auto& n : graph.nodes())
    if (n.attributes.node_type == NODE_TYPE_NET) out.push_back(n.key);
  return out;
}

std::vector<std::string> get_power_net_nodes(const CircuitGraph& graph) {
  std::vector<std::string> out;
  for (const auto& n : graph.nodes())
    if (n.attributes.node_type == NODE_TYPE_NET && n.attributes.is_power) out.push_back(n.key);
  return out;
}

std::vector<std::string> get_neighbors_of_type(const CircuitGraph& graph, std::string_view key,
                                               std::string_view node_type) {
  std::vector<std::string> out;
  auto index = graph.find(key);
  if (!index) return out;
  for (const Adjacent& a : graph.adjacent(*index)) {
    const auto& n = graph.node(a.node);
    if (n.attributes.node_type == node_type) out.push_back(n.key);
  }
  return out;
}

std::vector<std::string> get_connected_components(const CircuitGraph& graph, std::string_view key) {
  std::vector<std::string> out;
  auto self = graph.find(key);
  if (!self) return out;
  std::unordered_set<NodeIndex> listed;
  for (const Adjacent& net : graph.adjacent(*self)) {
    if (graph.node(net.node).attributes.node_type != NODE_TYPE_NET) continue;
    for (const Adjacent& c : graph.adjacent(net.node)) {
      if (c.node == *self || graph.node(c.node).attributes.node_type != NODE_TYPE_COMPONENT) continue;
      if (listed.insert(c.node).second) out.push_back(graph.node(c.node).key);
    }
  }
  return out;
}

}  // namespace engine::graph
