#include "engine/parser/sheet_connectivity.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "engine/parser/detail/geometry_index.h"
#include "engine/util/parallel.h"

namespace engine::parser {

using detail::Key;
using detail::key_of;
using detail::PointMap;
using detail::SegmentIndex;
using models::Component;
using models::Label;
using models::Net;
using models::Pin;
using models::PinType;
using models::Point;
using models::Wire;

DriverRank label_driver_rank(std::string_view label_type) {
  if (label_type == "global") return GLOBAL_LABEL;
  if (label_type == "local") return LOCAL_LABEL;
  return HIER_LABEL;
}

namespace {

// Splits [0, n) into runs of about `per`, shared out over the threads: calls each(from, to).
template <typename F>
void in_runs(std::size_t n, std::size_t per, const F& each) {
  util::run_parallel_pieces(
      n, std::max<std::size_t>(1, n / per), [&](std::size_t, std::size_t from, std::size_t to) { each(from, to); },
      util::hardware_threads());
}

// Groups of points with union-find. Each group keeps the place in creation order and the best
// name its drivers offered (by DriverRank, then the lower text), whichever tree root ends up
// representing it.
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
  // Merges `other` into `keep`: the result keeps `keep`'s place and the better of the two names.
  std::uint32_t merge(std::uint32_t keep, std::uint32_t other) {
    keep = find(keep);
    other = find(other);
    if (keep == other) return keep;
    const std::uint64_t order = order_[keep];
    Driver best = better(driver_[keep], driver_[other]) ? driver_[other] : driver_[keep];
    std::uint32_t root = keep;
    std::uint32_t child = other;
    if (size_[root] < size_[child]) std::swap(root, child);
    parent_[child] = root;
    size_[root] += size_[child];
    order_[root] = order;
    driver_[root] = best;
    driver_[child] = Driver{};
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
  const std::optional<std::string_view>& name(std::uint32_t g) { return driver_[find(g)].name; }
  // A driver offers the group a name; it takes it when nothing better names the group.
  void offer(std::uint32_t g, std::string_view name, DriverRank rank, NetNameSource source) {
    if (name.empty()) return;
    g = find(g);
    Driver cand{name, rank, source};
    if (better(driver_[g], cand)) driver_[g] = cand;
  }
  NetNameSource source(std::uint32_t g) { return driver_[find(g)].source; }
  std::uint64_t order(std::uint32_t g) { return order_[find(g)]; }
  // The node of the point, or PointMap::NONE: a read of the point table alone, safe from several
  // threads while nothing is added.
  std::uint32_t point_node(const Key& k) const { return point_.find(k); }
  std::size_t node_count() const { return parent_.size(); }
  // Groups created so far: the creation numbers are 0 to created() - 1.
  std::size_t created() const { return static_cast<std::size_t>(next_order_); }
  bool is_root(std::uint32_t x) const { return parent_[x] == x; }

 private:
  struct Driver {
    std::optional<std::string_view> name;
    DriverRank rank = HIER_LABEL;
    NetNameSource source;
  };
  // Whether `cand` names a net better than `current` does.
  static bool better(const Driver& current, const Driver& cand) {
    if (!cand.name) return false;
    if (!current.name) return true;
    if (cand.rank != current.rank) return cand.rank < current.rank;
    return *cand.name < *current.name;
  }

  PointMap point_;
  std::vector<std::uint32_t> parent_;
  std::vector<std::uint32_t> size_;
  std::vector<std::uint64_t> order_;
  std::vector<Driver> driver_;
  std::uint64_t next_order_ = 0;

  std::uint32_t new_node() {
    auto id = static_cast<std::uint32_t>(parent_.size());
    parent_.push_back(id);
    size_.push_back(1);
    order_.push_back(0);
    driver_.emplace_back();
    return id;
  }
};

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


// One run of connect_sheet, phase by phase. Each phase adds points to the groups or joins them;
// only the last turns the groups into nets.
class SheetConnector {
 public:
  SheetConnector(std::vector<Component>& components, const std::vector<std::vector<Point>>& pin_points,
                 const std::vector<Wire>& wires, const std::vector<Label>& labels,
                 const std::vector<PowerSymbolPoint>& power_symbols,
                 const std::vector<std::pair<std::size_t, std::size_t>>& hidden_power_pins,
                 const std::vector<Point>& ports, const std::vector<int>& unit_counts, bool pin_names_in_net_names)
      : components_(components),
        pin_points_(pin_points),
        wires_(wires),
        labels_(labels),
        power_symbols_(power_symbols),
        hidden_power_pins_(hidden_power_pins),
        ports_(ports),
        unit_counts_(unit_counts),
        pin_names_in_net_names_(pin_names_in_net_names),
        segments_(segments_of(wires)),
        index_(segments_) {}

