/*
 * Loads effect rules from YAML, indexes them by topology type and picks one rule for a topology,
 * location and failure mode. Lookups go through one private search that tries narrower matches
 * before broader ones and, within a pass, takes the first rule in file order. The effect texts of
 * the chosen rule are then filled from a map of placeholder values. Loading errors end in a
 * warning rather than an exception, so an engine may hold few rules or none, and lookups then
 * report no match.
 */
#include "engine/fmea/effect_analyzer/rule_engine.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "engine/paths.h"
#include "engine/util/file.h"
#include "engine/util/text.h"

namespace engine::fmea::effect_analyzer {

namespace {

bool is_word_char(char32_t cp) { return cp == U'_' || util::is_alpha(cp) || util::decimal_digit_value(cp) >= 0; }

// An absent or null node gives an empty string; a map or a list makes the conversion throw.
std::string scalar_or_empty(const YAML::Node& node) {
  if (!node || node.IsNull()) return {};
  return node.as<std::string>();
}

EffectTemplate parse_rule(const YAML::Node& node) {
  if (!node.IsMap()) throw std::runtime_error("rule is not a map");
  EffectTemplate t;
  t.rule_id = scalar_or_empty(node["rule_id"]);
  t.topology_type = scalar_or_empty(node["topology_type"]);
  // The field stays unset when missing or null. An empty string is stored as such, but no_location
  // treats both alike.
  if (const auto loc = node["location_context"]; loc && !loc.IsNull()) t.location_context = loc.as<std::string>();
  // The keyword is stored as written, while the lookup lowers only the failure mode, so the file
  // must give keywords in lower case.
  t.failure_mode_keyword = scalar_or_empty(node["failure_mode_keyword"]);
  if (const auto effects = node["effects"]; effects && !effects.IsNull()) {
    if (!effects.IsMap()) throw std::runtime_error("effects of rule '" + t.rule_id + "' is not a map");
    for (const auto& kv : effects) t.effects[kv.first.as<std::string>()] = kv.second.as<std::string>();
  }
  // Missing or null values here keep the defaults of EffectTemplate: severity 5 and not
  // safety-relevant.
  if (const auto s = node["severity_hint"]; s && !s.IsNull()) t.severity_hint = s.as<int>();
  if (const auto s = node["safety_relevant"]; s && !s.IsNull()) t.safety_relevant = s.as<bool>();
  if (const auto ev = node["evidence"]; ev && !ev.IsNull()) {
    if (!ev.IsSequence()) throw std::runtime_error("evidence of rule '" + t.rule_id + "' is not a list");
    for (const auto& e : ev) t.evidence.push_back(e.as<std::string>());
  }
  // The set merges the names from all effect texts of the rule, which makes the list sorted and
  // free of duplicates.
  std::set<std::string> names;
  for (const auto& [key, text] : t.effects)
    for (auto& n : extract_placeholders(text)) names.insert(std::move(n));
  t.variables.assign(names.begin(), names.end());
  return t;
}

// An empty keyword is refused because an empty string is found in every mode; catch-all rules
// would otherwise win in the keyword passes ahead of later, more exact rules.
bool keyword_matches(const EffectTemplate& t, std::string_view mode) {
  return !t.failure_mode_keyword.empty() && mode.find(t.failure_mode_keyword) != std::string_view::npos;
}

bool no_location(const EffectTemplate& t) { return !t.location_context || t.location_context->empty(); }

}  // namespace

std::filesystem::path default_effect_template_file() {
  return get_data_dir() / "effects" / "effect_templates.yaml";
}

// A name needs at least one word character and a directly following closing brace, so "{}" and "{a
// b}" yield nothing. After a failed start the scan moves on by one character only: in "{a{bc}}"
// the first brace fails and "bc" is still found.
std::vector<std::string> extract_placeholders(std::string_view text) {
  std::set<std::string> names;
  // Working on code points lets is_word_char judge a non-ASCII letter as one character instead of
  // as separate bytes.
  const std::u32string s = util::decode_utf8(text);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != U'{') continue;
    std::size_t j = i + 1;
    while (j < s.size() && is_word_char(s[j])) ++j;
    if (j > i + 1 && j < s.size() && s[j] == U'}') {
      names.insert(util::encode_utf8(s.substr(i + 1, j - i - 1)));
      i = j;
    }
  }
  return {names.begin(), names.end()};
}

void read_effect_templates(const std::filesystem::path& path, std::vector<EffectTemplate>& out) {
  const YAML::Node root = YAML::Load(util::read_file(path));
  // An empty document, or one without 'rules', is accepted and adds nothing; a wrong type at
  // either level throws.
  if (!root || root.IsNull()) return;
  if (!root.IsMap()) throw std::runtime_error("top level is not a map");
  const YAML::Node rules = root["rules"];
  if (!rules || rules.IsNull()) return;
  if (!rules.IsSequence()) throw std::runtime_error("'rules' is not a list");
  for (const auto& node : rules) out.push_back(parse_rule(node));
}

