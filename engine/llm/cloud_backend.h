// Stand-in for a backend on a hosted language-model service. No service client exists yet:
// every operation forwards unchanged to an English template backend, and nothing is contacted.
// The retry config is kept for that future client and not applied.
#pragma once

#include <optional>

#include "engine/llm/retry.h"
#include "engine/llm/template_stand_in.h"

namespace engine::llm {

class CloudBackend : public TemplateStandIn {
 public:
  // Without a config: LLMConfig with backend_type "cloud"; without a retry config: the defaults.
  explicit CloudBackend(std::optional<models::LLMConfig> config = std::nullopt,
                        std::optional<RetryConfig> retry_config = std::nullopt);

  const models::LLMConfig& config() const { return config_; }
  const RetryConfig& retry_config() const { return retry_config_; }

  // Always false: there is no client.
  bool is_available() const;

 private:
  models::LLMConfig config_;
  RetryConfig retry_config_;
};

}  // namespace engine::llm
