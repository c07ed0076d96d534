/*
 * Finds protection parts and the nets they sit on, then reports expected nets that have none. Two
 * passes over the components, one for devices known by keyword or fuse reference and one for
 * diodes on expected supply nets, add paths and put net names into protected_nets. The two gap
 * passes read that set, so they must run after both.
 */
#include "engine/graph/protection_graph.h"

#include <optional>
#include <unordered_set>

#include "engine/graph/detail/facts.h"
#include "engine/graph/vocabulary.h"
#include "engine/util/text.h"

namespace engine::graph {

namespace {

using detail::contains_any;
using detail::equals_any;

// Type given to a part that only its reference marks as a fuse; the other types come from
// protection_keywords.
constexpr std::string_view FUSE_TYPE = "fuse";

// Upper bound on the neighbouring parts listed for each protected net.
constexpr std::size_t MAX_PROTECTED = 3;

// The kind of protection part, from its library id and value, or a fuse by its letter.
std::optional<std::string_view> protection_type(const GraphWords& w, const detail::NodeFacts& f,
                                                const NodeAttributes& attrs) {
  // The first entry with a match decides, so the order of protection_keywords matters for a part
  // that fits two types.
  for (const auto& [type, keywords] : w.protection_keywords) {
    if (contains_any(f.lib_text(), keywords) || contains_any(f.value_text(), keywords)) return type;
  }
  // The second list carves exceptions out of the first: with "F" as a fuse prefix and "FB" as an
  // exception, F1 would pass and FB1 would not.
  if (starts_with_any(attrs.reference, w.fuse_reference_prefixes) &&
      !starts_with_any(attrs.reference, w.not_fuse_reference_prefixes))
    return FUSE_TYPE;
  return std::nullopt;
}

}  // namespace

ProtectionAnalysis analyze_protection_paths(const CircuitGraph& g) {
  const auto& facts = detail::node_facts(g);
  const auto words = graph_words();
  const GraphWords& w = *words;
  const std::string arrow = " " + std::string(ARROW) + " ";
  ProtectionAnalysis out;
  std::unordered_set<std::string> protected_nets;

  for (NodeIndex d = 0; d < g.node_count(); ++d) {
    if (!facts[d].is_component) continue;
    const auto& attrs = g.node(d).attributes;
    const auto type = protection_type(w, facts[d], attrs);
    if (!type) continue;
    // Each net gives its own path, so a fuse between two nets yields two unless one is in
    // unprotected_nets. The return inside the lambda skips just that net.
    detail::for_each_net(g, d, [&](const Adjacent& a) {
      if (equals_any(facts[a.node].name, w.unprotected_nets)) return;
      const std::string& net = g.node(a.node).attributes.net_name;
      protected_nets.insert(net);
      models::PathResult path{.path_type = models::PathType::PROTECTION};
      path.nodes = {g.node(d).key, g.node(a.node).key};
      std::vector<std::string> refs;
      for (NodeIndex c : detail::other_components(g, a.node, d, MAX_PROTECTED)) {
        path.nodes.push_back(g.node(c).key);
        refs.push_back(g.node(c).attributes.reference);
      }
      // A fuse F1 of value 1A on VBUS with neighbours J1 and U1 reads "F1(1A, fuse) protects
      // VBUS", the arrow, then "J1, U1".
      path.description = attrs.reference + "(" + attrs.value + ", " + std::string(*type) + ") protects " + net +
                         arrow + util::join(refs, ", ");
      path.start_node = attrs.reference;
      path.end_node = net;
      path.protected_net = net;
      out.paths.push_back(std::move(path));
    });
  }

  for (NodeIndex d = 0; d < g.node_count(); ++d) {
    if (!facts[d].is_component) continue;
    const auto& attrs = g.node(d).attributes;
    const bool diode = contains_any(facts[d].lib_text(), w.diode_library_words) ||
                       starts_with_any(attrs.reference, w.diode_reference_prefixes);
    // LEDs share the diode library and reference tests, so they are sorted out by library or value
    // words.
    if (!diode || contains_any(facts[d].lib_text(), w.led_library_words) ||
        contains_any(facts[d].value_text(), w.led_value_words))
      continue;
    std::optional<NodeIndex> protected_net;
    models::PathResult path{.path_type = models::PathType::PROTECTION};
    path.nodes.push_back(g.node(d).key);
    // All nets of the diode enter the path, but it is kept only if one has an expected name; with
    // several, the last one met is reported.
    detail::for_each_net(g, d, [&](const Adjacent& a) {
      path.nodes.push_back(g.node(a.node).key);
      if (equals_any(facts[a.node].name, w.expected_protected_nets)) protected_net = a.node;
    });
    if (!protected_net) continue;
    const std::string& net = g.node(*protected_net).attributes.net_name;
    path.description = attrs.reference + " (reverse protection diode) on " + net;
    path.start_node = attrs.reference;
    path.end_node = net;
    path.protected_net = net;
    protected_nets.insert(net);
    out.paths.push_back(std::move(path));
  }

  for (NodeIndex n = 0; n < g.node_count(); ++n) {
    // A gap needs both the power flag and an expected name; other rails are not reported.
    if (!facts[n].is_net || !facts[n].is_power || !equals_any(facts[n].name, w.expected_protected_nets)) continue;
    const std::string& net = g.node(n).attributes.net_name;
    // The set holds net_name as written, not the form kept in facts, so the lookup has to use
    // net_name too.
    if (protected_nets.count(net)) continue;
    out.gaps.push_back({net, "TVS or fuse", "Power input rail '" + net + "' has no detected protection device"});
  }
  for (NodeIndex n = 0; n < g.node_count(); ++n) {
    // No power test here, since data lines are signal nets.
    if (!facts[n].is_net || !equals_any(facts[n].name, w.usb_data_nets)) continue;
    const std::string& net = g.node(n).attributes.net_name;
    if (protected_nets.count(net)) continue;
    out.gaps.push_back({net, "ESD protection", "USB data line '" + net + "' has no detected ESD protection"});
  }
  return out;
}

}  // namespace engine::graph
