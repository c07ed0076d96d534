// The role of every component (regulation, clock, decoupling, pull-up, ...), how sure that is
// and why: an ordered list of tests on the library id, value, reference letters and the names
// of the component's nets, where the first test that matches decides.
#pragma once

#include <vector>

#include "engine/graph/circuit_graph.h"
#include "engine/models/graph.h"

namespace engine::graph {

// One estimate per component node, in graph order.
std::vector<models::RoleEstimation> estimate_roles(const CircuitGraph& graph);

}  // namespace engine::graph
