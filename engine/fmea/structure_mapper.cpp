/*
 * Works out the (higher, focus, lower) texts that place one component in the structure of the
 * circuit. Both map_structure() overloads turn the reference into a node id, pick the first power,
 * signal and protection path through that node, and meet in map_with(). That function gathers the
 * component's nets and neighbouring parts with look_around() and hands over to one mapping
 * function chosen by role. The mappings try sources in a fixed order, such as path, sub-role and
 * neighbours, and end in a generic text. Say supplies the wording in the requested language, and
 * nothing is kept between calls.
 */
#include "engine/fmea/structure_mapper.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <vector>

#include "engine/fmea/graph_walk.h"
#include "engine/graph/graph_builder.h"
#include "engine/i18n/dictionary.h"
#include "engine/util/text.h"

namespace engine::fmea {

namespace {

using graph::CircuitGraph;
using models::ComponentRole;
using models::PathResult;

// The structure texts of the run's language, from the dictionary's "structure" section.
class Say {
 public:
  // The language code is resolved once here, so the texts made through one Say share a locale.
  explicit Say(std::string_view language) : locale_(i18n::from_code(language)) {}
  std::string operator()(std::string_view key, const i18n::TemplateValues& values = {}) const {
    // Callers pass the bare key: "load" is looked up as "structure.load".
    return i18n::te("structure." + std::string(key), locale_, values);
  }
  // The role's name as the workbook's role column shows it.
  std::string role(ComponentRole r) const { return i18n::t("excel.value.role." + std::string(models::to_string(r)), locale_); }

 private:
  i18n::Locale locale_;
};

// Plain substring search, case-sensitive; callers pass lower-cased text and lower-case words.
bool has_any(std::string_view t, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return t.find(w) != std::string_view::npos; });
}

// The order of the list decides when a component lies on several paths. The pointer leads into
// `paths`, so it holds only while that vector lives unchanged; null means that no path contains
// the node.
const PathResult* first_path_with(const std::vector<PathResult>& paths, const std::string& node_id) {
  for (const auto& p : paths)
    if (std::find(p.nodes.begin(), p.nodes.end(), node_id) != p.nodes.end()) return &p;
  return nullptr;
}

// A component reads as "R1 (10k)", or "R1" without a value, and a net by its name. An unknown
// node, a net without a name or a node of another type falls back to the id, so a label is empty
// only if its source is.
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

// Goes over the adjacent nets first, then over the parts reached through walk_neighbours(). A
// component that is not in the graph returns with in_graph false and the other fields empty, which
// the mappings turn into their generic texts.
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
    // Ground is judged by the net's own name in upper case, while the power test above takes the
    // full name.
    const bool ground = is_ground_name(util::to_upper(graph::net_own_name(name)));
    if (power) {
      n.touches_power = true;
      n.power_names.push_back(name);
      // Ground may count as a power net, but it must not become the rail that the texts name.
      if (!ground && n.first_rail.empty()) n.first_rail = name;
    } else {
      n.other_names.push_back(name);
      if (n.first_signal.empty()) n.first_signal = name;
    }
  }
  std::set<std::string> connected;
  bool connected_full = false;
  // The nearby IC: the first U reference, else the first part whose library reads like an IC's
  // ("Device:" symbols are discrete parts, whatever letters their library name holds).
  bool u_found = false;
  std::string library_ic;
  walk_neighbours(g, *self, [&](const CircuitGraph::Node&, const CircuitGraph::Node& other) {
    const auto& attrs = other.attributes;
    if (!attrs.reference.empty()) {
      if (n.first_other.empty()) n.first_other = attrs.reference;
      // The set drops repeated references, and collecting stops at five. These are the first five
      // in walk order and are then sorted as text, so C10 comes before C2.
      if (!connected_full) {
        connected.insert(attrs.reference);
        connected_full = connected.size() >= 5;
      }
    }
    if (!u_found) {
      const std::string lib = util::to_lower(attrs.lib_id);
      // A U reference ends the search for the IC, even when a part matched by its library came
      // earlier in the walk.
      if (util::letters_of(attrs.reference) == "U") {
        n.nearby_ic = attrs.reference;
        u_found = true;
      } else if (library_ic.empty() && !lib.starts_with("device:") && has_any(lib, {"stm32", "mcu", "ic", "ldo", "dcdc"})) {
        library_ic = attrs.reference;
      }
    }
    // Once five references and a U part are held, no later neighbour can change the result. With
    // five references but no U part, the answer stays true so that the search for the IC goes on.
    return !(connected_full && u_found);
  });
  if (!u_found) n.nearby_ic = library_ic;
  n.connected.assign(connected.begin(), connected.end());
  return n;
}

