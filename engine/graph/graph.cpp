/*
 * Runs the graph analyses in sequence over one const graph and gathers their results, announcing
 * each stage before its work starts.
 */
#include "engine/graph/graph.h"

#include "engine/graph/part_recognizer.h"

namespace engine::graph {

models::GraphAnalysisResult analyze_circuit(const CircuitGraph& graph, const AnalysisStepCallback& on_step) {
  auto step = [&](AnalysisStep s) {
    // An empty callback is the default, and calling an empty std::function would throw.
    if (on_step) on_step(s);
  };
  models::GraphAnalysisResult result;
  step(AnalysisStep::POWER_PATHS);
  result.power_paths = analyze_power_paths(graph);
  step(AnalysisStep::SIGNAL_PATHS);
  result.signal_paths = analyze_signal_paths(graph);
  step(AnalysisStep::PROTECTION_PATHS);
  auto protection = analyze_protection_paths(graph);
  result.protection_paths = std::move(protection.paths);
  result.protection_gaps = std::move(protection.gaps);
  step(AnalysisStep::ROLES);
  result.role_estimations = estimate_roles(graph);
  const auto matcher = kb::active_part_matcher();
  result.part_classes = recognise_parts(graph, *matcher);
  // Must follow both assignments above: it takes the finished estimates and classes, with the
  // matcher that recognised the parts.
  apply_class_roles(result.role_estimations, result.part_classes, *matcher);
  // Has no step of its own, so a progress display still shows ROLES here.
  result.power_rails = get_power_rails(graph);
  return result;
}

}  // namespace engine::graph