  SheetConnectivity run() {
    join_wires();
    join_wire_ends_on_wires();
    place_power_symbols();
    place_labels();
    place_ports();
    place_pins();
    join_touching_pins();
    place_hidden_power_pins();
    return make_nets();
  }

 private:
  // (group node, component index, pin index) in the order pins joined.
  struct Member {
    std::uint32_t group;
    std::size_t component;
    std::size_t pin;
  };

  std::vector<Component>& components_;
  const std::vector<std::vector<Point>>& pin_points_;
  const std::vector<Wire>& wires_;
  const std::vector<Label>& labels_;
  const std::vector<PowerSymbolPoint>& power_symbols_;
  const std::vector<std::pair<std::size_t, std::size_t>>& hidden_power_pins_;
  const std::vector<Point>& ports_;
  const std::vector<int>& unit_counts_;
  const bool pin_names_in_net_names_;

  const std::vector<std::pair<Key, Key>> segments_;
  const SegmentIndex index_;  // the wires do not change, so neither does their index
  Groups groups_;
  std::vector<std::size_t> hits_;  // scratch: wires through a point
  // The group node each power symbol, label and port joined, for the caller's look-ups.
  std::vector<std::uint32_t> power_nodes_, label_nodes_, port_nodes_;
  std::vector<Member> members_;
  // Pins that stand on no group's point and on no wire, for the touching-pins phase.
  struct Loose {
    Key key;
    std::uint32_t order;  // place among the loose pins
    std::size_t component;
    std::size_t pin;
  };
  std::vector<Loose> loose_;

  static std::vector<std::pair<Key, Key>> segments_of(const std::vector<Wire>& wires) {
    std::vector<std::pair<Key, Key>> segments;
    segments.reserve(wires.size());
    for (const Wire& w : wires) segments.emplace_back(key_of(w.start), key_of(w.end));
    return segments;
  }

  // Joins the groups of the wires in hits_ into g; the earlier group survives each join.
  std::uint32_t join_hits(std::uint32_t g) {
    for (std::size_t i : hits_) {
      std::uint32_t other = *groups_.group_at(segments_[i].first);
      if (groups_.find(other) == groups_.find(g)) continue;
      g = groups_.order(other) < groups_.order(g) ? groups_.merge(other, g) : groups_.merge(g, other);
    }
    return groups_.find(g);
  }

  // The group a point belongs to: by an equal point, or by lying on wires (which it then joins).
  std::optional<std::uint32_t> locate(const Key& k) {
    std::optional<std::uint32_t> g = groups_.group_at(k);
    index_.containing(k, hits_);
    if (hits_.empty()) return g;
    std::uint32_t base = g ? *g : *groups_.group_at(segments_[hits_.front()].first);
    return join_hits(base);
  }

  // The group at a point, found as `locate` finds it, or a new one there.
  std::uint32_t group_for(const Key& k) {
    if (std::optional<std::uint32_t> g = locate(k)) {
      groups_.add(k, *g);
      return *g;
    }
    return groups_.create(k);
  }

  // Phase 1: wires join at their end points; the group of the start survives a merge.
  void join_wires() {
    for (const auto& [p1, p2] : segments_) {
      auto g1 = groups_.group_at(p1);
      auto g2 = groups_.group_at(p2);
      if (!g1 && !g2) {
        std::uint32_t g = groups_.create(p1);
        groups_.add(p2, g);
      } else if (g1 && !g2) {
        groups_.add(p2, *g1);
      } else if (!g1 && g2) {
        groups_.add(p1, *g2);
      } else if (*g1 != *g2) {
        groups_.merge(*g1, *g2);
      }
    }
  }

