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
    : config_(config ? std::move(*config) : default_config()) {}

bool OllamaBackend::is_available() {
  int known = available_.load();
  if (known >= 0) return known == 1;
  // No local model client is built in, so there is nothing to probe: remember "no".
  int expected = -1;
  available_.compare_exchange_strong(expected, 0);
  return available_.load() == 1;
}

}  // namespace engine::llm
