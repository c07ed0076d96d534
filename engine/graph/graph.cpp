#include "engine/graph/graph.h"

#include "engine/graph/part_recognizer.h"

namespace engine::graph {

models::GraphAnalysisResult analyze_circuit(const CircuitGraph& graph) {
  models::GraphAnalysisResult result;
  result.power_paths = analyze_power_paths(graph);
  result.signal_paths = analyze_signal_paths(graph);
  auto protection = analyze_protection_paths(graph);
  result.protection_paths = std::move(protection.paths);
  result.protection_gaps = std::move(protection.gaps);
  result.role_estimations = estimate_roles(graph);
  const auto matcher = kb::active_part_matcher();
  result.part_classes = recognise_parts(graph, *matcher);
  apply_class_roles(result.role_estimations, result.part_classes, *matcher);
  result.power_rails = get_power_rails(graph);
  return result;
}

}  // namespace engine::graph