  // Phase 2: a wire end on the middle of another wire joins it (a T-junction). Which ends lie on
  // another wire is looked up on several threads (the index does not change); the joins follow
  // in wire order.
  void join_wire_ends_on_wires() {
    std::vector<char> end_on_wire(segments_.size() * 2, 0);
    in_runs(segments_.size(), 2048, [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        end_on_wire[2 * i] = index_.holds(segments_[i].first);
        end_on_wire[2 * i + 1] = index_.holds(segments_[i].second);
      }
    });
    for (std::size_t i = 0; i < segments_.size(); ++i) {
      for (int e = 0; e < 2; ++e) {
        if (!end_on_wire[2 * i + e]) continue;
        const Key& end = e == 0 ? segments_[i].first : segments_[i].second;
        index_.containing(end, hits_);
        join_hits(*groups_.group_at(end));
      }
    }
  }

  // Phase 3: drivers. Power symbols (not power-flag markers) and labels offer their net a name.
  void place_power_symbols() {
    power_nodes_.reserve(power_symbols_.size());
    for (std::size_t i = 0; i < power_symbols_.size(); ++i) {
      const PowerSymbolPoint& ps = power_symbols_[i];
      const std::uint32_t g = group_for(key_of(ps.position));
      if (!ps.is_flag_marker) groups_.offer(g, ps.name, POWER_PIN, {NetNameSource::Kind::POWER, i});
      power_nodes_.push_back(g);
    }
  }

  void place_labels() {
    label_nodes_.reserve(labels_.size());
    for (std::size_t i = 0; i < labels_.size(); ++i) {
      const Label& label = labels_[i];
      const std::uint32_t g = group_for(key_of(label.position));
      groups_.offer(g, label.name, label_driver_rank(label.label_type), {NetNameSource::Kind::LABEL, i});
      label_nodes_.push_back(g);
    }
  }

  // Phase 4: the pins of sub-sheet symbols join like labels but name nothing.
  void place_ports() {
    port_nodes_.reserve(ports_.size());
    for (const Point& port : ports_) port_nodes_.push_back(group_for(key_of(port)));
  }

  // Phase 5: pins on a group's point or on a wire join that group. Where each pin stands is
  // looked up on several threads first: pins add no points, so the point table and the wire
  // index stay as they are until every pin is placed. Only a pin on the middle of a wire joins
  // groups, which the ordered pass does. Hidden power pins come in their own phase; a
  // no-connect pin joins nothing (stacked hidden "NC" pins are not one net either).
  void place_pins() {
    std::vector<std::size_t> pin_base(components_.size() + 1, 0);
    for (std::size_t ci = 0; ci < components_.size(); ++ci)
      pin_base[ci + 1] = pin_base[ci] + components_[ci].pins.size();
    std::vector<char> skip(pin_base.back(), 0);
    for (const auto& [ci, pi] : hidden_power_pins_)
      if (ci < components_.size() && pi < components_[ci].pins.size()) skip[pin_base[ci] + pi] = 1;
    for (std::size_t ci = 0; ci < components_.size(); ++ci)
      for (std::size_t pi = 0; pi < components_[ci].pins.size(); ++pi)
        if (components_[ci].pins[pi].pin_type == PinType::NO_CONNECT) skip[pin_base[ci] + pi] = 1;
    members_.reserve(pin_base.back());
    std::vector<Key> pin_key(pin_base.back());
    std::vector<std::uint32_t> pin_node(pin_base.back(), PointMap::NONE);
    std::vector<char> pin_on_wire(pin_base.back(), 0);
    in_runs(components_.size(), 512, [&](std::size_t from, std::size_t to) {
      for (std::size_t ci = from; ci < to; ++ci) {
        for (std::size_t pi = 0; pi < components_[ci].pins.size(); ++pi) {
          const std::size_t j = pin_base[ci] + pi;
          if (skip[j]) continue;
          pin_key[j] = key_of(pin_points_[ci][pi]);
          pin_node[j] = groups_.point_node(pin_key[j]);
          pin_on_wire[j] = index_.holds(pin_key[j]);
        }
      }
    });
    for (std::size_t ci = 0; ci < components_.size(); ++ci) {
      for (std::size_t pi = 0; pi < components_[ci].pins.size(); ++pi) {
        const std::size_t j = pin_base[ci] + pi;
        if (skip[j]) continue;
        std::optional<std::uint32_t> g;
        if (pin_on_wire[j])
          g = locate(pin_key[j]);
        else if (pin_node[j] != PointMap::NONE)
          g = groups_.find(pin_node[j]);
        if (g)
          members_.push_back({*g, ci, pi});
        else
          loose_.push_back({pin_key[j], static_cast<std::uint32_t>(loose_.size()), ci, pi});
      }
    }
  }

