// Effect rules from a YAML file: for a topology type, a location in it and a failure mode, the
// best rule and its effect texts with the circuit's own words filled in.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/fmea/effect_analyzer/models.h"
#include "engine/util/ordered_map.h"

namespace engine::fmea::effect_analyzer {

// Placeholder values by name; replaced in insertion order.
using SubstitutionContext = util::OrderedMap<std::string, std::string>;

// effects/effect_templates.yaml of the knowledge package (the data directory).
std::filesystem::path default_effect_template_file();

// Appends the rules of a rule file to `out` in file order. Throws (the YAML reader's error or
// std::runtime_error) at the first fault, with the rules before it already appended.
void read_effect_templates(const std::filesystem::path& path, std::vector<EffectTemplate>& out);

class RuleEngine {
 public:
  // Reads the rules at once; a file that cannot be read leaves the rules read before the fault
  // and prints one "Warning: Failed to load templates from ..." line on standard error.
  explicit RuleEngine(std::optional<std::filesystem::path> template_file = std::nullopt);

  const std::vector<EffectTemplate>& templates() const { return templates_; }

  std::optional<EffectTemplate> match_rule(std::string_view topology_type, std::string_view location_context,
                                           std::string_view failure_mode) const;

  // As match_rule, without copying: the rule inside this engine, or nullptr.
  const EffectTemplate* find_rule(std::string_view topology_type, std::string_view location_context,
                                  std::string_view failure_mode) const {
    return find(topology_type, location_context, failure_mode);
  }

  static std::string substitute_variables(std::string_view text, const SubstitutionContext& context);

  // Every key of the matched rule's effects with its text filled in; absent when no rule matches.
  std::optional<std::map<std::string, std::string>> generate_effects(std::string_view topology_type,
                                                                     std::string_view location_context,
                                                                     std::string_view failure_mode,
                                                                     const SubstitutionContext& context) const;

  // total_templates, topology_types, failure_keywords, generic_count, safety_critical (counts).
  util::OrderedMap<std::string, int> get_template_stats() const;

 private:
  const EffectTemplate* find(std::string_view topology_type, std::string_view location_context,
                             std::string_view failure_mode) const;
  std::vector<EffectTemplate> templates_;
  // Rule indices by topology type, in file order: the passes only look at one type's rules.
  std::unordered_map<std::string, std::vector<std::size_t>> by_topology_;
};

// Placeholder names {name} in `text` (word characters only), sorted and unique.
std::vector<std::string> extract_placeholders(std::string_view text);

// The process-wide engine with the default rule file, built on first use.
const RuleEngine& get_rule_engine();

}  // namespace engine::fmea::effect_analyzer
