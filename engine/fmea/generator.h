// The DFMEA generator: for every component of the circuit graph, its part class (data/parts),
// the failure modes of that class's file (data/modes/<class>.yaml) chosen for the part's
// technology and circuit functions, and one worksheet row per chosen mode with structure,
// functions, effects, controls, ratings with their reasons, action priority and a recommended
// action.
//
// Every rule after the choice (effects, detection controls, coverage, actions) and every
// English-only text (effects, rating reasons, template actions) works on the mode's English
// name, so the ratings do not depend on the output language; the row shows the mode and cause in
// the output language.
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
// (higher, focus, lower) function texts.
std::vector<std::string> generate_functions(std::string_view ref, std::string_view value, models::ComponentRole role,
                                            const llm::LLMBackend& llm_backend, std::string_view output_language);
models::DFMEAStatistics compute_statistics(const std::vector<models::DFMEARow>& rows, std::size_t component_count);
std::vector<models::DFMEARow>& adjust_confidence_for_type_b(std::vector<models::DFMEARow>& rows);
}  // namespace detail

// The generation note of a type B run (BOM + netlist), in `language`: its structure rests on
// net-level connectivity, so the rows' confidence is lowered.
std::string type_b_note(std::string_view language);

}  // namespace engine::fmea