  // Phase 6: pins that touch each other directly, with no wire, are connected too (as in KiCad):
  // grouped by point, in the order of each point's first pin.
  void join_touching_pins() {
    std::sort(loose_.begin(), loose_.end(), [](const Loose& a, const Loose& b) {
      if (a.key.x != b.key.x) return a.key.x < b.key.x;
      if (a.key.y != b.key.y) return a.key.y < b.key.y;
      return a.order < b.order;
    });
    std::vector<std::pair<std::size_t, std::size_t>> shared_points;  // runs [from, to) of two or more pins
    for (std::size_t i = 0; i < loose_.size();) {
      std::size_t j = i + 1;
      while (j < loose_.size() && loose_[j].key == loose_[i].key) ++j;
      if (j - i >= 2) shared_points.emplace_back(i, j);
      i = j;
    }
    std::sort(shared_points.begin(), shared_points.end(),
              [&](const auto& a, const auto& b) { return loose_[a.first].order < loose_[b.first].order; });
    for (const auto& [from, to] : shared_points) {
      std::uint32_t g = groups_.create(loose_[from].key);
      for (std::size_t i = from; i < to; ++i) members_.push_back({g, loose_[i].component, loose_[i].pin});
    }
  }

  // Phase 7: hidden power inputs connect to the net of their name, as if a power symbol stood
  // there. Which of them lie on a wire's middle is looked up on several threads; their points,
  // which they add as they go, are looked up in order.
  void place_hidden_power_pins() {
    std::vector<char> on_wire(hidden_power_pins_.size(), 0);
    in_runs(hidden_power_pins_.size(), 2048, [&](std::size_t from, std::size_t to) {
      for (std::size_t h = from; h < to; ++h) {
        const auto& [ci, pi] = hidden_power_pins_[h];
        on_wire[h] = index_.holds(key_of(pin_points_[ci][pi]));
      }
    });
    for (std::size_t h = 0; h < hidden_power_pins_.size(); ++h) {
      const auto& [ci, pi] = hidden_power_pins_[h];
      const Key k = key_of(pin_points_[ci][pi]);
      std::optional<std::uint32_t> g = on_wire[h] ? locate(k) : groups_.group_at(k);
      if (!g)
        g = groups_.create(k);
      else
        groups_.add(k, *g);
      groups_.offer(*g, components_[ci].pins[pi].name, POWER_PIN, {NetNameSource::Kind::HIDDEN_PIN, h});
      members_.push_back({*g, ci, pi});
    }
  }

  // The surviving groups in creation order. A root's place is its own creation number (each
  // group got one, merges keep one): a table by that number lists them without sorting.
  std::vector<std::uint32_t> roots_in_order() {
    std::vector<std::uint32_t> roots;
    std::vector<std::uint32_t> by_order(groups_.created(), PointMap::NONE);
    for (std::uint32_t i = 0; i < groups_.node_count(); ++i)
      if (groups_.is_root(i)) by_order[groups_.order(i)] = i;
    for (std::uint32_t r : by_order)
      if (r != PointMap::NONE) roots.push_back(r);
    return roots;
  }