// Text for a sub-role, or an empty string for one it does not know, which callers take as a sign
// to use their own wording. Either path may be null: the power texts then lose their rail name and
// become general ones, and the data path loses its bus.
std::string specific_higher(const Say& say, const std::string& sub_role, const PathResult* power,
                            const PathResult* signal, const std::vector<std::string>& net_names) {
  const bool rail = power && !power->rail_name.empty();
  // The rail name is read only when `rail` is true, which also keeps a null `power` from being
  // dereferenced.
  const i18n::TemplateValues rail_value = {{"rail", rail ? power->rail_name : std::string()}};
  if (sub_role == "Power.Input") return rail ? say("input_rail", rail_value) : say("power_input_stage");
  if (sub_role == "Power.Regulation") return rail ? say("regulation_for", rail_value) : say("regulation_stage");
  if (sub_role == "Power.Distribution") return rail ? say("distribution_of", rail_value) : say("distribution_network");
  if (sub_role == "Power.Decoupling") {
    // The order of `net_names` decides. With "GND" and "+3V3" the first is skipped and the text
    // names "+3V3". passive_mapping() puts power nets in front so that a rail is preferred to a
    // signal.
    for (const auto& name : net_names)
      if (!util::contains(util::to_upper(graph::net_own_name(name)), "GND")) return say("decoupling_rail", {{"rail", name}});
    return say("decoupling_network");
  }
  if (sub_role == "Signal.Clock") return say("clock_distribution");
  if (sub_role == "Signal.Data")
    return signal && !signal->bus_type.empty() ? say("bus_data_path", {{"bus", signal->bus_type}}) : say("data_path");
  if (sub_role == "Signal.Control") return say("control_path");
  if (sub_role == "Protection.Clamping") return say("clamping_protection");
  if (sub_role == "Protection.Overcurrent") return say("overcurrent_path");
  return {};
}

using Mapped = std::tuple<std::string, std::string, std::string>;

std::string or_default(const std::string& s, const std::string& fallback) { return s.empty() ? fallback : s; }

// Tries three sources in turn: a converter type read from the library name, the power path, and
// the neighbouring nets and parts. The library name settles only the lower element, and only when
// there are neighbours to list.
Mapped power_mapping(const Say& say, const std::string& focus, const std::string& node_id, const models::RoleEstimation& role,
                     const CircuitGraph& g, const PathResult* path, const Neighbourhood& n) {
  const auto* attrs = g.attributes(node_id);
  const std::string lib = attrs ? util::to_lower(attrs->lib_id) : std::string();
  const std::string load = say("load");
  std::string lower = load;
  bool specific = false;
  const i18n::TemplateValues refs = {{"refs", util::join(n.connected, say("list_separator"))}};
  if (!n.connected.empty()) {
    // The three tests are not exclusive and a later match overwrites an earlier one, so a library
    // name with both "buck" and "boost" gets the boost text.
    if (has_any(lib, {"tps5", "tps6", "lm2596", "mp1584", "mp2307", "buck"})) {
      lower = say("buck_circuit", refs);
      specific = true;
    }
    if (has_any(lib, {"ldo", "ams1117", "lm117", "lm7", "ap2112"})) {
      lower = say("ldo_circuit", refs);
      specific = true;
    }
    if (has_any(lib, {"boost"})) {
      lower = say("boost_circuit", refs);
      specific = true;
    }
  }
  if (path && !specific) {
    // Position of the component on the path. If it were not found, pos would equal the path
    // length, and the lower element would become the generic load.
    const auto pos = static_cast<std::size_t>(std::find(path->nodes.begin(), path->nodes.end(), node_id) - path->nodes.begin());
    std::string higher;
    if (!role.sub_role.empty()) {
      // On a path the sub-role text comes first; the rail or the generic input fills in only when
      // the sub-role is unknown.
      higher = specific_higher(say, role.sub_role, path, nullptr, n.net_names);
      if (higher.empty()) higher = path->rail_name.empty() ? say("power_input") : say("rail", {{"rail", path->rail_name}});
    } else {
      // Without a sub-role the start of the path is the higher element, unless the component is
      // that start itself. A named rail then replaces either choice.
      higher = pos > 0 ? node_label(g, path->nodes.front()) : say("power_input");
      if (!path->rail_name.empty()) higher = say("rail", {{"rail", path->rail_name}});
    }
    // The lower element is the far end of the path, not the next node. With four nodes and the
    // component at index 1, it is the node at index 3; at index 3, 3 + 1 < 4 fails and the generic
    // load is used.
    lower = pos + 1 < path->nodes.size() ? node_label(g, path->nodes.back()) : load;
    return {higher, focus, lower};
  }
  // Reached with a path only when the library name already gave the lower element, which is kept
  // here.
  if (path) return {say("power_input"), focus, lower};
  std::string higher = n.first_rail.empty()
                           ? (n.first_signal.empty() ? "" : say("signal", {{"net", n.first_signal}}))
                           : say("rail", {{"rail", n.first_rail}});
  const std::string inferred_lower = n.first_other.empty() ? "" : say("connected_to", {{"ref", n.first_other}});
  // Without a path the order turns round: a neighbouring net comes before the sub-role, which is
  // asked only when no net gave a text.
  if (!role.sub_role.empty() && higher.empty()) {
    std::string s = specific_higher(say, role.sub_role, nullptr, nullptr, n.net_names);
    if (!s.empty()) higher = s;
  }
  // A converter text found from the library name must not be replaced by the neighbour text.
  if (!specific) lower = inferred_lower.empty() ? load : inferred_lower;
  return {or_default(higher, say("power_input")), focus, or_default(lower, load)};
}

