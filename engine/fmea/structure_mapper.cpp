#include "engine/fmea/structure_mapper.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <vector>

#include "engine/fmea/graph_walk.h"
#include "engine/graph/graph_builder.h"
#include "engine/util/text.h"

namespace engine::fmea {

namespace {

using graph::CircuitGraph;
using models::ComponentRole;
using models::PathResult;

bool has_any(std::string_view t, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return t.find(w) != std::string_view::npos; });
}

const PathResult* first_path_with(const std::vector<PathResult>& paths, const std::string& node_id) {
  for (const auto& p : paths)
    if (std::find(p.nodes.begin(), p.nodes.end(), node_id) != p.nodes.end()) return &p;
  return nullptr;
}

std::string node_label(const CircuitGraph& g, const std::string& id) {
  const auto* a = g.attributes(id);
  if (!a) return id;
  if (a->node_type == graph::NODE_TYPE_COMPONENT)
    return a->value.empty() ? a->reference : a->reference + " (" + a->value + ")";
  if (a->node_type == graph::NODE_TYPE_NET) return a->net_name.empty() ? id : a->net_name;
  return id;
}

// Everything the mappings need about the component's neighbourhood, found in one pass.
struct Neighbourhood {
  bool in_graph = false;
  std::vector<std::string> net_names;         // in neighbour order
  std::vector<std::string> connected;         // up to 5 distinct references, sorted
  std::string nearby_ic;
  std::string first_rail;                     // first power net that is not ground
  std::string first_signal;                   // first net that is not a power net
  std::string first_other;                    // reference of the first other component
  bool touches_power = false;
  std::vector<std::string> power_names;       // power nets, ground included
  std::vector<std::string> other_names;
};

Neighbourhood look_around(const CircuitGraph& g, const std::string& node_id) {
  Neighbourhood n;
  const auto self = g.find(node_id);
  if (!self) return n;
  n.in_graph = true;
  for (const graph::Adjacent& a : g.adjacent(*self)) {
    const auto& net = g.node(a.node);
    if (!is_net_node(net)) continue;
    const std::string& name = net.attributes.net_name;
    n.net_names.push_back(name);
    const bool power = graph::is_power_net(name);
    const bool ground = is_ground_name(util::to_upper(graph::net_own_name(name)));
    if (power) {
      n.touches_power = true;
      n.power_names.push_back(name);
      if (!ground && n.first_rail.empty()) n.first_rail = name;
    } else {
      n.other_names.push_back(name);
      if (n.first_signal.empty()) n.first_signal = name;
    }
  }
  std::set<std::string> connected;
  bool connected_full = false;
  bool ic_found = false;
  walk_neighbours(g, *self, [&](const CircuitGraph::Node&, const CircuitGraph::Node& other) {
    const auto& attrs = other.attributes;
    if (!attrs.reference.empty()) {
      if (n.first_other.empty()) n.first_other = attrs.reference;
      if (!connected_full) {
        connected.insert(attrs.reference);
        connected_full = connected.size() >= 5;
      }
    }
    if (!ic_found) {
      const std::string lib = util::to_lower(attrs.lib_id);
      if (util::letters_of(attrs.reference) == "U" || has_any(lib, {"stm32", "mcu", "ic", "ldo", "dcdc"})) {
        n.nearby_ic = attrs.reference;
        ic_found = true;
      }
    }
    return !(connected_full && ic_found);
  });
  n.connected.assign(connected.begin(), connected.end());
  return n;
}

std::string specific_higher(const std::string& sub_role, const PathResult* power, const PathResult* signal,
                            const std::vector<std::string>& net_names) {
  const bool rail = power && !power->rail_name.empty();
  if (sub_role == "Power.Input") return rail ? "Input Power Rail: " + power->rail_name : "Power Input Stage";
  if (sub_role == "Power.Regulation") return rail ? "Voltage Regulation for " + power->rail_name : "Voltage Regulation Stage";
  if (sub_role == "Power.Distribution") return rail ? "Power Distribution: " + power->rail_name : "Power Distribution Network";
  if (sub_role == "Power.Decoupling") {
    for (const auto& name : net_names)
      if (!util::contains(util::to_upper(graph::net_own_name(name)), "GND"))
        return "Decoupling for " + name + " Power Rail";
    return "Decoupling Network";
  }
  if (sub_role == "Signal.Clock") return "System Clock Distribution";
  if (sub_role == "Signal.Data")
    return signal && !signal->bus_type.empty() ? signal->bus_type + " Data Path" : "Data Signal Path";
  if (sub_role == "Signal.Control") return "Control Signal Path";
  if (sub_role == "Protection.Clamping") return "ESD/Overvoltage Protection";
  if (sub_role == "Protection.Overcurrent") return "Overcurrent Protection Path";
  return {};
}

