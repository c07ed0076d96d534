/*
 * Hands one row's rating inputs to the text backend and turns the knowledge base's action priority
 * text into the enum. The two functions are independent of each other, and neither checks the
 * range of a rating itself.
 */
#include "engine/fmea/risk_analyzer.h"

#include "engine/exceptions.h"

namespace engine::fmea {

models::SODEstimate estimate_risk(std::string_view failure_mode, std::string_view failure_cause,
                                  const effect_analyzer::FailureEffectResult& effect_result,
                                  std::string_view component_ref, models::ComponentRole component_role,
                                  std::string_view circuit_context, int base_occurrence, int base_detection,
                                  const models::EnvironmentalProfile& env_profile, const llm::LLMBackend& llm_backend) {
  // The base ratings and the profile's modifier are passed separately; applying the modifier is
  // left to the backend.
  return llm_backend.estimate_sod(failure_mode, effect_result.effect_description, failure_cause, component_ref,
                                  component_role, circuit_context, base_occurrence, base_detection,
                                  env_profile.occurrence_modifier, effect_result.safety_relevant);
}

models::ActionPriority lookup_action_priority(int severity, int occurrence, int detection, const db::FailureModeDB& db) {
  const std::string text = db.get_action_priority(severity, occurrence, detection);
  // Unparsable text ends in an exception rather than a default priority, so a faulty table entry
  // cannot slip into a row unnoticed.
  if (auto priority = models::parse_action_priority(text)) return *priority;
  throw DatabaseError("The AP table gives '" + text + "' for S=" + std::to_string(severity) + ", O=" +
                          std::to_string(occurrence) + ", D=" + std::to_string(detection) + ": expected H, M or L",
                      "", "Check the ap_matrix table of the knowledge package");
}

}  // namespace engine::fmea
