// Protection devices (TVS/ESD, fuses and PTCs, protection diodes), the nets they protect, and
// the nets that should be protected and are not: power inputs and USB data lines.
#pragma once

#include <utility>
#include <vector>

#include "engine/graph/circuit_graph.h"
#include "engine/models/graph.h"

namespace engine::graph {

struct ProtectionAnalysis {
  std::vector<models::PathResult> paths;
  std::vector<models::ProtectionGap> gaps;
};

// Device paths, then reverse-polarity diode paths; power input gaps, then USB gaps.
ProtectionAnalysis analyze_protection_paths(const CircuitGraph& graph);

}  // namespace engine::graph
