#include "engine/llm/ollama_backend.h"

#include <utility>

namespace engine::llm {

namespace {

models::LLMConfig default_config() {
  models::LLMConfig config;
  config.backend_type = "ollama";
  return config;
}

}  // namespace

OllamaBackend::OllamaBackend(std::optional<models::LLMConfig> config)
    : config_(config ? std::move(*config) : default_config()), template_backend_("en") {}

bool OllamaBackend::is_available() {
  int known = available_.load();
  if (known >= 0) return known == 1;
  // No local model client is built in, so there is nothing to probe: remember "no".
  int expected = -1;
  available_.compare_exchange_strong(expected, 0);
  return available_.load() == 1;
}

std::vector<models::RankedFailureMode> OllamaBackend::rank_failure_modes(
    std::string_view component_ref, std::string_view component_type, models::ComponentRole component_role,
    std::string_view circuit_context, const std::vector<models::FailureMode>& candidates) const {
  return template_backend_.rank_failure_modes(component_ref, component_type, component_role, circuit_context,
                                              candidates);
}

std::string OllamaBackend::generate_description(std::string_view template_text,
                                                const DescriptionContext& context) const {
  return template_backend_.generate_description(template_text, context);
}

models::SODEstimate OllamaBackend::estimate_sod(std::string_view failure_mode, std::string_view failure_effect,
                                                std::string_view failure_cause, std::string_view component_ref,
                                                models::ComponentRole component_role, std::string_view circuit_context,
                                                int base_occurrence, int base_detection, double occurrence_modifier,
                                                bool safety_relevant) const {
  return template_backend_.estimate_sod(failure_mode, failure_effect, failure_cause, component_ref, component_role,
                                        circuit_context, base_occurrence, base_detection, occurrence_modifier,
                                        safety_relevant);
}

std::string OllamaBackend::generate_prevention_control(std::string_view failure_mode, std::string_view failure_cause,
                                                       std::string_view component_type,
                                                       models::ComponentRole component_role) const {
  return template_backend_.generate_prevention_control(failure_mode, failure_cause, component_type, component_role);
}

std::string OllamaBackend::generate_detection_control(std::string_view failure_mode, std::string_view failure_effect,
                                                      std::string_view component_type,
                                                      models::ComponentRole component_role) const {
  return template_backend_.generate_detection_control(failure_mode, failure_effect, component_type, component_role);
}

std::string OllamaBackend::generate_recommended_action(std::string_view failure_mode, std::string_view failure_effect,
                                                       std::string_view action_priority, std::string_view component_ref,
                                                       std::string_view component_type) const {
  return template_backend_.generate_recommended_action(failure_mode, failure_effect, action_priority, component_ref,
                                                       component_type);
}

}  // namespace engine::llm
