// The one walk the structure mapper and the effect analysis make around a component: its nets
// in neighbour order and, on each, the other components in neighbour order.
#pragma once

#include <string_view>

#include "engine/graph/circuit_graph.h"

namespace engine::fmea {

inline bool is_component_node(const graph::CircuitGraph::Node& n) { return n.attributes.node_type == graph::NODE_TYPE_COMPONENT; }
inline bool is_net_node(const graph::CircuitGraph::Node& n) { return n.attributes.node_type == graph::NODE_TYPE_NET; }

// Calls visit(net node, other component node) for each pair until it returns false.
template <typename Visit>
void walk_neighbours(const graph::CircuitGraph& g, graph::NodeIndex component, Visit&& visit) {
  for (const graph::Adjacent& net : g.adjacent(component)) {
    const auto& net_node = g.node(net.node);
    if (!is_net_node(net_node)) continue;
    for (const graph::Adjacent& other : g.adjacent(net.node)) {
      if (other.node == component) continue;
      const auto& other_node = g.node(other.node);
      if (!is_component_node(other_node)) continue;
      if (!visit(net_node, other_node)) return;
    }
  }
}

// Ground names never count as a rail.
inline bool is_ground_name(std::string_view upper) {
  return upper == "GND" || upper == "VSS" || upper == "AGND" || upper == "DGND";
}

}  // namespace engine::fmea
