#include "engine/fmea/circuit_functions.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "engine/fmea/graph_walk.h"
#include "engine/graph/graph_builder.h"
#include "engine/graph/topology_classifier.h"
#include "engine/kb/part_knowledge.h"
#include "engine/util/text.h"

namespace engine::fmea {

namespace {

struct PinNet {
  std::string net, pin, number;
};

bool contains(const std::vector<std::string>& v, std::string_view s) { return std::find(v.begin(), v.end(), s) != v.end(); }

void add_unique(std::vector<std::string>& v, std::string s) {
  if (!s.empty() && !contains(v, s)) v.push_back(std::move(s));
}

}  // namespace

std::string rail_voltage(std::string_view name) {
  const std::string n = util::to_upper(graph::net_own_name(name));
  // "3V3", "5V0", "12V", "3.3V": digits, V, optional digits; the first such group wins.
  for (std::size_t i = 0; i < n.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(n[i])) || (i > 0 && std::isdigit(static_cast<unsigned char>(n[i - 1]))))
      continue;
    std::size_t j = i;
    std::string whole, frac;
    while (j < n.size() && (std::isdigit(static_cast<unsigned char>(n[j])) || n[j] == '.')) whole.push_back(n[j++]);
    if (j >= n.size() || n[j] != 'V') continue;
    ++j;
    while (j < n.size() && std::isdigit(static_cast<unsigned char>(n[j]))) frac.push_back(n[j++]);
    if (j < n.size() && std::isalpha(static_cast<unsigned char>(n[j])) && n[j] != 'O') continue;  // "5VA" is no voltage
    if (!frac.empty() && std::all_of(frac.begin(), frac.end(), [](char c) { return c == '0'; })) frac.clear();
    return whole + (frac.empty() ? "" : "." + frac) + " V";
  }
  return {};
}

std::optional<double> component_value(std::string_view part_class, std::string_view value) {
  if (part_class.starts_with("capacitor")) {
    if (auto uf = graph::parse_capacitance_uf(value)) return *uf * 1e-6;
    return std::nullopt;
  }
  return kb::parse_resistance(value);
}

CircuitFunctions::CircuitFunctions(const graph::CircuitGraph& g, const std::vector<models::PartClassification>& classes,
                                   const kb::CircuitKnowledge& knowledge, std::function<bool(std::string_view)> is_supply)
    : k_(knowledge), is_supply_(std::move(is_supply)) {
  recognise(g, classes);
  find_rails(g);
  find_groups();
  find_gaps(g);
}

