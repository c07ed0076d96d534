#include "engine/llm/cloud_backend.h"

#include <utility>

namespace engine::llm {

namespace {

models::LLMConfig default_config() {
  models::LLMConfig config;
  config.backend_type = "cloud";
  return config;
}

}  // namespace

CloudBackend::CloudBackend(std::optional<models::LLMConfig> config, std::optional<RetryConfig> retry_config)
    : config_(config ? std::move(*config) : default_config()),
      retry_config_(retry_config ? std::move(*retry_config) : RetryConfig{}),
      template_backend_("en") {}

bool CloudBackend::is_available() const { return false; }

std::vector<models::RankedFailureMode> CloudBackend::rank_failure_modes(
    std::string_view component_ref, std::string_view component_type, models::ComponentRole component_role,
    std::string_view circuit_context, const std::vector<models::FailureMode>& candidates) const {
  return template_backend_.rank_failure_modes(component_ref, component_type, component_role, circuit_context,
                                              candidates);
}

std::string CloudBackend::generate_description(std::string_view template_text,
                                               const DescriptionContext& context) const {
  return template_backend_.generate_description(template_text, context);
}

models::SODEstimate CloudBackend::estimate_sod(std::string_view failure_mode, std::string_view failure_effect,
                                               std::string_view failure_cause, std::string_view component_ref,
                                               models::ComponentRole component_role, std::string_view circuit_context,
                                               int base_occurrence, int base_detection, double occurrence_modifier,
                                               bool safety_relevant) const {
  return template_backend_.estimate_sod(failure_mode, failure_effect, failure_cause, component_ref, component_role,
                                        circuit_context, base_occurrence, base_detection, occurrence_modifier,
                                        safety_relevant);
}

std::string CloudBackend::generate_prevention_control(std::string_view failure_mode, std::string_view failure_cause,
                                                      std::string_view component_type,
                                                      models::ComponentRole component_role) const {
  return template_backend_.generate_prevention_control(failure_mode, failure_cause, component_type, component_role);
}

std::string CloudBackend::generate_detection_control(std::string_view failure_mode, std::string_view failure_effect,
                                                     std::string_view component_type,
                                                     models::ComponentRole component_role) const {
  return template_backend_.generate_detection_control(failure_mode, failure_effect, component_type, component_role);
}

std::string CloudBackend::generate_recommended_action(std::string_view failure_mode, std::string_view failure_effect,
                                                      std::string_view action_priority, std::string_view component_ref,
                                                      std::string_view component_type) const {
  return template_backend_.generate_recommended_action(failure_mode, failure_effect, action_priority, component_ref,
                                                       component_type);
}

}  // namespace engine::llm
