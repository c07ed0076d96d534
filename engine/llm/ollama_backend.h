// Stand-in for a backend on a locally hosted language model. No model client exists yet: every
// operation forwards unchanged to an English template backend, and nothing is ever contacted.
#pragma once

#include <atomic>
#include <optional>

#include "engine/llm/base.h"
#include "engine/llm/template_backend.h"

namespace engine::llm {

class OllamaBackend : public LLMBackend {
 public:
  // Without a config: LLMConfig with backend_type "ollama".
  explicit OllamaBackend(std::optional<models::LLMConfig> config = std::nullopt);

  const models::LLMConfig& config() const { return config_; }

  // False: there is no client to ask. The first answer is remembered.
  bool is_available();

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
  TemplateBackend template_backend_;
  // -1 not yet determined, else 0/1; written once, read from any thread.
  std::atomic<int> available_{-1};
};

}  // namespace engine::llm
