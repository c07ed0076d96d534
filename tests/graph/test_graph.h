// A few lines per test graph: components, nets and the pins that join them, in the order given.
#pragma once

#include <string>
#include <vector>

#include "engine/graph/circuit_graph.h"
#include "engine/graph/graph_builder.h"

namespace graphtest {

struct TestGraph {
  engine::graph::CircuitGraph g;

  TestGraph& comp(const std::string& ref, const std::string& value = "", const std::string& lib_id = "") {
    g.add_node(engine::graph::component_key(ref),
               {.node_type = "component", .reference = ref, .value = value, .lib_id = lib_id});
    return *this;
  }
  TestGraph& net(const std::string& name) {
    g.add_node(engine::graph::net_key(name),
               {.node_type = "net", .net_name = name, .is_power = engine::graph::is_power_net(name)});
    return *this;
  }
  // Joins a component to a net (made when missing) through a pin.
  TestGraph& pin(const std::string& ref, const std::string& net_name, const std::string& pin_name = "",
                 const std::string& pin_number = "1") {
    if (!g.has_node(engine::graph::net_key(net_name))) net(net_name);
    g.add_edge(engine::graph::component_key(ref), engine::graph::net_key(net_name), {pin_number, pin_name, net_name});
    return *this;
  }
  // A component on each of the nets, pins unnamed.
  TestGraph& on(const std::string& ref, const std::vector<std::string>& nets, const std::string& value = "",
                const std::string& lib_id = "") {
    comp(ref, value, lib_id);
    int n = 1;
    for (const auto& name : nets) pin(ref, name, "", std::to_string(n++));
    return *this;
  }
};

}  // namespace graphtest
