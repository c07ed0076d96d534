// Lifts a component-level end effect to the ECU function it costs (level 1) and, only where an
// explicit rule exists, to the vehicle function (level 2): no vehicle-level claim is made
// without one. The rules are the knowledge package's (effects/end_effect_levels.yaml); there
// are no built-in ones.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/kb/part_knowledge.h"

namespace engine::fmea::effect_analyzer {

// One lifting rule: it applies when every group has a word the lower-case effect contains.
struct LevelRule {
  std::vector<std::vector<std::string>> when;  // empty: every effect
  kb::LocalText text;                          // {effect}, {ref}, {topology}
  kb::Origin origin;
};

class EndEffectMapper {
 public:
  // Reads the rules file. Throws kb::KnowledgeError naming the file (and the line) when it is
  // missing, not valid YAML or breaks the schema (data/schema/effects.md).
  explicit EndEffectMapper(const std::filesystem::path& rules_file);

  std::string map_to_level_1(std::string_view level_0_effect, std::string_view component_ref,
                             std::string_view topology_type) const;
  std::optional<std::string> map_to_level_2(std::string_view level_1_effect, std::string_view component_ref) const;
  // (level 0 = the input, level 1, level 2 or empty).
  std::tuple<std::string, std::string, std::string> get_effect_chain(std::string_view generic_effect,
                                                                     std::string_view component_ref,
                                                                     std::string_view topology_type) const;

  const std::vector<LevelRule>& level_1() const { return level_1_; }
  const std::vector<LevelRule>& level_2() const { return level_2_; }

 private:
  std::vector<LevelRule> level_1_, level_2_;
};

// effects/end_effect_levels.yaml under the data directory.
std::filesystem::path default_end_effect_level_file();

// The process-wide mapper with the installed rules, read on first use. A failed read is not
// kept: every call throws again while the file is missing or damaged.
const EndEffectMapper& get_end_effect_mapper();

}  // namespace engine::fmea::effect_analyzer
