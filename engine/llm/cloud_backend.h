// Stand-in for a backend on a hosted language-model service. No service client exists yet:
// every operation forwards unchanged to an English template backend, and nothing is contacted.
// The retry config is kept for that future client and not applied.
#pragma once

#include <optional>

#include "engine/llm/base.h"
#include "engine/llm/retry.h"
#include "engine/llm/template_backend.h"

namespace engine::llm {

class CloudBackend : public LLMBackend {
 public:
  // Without a config: LLMConfig with backend_type "cloud"; without a retry config: the defaults.
  explicit CloudBackend(std::optional<models::LLMConfig> config = std::nullopt,
                        std::optional<RetryConfig> retry_config = std::nullopt);

  const models::LLMConfig& config() const { return config_; }
  const RetryConfig& retry_config() const { return retry_config_; }

  // Always false: there is no client.
  bool is_available() const;

  std::vector<models::RankedFailureMode> rank_failure_modes(
      std::string_view component_ref, std::string_view component_type, models::ComponentRole component_role,
      std::string_view circuit_context, const std::vector<models::FailureMode>& candidates) const override;
  std::string generate_description(std::string_view template_text, const DescriptionContext& context) const override;
  models::SODEstimate estimate_sod(std::string_view failure_mode, std::string_view failure_effect,
                                   std::string_view failure_cause, std::string_view component_ref,
                                   models::ComponentRole component_role, std::string_view circuit_context,
                                   int base_occurrence, int base_detection, double occurrence_modifier,
                                   bool safety_relevant) const override;
  std::string generate_prevention_control(std::string_view failure_mode, std::string_view failure_cause,
                                          std::string_view component_type,
                                          models::ComponentRole component_role) const override;
  std::string generate_detection_control(std::string_view failure_mode, std::string_view failure_effect,
                                         std::string_view component_type,
                                         models::ComponentRole component_role) const override;
  std::string generate_recommended_action(std::string_view failure_mode, std::string_view failure_effect,
                                          std::string_view action_priority, std::string_view component_ref,
                                          std::string_view component_type) const override;

 private:
  models::LLMConfig config_;
  RetryConfig retry_config_;
  TemplateBackend template_backend_;
};

}  // namespace engine::llm
