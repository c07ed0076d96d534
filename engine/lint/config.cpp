/*
 * Reads the optional YAML settings into a LintConfig and derives from it which rules run and with
 * which parameters. load_config starts from the struct's defaults and overwrites only what the
 * document supplies, so a partial file is valid. Rule parameters have no fixed shape, so they pass
 * through to_json and are kept as JSON.
 */
#include "engine/lint/config.h"

#include <yaml-cpp/yaml.h>

#include "engine/exceptions.h"
#include "engine/util/file.h"

namespace engine::lint {

namespace {

// yaml-cpp tags an unquoted, untagged scalar "?" and a quoted one "!", which is how 7 and "7" are
// told apart.
bool is_plain(const YAML::Node& node) { return node.Tag() == "?"; }

// A YAML scalar as JSON, the way a YAML 1.1 safe loader types it: quoted text stays text.
ordered_json scalar_to_json(const YAML::Node& node) {
  const std::string& text = node.Scalar();
  if (!is_plain(node)) return text;
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return nullptr;
  // The narrower type is tried first: 7 becomes an integer, while 7.5 fails that step and becomes
  // a double. Trying double first would turn whole numbers into reals.
  bool b = false;
  if (YAML::convert<bool>::decode(node, b)) return b;
  long long i = 0;
  if (YAML::convert<long long>::decode(node, i)) return i;
  double d = 0;
  if (YAML::convert<double>::decode(node, d)) return d;
  return text;
}

ordered_json to_json(const YAML::Node& node, int depth) {
  // A parameter's value starts at depth 1, so depth 64 is still accepted and 65 throws. This
  // bounds the recursion.
  if (depth > MAX_CONFIG_DEPTH) throw InputError("設定ファイルの入れ子が深すぎます");
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return nullptr;
    case YAML::NodeType::Scalar:
      return scalar_to_json(node);
    case YAML::NodeType::Sequence: {
      ordered_json out = ordered_json::array();
      for (const auto& item : node) out.push_back(to_json(item, depth + 1));
      return out;
    }
    case YAML::NodeType::Map: {
      ordered_json out = ordered_json::object();
      for (const auto& kv : node) out[kv.first.as<std::string>()] = to_json(kv.second, depth + 1);
      return out;
    }
  }
  return nullptr;
}

// A YAML boolean, or nullopt when the node is not one.
std::optional<bool> as_bool(const YAML::Node& node) {
  // Quoted text is not a boolean here, so a rule entry written as "false" in quotes adds nothing
  // to the rules.
  if (!node.IsScalar() || !is_plain(node)) return std::nullopt;
  bool b = false;
  if (YAML::convert<bool>::decode(node, b)) return b;
  return std::nullopt;
}

}  // namespace

std::optional<std::set<std::string>> LintConfig::get_enabled_rules() const {
  if (rules.empty()) return std::nullopt;
  std::set<std::string> disabled;
  for (const auto& [id, rule] : rules)
    if (!rule.enabled) disabled.insert(id);
  if (disabled.empty()) return std::nullopt;
  std::set<std::string> enabled;
  // Starts from the full rule list, so a rule the file never mentions stays on. The result can be
  // an empty set, which differs from nullopt: no rule instead of every rule.
  for (const auto& rule : ALL_RULES())
    if (!disabled.contains(rule->rule_id())) enabled.insert(rule->rule_id());
  return enabled;
}

RuleConfigs LintConfig::get_rule_configs() const {
  RuleConfigs out;
  // A disabled rule's parameters are passed on too.
  for (const auto& [id, rule] : rules)
    if (rule.params.is_object() && !rule.params.empty()) out[id] = rule.params;
  return out;
}

LintConfig load_config(const std::optional<std::filesystem::path>& config_path) {
  LintConfig config;
  if (!config_path) return config;
  std::error_code ec;
  // With the error_code overload, a failed lookup does not throw by itself but counts as a missing
  // file.
  if (!std::filesystem::exists(*config_path, ec))
    throw FileNotFoundError("設定ファイルが見つかりません: " + config_path->string());

  const std::string text = util::read_file(*config_path);
  YAML::Node root = YAML::Load(text);
  if (root.IsNull() || !root.IsDefined()) return config;
  if (!root.IsMap())
    throw InputError("設定ファイルの形式が不正です（YAMLのマッピングが必要です）: " + config_path->string());

  // A key left blank is null and keeps its default, as for the two settings below.
  if (auto node = root["template"]; node && !node.IsNull()) config.template_ = node.as<std::string>();
  if (auto node = root["language"]; node && !node.IsNull()) config.language = node.as<std::string>();
  if (auto node = root["forward_fill"]; node && !node.IsNull()) config.forward_fill = node.as<bool>();

  if (auto rules = root["rules"]; rules && rules.IsMap()) {
    for (const auto& kv : rules) {
      const std::string id = kv.first.as<std::string>();
      const YAML::Node& value = kv.second;
      // An entry is either a mapping or a bare boolean. {enabled: false, min: 5} gives a disabled
      // rule with params {min: 5}; other shapes are skipped.
      if (value.IsMap()) {
        RuleConfig rule;
        for (const auto& param : value) {
          const std::string key = param.first.as<std::string>();
          if (key == "enabled") {
            auto enabled = as_bool(param.second);
            if (!enabled && !param.second.IsNull()) rule.enabled = param.second.as<bool>();  // throws: not a boolean
            if (enabled) rule.enabled = *enabled;
          } else {
            rule.params[key] = to_json(param.second, 1);
          }
        }
        config.rules[id] = std::move(rule);
      } else if (auto enabled = as_bool(value)) {
        RuleConfig rule;
        rule.enabled = *enabled;
        config.rules[id] = std::move(rule);
      }
    }
  }

  // Weights are merged by key: a file giving only completeness 0.5 leaves the others at 0.25, 0.25
  // and 0.2.
  if (auto weights = root["score_weights"]; weights && weights.IsMap() && weights.size() > 0)
    for (const auto& kv : weights) config.score_weights[kv.first.as<std::string>()] = kv.second.as<double>();

  return config;
}

}  // namespace engine::lint