  // Which members repeat an earlier (net, reference, pin number): a unit placed several times
  // carries the common pins each time, and each pin is listed once per net. Only a reference
  // placed more than once can repeat a pin (a component lists each number once).
  std::vector<bool> repeated_members(const std::vector<std::size_t>& member_net) const {
    // References get a number each (their first component), found by sorting rather than hashing:
    // one block instead of a node per component. Sorted by the reference's first eight bytes
    // first, so that most comparisons stay in this table; only the grouping of equal references
    // matters, not their order.
    std::vector<std::size_t> ref_id(components_.size());
    std::vector<char> placed_again(components_.size(), 0);
    struct ByRef {
      std::uint64_t head;
      std::uint32_t component;
    };
    std::vector<ByRef> keyed(components_.size());
    for (std::size_t ci = 0; ci < components_.size(); ++ci) {
      const std::string& ref = components_[ci].reference;
      std::uint64_t head = 0;
      std::memcpy(&head, ref.data(), std::min<std::size_t>(ref.size(), sizeof head));
      keyed[ci] = {head, static_cast<std::uint32_t>(ci)};
    }
    std::sort(keyed.begin(), keyed.end(), [&](const ByRef& a, const ByRef& b) {
      if (a.head != b.head) return a.head < b.head;
      int c = components_[a.component].reference.compare(components_[b.component].reference);
      return c != 0 ? c < 0 : a.component < b.component;
    });
    for (std::size_t i = 0; i < keyed.size();) {
      std::size_t j = i + 1;
      while (j < keyed.size() &&
             components_[keyed[j].component].reference == components_[keyed[i].component].reference)
        ++j;
      for (std::size_t k = i; k < j; ++k) {
        ref_id[keyed[k].component] = keyed[i].component;
        placed_again[keyed[k].component] = j - i > 1;
      }
      i = j;
    }
    // The first of equal (net, reference, number) in member order is listed; later ones repeat
    // it. Equal keys are found by sorting the members of references placed more than once.
    std::vector<bool> repeated(members_.size(), false);
    std::vector<std::uint32_t> again;
    for (std::size_t i = 0; i < members_.size(); ++i)
      if (placed_again[members_[i].component]) again.push_back(static_cast<std::uint32_t>(i));
    auto number_of = [&](std::uint32_t i) -> const std::string& {
      return components_[members_[i].component].pins[members_[i].pin].number;
    };
    std::sort(again.begin(), again.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (member_net[a] != member_net[b]) return member_net[a] < member_net[b];
      std::size_t ra = ref_id[members_[a].component], rb = ref_id[members_[b].component];
      if (ra != rb) return ra < rb;
      int c = number_of(a).compare(number_of(b));
      return c != 0 ? c < 0 : a < b;
    });
    for (std::size_t k = 1; k < again.size(); ++k) {
      std::uint32_t a = again[k - 1], b = again[k];
      if (member_net[a] == member_net[b] && ref_id[members_[a].component] == ref_id[members_[b].component] &&
          number_of(a) == number_of(b))
        repeated[b] = true;
    }
    return repeated;
  }

  // Items listed net by net, in their own order within a net: start[n] to start[n + 1] index
  // `items`, so that each net's lists can be sized before they are filled.
  static void by_net(const std::vector<std::size_t>& net_of_item, std::size_t nets, std::vector<std::uint32_t>& start,
                     std::vector<std::uint32_t>& items) {
    start.assign(nets + 1, 0);
    for (std::size_t n : net_of_item) ++start[n + 1];
    for (std::size_t n = 0; n < nets; ++n) start[n + 1] += start[n];
    items.resize(net_of_item.size());
    std::vector<std::uint32_t> at(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < net_of_item.size(); ++i) items[at[net_of_item[i]]++] = static_cast<std::uint32_t>(i);
  }