// Neighbour inference: (higher, lower) from the nets and the first other component.
std::pair<std::string, std::string> infer(const Say& say, const Neighbourhood& n) {
  // Two empty strings tell the caller to fall back to its sub-role or generic texts.
  if (!n.in_graph) return {};
  // A rail is preferred to a signal net, whichever comes first among the neighbours.
  std::string higher = !n.first_rail.empty()     ? say("rail", {{"rail", n.first_rail}})
                       : !n.first_signal.empty() ? say("signal", {{"net", n.first_signal}})
                                                 : "";
  return {higher, n.first_other.empty() ? "" : say("connected_to", {{"ref", n.first_other}})};
}

Mapped protection_mapping(const Say& say, const std::string& focus, const models::RoleEstimation& role,
                          const PathResult* path, const Neighbourhood& n) {
  // A path without a protected net cannot name what is protected, so it is treated like no path at
  // all.
  if (path && !path->protected_net.empty()) {
    std::string higher = say("protected_net", {{"net", path->protected_net}});
    if (!role.sub_role.empty()) {
      // With a path, a known sub-role replaces the name of the protected net. Without one, further
      // down, the sub-role is used only if the neighbours gave nothing.
      std::string s = specific_higher(say, role.sub_role, nullptr, nullptr, {});
      if (!s.empty()) higher = s;
    }
    return {higher, focus, say("protection_parameters")};
  }
  auto [higher, lower] = infer(say, n);
  if (higher.empty() && !role.sub_role.empty()) higher = specific_higher(say, role.sub_role, nullptr, nullptr, {});
  return {or_default(higher, say("protected_circuit")), focus, or_default(lower, say("protection_characteristics"))};
}

Mapped passive_mapping(const Say& say, const std::string& focus, const models::RoleEstimation& role,
                       const Neighbourhood& n) {
  // Power nets go in front of the others because the decoupling text takes the first net that does
  // not look like ground.
  std::vector<std::string> names = n.power_names;
  names.insert(names.end(), n.other_names.begin(), n.other_names.end());
  const std::string refs = util::join(n.connected, say("list_separator"));
  // Only decoupling parts name the rail and the IC they serve; bypass and filter parts take the
  // general texts below.
  if (role.role == ComponentRole::DECOUPLING) {
    std::string rail;
    for (const auto& p : n.power_names)
      if (!is_ground_name(util::to_upper(graph::net_own_name(p)))) {
        rail = p;
        break;
      }
    std::string higher = role.sub_role.empty() ? "" : specific_higher(say, role.sub_role, nullptr, nullptr, names);
    // Reached when the sub-role is empty or unknown; the rail is then the first power net that is
    // not ground.
    if (higher.empty()) higher = rail.empty() ? say("distribution") : say("rail", {{"rail", rail}});
    std::string lower;
    if (!n.connected.empty() && !n.nearby_ic.empty())
      lower = say("decoupling_for_connected", {{"ic", n.nearby_ic}, {"refs", refs}});
    else if (!n.connected.empty())
      lower = say("decoupling_connected", {{"refs", refs}});
    else
      lower = n.nearby_ic.empty() ? say("ic_supply_pin_stability") : say("decoupling_for", {{"ic", n.nearby_ic}});
    return {higher, focus, lower};
  }
  std::string higher = n.touches_power ? say("distribution") : say("signal_path");
  if (!role.sub_role.empty()) {
    // A sub-role text replaces the general distribution or signal path text, but an unknown
    // sub-role leaves it standing.
    std::string s = specific_higher(say, role.sub_role, nullptr, nullptr, names);
    if (!s.empty()) higher = s;
  }
  const std::string role_text = say.role(role.role);
  std::string lower = n.connected.empty() ? say("role_characteristics", {{"role", role_text}})
                                          : say("role_characteristics_connected", {{"role", role_text}, {"refs", refs}});
  return {higher, focus, lower};
}

