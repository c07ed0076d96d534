// The circuit graph and its analyses, in one include: the container, the builders and queries,
// power, signal and protection paths, role estimates and the topology classifier.
#pragma once

#include <functional>

#include "engine/graph/circuit_graph.h"
#include "engine/graph/graph_builder.h"
#include "engine/graph/power_graph.h"
#include "engine/graph/protection_graph.h"
#include "engine/graph/role_estimator.h"
#include "engine/graph/signal_graph.h"
#include "engine/graph/topology_classifier.h"
#include "engine/models/graph.h"

namespace engine::graph {

// The analyses of analyze_circuit, in the order they run; a caller that shows progress is told
// as each one starts.
enum class AnalysisStep { POWER_PATHS, SIGNAL_PATHS, PROTECTION_PATHS, ROLES };
using AnalysisStepCallback = std::function<void(AnalysisStep)>;

// Power paths, signal paths, protection paths and gaps, role estimates with the parts' classes,
// and power rail names, computed in that order.
models::GraphAnalysisResult analyze_circuit(const CircuitGraph& graph, const AnalysisStepCallback& on_step = {});

}  // namespace engine::graph
