// The circuit graph and its analyses, in one include: the container, the builders and queries,
// power, signal and protection paths, role estimates and the topology classifier.
#pragma once

#include "engine/graph/circuit_graph.h"
#include "engine/graph/graph_builder.h"
#include "engine/graph/power_graph.h"
#include "engine/graph/protection_graph.h"
#include "engine/graph/role_estimator.h"
#include "engine/graph/signal_graph.h"
#include "engine/graph/topology_classifier.h"
#include "engine/models/graph.h"

namespace engine::graph {

// Power paths, signal paths, protection paths and gaps, role estimates and power rail names,
// computed in that order.
models::GraphAnalysisResult analyze_circuit(const CircuitGraph& graph);

}  // namespace engine::graph