Mapped clock_mapping(const Say& say, const std::string& focus, const models::RoleEstimation& role,
                     const Neighbourhood& n) {
  // The higher element is settled in the order sub-role, nearby IC, system clock, while the lower
  // one is the same text for each clock part.
  std::string higher = role.sub_role.empty() ? "" : specific_higher(say, role.sub_role, nullptr, nullptr, {});
  if (higher.empty()) higher = n.nearby_ic.empty() ? say("system_clock") : say("clock_for", {{"ic", n.nearby_ic}});
  return {higher, focus, say("oscillation_parameters")};
}

Mapped signal_mapping(const Say& say, const std::string& focus, const std::string& node_id, const models::RoleEstimation& role,
                      const CircuitGraph& g, const PathResult* path, const Neighbourhood& n) {
  if (path) {
    // Each step below overrides the one before: the path's description, then its bus, then the
    // sub-role. A path with bus "SPI" and no sub-role is therefore named by the bus, whatever its
    // description says.
    std::string higher = path->description.empty() ? say("signal_path") : path->description;
    if (!path->bus_type.empty()) higher = say("bus", {{"bus", path->bus_type}});
    if (!role.sub_role.empty()) {
      std::string s = specific_higher(say, role.sub_role, nullptr, path, {});
      if (!s.empty()) higher = s;
    }
    // A component at the end of its path has no later node to point to, so it gets the generic
    // output text. The test for an empty node list comes before back(), which needs an element.
    const bool last = !path->nodes.empty() && path->nodes.back() == node_id;
    return {higher, focus, last || path->nodes.empty() ? say("signal_output") : node_label(g, path->nodes.back())};
  }
  auto [higher, lower] = infer(say, n);
  if (higher.empty() && !role.sub_role.empty()) higher = specific_higher(say, role.sub_role, nullptr, nullptr, {});
  return {or_default(higher, say("circuit_function")), focus, or_default(lower, say("component_parameters"))};
}

}  // namespace

namespace {

// Shared by both overloads, which differ only in how they find the paths. A path pointer may be
// null, and only the one that fits the role is used.
Mapped map_with(std::string_view component_ref, std::string_view component_value, const models::RoleEstimation& role,
                const graph::CircuitGraph& g, const std::string& node_id, const PathResult* power,
                const PathResult* signal, const PathResult* protection, std::string_view language) {
  const Say say(language);
  const std::string focus = std::string(component_ref) + " (" + std::string(component_value) + ")";
  const Neighbourhood n = look_around(g, node_id);
  switch (role.role) {
    case ComponentRole::POWER: return power_mapping(say, focus, node_id, role, g, power, n);
    case ComponentRole::PROTECTION: return protection_mapping(say, focus, role, protection, n);
    case ComponentRole::DECOUPLING:
    case ComponentRole::BYPASS:
    case ComponentRole::FILTER: return passive_mapping(say, focus, role, n);
    case ComponentRole::CLOCK: return clock_mapping(say, focus, role, n);
    // Roles not listed above are treated as parts of a signal path.
    default: return signal_mapping(say, focus, node_id, role, g, signal, n);
  }
}

}  // namespace

// The path pointers lead into `analysis`, which outlives the call; the returned strings are their
// own copies. This overload searches the path lists on each call.
std::tuple<std::string, std::string, std::string> map_structure(std::string_view component_ref,
                                                                std::string_view component_value,
                                                                const models::RoleEstimation& role,
                                                                const graph::CircuitGraph& g,
                                                                const models::GraphAnalysisResult& analysis,
                                                                std::string_view language) {
  const std::string node_id = graph::component_key(component_ref);
  return map_with(component_ref, component_value, role, g, node_id, first_path_with(analysis.power_paths, node_id),
                  first_path_with(analysis.signal_paths, node_id), first_path_with(analysis.protection_paths, node_id),
                  language);
}

std::tuple<std::string, std::string, std::string> map_structure(std::string_view component_ref,
                                                                std::string_view component_value,
                                                                const models::RoleEstimation& role,
                                                                const graph::CircuitGraph& g,
                                                                const PathIndex& paths, std::string_view language) {
  const std::string node_id = graph::component_key(component_ref);
  return map_with(component_ref, component_value, role, g, node_id, paths.first_power_path(node_id),
                  paths.first_signal_path(node_id), paths.first_protection_path(node_id), language);
}

}  // namespace engine::fmea