void CircuitFunctions::recognise(const graph::CircuitGraph& g, const std::vector<models::PartClassification>& classes) {
  std::map<std::string, std::string, std::less<>> class_of;
  for (const auto& c : classes) class_of[c.reference] = c.part_class;

  // Every fitted part with its nets and pins, and every net with its parts' pins.
  struct Placed {
    std::vector<PinNet> pins;
  };
  std::vector<Placed> placed;
  std::map<std::string, std::vector<std::pair<std::size_t, std::string>>, std::less<>> on_net;  // net -> (part, pin)
  for (const auto& node : g.nodes()) {
    const auto& a = node.attributes;
    if (a.node_type != graph::NODE_TYPE_COMPONENT || a.reference.empty() || a.not_fitted) continue;
    PartFunction p;
    p.reference = a.reference;
    p.value = a.value;
    auto it = class_of.find(a.reference);
    p.part_class = it == class_of.end() ? "other" : it->second;
    Placed pl;
    const auto idx = g.find(node.key);
    for (const graph::Adjacent& adj : g.adjacent(*idx)) {
      const auto& net = g.node(adj.node);
      if (!is_net_node(net)) continue;
      const std::string& name = net.attributes.net_name;
      pl.pins.push_back({name, g.edge(adj.edge).attributes.pin_name, g.edge(adj.edge).attributes.pin_number});
      on_net[name].emplace_back(parts_.size(), g.edge(adj.edge).attributes.pin_name);
      if (!net_ground_.count(name)) {
        const std::string upper = util::to_upper(graph::net_own_name(name));
        const bool ground = is_ground_name(upper) || upper.starts_with("GND") || upper.ends_with("GND");
        net_ground_[name] = ground;
        net_power_[name] = !ground && (graph::is_power_net(name) || (is_supply_ && is_supply_(graph::net_own_name(name))));
      }
    }
    by_ref_[p.reference] = parts_.size();
    parts_.push_back(std::move(p));
    placed.push_back(std::move(pl));
  }
  for (const auto& [net, list] : on_net)
    for (const auto& [i, pin] : list) add_unique(net_parts_[net], parts_[i].reference);
  // The distinct parts of each class on each net, so a rule's "with a part of these classes"
  // costs a few look-ups instead of a walk over a rail's hundreds of pins per candidate peer.
  std::map<std::string, std::map<std::string, int, std::less<>>, std::less<>> class_count;  // net -> class -> parts
  for (const auto& [net, refs] : net_parts_) {
    auto& counts = class_count[net];
    for (const auto& r : refs) ++counts[parts_[by_ref_[r]].part_class];
  }
  // Where on each net's list the parts of each class are, in list order: a rule asking for a peer
  // of some classes looks at those entries only.
  std::map<std::string, std::map<std::string, std::vector<std::size_t>, std::less<>>, std::less<>> class_entries;
  for (const auto& [net, list] : on_net) {
    auto& by_class = class_entries[net];
    for (std::size_t pos = 0; pos < list.size(); ++pos) by_class[parts_[list[pos].first].part_class].push_back(pos);
  }
  auto on_this_net = [&](std::size_t part, const std::string& net) {
    return std::any_of(placed[part].pins.begin(), placed[part].pins.end(), [&](const PinNet& pn) { return pn.net == net; });
  };

  // The rails a regulator makes: its output pin's net, or for a switching regulator the rail
  // behind the inductor on its switch pin.
  std::set<std::string> regulated;
  {
    const std::vector<std::string> out_pins{"@regulator_output"}, sw_pins{"@regulator_switch"};
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      if (parts_[i].part_class != "ldo" && parts_[i].part_class != "switching_regulator") continue;
      for (const auto& pn : placed[i].pins) {
        if (net_power_[pn.net] && k_.pin_matches(pn.pin, out_pins)) regulated.insert(pn.net);
        if (!k_.pin_matches(pn.pin, sw_pins)) continue;
        for (const auto& [j, pin] : on_net[pn.net])
          if (parts_[j].part_class == "inductor")
            for (const auto& other : placed[j].pins)
              if (other.net != pn.net && net_power_[other.net]) regulated.insert(other.net);
      }
    }
  }

  // Does net `net` meet `c` for part `self`? The peer it found goes to `peer`.
  auto meets = [&](const kb::NetCondition& c, const std::string& net, std::size_t self, std::string& peer) {
    if (c.ground && net_ground_[net] != *c.ground) return false;
    if (c.power && net_power_[net] != *c.power) return false;
    if (c.regulated && (regulated.count(net) > 0) != *c.regulated) return false;
    const auto& list = on_net[net];
    const auto& counts = class_count[net];
    auto parts_of = [&](std::string_view cls) {
      auto it = counts.find(cls);
      return it == counts.end() ? 0 : it->second;
    };
    // `self` is on `net` (it is one of its nets).
    if (c.connector && parts_of("connector") - (parts_[self].part_class == "connector" ? 1 : 0) <= 0) return false;
    // Whether a part of c.with_classes other than `self` and `peer_index` is on `net`.
    auto with_other = [&](std::size_t peer_index) {
      if (c.with_classes.empty()) return true;
      int others = 0;
      for (const auto& cls : c.with_classes) others += parts_of(cls);
      if (contains(c.with_classes, parts_[self].part_class)) --others;
      if (peer_index != self && contains(c.with_classes, parts_[peer_index].part_class) && on_this_net(peer_index, net))
        --others;
      return others > 0;
    };
    if (c.peer_classes.empty() && c.peer_pins.empty()) return with_other(self);
    // The first part on `n` (in list order) that can be the peer.
    auto peer_on = [&](const std::string& n) {
      const auto& entries = on_net[n];
      auto fits = [&](std::size_t pos) {
        const auto& [i, pin] = entries[pos];
        if (i == self) return false;
        if (!c.peer_pins.empty() && !k_.pin_matches(pin, c.peer_pins)) return false;
        return with_other(i);
      };
      constexpr std::size_t NONE = static_cast<std::size_t>(-1);
      std::size_t first = NONE;
      if (c.peer_classes.empty()) {
        for (std::size_t pos = 0; pos < entries.size() && first == NONE; ++pos)
          if (fits(pos)) first = pos;
      } else {
        const auto& by_class = class_entries[n];
        for (const auto& cls : c.peer_classes) {
          auto it = by_class.find(cls);
          if (it == by_class.end()) continue;
          for (std::size_t pos : it->second) {
            if (pos >= first) break;
            if (fits(pos)) {
              first = pos;
              break;
            }
          }
        }
      }
      if (first == NONE) return false;
      peer = parts_[entries[first].first].reference;
      return true;
    };
    if (peer_on(net)) return true;
    if (!c.peer_via_resistor) return false;
    // One series resistor further: the far net of each two-net resistor on this net.
    for (const auto& [i, pin] : list) {
      if (i == self || parts_[i].part_class != "resistor" || placed[i].pins.size() != 2) continue;
      for (const auto& far : placed[i].pins)
        if (far.net != net && !net_ground_[far.net] && peer_on(far.net)) return true;
    }
    return false;
  };

  for (std::size_t self = 0; self < parts_.size(); ++self) {
    PartFunction& p = parts_[self];
    std::vector<std::string> nets;
    for (const auto& pn : placed[self].pins) add_unique(nets, pn.net);
    // Ground is no net of a function; nor is a pin KiCad names as left unconnected.
    for (const auto& n : nets)
      if (!net_ground_[n] && !graph::net_own_name(n).starts_with("unconnected-")) p.nets.push_back(n);
    for (const auto& n : p.nets)
      if (net_power_[n]) {
        p.rail = n;
        break;
      }
    const std::optional<double> value = component_value(p.part_class, p.value);
    for (const auto& rule : k_.rules) {
      if (!contains(rule.classes, p.part_class)) continue;
      if ((rule.min_value || rule.max_value) && !value) continue;
      if (rule.min_value && *value < *rule.min_value * (1 - 1e-9)) continue;
      if (rule.max_value && *value > *rule.max_value * (1 + 1e-9)) continue;
      // Each condition on a different net: a small search over the part's few nets.
      std::vector<bool> used(nets.size(), false);
      std::string owner, owner_net;
      std::function<bool(std::size_t)> assign = [&](std::size_t ci) -> bool {
        if (ci == rule.nets.size()) return true;
        for (std::size_t ni = 0; ni < nets.size(); ++ni) {
          if (used[ni]) continue;
          std::string peer;
          if (!meets(rule.nets[ci], nets[ni], self, peer)) continue;
          used[ni] = true;
          const bool first_peer = owner.empty() && !peer.empty();
          if (first_peer) owner = peer, owner_net = nets[ni];
          if (assign(ci + 1)) return true;
          if (first_peer) owner.clear(), owner_net.clear();
          used[ni] = false;
        }
        return false;
      };
      if (!assign(0)) continue;
      if (p.functions.empty()) {
        p.rule = rule.id;
        p.variant = rule.variant;
        p.owner = owner;
        if (!owner_net.empty())
          for (const auto& r : net_parts_[owner_net])
            if (r != p.reference && r != owner && parts_[by_ref_[r]].part_class == p.part_class) add_unique(p.related, r);
      }
      add_unique(p.functions, rule.function);
      if (!rule.more) break;
    }
    if (p.functions.empty()) {
      auto d = k_.class_defaults.find(p.part_class);
      p.functions.push_back(d == k_.class_defaults.end() ? "general" : d->second);
      p.rule = "class_default." + p.part_class;
    }
  }

  // Pins by part, kept for the rail search.
  for (std::size_t i = 0; i < parts_.size(); ++i)
    for (const auto& pn : placed[i].pins) {
      pins_[parts_[i].reference].push_back({pn.net, pn.pin});
      pin_numbers_[parts_[i].reference].push_back(pn.number.empty() ? pn.pin : pn.number);
      parts_[i].pins.emplace_back(pn.net, pn.pin);
    }
}

