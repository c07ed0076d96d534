// The control and fallback-action texts of the template backend, read from the knowledge
// package's controls/controls.yaml: English and Japanese side by side, keyed by component
// category, failure-mode keyword or action priority.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine::llm {

struct ControlTexts {
  struct Keyed {
    std::string key, en, ja;
  };
  std::vector<Keyed> prevention;  // by component category; "default" required
  std::vector<Keyed> detection;   // by failure-mode keyword, in order; "default" required
  std::vector<Keyed> actions;     // by action priority
  std::vector<std::pair<std::string, std::vector<std::string>>> categories;  // category, type-name keywords

  const Keyed* find(const std::vector<Keyed>& list, std::string_view key) const;
  // The category of a knowledge-base type name, or "default".
  std::string category_of(std::string_view component_type) const;
};

// Reads and checks a controls file; throws engine::ProcessingError naming the file (and line).
std::shared_ptr<const ControlTexts> load_control_texts(const std::filesystem::path& path);

// controls/controls.yaml of the data directory, read at first use.
std::shared_ptr<const ControlTexts> shipped_control_texts();

}  // namespace engine::llm
