/*
 * Derives supply paths from the circuit graph in two passes that share the set on_paths. The first
 * pass finds regulators by keyword, works out their input and output nets and records input,
 * regulator, rail and loads. The second pass adds a path for each power net, ground aside, that
 * the first left unmarked and that has components on it, so the passes cannot be swapped.
 * get_power_rails stands apart and reads only the net nodes.
 */
#include "engine/graph/power_graph.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "engine/graph/detail/facts.h"
#include "engine/graph/vocabulary.h"
#include "engine/util/text.h"

namespace engine::graph {

namespace {

using detail::contains_any;
using detail::equals_any;

// Upper bound on the loads listed for one rail, which keeps paths short on a rail that feeds
// dozens of parts.
constexpr std::size_t MAX_LOADS = 5;

bool is_regulator(const GraphWords& w, const detail::NodeFacts& f) {
  return contains_any(f.lib_text(), w.regulator_keywords) || contains_any(f.value_text(), w.regulator_keywords);
}

// Input and output net of one regulator, by pin name first and by net name second.
struct RegulatorNets {
  // Either side may stay unset. A missing input is shown as "?", a missing output drops the
  // regulator's path.
  std::optional<NodeIndex> input;
  std::optional<NodeIndex> output;
};

// Pin names are tried for their input words before their output words, so VIN and INH are inputs.
RegulatorNets regulator_nets(const GraphWords& w, const CircuitGraph& g, NodeIndex reg) {
  // Ground nets are removed first so that neither pass can take one for the input or output. In
  // the pin pass the last matching pin wins.
  const auto& facts = detail::node_facts(g);
  std::vector<Adjacent> nets;
  detail::for_each_net(g, reg, [&](const Adjacent& a) {
    if (!equals_any(facts[a.node].name, w.ground_nets)) nets.push_back(a);
  });
  RegulatorNets out;
  for (const Adjacent& a : nets) {
    const std::string pin = util::to_upper(g.edge(a.edge).attributes.pin_name);
    if (contains_any(pin, w.regulator_input_pins))
      out.input = a.node;
    else if (contains_any(pin, w.regulator_output_pins))
      out.output = a.node;
  }
  if (out.input && out.output) return out;
  // Fills only the sides the pins left open. With no usable pin names, a net listed in
  // regulator_input_nets becomes the input and the first other net the output; the check against
  // out.input keeps one net from being both.
  for (const Adjacent& a : nets) {
    if (equals_any(facts[a.node].name, w.regulator_input_nets) && !out.input)
      out.input = a.node;
    else if (!out.output && out.input != a.node)
      out.output = a.node;
  }
  return out;
}

}  // namespace

std::vector<models::PathResult> analyze_power_paths(const CircuitGraph& g) {
  const auto& facts = detail::node_facts(g);
  const auto words = graph_words();
  const GraphWords& w = *words;
  std::vector<models::PathResult> paths;
  std::unordered_set<NodeIndex> on_paths;
  // Takes the path by value, appends the node keys in the given order and marks every node, the
  // regulator's input net included, as covered.
  auto record = [&](models::PathResult path, const std::vector<NodeIndex>& nodes) {
    for (NodeIndex i : nodes) {
      on_paths.insert(i);
      path.nodes.push_back(g.node(i).key);
    }
    paths.push_back(std::move(path));
  };

  for (NodeIndex reg = 0; reg < g.node_count(); ++reg) {
    if (!facts[reg].is_component || !is_regulator(w, facts[reg])) continue;
    const RegulatorNets nets = regulator_nets(w, g, reg);
    // Nothing is marked for a regulator without an output, so its input net can still get a rail
    // path below.
    if (!nets.output) continue;
    const auto loads = detail::other_components(g, *nets.output, reg, MAX_LOADS);

    std::vector<NodeIndex> nodes;
    if (nets.input) nodes.push_back(*nets.input);
    nodes.push_back(reg);
    nodes.push_back(*nets.output);
    std::vector<std::string> load_refs;
    for (NodeIndex l : loads) {
      nodes.push_back(l);
      load_refs.push_back(g.node(l).attributes.reference);
    }
    const auto& attrs = g.node(reg).attributes;
    // A copy, since the "?" case yields a temporary; the output name always exists and can be a
    // reference.
    const std::string input = nets.input ? g.node(*nets.input).attributes.net_name : "?";
    const std::string& output = g.node(*nets.output).attributes.net_name;
    models::PathResult path{.path_type = models::PathType::POWER};
    // Input VIN, regulator U1 and output +3V3 with loads C1 and U2 read as VIN, U1(value), "+3V3
    // rail" and "loads: C1, U2", with ARROW between them.
    path.description = input + " " + std::string(ARROW) + " " + attrs.reference + "(" + attrs.value + ") " +
                       std::string(ARROW) + " " + output + " rail " + std::string(ARROW) +
                       " loads: " + util::join(load_refs, ", ");
    path.start_node = input;
    path.end_node = output;
    path.rail_name = output;
    record(std::move(path), nodes);
  }

  for (NodeIndex net = 0; net < g.node_count(); ++net) {
    if (!facts[net].is_net || !facts[net].is_power || equals_any(facts[net].name, w.ground_nets)) continue;
    if (on_paths.count(net)) continue;
    // The net is passed as the node to leave out; being no component, it excludes nothing.
    const auto comps = detail::other_components(g, net, net, MAX_LOADS);
    if (comps.empty()) continue;
    std::vector<NodeIndex> nodes{net};
    std::vector<std::string> refs;
    for (NodeIndex c : comps) {
      nodes.push_back(c);
      refs.push_back(g.node(c).attributes.reference);
    }
    const std::string& name = g.node(net).attributes.net_name;
    models::PathResult path{.path_type = models::PathType::POWER};
    path.description = name + " rail " + std::string(ARROW) + " loads: " + util::join(refs, ", ");
    path.start_node = name;
    path.end_node = "loads";
    path.rail_name = name;
    record(std::move(path), nodes);
  }
  return paths;
}

std::vector<std::string> get_power_rails(const CircuitGraph& g) {
  const auto& facts = detail::node_facts(g);
  const auto words = graph_words();
  const GraphWords& w = *words;
  std::vector<std::string> rails;
  for (NodeIndex i = 0; i < g.node_count(); ++i)
    if (facts[i].is_net && facts[i].is_power && !equals_any(facts[i].name, w.ground_nets))
      rails.push_back(g.node(i).attributes.net_name);
  // std::unique drops only adjacent equals, so the sort has to come first.
  std::sort(rails.begin(), rails.end());
  rails.erase(std::unique(rails.begin(), rails.end()), rails.end());
  return rails;
}

}  // namespace engine::graph
