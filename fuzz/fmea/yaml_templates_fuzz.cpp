// The YAML files a user may replace beside the data: the effect rules, the action templates and
// the end-effect mapping. Any text loads or raises the reader's own errors, and whatever loads
// can be matched and filled without a crash.
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/fmea/action_engine.h"
#include "engine/fmea/effect_analyzer/effect_analyzer.h"
#include "engine/fmea/effect_analyzer/end_effect_mapper.h"
#include "engine/fmea/effect_analyzer/rule_engine.h"
#include "engine/graph/circuit_graph.h"
#include "engine/util/text.h"
#include "fuzz/scratch.h"

namespace ea = engine::fmea::effect_analyzer;

namespace {

void check_effect_rules(const std::filesystem::path& path) {
  std::vector<ea::EffectTemplate> rules;
  try {
    ea::read_effect_templates(path, rules);
  } catch (const YAML::Exception&) {
    return;
  } catch (const std::runtime_error&) {
    return;
  }
  // The engine reads the same file without a warning and finds every rule's own combination.
  const ea::RuleEngine engine(path);
  if (engine.templates() != rules) __builtin_trap();
  static const engine::graph::CircuitGraph graph;
  static const engine::models::GraphAnalysisResult analysis;
  const ea::SubstitutionContext vars = {{"component_ref", "U1"}, {"rail_name", "{rail_name}"}};
  for (const auto& t : rules) {
    const std::string location = t.location_context.value_or("");
    // Keywords are matched against the lower-cased mode, so only lower-case ones must find a rule.
    const std::string& keyword = t.failure_mode_keyword;
    if (!keyword.empty() && engine::util::to_lower(keyword) == keyword &&
        engine.find_rule(t.topology_type, location, keyword) == nullptr)
      __builtin_trap();
    (void)engine.generate_effects(t.topology_type, location, t.failure_mode_keyword, vars);
    ea::ComponentEffectContext component{t.topology_type, location, {}};
    engine::models::RoleEstimation role;
    (void)ea::analyze_failure_effect(component, "U1", t.failure_mode_keyword, "", role, graph, engine);
  }
  (void)engine.get_template_stats();
}

void check_action_templates(const std::filesystem::path& path) {
  std::vector<engine::fmea::ActionTemplate> actions;
  try {
    actions = engine::fmea::load_action_templates(path);
  } catch (const YAML::Exception&) {
    return;
  } catch (const std::runtime_error&) {
    return;
  }
  const engine::fmea::ActionEngine engine(std::make_shared<const std::vector<engine::fmea::ActionTemplate>>(actions));
  const engine::fmea::ActionContext context = {{"component_ref", "C1"}, {"value", "{component_ref}"}};
  for (const auto& a : actions)
    for (int ap : {8, 5, 2}) {
      const std::string text = engine.generate_action(a.topology_type, a.failure_mode_keyword, ap, context);
      if (ap <= 3 && !text.empty()) __builtin_trap();  // low priority never gets an action
    }
}

void check_end_effect_mapping(const std::filesystem::path& path) {
  // A file that cannot be used is refused with the package's own error, never anything else.
  std::optional<ea::EndEffectMapper> mapper;
  try {
    mapper.emplace(path);
  } catch (const engine::kb::KnowledgeError&) {
    return;
  }
  // Every effect lifts to level 1: the reader makes sure the last rule meets everything.
  for (const auto& rules : {mapper->level_1(), mapper->level_2()})
    for (const auto& rule : rules) {
      const std::string level_1 = std::get<1>(mapper->get_effect_chain(rule.text.en, "U1", "generic"));
      if (level_1.empty() && mapper->level_1().back().text.en.find('{') == std::string::npos) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fwfuzz::scratch_path("fuzz_yaml_templates", ".yaml");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fwfuzz::write_input(fwfuzz::scratch_path(), data, size);
  check_effect_rules(fwfuzz::scratch_path());
  check_action_templates(fwfuzz::scratch_path());
  check_end_effect_mapping(fwfuzz::scratch_path());
  return 0;
}
