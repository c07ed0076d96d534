// DFMEA step 5 for one row: S, O and D from the text backend, and the action priority looked up
// in the knowledge base's AP table (the handbook's table; never a formula).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/db/failure_mode_db.h"
#include "engine/fmea/effect_analyzer/models.h"
#include "engine/llm/base.h"
#include "engine/models/dfmea.h"
#include "engine/models/fmea_db.h"
#include "engine/models/graph.h"
#include "engine/models/llm.h"

namespace engine::fmea {

// One estimate_sod call on the backend with the effect description and safety flag of the
// effect result and the profile's occurrence modifier.
models::SODEstimate estimate_risk(std::string_view failure_mode, std::string_view failure_cause,
                                  const effect_analyzer::FailureEffectResult& effect_result,
                                  std::string_view component_ref, models::ComponentRole component_role,
                                  std::string_view circuit_context, int base_occurrence, int base_detection,
                                  const models::EnvironmentalProfile& env_profile, const llm::LLMBackend& llm_backend);

// The priority the AP table gives; the table's value errors pass through unchanged, and a table
// entry other than H, M or L is a DatabaseError naming the triple.
models::ActionPriority lookup_action_priority(int severity, int occurrence, int detection, const db::FailureModeDB& db);

}  // namespace engine::fmea
