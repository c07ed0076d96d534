// A severity estimate 1 to 10 from the words of an effect chain; the analysis uses it to decide
// whether an effect is safety-relevant.
#pragma once

#include <string>
#include <vector>

#include "engine/models/graph.h"

namespace engine::fmea::effect_analyzer {

int calculate_severity_hint(const std::vector<std::string>& effect_chain, models::ComponentRole role,
                            bool safety_relevant);

}  // namespace engine::fmea::effect_analyzer