void CircuitFunctions::find_rails(const graph::CircuitGraph&) {
  auto net_of_pin = [&](const PartFunction& p, const char* group) -> std::string {
    const std::vector<std::string> names{std::string("@") + group};
    for (const auto& [net, pin] : pins_[p.reference])
      if (!net_ground_[net] && k_.pin_matches(pin, names)) return net;
    return {};
  };
  // Distance of every net from the board's connectors, through parts joining two nets that are
  // not ground: what lies nearer a connector is a series part's supply side.
  std::map<std::string, int, std::less<>> distance;
  std::vector<std::string> frontier;
  for (const auto& p : parts_)
    if (p.part_class == "connector")
      for (const auto& n : p.nets)
        if (!distance.count(n)) distance[n] = 0, frontier.push_back(n);
  for (int d = 1; !frontier.empty() && d < 64; ++d) {
    std::vector<std::string> next;
    for (const auto& net : frontier)
      for (const auto& ref : net_parts_[net]) {
        const PartFunction& q = parts_[by_ref_[ref]];
        if (q.part_class == "connector" || q.nets.size() != 2) continue;
        for (const auto& n : q.nets)
          if (!distance.count(n)) distance[n] = d, next.push_back(n);
      }
    frontier = std::move(next);
  }
  auto dist = [&](const std::string& n) {
    auto it = distance.find(n);
    return it == distance.end() ? 1 << 20 : it->second;
  };

  for (auto& p : parts_) {
    if (contains(p.functions, "voltage_regulation")) {
      p.input_rail = net_of_pin(p, "regulator_input");
      p.output_rail = net_of_pin(p, "regulator_output");
      if (p.output_rail.empty() || !net_power_[p.output_rail]) {
        // A switching regulator's output is behind its inductor. Some bucks name the switch node
        // their output pin (OUT of a simple buck): then that pin's net is the switch node.
        std::string sw = net_of_pin(p, "regulator_switch");
        if (sw.empty()) sw = p.output_rail;
        p.output_rail.clear();
        if (!sw.empty())
          for (const auto& ref : net_parts_[sw]) {
            const PartFunction& q = parts_[by_ref_[ref]];
            if (q.part_class != "inductor") continue;
            for (const auto& n : q.nets)
              if (n != sw && net_power_[n]) p.output_rail = n;
          }
      }
      if (!p.input_rail.empty()) p.rail = p.input_rail;
      continue;
    }
    // A reverse-polarity MOSFET joins two rails and has its gate on a third net: its rails are
    // the two supply nets, the one nearer a connector feeding the other.
    if (p.nets.size() == 3 && contains(p.functions, "reverse_polarity_protection")) {
      std::vector<std::string> rails;
      for (const auto& n : p.nets)
        if (net_power_[n]) rails.push_back(n);
      if (rails.size() == 2) {
        const bool first_nearer = dist(rails[0]) <= dist(rails[1]);
        p.input_rail = first_nearer ? rails[0] : rails[1];
        p.output_rail = first_nearer ? rails[1] : rails[0];
        p.rail = p.input_rail;
        continue;
      }
    }
    // Two-net series parts on the supply (fuse, series diode, filter, shunt): the side nearer a
    // connector feeds the other.
    if (p.nets.size() == 2 && p.part_class != "connector" && net_power_[p.nets[0]] && net_power_[p.nets[1]]) {
      const bool first_nearer = dist(p.nets[0]) <= dist(p.nets[1]);
      p.input_rail = first_nearer ? p.nets[0] : p.nets[1];
      p.output_rail = first_nearer ? p.nets[1] : p.nets[0];
      p.rail = p.input_rail;
    } else if (p.nets.size() == 2 && p.part_class != "connector" &&
               (p.part_class == "fuse" || p.part_class == "pptc" || contains(p.functions, "reverse_polarity_protection"))) {
      // Between a rail and a net that is none (a fused sensor supply out to the harness), the
      // rail feeds the other net however near a connector that one lies.
      const bool power0 = net_power_[p.nets[0]], power1 = net_power_[p.nets[1]];
      const bool first_nearer = power0 != power1 ? power0 : dist(p.nets[0]) <= dist(p.nets[1]);
      p.input_rail = first_nearer ? p.nets[0] : p.nets[1];
      p.output_rail = first_nearer ? p.nets[1] : p.nets[0];
      p.rail = p.input_rail;
    }
  }
  // A capacitor on an IC's supply pin that no rail name marks decouples that pin's net.
  for (auto& p : parts_)
    if (p.rail.empty() && !p.nets.empty() &&
        (p.functions.front() == "decoupling_capacitor" || p.functions.front() == "bulk_capacitor"))
      p.rail = p.nets.front();
  // A part found through a regulator's inductor serves the regulator.
  for (auto& p : parts_)
    if (auto it = by_ref_.find(p.owner); it != by_ref_.end()) {
      const PartFunction& o = parts_[it->second];
      if (o.functions.front() == "power_inductor" && !o.owner.empty()) p.owner = o.owner;
    }
  // A regulator's feedback, timing and output parts work between the rails it joins.
  for (auto& p : parts_)
    if (auto it = by_ref_.find(p.owner); it != by_ref_.end()) {
      const PartFunction& o = parts_[it->second];
      if (!contains(o.functions, "voltage_regulation")) continue;
      p.input_rail = o.input_rail;
      p.output_rail = o.output_rail;
    }
}

