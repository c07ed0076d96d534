// The DFMEA generator: for every component of the circuit graph, the knowledge-base type of its
// part class (data/parts), its
// failure modes narrowed and ordered by circuit context and ranked by the text backend, and one
// worksheet row per kept mode with structure, functions, effects, controls, ratings with their
// reasons, action priority and a recommended action.
//
// Every keyword rule after ranking (effects, detection controls, coverage, actions) and every
// English-only text (effects, rating reasons, template actions) works on the knowledge base's
// English mode name, so the ratings do not depend on the output language; the row shows the
// mode and cause in the output language.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/failure_mode_db.h"
#include "engine/graph/circuit_graph.h"
#include "engine/llm/base.h"
#include "engine/models/dfmea.h"
#include "engine/models/fmea_db.h"
#include "engine/models/graph.h"

namespace engine::fmea {

// What the effect analysis is told about a component. The part itself (library id, value and
// the topology classifier's context word) lets it recognise an LDO, a CAN transceiver or a
// pull-up; without it the topology type rests on the reference letters and the role alone.
enum class EffectInputs { PART_AND_CONTEXT, REFERENCE_AND_ROLE_ONLY };

models::DFMEADocument generate_dfmea(const graph::CircuitGraph& graph, const models::GraphAnalysisResult& analysis,
                                     const db::FailureModeDB& db, const llm::LLMBackend& llm_backend,
                                     const std::optional<models::EnvironmentalProfile>& env_profile = std::nullopt,
                                     const std::optional<models::DFMEAConfig>& config = std::nullopt,
                                     const std::optional<models::DFMEAHeader>& header = std::nullopt,
                                     models::InputType input_type = models::InputType::SCHEMATIC,
                                     EffectInputs effect_inputs = EffectInputs::PART_AND_CONTEXT);

// The generator's internal steps, offered for tests and for callers that need one of them.
namespace detail {
std::vector<models::FailureMode> get_failure_mode_candidates(const db::FailureModeDB& db, std::string_view comp_type_name);
std::vector<models::FailureMode> filter_failure_modes_by_context(std::vector<models::FailureMode> candidates,
                                                                 std::string_view context);
// (higher, focus, lower) function texts.
std::vector<std::string> generate_functions(std::string_view ref, std::string_view value, models::ComponentRole role,
                                            const llm::LLMBackend& llm_backend, std::string_view output_language);
models::DFMEAStatistics compute_statistics(const std::vector<models::DFMEARow>& rows, std::size_t component_count);
std::vector<models::DFMEARow>& adjust_confidence_for_type_b(std::vector<models::DFMEARow>& rows);
}  // namespace detail

inline constexpr const char* TYPE_B_NOTE =
    "Type B input (BOM + Netlist): Structure analysis confidence downgraded due to net-level (vs pin-level) "
    "connectivity data.";

}  // namespace engine::fmea