using Mapped = std::tuple<std::string, std::string, std::string>;

std::string or_default(const std::string& s, const char* fallback) { return s.empty() ? fallback : s; }

Mapped power_mapping(const std::string& focus, const std::string& node_id, const models::RoleEstimation& role,
                     const CircuitGraph& g, const PathResult* path, const Neighbourhood& n) {
  const auto* attrs = g.attributes(node_id);
  const std::string lib = attrs ? util::to_lower(attrs->lib_id) : std::string();
  std::string lower = "Load";
  bool specific = false;
  const std::string refs = util::join(n.connected, ", ");
  if (!n.connected.empty()) {
    if (has_any(lib, {"tps5", "tps6", "lm2596", "mp1584", "mp2307", "buck"})) {
      lower = "Buck converter circuit: VIN decoupling, switching network (FETs), inductor, output filter, feedback "
              "divider. Connected to: " + refs;
      specific = true;
    }
    if (has_any(lib, {"ldo", "ams1117", "lm117", "lm7", "ap2112"})) {
      lower = "LDO regulator circuit: input bypass capacitor, output capacitor, thermal management. Connected to: " + refs;
      specific = true;
    }
    if (has_any(lib, {"boost"})) {
      lower = "Boost converter circuit: inductor, FETs, diode, output capacitor, feedback network. Connected to: " + refs;
      specific = true;
    }
  }
  if (path && !specific) {
    const auto pos = static_cast<std::size_t>(std::find(path->nodes.begin(), path->nodes.end(), node_id) - path->nodes.begin());
    std::string higher;
    if (!role.sub_role.empty()) {
      higher = specific_higher(role.sub_role, path, nullptr, n.net_names);
      if (higher.empty()) higher = path->rail_name.empty() ? "Power Input" : "Power Rail: " + path->rail_name;
    } else {
      higher = pos > 0 ? node_label(g, path->nodes.front()) : "Power Input";
      if (!path->rail_name.empty()) higher = "Power Rail: " + path->rail_name;
    }
    lower = pos + 1 < path->nodes.size() ? node_label(g, path->nodes.back()) : "Load";
    return {higher, focus, lower};
  }
  if (path) return {"Power Input", focus, lower};
  std::string higher = n.first_rail.empty() ? (n.first_signal.empty() ? "" : "Signal: " + n.first_signal)
                                            : "Power Rail: " + n.first_rail;
  const std::string inferred_lower = n.first_other.empty() ? "" : "Connected to " + n.first_other;
  if (!role.sub_role.empty() && higher.empty()) {
    std::string s = specific_higher(role.sub_role, nullptr, nullptr, n.net_names);
    if (!s.empty()) higher = s;
  }
  if (!specific) lower = inferred_lower.empty() ? "Load" : inferred_lower;
  return {or_default(higher, "Power Input"), focus, or_default(lower, "Load")};
}

// Neighbour inference: (higher, lower) from the nets and the first other component.
std::pair<std::string, std::string> infer(const Neighbourhood& n) {
  if (!n.in_graph) return {};
  std::string higher = !n.first_rail.empty()     ? "Power Rail: " + n.first_rail
                       : !n.first_signal.empty() ? "Signal: " + n.first_signal
                                                 : "";
  return {higher, n.first_other.empty() ? "" : "Connected to " + n.first_other};
}

Mapped protection_mapping(const std::string& focus, const models::RoleEstimation& role, const PathResult* path,
                          const Neighbourhood& n) {
  if (path && !path->protected_net.empty()) {
    std::string higher = "Protected Net: " + path->protected_net;
    if (!role.sub_role.empty()) {
      std::string s = specific_higher(role.sub_role, nullptr, nullptr, {});
      if (!s.empty()) higher = s;
    }
    return {higher, focus, "Protection parameters (clamping voltage, response time)"};
  }
  auto [higher, lower] = infer(n);
  if (higher.empty() && !role.sub_role.empty()) higher = specific_higher(role.sub_role, nullptr, nullptr, {});
  return {or_default(higher, "Protected Circuit"), focus, or_default(lower, "Protection characteristics")};
}