void CircuitFunctions::find_groups() {
  std::map<std::string, std::vector<std::string>> by_key;
  std::vector<std::string> order;
  for (const auto& p : parts_) {
    const kb::CircuitFunction* f = k_.find_function(p.functions.front());
    const std::string mode = f ? f->group : "nets";
    std::string key;
    if (mode == "none") {
      key = "part\x1f" + p.reference;
    } else {
      key = p.part_class + "\x1f" + p.value + "\x1f" + util::join(p.functions, ",");
      // Parts serving different kinds of load (a gate driver of injectors and one of ignition
      // coils) are never equivalent, however alike they are.
      if (auto it = by_ref_.find(p.owner); it != by_ref_.end() && !parts_[it->second].functions.empty())
        key += "\x1f" + parts_[it->second].functions.front();
      if (mode == "nets") {
        std::vector<std::string> nets = p.nets;
        std::sort(nets.begin(), nets.end());
        key += "\x1f" + util::join(nets, ",") + "\x1f" + p.owner;
      }
    }
    if (!by_key.count(key)) order.push_back(key);
    by_key[key].push_back(p.reference);
  }
  for (const auto& key : order)
    for (const auto& ref : by_key[key]) groups_[ref] = by_key[key];
}

void CircuitFunctions::find_gaps(const graph::CircuitGraph&) {
  std::set<std::string> regulator_outputs;
  for (const auto& p : parts_)
    if (!p.output_rail.empty()) regulator_outputs.insert(p.output_rail);
  auto net_has_function = [&](const std::string& net, std::string_view fn) {
    for (const auto& ref : net_parts_[net])
      if (contains(parts_[by_ref_[ref]].functions, fn)) return true;
    return false;
  };
  static const char* STAGES[] = {"supply_fuse", "reverse_polarity_protection", "transient_protection"};

  // Supply entries: a connector pin on a supply net that no regulator makes, walked through the
  // series parts to every regulator input it reaches, with the stages passed on the way.
  std::set<std::string> reported;
  for (const auto& c : parts_) {
    if (c.part_class != "connector") continue;
    const auto& numbers = pin_numbers_[c.reference];
    for (std::size_t pi = 0; pi < pins_[c.reference].size(); ++pi) {
      const std::string& entry = pins_[c.reference][pi].first;
      const std::string& pin = numbers[pi];
      if (!net_power_[entry] || regulator_outputs.count(entry)) continue;
      struct State {
        std::string net;
        std::set<std::string> stages, seen;
      };
      std::vector<State> stack{{entry, {}, {entry}}};
      while (!stack.empty()) {
        State s = std::move(stack.back());
        stack.pop_back();
        if (net_has_function(s.net, "transient_protection")) s.stages.insert("transient_protection");
        for (const auto& ref : net_parts_[s.net]) {
          const PartFunction& q = parts_[by_ref_[ref]];
          if (contains(q.functions, "voltage_regulation") && q.input_rail == s.net) {
            std::vector<std::string> missing;
            for (const char* st : STAGES)
              if (!s.stages.count(st)) missing.push_back(st);
            const std::string id = c.reference + pin + q.reference;
            if (!missing.empty() && reported.insert(id).second)
              gaps_.push_back({"supply_entry", c.reference + " pin " + pin + " (" + std::string(graph::net_own_name(entry)) + ")",
                               q.reference, missing, {entry}});
            continue;
          }
          if (q.part_class == "connector" || q.nets.size() != 2 || q.input_rail != s.net) continue;
          const std::string& far = q.output_rail;
          if (far.empty() || s.seen.count(far) || s.seen.size() > 8) continue;
          State n{far, s.stages, s.seen};
          n.seen.insert(far);
          for (const auto& fn : q.functions)
            if (fn == "supply_fuse" || fn == "reverse_polarity_protection") n.stages.insert(fn);
          stack.push_back(std::move(n));
        }
      }
    }
  }

  // Bus lines: a connector net that reaches a transceiver's bus pin (directly or through one
  // series part such as a choke) with no ESD or TVS part on the way.
  static const std::vector<std::string> BUS_PINS{"@bus_pins"};
  for (const auto& c : parts_) {
    if (c.part_class != "connector") continue;
    const auto& numbers = pin_numbers_[c.reference];
    for (std::size_t pi = 0; pi < pins_[c.reference].size(); ++pi) {
      const std::string& entry = pins_[c.reference][pi].first;
      const std::string& pin = numbers[pi];
      if (net_power_[entry] || net_ground_[entry]) continue;
      std::vector<std::string> nets{entry};
      for (const auto& ref : net_parts_[entry]) {
        const PartFunction& q = parts_[by_ref_[ref]];
        if (q.part_class == "common_mode_choke" || q.part_class == "ferrite_bead" || q.part_class == "resistor")
          for (const auto& n : q.nets)
            if (!net_power_[n]) add_unique(nets, n);
      }
      std::string transceiver;
      bool protected_line = false;
      for (const auto& n : nets) {
        if (net_has_function(n, "esd_protection") || net_has_function(n, "transient_protection")) protected_line = true;
        for (const auto& [p2, pin2] : pins_for_net(n))
          if (parts_[by_ref_[p2]].functions.front() == "bus_transceiver" && k_.pin_matches(pin2, BUS_PINS))
            transceiver = p2;
      }
      if (!transceiver.empty() && !protected_line && reported.insert(c.reference + pin + transceiver).second)
        gaps_.push_back({"bus_esd", c.reference + " pin " + pin + " (" + std::string(graph::net_own_name(entry)) + ")",
                         transceiver, {"esd_protection"}, nets});
    }
  }
}

