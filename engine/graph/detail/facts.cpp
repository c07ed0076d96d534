#include "engine/graph/detail/facts.h"

#include <algorithm>

#include "engine/graph/graph_builder.h"
#include "engine/util/text.h"

namespace engine::graph::detail {

namespace {
struct NodeFactsTable {
  std::vector<NodeFacts> facts;
};
}  // namespace

const std::vector<NodeFacts>& node_facts(const CircuitGraph& graph) {
  return graph
      .derived<NodeFactsTable>([](const CircuitGraph& g) {
        NodeFactsTable table;
        table.facts.resize(g.node_count());
        for (NodeIndex i = 0; i < g.node_count(); ++i) {
          const NodeAttributes& attrs = g.node(i).attributes;
          NodeFacts& f = table.facts[i];
          f.is_component = attrs.node_type == NODE_TYPE_COMPONENT;
          f.is_net = attrs.node_type == NODE_TYPE_NET;
          if (f.is_component) {
            f.lib = util::to_lower(attrs.lib_id);
            f.value = util::to_lower(attrs.value);
            f.letters = util::letters_of(attrs.reference);
          }
          if (f.is_net) {
            f.is_power = attrs.is_power;
            f.name = util::to_upper(attrs.net_name);
            f.power_name = is_power_net(attrs.net_name);
          }
        }
        return table;
      })
      .facts;
}

namespace {
// One bit per byte value modulo 64: a word can only occur in a text that holds all its bytes.
std::uint64_t byte_mask(std::string_view s) {
  std::uint64_t m = 0;
  for (char c : s) m |= std::uint64_t{1} << (static_cast<unsigned char>(c) & 63);
  return m;
}
}  // namespace

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  // Keyword tables run over every component; the mask turns most misses into a few bit tests.
  const std::uint64_t have = byte_mask(text);
  for (std::string_view w : words)
    if (w.size() <= text.size() && (byte_mask(w) & ~have) == 0 && text.find(w) != std::string_view::npos) return true;
  return false;
}

bool equals_any(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view w : words)
    if (text == w) return true;
  return false;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

FewNodes other_components(const CircuitGraph& graph, NodeIndex net, NodeIndex except, std::size_t limit) {
  const auto& facts = node_facts(graph);
  FewNodes out;
  limit = std::min(limit, FewNodes::CAPACITY);
  for (const Adjacent& a : graph.adjacent(net)) {
    if (out.count >= limit) break;
    if (a.node != except && facts[a.node].is_component) out.items[out.count++] = a.node;
  }
  return out;
}

}  // namespace engine::graph::detail