RuleEngine::RuleEngine(std::optional<std::filesystem::path> template_file) {
  const std::filesystem::path path = template_file ? *template_file : default_effect_template_file();
  // Rules are appended straight into the member, so those parsed before a fault stay usable after
  // the catch.
  try {
    read_effect_templates(path, templates_);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Warning: Failed to load templates from %s: %s\n", path.string().c_str(), e.what());
    std::fflush(stderr);
  }
  // The index is built after loading, so it covers a partly read file too. It holds positions
  // rather than pointers, which stay valid if the engine is copied or moved.
  for (std::size_t i = 0; i < templates_.size(); ++i) by_topology_[templates_[i].topology_type].push_back(i);
}

// Four passes run from narrow to broad: same type with exact location and keyword, same type
// without location but with keyword, same type without either, and last the "generic" type by
// keyword. For mode "Open circuit", a rule of the type with keyword "open" and no location beats
// the type's catch-all rule, wherever the two stand in the file. The pointer refers into
// templates_.
const EffectTemplate* RuleEngine::find(std::string_view topology_type, std::string_view location_context,
                                       std::string_view failure_mode) const {
  const std::string mode = util::to_lower(failure_mode);
  auto first = [&](std::string_view type, auto&& pred) -> const EffectTemplate* {
    auto it = by_topology_.find(std::string(type));
    if (it == by_topology_.end()) return nullptr;
    for (std::size_t i : it->second)
      if (pred(templates_[i])) return &templates_[i];
    return nullptr;
  };
  if (auto* t = first(topology_type, [&](const EffectTemplate& r) {
        return r.location_context && *r.location_context == location_context && keyword_matches(r, mode);
      }))
    return t;
  if (auto* t = first(topology_type, [&](const EffectTemplate& r) { return no_location(r) && keyword_matches(r, mode); }))
    return t;
  // This is the type's catch-all and is met for any failure mode, so when one exists the generic
  // rules are not reached.
  if (auto* t = first(topology_type,
                      [&](const EffectTemplate& r) { return no_location(r) && r.failure_mode_keyword.empty(); }))
    return t;
  // Generic rules are chosen by keyword alone: their location is ignored, and one without a
  // keyword is never picked here.
  return first("generic", [&](const EffectTemplate& r) { return keyword_matches(r, mode); });
}

std::optional<EffectTemplate> RuleEngine::match_rule(std::string_view topology_type, std::string_view location_context,
                                                     std::string_view failure_mode) const {
  if (const auto* t = find(topology_type, location_context, failure_mode)) return *t;
  return std::nullopt;
}

// Keys are replaced one after another over the whole text, so a value inserted early that contains
// a later key's placeholder is filled as well; the order of the context matters. Placeholders
// without a key stay in the text.
std::string RuleEngine::substitute_variables(std::string_view text, const SubstitutionContext& context) {
  std::string out(text);
  for (const auto& [key, value] : context) out = util::replace_all(out, "{" + key + "}", value);
  return out;
}

std::optional<std::map<std::string, std::string>> RuleEngine::generate_effects(std::string_view topology_type,
                                                                               std::string_view location_context,
                                                                               std::string_view failure_mode,
                                                                               const SubstitutionContext& context) const {
  const auto* t = find(topology_type, location_context, failure_mode);
  if (!t) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [level, text] : t->effects) out[level] = substitute_variables(text, context);
  return out;
}

util::OrderedMap<std::string, int> RuleEngine::get_template_stats() const {
  std::set<std::string> types, keywords;
  int generic = 0, safety = 0;
  for (const auto& t : templates_) {
    types.insert(t.topology_type);
    // Catch-all rules have no keyword and are left out, so the figure counts distinct real
    // keywords. The type set has no such filter and counts an empty type as one.
    if (!t.failure_mode_keyword.empty()) keywords.insert(t.failure_mode_keyword);
    if (t.topology_type == "generic") ++generic;
    if (t.safety_relevant) ++safety;
  }
  util::OrderedMap<std::string, int> stats;
  stats["total_templates"] = static_cast<int>(templates_.size());
  stats["topology_types"] = static_cast<int>(types.size());
  stats["failure_keywords"] = static_cast<int>(keywords.size());
  stats["generic_count"] = generic;
  stats["safety_critical"] = safety;
  return stats;
}

const RuleEngine& get_rule_engine() {
  static const RuleEngine engine;
  return engine;
}

}  // namespace engine::fmea::effect_analyzer
