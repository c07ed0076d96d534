// Quality checks of a finished effect result: empty levels, wording that does not fit the role,
// generic wording, and vehicle-level claims nobody mapped. The score becomes the confidence.
#pragma once

#include <string>
#include <vector>

#include "engine/fmea/effect_analyzer/models.h"
#include "engine/models/graph.h"

namespace engine::fmea::effect_analyzer {

ValidationResult validate_effect_result(const FailureEffectResult& result, models::ComponentRole role);

// True when the evidence speaks of at least one concept (voltage, current, power, clock,
// communication, noise) that the effect names; an effect naming none is consistent with any
// evidence, an empty evidence list with none.
bool check_evidence_consistency(const std::string& effect, const std::vector<std::string>& evidence);

}  // namespace engine::fmea::effect_analyzer
