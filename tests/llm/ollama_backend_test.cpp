/*
 * Checks that the Ollama backend keeps its configuration, reports itself unavailable, also to many
 * threads at once, and answers like the English template.
 */
#include "engine/llm/ollama_backend.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/exceptions.h"
#include "tests/llm/skeleton_checks.h"

namespace {

using engine::llm::OllamaBackend;
using engine::models::LLMConfig;

TEST(OllamaBackend, DefaultsToAnOllamaConfigAndIsUnavailable) {
  OllamaBackend backend;
  EXPECT_EQ(backend.config().backend_type, "ollama");
  EXPECT_EQ(backend.config().timeout, 30);
  EXPECT_FALSE(backend.is_available());
  EXPECT_FALSE(backend.is_available());  // the remembered answer
}

TEST(OllamaBackend, KeepsTheGivenConfigAndStillAnswersInEnglish) {
  // The type "cloud" does not fit this backend, but the configuration is stored as given, not
  // corrected. Template answers come even with fallback_to_template off.
  LLMConfig config{.backend_type = "cloud",
                   .model_name = "some-model",
                   .api_url = "http://127.0.0.1:11434",
                   .temperature = 0.9,
                   .fallback_to_template = false};
  OllamaBackend backend(config);
  EXPECT_EQ(backend.config(), config);
  EXPECT_FALSE(backend.is_available());
  fwtest_llm::expect_same_as_english_template(backend);
  fwtest_llm::expect_same_as_english_template(OllamaBackend());
}

TEST(OllamaBackend, AvailabilityIsSafeToAskFromManyThreads) {
  OllamaBackend backend;
  std::vector<std::thread> threads;
  // Each thread writes only its own int, so no lock is needed; the packed bits of a vector<bool>
  // would race. A slot left at -1 would reveal a missing answer.
  std::vector<int> answers(8, -1);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { answers[i] = backend.is_available() ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(answers, std::vector<int>(8, 0));
}

}  // namespace
