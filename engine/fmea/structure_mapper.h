// DFMEA step 2: places a component between a higher-level element and a lower-level element,
// from the paths of the graph analysis, its role and sub-role, and its neighbours.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "engine/fmea/path_index.h"
#include "engine/graph/circuit_graph.h"
#include "engine/models/graph.h"

namespace engine::fmea {

// (higher, focus, lower), the texts in `language` ("en" or "ja").
std::tuple<std::string, std::string, std::string> map_structure(std::string_view component_ref,
                                                                std::string_view component_value,
                                                                const models::RoleEstimation& role,
                                                                const graph::CircuitGraph& graph,
                                                                const models::GraphAnalysisResult& analysis,
                                                                std::string_view language = "en");
// The same, with the paths of the analysis looked up in its index.
std::tuple<std::string, std::string, std::string> map_structure(std::string_view component_ref,
                                                                std::string_view component_value,
                                                                const models::RoleEstimation& role,
                                                                const graph::CircuitGraph& graph,
                                                                const PathIndex& paths,
                                                                std::string_view language = "en");

}  // namespace engine::fmea
