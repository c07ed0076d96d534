// Power paths: from an input net through a regulator to its rail and loads, then the power
// rails that no regulator path covers; and the list of power rail names.
#pragma once

#include <string>
#include <vector>

#include "engine/graph/circuit_graph.h"
#include "engine/models/graph.h"

namespace engine::graph {

// Regulator paths in graph order of the regulators, then rail paths in graph order of the nets.
std::vector<models::PathResult> analyze_power_paths(const CircuitGraph& graph);

// Names of the power nets that are not ground names, without duplicates, in ascending order.
std::vector<std::string> get_power_rails(const CircuitGraph& graph);

}  // namespace engine::graph
