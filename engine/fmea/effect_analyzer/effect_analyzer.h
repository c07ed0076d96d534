// DFMEA step 4 for one failure mode of one component: the local, next-higher and end effects,
// a combined description, a severity hint, a safety flag, a confidence and the rule evidence.
// Topology-aware rules first; built-in analyses per role when no rule applies; the end effect
// lifted to ECU or vehicle level; the result validated. All texts are English.
#pragma once

#include <string>
#include <string_view>

#include "engine/fmea/effect_analyzer/end_effect_mapper.h"
#include "engine/fmea/effect_analyzer/models.h"
#include "engine/fmea/effect_analyzer/rule_engine.h"
#include "engine/fmea/effect_analyzer/topology_mapper.h"
#include "engine/fmea/effect_analyzer/validator.h"
#include "engine/fmea/path_index.h"
#include "engine/graph/circuit_graph.h"
#include "engine/models/graph.h"

namespace engine::fmea::effect_analyzer {

// `failure_mode` and `typical_effect` are matched as English. `context` (the topology
// classifier's word), `value` and `lib_id` let the topology type see the real part.
FailureEffectResult analyze_failure_effect(std::string_view component_ref, std::string_view failure_mode,
                                           std::string_view typical_effect, const models::RoleEstimation& role,
                                           const graph::CircuitGraph& graph, const models::GraphAnalysisResult& analysis,
                                           std::string_view context = {}, std::string_view value = {},
                                           std::string_view lib_id = {});

FailureEffectResult analyze_failure_effect(const EffectAnalysisInput& input, const graph::CircuitGraph& graph,
                                           const models::GraphAnalysisResult& analysis);

// The graph searches of the analysis, for a component node; empty results for an absent node.
// On a power path the loads are the components the path feeds after this one (and the rail is
// the path's); elsewhere the neighbours, signal nets first. The nearby IC is the first
// U-reference neighbour on a signal net, else on a supply net: a pull-up serves the IC on its
// signal line, not the regulator on its supply.
struct ComponentSurroundings {
  std::string power_rail;                     // first power net (ground excluded), or the path's rail
  std::string nearby_ic;
  std::vector<std::string> downstream_loads;  // at most three distinct references
};
ComponentSurroundings find_surroundings(const graph::CircuitGraph& graph, std::string_view component_ref,
                                        const models::GraphAnalysisResult* analysis = nullptr);
// The same, with the analysis's paths looked up in its index.
ComponentSurroundings find_surroundings(const graph::CircuitGraph& graph, std::string_view component_ref,
                                        const PathIndex& paths);

// What analyze_failure_effect works out about the component before it looks at the mode. A
// caller analysing several modes of one component computes it once.
struct ComponentEffectContext {
  std::string topology_type;
  std::string location_context;
  ComponentSurroundings surroundings;
};
ComponentEffectContext component_effect_context(std::string_view component_ref, const models::RoleEstimation& role,
                                                const graph::CircuitGraph& graph,
                                                const models::GraphAnalysisResult& analysis,
                                                std::string_view context = {}, std::string_view lib_id = {},
                                                std::string_view value = {});
ComponentEffectContext component_effect_context(std::string_view component_ref, const models::RoleEstimation& role,
                                                const graph::CircuitGraph& graph, const PathIndex& paths,
                                                std::string_view context = {}, std::string_view lib_id = {},
                                                std::string_view value = {});
// How much of the result a caller needs. ROW gives what a DFMEA row is made of (the description,
// the three effect levels, the safety flag, the topology and location) and skips the rest: the
// validation (warnings and confidence keep their defaults), the evidence, and the severity hint
// where the role alone makes the part safety-relevant (the hint then keeps its default).
enum class EffectDetail { FULL, ROW };

// The analysis of one mode given that context; same result as analyze_failure_effect. `rules`
// defaults to the process-wide engine with the product rule file.
FailureEffectResult analyze_failure_effect(const ComponentEffectContext& component, std::string_view component_ref,
                                           std::string_view failure_mode, std::string_view typical_effect,
                                           const models::RoleEstimation& role, const graph::CircuitGraph& graph,
                                           const RuleEngine& rules = get_rule_engine(),
                                           EffectDetail detail = EffectDetail::FULL);

}  // namespace engine::fmea::effect_analyzer
