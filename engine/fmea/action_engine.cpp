/*
 * Turns a failure mode and its AP rating into the text of a recommended action. Templates are read
 * from YAML when the engine is constructed; each request then searches that list from the closest
 * match to looser ones, fills the placeholders of the chosen template and joins its parts into one
 * sentence. A file that fails to load leaves the list empty, and requests then get a built-in
 * sentence instead.
 */
#include "engine/fmea/action_engine.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>

#include "engine/paths.h"
#include "engine/util/file.h"
#include "engine/util/text.h"

namespace engine::fmea {

namespace {

// A conditions text starting with one of these reads on without "under ".
constexpr std::string_view CONDITION_PREPOSITIONS[] = {"at ",   "with ", "including ", "across ", "by ",
                                                       "to ",   "and ",  "over ",      "under "};

// A missing key and an explicit null both give the fallback; a list or map as the value makes the
// conversion throw.
std::string scalar_or(const YAML::Node& node, std::string fallback) {
  if (!node || node.IsNull()) return fallback;
  return node.as<std::string>();
}

// One hit among the pieces split at "|" is enough: "open|short" matches "output short". The search
// is case-sensitive and `mode` arrives in lower case, so keywords must be lower case too.
bool keyword_matches(const ActionTemplate& t, std::string_view mode) {
  if (t.failure_mode_keyword.empty()) return false;
  for (const auto& piece : util::split(t.failure_mode_keyword, "|")) {
    const std::string kw = util::strip(piece);
    if (mode.find(kw) != std::string_view::npos) return true;  // an empty piece matches every mode
  }
  return false;
}

// A placeholder without an entry in the context stays in the text with its braces.
std::string fill(std::string_view text, const ActionContext& context) {
  std::string out(text);
  for (const auto& [key, value] : context) out = util::replace_all(out, "{" + key + "}", value);
  return out;
}

}  // namespace

std::filesystem::path default_action_template_file() { return get_data_dir() / "actions" / "action_templates.yaml"; }

// An empty file or a missing `actions` gives an empty list, while a wrong shape throws and drops
// the templates already read.
std::vector<ActionTemplate> load_action_templates(const std::filesystem::path& path) {
  std::vector<ActionTemplate> out;
  const YAML::Node root = YAML::Load(util::read_file(path));
  if (!root || root.IsNull()) return out;
  if (!root.IsMap()) throw std::runtime_error("top level is not a map");
  const YAML::Node actions = root["actions"];
  if (!actions || actions.IsNull()) return out;
  if (!actions.IsSequence()) throw std::runtime_error("'actions' is not a list");
  for (const auto& node : actions) {
    if (!node.IsMap()) throw std::runtime_error("action template is not a map");
    ActionTemplate t;
    t.action_id = scalar_or(node["action_id"], "");
    t.topology_type = scalar_or(node["topology_type"], "");
    t.failure_mode_keyword = scalar_or(node["failure_mode_keyword"], "");
    t.ap_level = scalar_or(node["ap_level"], "M");
    t.action_text = scalar_or(node["action_text"], "");
    t.conditions = scalar_or(node["conditions"], "");
    t.purpose = scalar_or(node["purpose"], "");
    if (const auto ev = node["evidence"]; ev && !ev.IsNull()) {
      if (!ev.IsSequence()) throw std::runtime_error("evidence of '" + t.action_id + "' is not a list");
      for (const auto& e : ev) t.evidence.push_back(e.as<std::string>());
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<ActionTemplate> load_action_templates_or_warn(const std::filesystem::path& path) {
  try {
    return load_action_templates(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Warning: Failed to load action templates from %s: %s\n", path.string().c_str(), e.what());
    std::fflush(stderr);
    return {};
  }
}

ActionEngine::ActionEngine(std::optional<std::filesystem::path> template_file)
    : templates_(std::make_shared<const std::vector<ActionTemplate>>(
          load_action_templates_or_warn(template_file ? *template_file : default_action_template_file()))) {}

std::string ActionEngine::generate_action(std::string_view topology_type, std::string_view failure_mode, int ap_rating,
                                          const ActionContext& context) const {
  // Ratings up to 3 get no action, 4 to 6 look for level M, and 7 upwards for H.
  if (ap_rating <= 3) return {};
  const std::string level = ap_rating >= 7 ? "H" : "M";
  const std::string mode = util::to_lower(failure_mode);

  // Within one pass the first match in file order wins, so the order of the templates matters.
  auto pick = [&](auto&& pred) -> const ActionTemplate* {
    auto it = std::find_if(templates_->begin(), templates_->end(), pred);
    return it == templates_->end() ? nullptr : &*it;
  };
  const ActionTemplate* t = pick([&](const ActionTemplate& a) {
    return a.topology_type == topology_type && keyword_matches(a, mode) && a.ap_level == level;
  });
  // A generic template at the right level is preferred to one for this topology at another level.
  if (!t)
    t = pick([&](const ActionTemplate& a) {
      return a.topology_type == "generic" && keyword_matches(a, mode) && a.ap_level == level;
    });
  if (!t) t = pick([&](const ActionTemplate& a) { return a.topology_type == topology_type && keyword_matches(a, mode); });
  if (!t) t = pick([&](const ActionTemplate& a) { return a.topology_type == "generic" && keyword_matches(a, mode); });
  // This pass ignores the failure mode, so it alone can reach a template without a keyword.
  if (!t) t = pick([&](const ActionTemplate& a) { return a.topology_type == topology_type && a.ap_level == level; });

  if (!t) {
    if (level == "H")
      return "Perform comprehensive validation testing on " + std::string(topology_type) +
             " to verify performance within rated limits";
    return "Review design analysis and validation documentation for " + std::string(topology_type) + " circuit";
  }

  const std::string action = fill(t->action_text, context);
  const std::string conditions = fill(t->conditions, context);
  const std::string purpose = fill(t->purpose, context);
  std::string prefix = "under ";
  if (!conditions.empty()) {
    // The test runs on the filled text, so a placeholder's value counts: "at 85 C" drops the
    // prefix, while "full load" becomes "under full load". The space ending each preposition keeps
    // "total load" from matching "to ".
    const std::string lower = util::to_lower(conditions);
    for (auto p : CONDITION_PREPOSITIONS)
      if (lower.starts_with(p)) prefix.clear();
  }
  if (!conditions.empty() && !purpose.empty()) return action + " " + prefix + conditions + " to " + purpose;
  if (!conditions.empty()) return action + " " + prefix + conditions;
  if (!purpose.empty()) return action + " to " + purpose;
  return action;
}

}  // namespace engine::fmea
