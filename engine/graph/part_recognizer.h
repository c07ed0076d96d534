// The class of every placed part (CAN transceiver, buck regulator, shunt resistor, ...), its
// technology and package, from the recognition rules of the knowledge package applied to what
// the graph knows of the part: library id, value, footprint, order code, maker, description,
// reference letters, pin names, and its nets where a rule asks about the circuit.
#pragma once

#include <vector>

#include "engine/graph/circuit_graph.h"
#include "engine/kb/part_knowledge.h"
#include "engine/models/graph.h"

namespace engine::graph {

// One classification per component node, in graph order.
std::vector<models::PartClassification> recognise_parts(const CircuitGraph& graph, const kb::PartMatcher& matcher);

// Gives a part whose circuit rules found no role (Other) the role of its class, as a medium-
// confidence estimate that names the class: a CAN transceiver communicates, a TVS array protects.
void apply_class_roles(std::vector<models::RoleEstimation>& roles,
                       const std::vector<models::PartClassification>& classes, const kb::PartMatcher& matcher);

// The same with the engine's active knowledge package.
std::vector<models::PartClassification> recognise_parts(const CircuitGraph& graph);

}  // namespace engine::graph
