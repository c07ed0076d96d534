// The optional lint configuration file (faultweave-lint.yaml): which rules run, their parameters, and
// whether item and function are carried down.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "engine/lint/runner.h"
#include "engine/util/json.h"
#include "engine/util/ordered_map.h"

namespace engine::lint {

struct RuleConfig {
  bool enabled = true;
  ordered_json params = ordered_json::object();
  bool operator==(const RuleConfig&) const = default;
};

struct LintConfig {
  std::string template_ = "aiag_vda_1st_ed";  // `template` in the file; a keyword in C++
  std::string language = "ja";
  util::OrderedMap<std::string, RuleConfig> rules;
  util::OrderedMap<std::string, double> score_weights = {
      {"completeness", 0.3}, {"consistency", 0.25}, {"specificity", 0.25}, {"compliance", 0.2}};
  bool forward_fill = true;

  // Absent means every rule: no rule entries, or none of them disabled.
  std::optional<std::set<std::string>> get_enabled_rules() const;
  // Rule id -> params, only for rules whose params are not empty.
  RuleConfigs get_rule_configs() const;

  bool operator==(const LintConfig&) const = default;
};

// No path gives the defaults. A missing file throws engine::FileNotFoundError
// ("設定ファイルが見つかりません: {path}"); bad YAML throws the YAML reader's exception; a document
// that is not a mapping throws engine::InputError.
LintConfig load_config(const std::optional<std::filesystem::path>& config_path);

// Nesting deeper than this in rule parameters is refused.
inline constexpr int MAX_CONFIG_DEPTH = 64;

}  // namespace engine::lint
