/*
 * Lists the connections that lead from controllers and transceivers to the parts on the same nets.
 * Two passes run over the nodes, and the second skips whatever passes the controller test, so a
 * component that fits both word lists is reported once, as a controller. Each pass walks the nets
 * of a component, leaves out power nets, looks up the bus and builds a path through the shared
 * make_path helper. The passes differ in what they demand: a controller connection needs another
 * component on the net, a transceiver connection needs a recognised bus.
 */
#include "engine/graph/signal_graph.h"


#include "engine/graph/detail/facts.h"
#include "engine/graph/graph_builder.h"
#include "engine/graph/vocabulary.h"
#include "engine/util/text.h"

namespace engine::graph {

namespace {

using detail::contains_any;

// The limit handed to the destination search for one connection, so a widely shared net does not
// produce an endless path.
constexpr std::size_t MAX_DESTINATIONS = 3;

// The bus of a connection, by the words of its pin or net name (upper case); the first group of
// the list that matches decides.
std::string_view bus_type_upper(const GraphWords& w, detail::Text pin, detail::Text net) {
  for (const auto& [bus, words] : w.bus_net_words) {
    if (contains_any(pin, words) || contains_any(net, words)) return bus;
  }
  return {};
}

}  // namespace

// Both names are upper-cased first because the words are compared in upper case. The result is
// copied into its own string, so it does not depend on the word snapshot held here.
std::string bus_type_of(std::string_view pin_name, std::string_view net_name) {
  const auto words = graph_words();
  return std::string(bus_type_upper(*words, util::to_upper(pin_name), util::to_upper(net_own_name(net_name))));
}

std::vector<models::PathResult> analyze_signal_paths(const CircuitGraph& g) {
  const auto& facts = detail::node_facts(g);
  // Keeps the word lists alive for the whole function; w and the bus views refer to them.
  const auto words = graph_words();
  const GraphWords& w = *words;
  const std::string arrow = " " + std::string(ARROW) + " ";
  std::vector<models::PathResult> paths;

  // One connection: source component, net, pin, bus and the first destinations; the
  // description is left to the caller.
  auto make_path = [&](NodeIndex src, const Adjacent& a, std::string_view bus, const detail::FewNodes& dests) {
    const auto& attrs = g.node(src).attributes;
    const std::string& pin = g.edge(a.edge).attributes.pin_name;
    models::PathResult path{.path_type = models::PathType::SIGNAL};
    // Room for the source key, the net key and the destination keys, in that order.
    path.nodes.reserve(2 + dests.size());
    path.nodes.push_back(g.node(src).key);
    path.nodes.push_back(g.node(a.node).key);
    for (NodeIndex d : dests) {
      path.nodes.push_back(g.node(d).key);
      if (!path.end_node.empty()) path.end_node += ", ";
      // The nodes list holds keys while end_node holds references, for example "U2, U3".
      path.end_node += g.node(d).attributes.reference;
    }
    path.start_node.reserve(attrs.reference.size() + 1 + pin.size());
    path.start_node += attrs.reference;
    path.start_node += '.';
    path.start_node += pin;
    path.bus_type = bus;
    return path;
  };
  auto bus_prefix = [](std::string& out, std::string_view bus) {
    if (bus.empty()) return;
    out += '[';
    out += bus;
    out += "] ";
  };

  // Both tests read only the lib and value texts: made once per component kind.
  detail::KindMemo controller(g);
  detail::KindMemo transceiver(g);
  auto is_controller = [&w](const detail::NodeFacts& f) {
    return contains_any(f.lib_text(), w.signal_controller_keywords) || contains_any(f.value_text(), w.signal_controller_keywords);
  };
  // Only the library text counts here, whereas the controller test also accepts a match in the
  // value.
  auto transceiver_lib = [&w](const detail::NodeFacts& f) { return contains_any(f.lib_text(), w.transceiver_keywords); };

  for (NodeIndex c = 0; c < g.node_count(); ++c) {
    if (!facts[c].is_component || !controller(facts[c], is_controller)) continue;
    detail::for_each_net(g, c, [&](const Adjacent& a) {
      // Leaves the lambda only, so the walk goes on with the next net.
      if (facts[a.node].power_name) return;
      const auto dests = detail::other_components(g, a.node, c, MAX_DESTINATIONS);
      if (dests.empty()) return;
      const std::string_view bus =
          bus_type_upper(w, util::to_upper(g.edge(a.edge).attributes.pin_name), facts[a.node].name_text());
      models::PathResult path = make_path(c, a, bus, dests);
      // With bus SPI, pin PA5 of U1, net SCK and a destination U2 of value X1, the text is "[SPI]
      // U1.PA5", the arrow, "SCK", the arrow and "U2(X1)".
      std::string& text = path.description;
      text.reserve(64);
      bus_prefix(text, bus);
      text += path.start_node;
      text += arrow;
      text += g.node(a.node).attributes.net_name;
      text += arrow;
      bool first = true;
      for (NodeIndex d : dests) {
        const auto& da = g.node(d).attributes;
        if (!first) text += ", ";
        first = false;
        text += da.reference;
        if (!da.value.empty()) {
          text += '(';
          text += da.value;
          text += ')';
        }
      }
      paths.push_back(std::move(path));
    });
  }

  for (NodeIndex t = 0; t < g.node_count(); ++t) {
    if (!facts[t].is_component || controller(facts[t], is_controller) || !transceiver(facts[t], transceiver_lib))
      continue;
    detail::for_each_net(g, t, [&](const Adjacent& a) {
      if (facts[a.node].power_name) return;
      const std::string_view bus =
          bus_type_upper(w, util::to_upper(g.edge(a.edge).attributes.pin_name), facts[a.node].name_text());
      // Tested before the destinations are searched, so nets without a bus cost no search.
      if (bus.empty()) return;
      const auto dests = detail::other_components(g, a.node, t, MAX_DESTINATIONS);
      models::PathResult path = make_path(t, a, bus, dests);
      const std::string& net = g.node(a.node).attributes.net_name;
      bus_prefix(path.description, bus);
      path.description += path.start_node;
      path.description += arrow;
      path.description += net;
      // A bus net with no other part on it is still reported; it then ends at the net itself, and
      // the path holds two nodes.
      if (dests.empty()) path.end_node = net;
      paths.push_back(std::move(path));
    });
  }
  return paths;
}

}  // namespace engine::graph
