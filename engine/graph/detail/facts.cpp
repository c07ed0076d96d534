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
            f.lib_mask = byte_mask(f.lib);
            f.value_mask = byte_mask(f.value);
          }
          if (f.is_net) {
            f.is_power = attrs.is_power;
            f.name = util::to_upper(attrs.net_name);
            f.power_name = is_power_net(attrs.net_name);
            f.name_mask = byte_mask(f.name);
          }
        }
        return table;
      })
      .facts;
}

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