std::vector<std::pair<std::string, std::string>> CircuitFunctions::pins_for_net(const std::string& net) const {
  std::vector<std::pair<std::string, std::string>> out;
  auto it = net_parts_.find(net);
  if (it == net_parts_.end()) return out;
  for (const auto& ref : it->second) {
    auto p = pins_.find(ref);
    if (p == pins_.end()) continue;
    for (const auto& [n, pin] : p->second)
      if (n == net) out.emplace_back(ref, pin);
  }
  return out;
}

const PartFunction* CircuitFunctions::source_of(std::string_view rail) const {
  if (rail.empty()) return nullptr;
  for (const auto& p : parts_)
    if (p.output_rail == rail && p.owner.empty()) return &p;
  return nullptr;
}

const PartFunction* CircuitFunctions::of(std::string_view reference) const {
  auto it = by_ref_.find(reference);
  return it == by_ref_.end() ? nullptr : &parts_[it->second];
}

std::vector<std::string> CircuitFunctions::functions_of(std::string_view reference) const {
  const PartFunction* p = of(reference);
  return p ? p->functions : std::vector<std::string>{};
}

const std::vector<std::string>& CircuitFunctions::group_of(std::string_view reference) const {
  static const std::vector<std::string> none;
  auto it = groups_.find(reference);
  return it == groups_.end() ? none : it->second;
}