  // KiCad's name for a net that only pins drive: the preferred pin name among its members; a net
  // of one pin is "unconnected" (KiCad 7 on; KiCad 6 said so only where a no-connect marker stood).
  std::string pin_driven_name(const Net& net, const std::vector<std::uint32_t>& member_order, std::uint32_t from,
                              std::uint32_t to) const {
    const bool alone = pin_names_in_net_names_ && net.pins.size() == 1;
    std::string best;
    for (std::uint32_t k = from; k < to; ++k) {
      const Member& m = members_[member_order[k]];
      const int units = m.component < unit_counts_.size() ? unit_counts_[m.component] : 1;
      std::string candidate = pin_net_name(components_[m.component], m.pin, components_[m.component].reference, units,
                                           alone, pin_names_in_net_names_);
      if (best.empty() || preferred_pin_net_name(candidate, best)) best = std::move(candidate);
    }
    return best;  // empty for a net of wires and sheet pins alone
  }

  // Phase 8: the groups become nets, in creation order, with their members, wires and names.
  SheetConnectivity make_nets() {
    const std::vector<std::uint32_t> roots = roots_in_order();
    std::vector<std::size_t> net_of_root(groups_.node_count(), 0);
    SheetConnectivity result;
    std::vector<Net>& nets = result.nets;
    nets.reserve(roots.size());
    result.name_sources.reserve(roots.size());
    for (std::uint32_t r : roots) {
      net_of_root[r] = nets.size();
      Net net;
      const auto& name = groups_.name(r);
      if (name) net.name = std::string(*name);  // unnamed nets are named after their pins below
      nets.push_back(std::move(net));
      result.name_sources.push_back(name ? groups_.source(r) : NetNameSource{});
    }
    auto net_of = [&](std::uint32_t node) { return net_of_root[groups_.find(node)]; };
    for (std::uint32_t node : power_nodes_) result.power_symbol_nets.push_back(net_of(node));
    for (std::uint32_t node : label_nodes_) result.label_nets.push_back(net_of(node));
    for (std::uint32_t node : port_nodes_) result.port_nets.push_back(net_of(node));
    result.pin_nets.resize(components_.size());
    for (std::size_t ci = 0; ci < components_.size(); ++ci)
      result.pin_nets[ci].assign(components_[ci].pins.size(), SheetConnectivity::NO_NET);

    std::vector<std::size_t> member_net(members_.size());
    for (std::size_t i = 0; i < members_.size(); ++i) member_net[i] = net_of(members_[i].group);
    const std::vector<bool> repeated = repeated_members(member_net);
    // Each net's name, looked up once per net rather than once per pin.
    std::vector<const std::string*> net_name(nets.size(), nullptr);
    for (std::uint32_t r : roots)
      if (groups_.name(r)) net_name[net_of_root[r]] = &nets[net_of_root[r]].name;
    std::vector<std::size_t> wire_net(wires_.size());
    for (std::size_t i = 0; i < wires_.size(); ++i) wire_net[i] = net_of(*groups_.group_at(segments_[i].first));
    // Nets are filled on several threads, each net by one. Each net's lists are sized before they
    // are filled: tens of thousands of small nets would otherwise grow their vectors step by step.
    std::vector<std::uint32_t> member_start, member_order, wire_start, wire_order;
    by_net(member_net, nets.size(), member_start, member_order);
    by_net(wire_net, nets.size(), wire_start, wire_order);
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
          const Member& m = members_[i];
          Pin& pin = components_[m.component].pins[m.pin];
          if (const std::string* name = net_name[n]) pin.connected_net = *name;
          if (!repeated[i]) {
            nets[n].pins.emplace_back(components_[m.component].reference, pin.number);
            result.net_members[n].emplace_back(m.component, m.pin);
          }
          result.pin_nets[m.component][m.pin] = n;
        }
        if (net_name[n] == nullptr) nets[n].name = pin_driven_name(nets[n], member_order, member_start[n], member_start[n + 1]);
        nets[n].wire_segments.reserve(wire_start[n + 1] - wire_start[n]);
        for (std::uint32_t k = wire_start[n]; k < wire_start[n + 1]; ++k)
          nets[n].wire_segments.push_back(wires_[wire_order[k]]);
      }
    });
    return result;
  }
};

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
  return SheetConnector(components, pin_points, wires, labels, power_symbols, hidden_power_pins, ports, unit_counts,
                        pin_names_in_net_names)
      .run();
}

}  // namespace engine::parser