Mapped passive_mapping(const std::string& focus, const models::RoleEstimation& role, const Neighbourhood& n) {
  std::vector<std::string> names = n.power_names;
  names.insert(names.end(), n.other_names.begin(), n.other_names.end());
  const std::string refs = util::join(n.connected, ", ");
  if (role.role == ComponentRole::DECOUPLING) {
    std::string rail;
    for (const auto& p : n.power_names)
      if (!is_ground_name(util::to_upper(graph::net_own_name(p)))) {
        rail = p;
        break;
      }
    std::string higher = role.sub_role.empty() ? "" : specific_higher(role.sub_role, nullptr, nullptr, names);
    if (higher.empty()) higher = rail.empty() ? "Power Distribution" : "Power Rail: " + rail;
    std::string lower;
    if (!n.connected.empty())
      lower = "Decoupling for " + n.nearby_ic + ", connected to: " + refs;
    else
      lower = n.nearby_ic.empty() ? "IC power pin stability" : "Decoupling for " + n.nearby_ic;
    return {higher, focus, lower};
  }
  std::string higher = n.touches_power ? "Power Distribution" : "Signal Path";
  if (!role.sub_role.empty()) {
    std::string s = specific_higher(role.sub_role, nullptr, nullptr, names);
    if (!s.empty()) higher = s;
  }
  const std::string role_text(models::to_string(role.role));
  std::string lower = n.connected.empty() ? role_text + " characteristics (impedance, frequency response)"
                                          : role_text + " characteristics with connections to: " + refs;
  return {higher, focus, lower};
}

Mapped clock_mapping(const std::string& focus, const models::RoleEstimation& role, const Neighbourhood& n) {
  std::string higher = role.sub_role.empty() ? "" : specific_higher(role.sub_role, nullptr, nullptr, {});
  if (higher.empty()) higher = n.nearby_ic.empty() ? "System Clock" : "Clock for " + n.nearby_ic;
  return {higher, focus, "Oscillation parameters (frequency, stability, jitter)"};
}

Mapped signal_mapping(const std::string& focus, const std::string& node_id, const models::RoleEstimation& role,
                      const CircuitGraph& g, const PathResult* path, const Neighbourhood& n) {
  if (path) {
    std::string higher = path->description.empty() ? "Signal Path" : path->description;
    if (!path->bus_type.empty()) higher = path->bus_type + " Bus";
    if (!role.sub_role.empty()) {
      std::string s = specific_higher(role.sub_role, nullptr, path, {});
      if (!s.empty()) higher = s;
    }
    const bool last = !path->nodes.empty() && path->nodes.back() == node_id;
    return {higher, focus, last || path->nodes.empty() ? "Signal output" : node_label(g, path->nodes.back())};
  }
  auto [higher, lower] = infer(n);
  if (higher.empty() && !role.sub_role.empty()) higher = specific_higher(role.sub_role, nullptr, nullptr, {});
  return {or_default(higher, "Circuit Function"), focus, or_default(lower, "Component parameters")};
}

}  // namespace

namespace {

Mapped map_with(std::string_view component_ref, std::string_view component_value, const models::RoleEstimation& role,
                const graph::CircuitGraph& g, const std::string& node_id, const PathResult* power,
                const PathResult* signal, const PathResult* protection) {
  const std::string focus = std::string(component_ref) + " (" + std::string(component_value) + ")";
  const Neighbourhood n = look_around(g, node_id);
  switch (role.role) {
    case ComponentRole::POWER: return power_mapping(focus, node_id, role, g, power, n);
    case ComponentRole::PROTECTION: return protection_mapping(focus, role, protection, n);
    case ComponentRole::DECOUPLING:
    case ComponentRole::BYPASS:
    case ComponentRole::FILTER: return passive_mapping(focus, role, n);
    case ComponentRole::CLOCK: return clock_mapping(focus, role, n);
    default: return signal_mapping(focus, node_id, role, g, signal, n);
  }
}

}  // namespace

std::tuple<std::string, std::string, std::string> map_structure(std::string_view component_ref,
                                                                std::string_view component_value,
                                                                const models::RoleEstimation& role,
                                                                const graph::CircuitGraph& g,
                                                                const models::GraphAnalysisResult& analysis) {
  const std::string node_id = graph::component_key(component_ref);
  return map_with(component_ref, component_value, role, g, node_id, first_path_with(analysis.power_paths, node_id),
                  first_path_with(analysis.signal_paths, node_id), first_path_with(analysis.protection_paths, node_id));
}

std::tuple<std::string, std::string, std::string> map_structure(std::string_view component_ref,
                                                                std::string_view component_value,
                                                                const models::RoleEstimation& role,
                                                                const graph::CircuitGraph& g,
                                                                const PathIndex& paths) {
  const std::string node_id = graph::component_key(component_ref);
  return map_with(component_ref, component_value, role, g, node_id, paths.first_power_path(node_id),
                  paths.first_signal_path(node_id), paths.first_protection_path(node_id));
}

}  // namespace engine::fmea