std::vector<std::string> CircuitFunctions::rail_loads(std::string_view rail, std::string_view except) const {
  std::vector<std::string> out;
  auto it = net_parts_.find(rail);
  if (rail.empty() || it == net_parts_.end()) return out;
  for (const auto& ref : it->second) {
    if (ref == except) continue;
    const PartFunction& q = parts_[by_ref_.find(ref)->second];
    if (q.output_rail == rail) continue;  // the source of the rail
    if (q.functions.front() == "supply_input") continue;  // the entry that brings the rail in
    // A series part that passes the rail on (a supply filter resistor) is a load through what it feeds.
    if (q.input_rail == rail && !q.output_rail.empty()) {
      out.push_back(ref);
      continue;
    }
    for (const auto& fn : q.functions) {
      const kb::CircuitFunction* f = k_.find_function(fn);
      // A series part that feeds no rail of its own (a filter into an IC pin) is no load.
      if (f && !f->loss.empty() && !(f->loss == "@out_rail" && q.output_rail.empty())) {
        out.push_back(ref);
        break;
      }
    }
  }
  return out;
}

std::vector<std::string> CircuitFunctions::downstream_loads(std::string_view rail, std::string_view except) const {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen{std::string(rail)};
  std::function<void(std::string_view, int)> walk = [&](std::string_view net, int depth) {
    for (const auto& ref : rail_loads(net, except)) {
      const PartFunction& q = parts_[by_ref_.find(ref)->second];
      const bool series = !q.output_rail.empty() && q.input_rail == net && !contains(q.functions, "voltage_regulation");
      if (series && depth < 6 && seen.insert(q.output_rail).second)
        walk(q.output_rail, depth + 1);
      else if (!series)
        add_unique(out, ref);
    }
  };
  walk(rail, 0);
  return out;
}

