// Records of the failure effect analysis: one effect rule, the result of one analysis, the
// bundled inputs some callers prefer, and the outcome of validating a result.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/models/graph.h"

namespace engine::fmea::effect_analyzer {

// One rule of the effect rule file. `variables` is derived from the effect texts, never read.
struct EffectTemplate {
  std::string rule_id;
  std::string topology_type;
  std::optional<std::string> location_context;  // absent: any location
  std::string failure_mode_keyword;             // lower case; empty: any mode
  std::map<std::string, std::string> effects;   // "local", "next_higher", "end"
  int severity_hint = 5;
  bool safety_relevant = false;
  std::vector<std::string> evidence;
  std::vector<std::string> variables;  // placeholder names, sorted, unique
  bool operator==(const EffectTemplate&) const = default;
};

// The effect chain of one failure mode of one component.
struct FailureEffectResult {
  std::string effect_description;  // chain joined by " → "
  std::vector<std::string> effect_chain;
  std::string local_effect;
  std::string next_higher_effect;
  std::string end_effect;
  int severity_hint = 5;
  bool safety_relevant = false;
  std::string inference_mode = "rule";  // "rule" or "fallback"
  double confidence = 0.7;
  std::vector<std::string> warnings;
  std::vector<std::string> evidence;
  std::string topology_context;
  std::string location_context;
  bool operator==(const FailureEffectResult&) const = default;
};

struct EffectAnalysisInput {
  std::string component_ref;
  std::string failure_mode;
  std::string typical_effect;
  models::RoleEstimation role;
  double role_confidence = 0.5;
  std::string context;
  std::string value;
  std::string lib_id;
  bool operator==(const EffectAnalysisInput&) const = default;
};

struct ValidationResult {
  bool is_valid = true;
  double score = 1.0;
  std::vector<std::string> warnings;
  bool fallback_required = false;
  double generic_concentration = 0.0;
  bool operator==(const ValidationResult&) const = default;
};

// The separator of an effect chain's stages: blank, U+2192, blank.
inline constexpr const char* EFFECT_ARROW = " \u2192 ";

}  // namespace engine::fmea::effect_analyzer
