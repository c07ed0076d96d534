// Stand-in for a backend on a locally hosted language model. No model client exists yet: every
// operation forwards unchanged to an English template backend, and nothing is ever contacted.
#pragma once

#include <atomic>
#include <optional>

#include "engine/llm/template_stand_in.h"

namespace engine::llm {

class OllamaBackend : public TemplateStandIn {
 public:
  // Without a config: LLMConfig with backend_type "ollama".
  explicit OllamaBackend(std::optional<models::LLMConfig> config = std::nullopt);

  const models::LLMConfig& config() const { return config_; }

  // False: there is no client to ask. The first answer is remembered.
  bool is_available();

 private:
  models::LLMConfig config_;
  // -1 not yet determined, else 0/1; written once, read from any thread.
  std::atomic<int> available_{-1};
};

}  // namespace engine::llm