const kb::EndEffect* CircuitFunctions::resolve_end(std::string_view end, const PartFunction& part,
                                                   std::string_view product) const {
  return resolve(end, part, product, 0);
}

const kb::EndEffect* CircuitFunctions::resolve(std::string_view end, const PartFunction& part, std::string_view product,
                                               int depth) const {
  if (end.empty() || depth > 5) return nullptr;
  if (end.front() != '@') return k_.end_effect(product, end);
  const kb::EndEffect* worst = nullptr;
  auto consider = [&](const std::string& ref) {
    const PartFunction* q = of(ref);
    if (!q) return;
    for (const auto& fn : q->functions) {
      const kb::CircuitFunction* f = k_.find_function(fn);
      if (!f || f->loss.empty()) continue;
      const kb::EndEffect* e = resolve(f->loss, *q, product, depth + 1);
      if (e && (!worst || e->severity > worst->severity)) worst = e;
      break;
    }
  };
  if (end == "@rail" || end == "@out_rail") {
    const std::string& rail = end == "@rail" ? part.rail : part.output_rail;
    for (const auto& ref : rail_loads(rail, part.reference)) {
      const PartFunction* q = of(ref);
      const bool passes = q && q->input_rail == rail && !q->output_rail.empty() &&
                          !contains(q->functions, "voltage_regulation");
      if (!passes) {
        consider(ref);
        continue;
      }
      const kb::EndEffect* e = resolve("@out_rail", *q, product, depth + 1);
      if (e && (!worst || e->severity > worst->severity)) worst = e;
    }
  } else if (end == "@owner") {
    if (!part.owner.empty()) consider(part.owner);
  } else if (end.starts_with("@owner:")) {
    // What the served part does in that mode kind: a gate left floating acts as a stuck-on switch.
    const std::string_view kind = end.substr(7);
    if (const PartFunction* q = part.owner.empty() ? nullptr : of(part.owner))
      for (const auto& fn : q->functions) {
        const kb::CircuitFunction* f = k_.find_function(fn);
        if (!f) continue;
        for (const auto& e : f->effects)
          if (std::find(e.kinds.begin(), e.kinds.end(), kind) != e.kinds.end()) return resolve(e.end, *q, product, depth + 1);
      }
  } else if (end.starts_with("@peer:")) {
    // What the parts on its signal nets do in that mode kind, where a function of theirs names the
    // kind itself (an output pin stuck high on a switch input acts as the switch's output stuck
    // high); the worst. A series part between (a part of two signal nets, such as the resistor
    // in front of a switch input) passes the walk on to the parts on its far side.
    const std::string_view kind = end.substr(6);
    auto signal = [&](const std::string& net) { return !(net_power_.count(net) && net_power_.find(net)->second); };
    auto peers_on = [&](const std::string& net, auto&& visit) {
      if (!signal(net)) return;
      if (auto it = net_parts_.find(net); it != net_parts_.end())
        for (const auto& ref : it->second)
          if (ref != part.reference)
            if (const PartFunction* q = of(ref)) visit(*q, net);
    };
    auto consider_kind = [&](const PartFunction& q) {
      for (const auto& fn : q.functions) {
        const kb::CircuitFunction* f = k_.find_function(fn);
        if (!f) continue;
        for (const auto& e : f->effects)
          if (std::find(e.kinds.begin(), e.kinds.end(), kind) != e.kinds.end())
            if (const kb::EndEffect* x = resolve(e.end, q, product, depth + 1); x && (!worst || x->severity > worst->severity))
              worst = x;
      }
    };
    for (const auto& net : part.nets)
      peers_on(net, [&](const PartFunction& q, const std::string& shared) {
        consider_kind(q);
        if (q.nets.size() != 2) return;  // only a part of two nets, neither ground, sits in series
        const std::string& far = q.nets[0] == shared ? q.nets[1] : q.nets[0];
        if (far == shared) return;
        peers_on(far, [&](const PartFunction& r, const std::string&) {
          if (r.reference != q.reference) consider_kind(r);
        });
      });
  } else if (end == "@peer") {
    for (const auto& net : part.nets) {
      if (net_power_.count(net) && net_power_.find(net)->second) continue;
      auto it = net_parts_.find(net);
      if (it == net_parts_.end()) continue;
      for (const auto& ref : it->second)
        if (ref != part.reference) consider(ref);
    }
  }
  return worst;
}

}  // namespace engine::fmea
