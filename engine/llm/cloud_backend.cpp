/*
 * Fills in a default for either config the caller leaves out, so both stored configs hold usable
 * values, and reports the backend unavailable whatever they say.
 */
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
      retry_config_(retry_config ? std::move(*retry_config) : RetryConfig{}) {}

bool CloudBackend::is_available() const { return false; }

}  // namespace engine::llm
