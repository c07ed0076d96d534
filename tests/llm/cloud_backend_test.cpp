/*
 * Checks that the cloud backend keeps its two configurations, reports itself unavailable and
 * answers like the English template. The last test holds all three backends to that same answer
 * through their common interface.
 */
#include "engine/llm/cloud_backend.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/exceptions.h"
#include "engine/llm/llm.h"
#include "tests/llm/skeleton_checks.h"

namespace {

using engine::llm::CloudBackend;
using engine::llm::RetryConfig;
using engine::models::LLMConfig;

TEST(CloudBackend, DefaultsAndAvailability) {
  CloudBackend backend;
  EXPECT_EQ(backend.config().backend_type, "cloud");
  EXPECT_EQ(backend.retry_config(), RetryConfig{});
  EXPECT_FALSE(backend.is_available());
}

TEST(CloudBackend, StoresBothConfigsAndForwardsToEnglishTemplates) {
  // Model, key and address are all filled in, yet the backend below still reports itself
  // unavailable. The .invalid domain is reserved and cannot resolve to a real host.
  LLMConfig config{.backend_type = "cloud",
                   .model_name = "m",
                   .api_key = "k",
                   .api_url = "https://example.invalid",
                   .max_tokens = 8};
  RetryConfig retry{.max_retries = 7, .base_delay = 0.25};
  CloudBackend backend(config, retry);
  EXPECT_EQ(backend.config(), config);
  EXPECT_EQ(backend.retry_config(), retry);
  EXPECT_FALSE(backend.is_available());
  fwtest_llm::expect_same_as_english_template(backend);
}

// The package head offers the interface and the three backends behind it.
TEST(LlmPackage, AllBackendsServeThroughTheInterface) {
  // The vector owns the backends through base pointers, so the helper reaches them by virtual
  // calls alone.
  std::vector<std::unique_ptr<engine::llm::LLMBackend>> backends;
  backends.push_back(std::make_unique<engine::llm::TemplateBackend>());
  backends.push_back(std::make_unique<engine::llm::OllamaBackend>());
  backends.push_back(std::make_unique<engine::llm::CloudBackend>());
  for (const auto& b : backends) fwtest_llm::expect_same_as_english_template(*b);
}

}  // namespace
