// `faultweave kb check`: everything wrong with a knowledge package, each problem with its file
// and line, across the kinds of data/ and the references between them.
#pragma once

#include <filesystem>
#include <vector>

#include "engine/kb/part_knowledge.h"

namespace engine::pipeline {

struct KnowledgeCheck {
  std::vector<kb::Problem> problems;
  std::size_t classes = 0, rules = 0, word_lists = 0;
  std::size_t mode_classes = 0, class_modes = 0;  // classes with a modes file, and their modes
  std::size_t prevention_controls = 0, detection_controls = 0;
};

// Checks the package at `package_dir` (a data/ folder) with the overlays on top: the parts
// schema and its checker; the word lists (schema, every list the engine reads, no repeats);
// the rating tables (they load); the per-class mode files against the vocabulary and the
// classes (every drafted class has one);
// the control library and the occurrence scale; both dictionaries hold the same keys.
KnowledgeCheck check_knowledge_package(const std::filesystem::path& package_dir,
                                       const std::vector<std::filesystem::path>& overlays = {});

}  // namespace engine::pipeline
