/*
 * Works out what one failure mode of one component does to its surroundings, as a chain of English
 * effects running from local to end effect. The graph is searched first for the component's rail,
 * loads and nearby IC, and these fill the placeholders of a matching rule or the sentences of a
 * built-in analysis chosen by role. The chain is then rated, its end effect is lifted to a higher
 * level, and the finished result is validated. The graph search depends on the component alone, so
 * its result can be reused for several modes.
 */
#include "engine/fmea/effect_analyzer/effect_analyzer.h"

#include <algorithm>

#include "engine/fmea/effect_analyzer/severity_hint.h"
#include "engine/fmea/graph_walk.h"
#include "engine/graph/graph_builder.h"
#include "engine/util/text.h"

namespace engine::fmea::effect_analyzer {

namespace {

using models::ComponentRole;

// Case-sensitive substring test, so the mode has to be lower-cased before it gets here.
bool has(std::string_view t, std::string_view w) { return t.find(w) != std::string_view::npos; }

// Reference letters exactly "U" (U1, U12A is not: its letters are "UA").
bool is_ic_reference(const std::string& ref) {
  // For ASCII text the letters are counted in place: U1 has one letter and it is U, while U12A has
  // two and fails. A lower-case u1 fails too, because only a capital U is searched for. Other text
  // goes through letters_of.
  bool ascii = true;
  int letters = 0;
  for (unsigned char c : ref) {
    if (c >= 0x80) ascii = false;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++letters;
  }
  if (!ascii) return util::letters_of(ref) == "U";
  return letters == 1 && ref.find('U') != std::string::npos;
}

using Chain = std::vector<std::string>;

// Built-in analyses by role, for modes no rule covers. `m` is the lower-cased mode.
Chain power_analysis(const std::string& m, const std::string& loads) {
  // The first matching word decides, so a mode naming both a short and a voltage is treated as a
  // short. The sentence about the loads is left out when there are none, which shortens the chain
  // to two effects.
  if (has(m, "short")) {
    Chain c{"Output rail voltage collapse"};
    if (!loads.empty()) c.push_back("Power loss to " + loads);
    c.push_back("System function failure");
    return c;
  }
  if (has(m, "open")) {
    Chain c{"Output rail power loss"};
    if (!loads.empty()) c.push_back("No power to " + loads);
    c.push_back("System function failure");
    return c;
  }
  if (has(m, "drift") || has(m, "voltage")) {
    Chain c{"Output voltage out of tolerance"};
    if (!loads.empty()) c.push_back("Abnormal operation of " + loads);
    c.push_back("System performance degradation");
    return c;
  }
  return {"Power supply abnormality", "Potential system malfunction"};
}

Chain decoupling_analysis(const std::string& m, const ComponentSurroundings& s) {
  if (has(m, "short")) {
    Chain c{s.power_rail.empty() ? std::string("Power rail short circuit") : s.power_rail + " rail short to GND"};
    if (!s.nearby_ic.empty()) c.push_back("Power loss to " + s.nearby_ic);
    c.push_back("System function failure");
    return c;
  }
  if (has(m, "capacitance") || has(m, "esr")) {
    Chain c{"Increased power supply noise"};
    if (!s.nearby_ic.empty()) c.push_back("Noise coupling to " + s.nearby_ic);
    c.push_back("Potential IC malfunction or data corruption");
    return c;
  }
  // Reached by an open, among others. Without a nearby IC the chain has a single effect, which
  // leaves the end effect empty in analyze_failure_effect.
  Chain c{"Decoupling effectiveness reduced"};
  if (!s.nearby_ic.empty()) c.push_back("Increased noise susceptibility for " + s.nearby_ic);
  return c;
}

Chain protection_analysis(const std::string& m) {
  if (has(m, "short"))
    return {"Protection device short circuit", "Signal/power path interrupted", "System function failure"};
  if (has(m, "open"))
    return {"Protection device becomes ineffective", "Circuit vulnerable to transient events",
            "Risk of downstream component damage"};
  return {"Protection performance degradation", "Reduced transient immunity"};
}

Chain clock_analysis(const std::string& m, const ComponentSurroundings& s) {
  // Tested before drift, so a mode containing both "failure" and "drift" counts as a lost clock.
  if (has(m, "start-up") || has(m, "failure")) {
    Chain c{"Clock signal absent"};
    if (!s.nearby_ic.empty()) c.push_back(s.nearby_ic + " fails to start");
    c.push_back("System function failure");
    return c;
  }
  if (has(m, "drift")) {
    Chain c{"Clock frequency deviation"};
    if (!s.nearby_ic.empty()) c.push_back("Timing errors in " + s.nearby_ic);
    c.push_back("Communication errors or timing violations");
    return c;
  }
  return {"Clock instability", "Potential timing-related failures"};
}

Chain communication_analysis() {
  return {"Communication interface failure", "Data exchange interrupted",
          "System unable to communicate with external devices"};
}

Chain generic_analysis(const std::string& m, const std::string& ref) {
  if (has(m, "open")) return {ref + " circuit path open", "Signal discontinuity"};
  if (has(m, "short")) return {ref + " short circuit", "Unintended signal coupling or power loss"};
  return {ref + " performance degradation", "Potential signal quality issues"};
}

// Expects m in lower case. The communication chain is the same for every mode, and roles without a
// case of their own get the generic chain, the only one that names the component itself.
Chain builtin_analysis(ComponentRole role, const std::string& m, const ComponentSurroundings& s,
                       const std::string& generic_ref) {
  const std::string loads = util::join(s.downstream_loads, ", ");
  switch (role) {
    case ComponentRole::POWER: return power_analysis(m, loads);
    case ComponentRole::DECOUPLING:
    case ComponentRole::BYPASS: return decoupling_analysis(m, s);
    case ComponentRole::PROTECTION: return protection_analysis(m);
    case ComponentRole::CLOCK: return clock_analysis(m, s);
    case ComponentRole::COMMUNICATION: return communication_analysis();
    default: return generic_analysis(m, generic_ref);
  }
}

}  // namespace

namespace {

// The first power path through a regulator that has this part as the regulator (its first
// component), scanning the analysis.
const models::PathResult* scan_regulator_path(const models::GraphAnalysisResult& analysis, const std::string& key) {
  for (const auto& path : analysis.power_paths) {
    // Paths ending in the "loads" node are passed over. On the others only the first component
    // counts, so a part further down a path is not taken for its regulator.
    if (path.end_node == "loads") continue;
    auto it = std::find_if(path.nodes.begin(), path.nodes.end(), [](const std::string& n) { return n.starts_with("comp:"); });
    if (it != path.nodes.end() && *it == key) return &path;
  }
  return nullptr;
}

// `fed` is the power path this part regulates, if any.
ComponentSurroundings surroundings(const graph::CircuitGraph& g, const std::string& key, const models::PathResult* fed) {
  // An absent node returns all fields empty; callers put general words in their place.
  ComponentSurroundings s;
  const auto self = g.find(key);
  if (!self) return s;
  for (const graph::Adjacent& a : g.adjacent(*self)) {
    const auto& net = g.node(a.node);
    if (!is_net_node(net)) continue;
    if (graph::is_power_net(net.attributes.net_name) &&
        !is_ground_name(util::to_upper(graph::net_own_name(net.attributes.net_name)))) {
      s.power_rail = net.attributes.net_name;
      break;
    }
  }
  // A regulator's loads are what its power path feeds, not what shares its input net.
  if (fed) {
    const auto& path = *fed;
    // The path must contain key, because the loop steps past it before it first tests for the end.
    // Starting after the part keeps the input side out of the loads.
    auto it = std::find(path.nodes.begin(), path.nodes.end(), key);
    for (++it; it != path.nodes.end() && s.downstream_loads.size() < 3; ++it) {
      const auto* attrs = g.attributes(*it);
      if (!attrs || attrs->node_type != graph::NODE_TYPE_COMPONENT || attrs->reference.empty()) continue;
      if (std::find(s.downstream_loads.begin(), s.downstream_loads.end(), attrs->reference) == s.downstream_loads.end())
        s.downstream_loads.push_back(attrs->reference);
      // Looks only at parts visited before the third load is found; an IC further along the path
      // is not seen here.
      if (s.nearby_ic.empty() && is_ic_reference(attrs->reference)) s.nearby_ic = attrs->reference;
    }
    // The path's rail replaces the adjacent one only if the path gave loads, so rail and loads
    // describe the same supply.
    if (!path.rail_name.empty() && !s.downstream_loads.empty()) s.power_rail = path.rail_name;
  }
  // Fixed before the neighbour walk, which itself adds loads. If it were tested afresh inside the
  // loop, the first neighbour added would stop the collection at one load.
  const bool loads_from_path = !s.downstream_loads.empty();
  // The parts a component works with sit on its signal nets; a supply net reaches everything on
  // the rail. So signal nets are walked first, for the loads and for the nearby IC alike.
  std::string ic_on_signal, ic_on_any;
  // The first pass skips power nets, the second skips all others. For a pull-up between a supply
  // and a signal line, the IC on the signal line is therefore met before a regulator on the
  // supply.
  for (const bool signal_pass : {true, false}) {
    for (const graph::Adjacent& a : g.adjacent(*self)) {
      const auto& net = g.node(a.node);
      if (!is_net_node(net) || graph::is_power_net(net.attributes.net_name) == signal_pass) continue;
      for (const graph::Adjacent& o : g.adjacent(a.node)) {
        if (o.node == *self) continue;
        const auto& other = g.node(o.node);
        if (!is_component_node(other)) continue;
        const std::string& ref = other.attributes.reference;
        if (ic_on_any.empty() && is_ic_reference(ref)) {
          ic_on_any = ref;
          if (signal_pass) ic_on_signal = ref;
        }
        // Loads from a path are never mixed with neighbours. Otherwise up to three distinct
        // references are collected, whether or not they are ICs.
        if (!loads_from_path && s.downstream_loads.size() < 3 && !ref.empty() &&
            std::find(s.downstream_loads.begin(), s.downstream_loads.end(), ref) == s.downstream_loads.end())
          s.downstream_loads.push_back(ref);
        // The walk ends once an IC is known and the loads are settled. The same test follows at
        // each loop level, since a break leaves only the innermost loop.
        if (!ic_on_any.empty() && (loads_from_path || s.downstream_loads.size() >= 3)) break;
      }
      if (!ic_on_any.empty() && (loads_from_path || s.downstream_loads.size() >= 3)) break;
    }
    if (!ic_on_any.empty() && (loads_from_path || s.downstream_loads.size() >= 3)) break;
  }
  // An IC found on the power path wins over any neighbour.
  if (s.nearby_ic.empty()) s.nearby_ic = !ic_on_signal.empty() ? ic_on_signal : ic_on_any;
  return s;
}

ComponentEffectContext effect_context_with(std::string_view component_ref, const models::RoleEstimation& role,
                                           ComponentSurroundings around, std::string_view context,
                                           std::string_view lib_id, std::string_view value) {
  ComponentEffectContext c;
  // The topology type has to come first, because the location is derived from it.
  c.topology_type = extract_topology_type(component_ref, role, context, lib_id, value);
  c.location_context = extract_location_context(component_ref, role, context, c.topology_type);
  c.surroundings = std::move(around);
  return c;
}

}  // namespace

ComponentSurroundings find_surroundings(const graph::CircuitGraph& g, std::string_view component_ref,
                                        const models::GraphAnalysisResult* analysis) {
  const std::string key = graph::component_key(component_ref);
  return surroundings(g, key, analysis ? scan_regulator_path(*analysis, key) : nullptr);
}

ComponentSurroundings find_surroundings(const graph::CircuitGraph& g, std::string_view component_ref,
                                        const PathIndex& paths) {
  const std::string key = graph::component_key(component_ref);
  // Takes the regulator path from the index instead of scanning all power paths; the search after
  // that is shared with the other overload.
  return surroundings(g, key, paths.regulator_path(key));
}

ComponentEffectContext component_effect_context(std::string_view component_ref, const models::RoleEstimation& role,
                                                const graph::CircuitGraph& graph,
                                                const models::GraphAnalysisResult& analysis, std::string_view context,
                                                std::string_view lib_id, std::string_view value) {
  return effect_context_with(component_ref, role, find_surroundings(graph, component_ref, &analysis), context, lib_id,
                             value);
}

ComponentEffectContext component_effect_context(std::string_view component_ref, const models::RoleEstimation& role,
                                                const graph::CircuitGraph& graph, const PathIndex& paths,
                                                std::string_view context, std::string_view lib_id,
                                                std::string_view value) {
  return effect_context_with(component_ref, role, find_surroundings(graph, component_ref, paths), context, lib_id,
                             value);
}

FailureEffectResult analyze_failure_effect(std::string_view component_ref, std::string_view failure_mode,
                                           std::string_view typical_effect, const models::RoleEstimation& role,
                                           const graph::CircuitGraph& graph, const models::GraphAnalysisResult& analysis,
                                           std::string_view context, std::string_view value, std::string_view lib_id) {
  // component_effect_context takes lib_id before value, the reverse of this function's own order.
  // Both are string views, so a swap would still compile.
  return analyze_failure_effect(component_effect_context(component_ref, role, graph, analysis, context, lib_id, value),
                                component_ref, failure_mode, typical_effect, role, graph);
}

FailureEffectResult analyze_failure_effect(const ComponentEffectContext& component, std::string_view component_ref,
                                           std::string_view failure_mode, std::string_view typical_effect,
                                           const models::RoleEstimation& role, const graph::CircuitGraph& graph,
                                           const RuleEngine& rules, EffectDetail detail) {
  const bool full = detail == EffectDetail::FULL;
  const std::string& topology = component.topology_type;
  const std::string& location = component.location_context;
  const ComponentSurroundings& around = component.surroundings;

  // Each placeholder gets a general phrase when the search found nothing, so a rule's sentence
  // still reads whole.
  SubstitutionContext vars;
  vars["rail_name"] = around.power_rail.empty() ? "power rail" : around.power_rail;
  vars["nearby_ic"] = around.nearby_ic.empty() ? "adjacent IC" : around.nearby_ic;
  vars["downstream_loads"] = around.downstream_loads.empty() ? "downstream loads" : util::join(around.downstream_loads, ", ");
  vars["component_ref"] = std::string(component_ref);

  FailureEffectResult r;
  Chain chain;
  const EffectTemplate* rule = rules.find_rule(topology, location, failure_mode);
  // A rule that matches but has no effects is treated like no rule at all.
  if (rule && !rule->effects.empty()) {
    // A level the rule does not define gives an empty text, which is kept out of the chain below.
    auto text = [&](const char* level) {
      auto it = rule->effects.find(level);
      return it == rule->effects.end() ? std::string() : RuleEngine::substitute_variables(it->second, vars);
    };
    r.local_effect = text("local");
    r.next_higher_effect = text("next_higher");
    r.end_effect = text("end");
    for (const std::string* e : {&r.local_effect, &r.next_higher_effect, &r.end_effect})
      if (!e->empty()) chain.push_back(*e);
    r.inference_mode = "rule";
  } else {
    // Clearing the pointer keeps the evidence of an unused rule out of the result.
    rule = nullptr;
    std::string generic_ref = graph::component_key(component_ref);
    if (const auto* attrs = graph.attributes(generic_ref); attrs && !attrs->reference.empty()) generic_ref = attrs->reference;
    chain = builtin_analysis(role.role, util::to_lower(failure_mode), around, generic_ref);
    r.local_effect = chain.size() > 0 ? chain[0] : "";
    r.next_higher_effect = chain.size() > 1 ? chain[1] : "";
    // With two effects the second serves as both next-higher and end effect: an open generic part
    // gets "Signal discontinuity" for both. With one effect the end stays empty and no lifting
    // takes place.
    r.end_effect = chain.size() >= 3 ? chain[2] : chain.size() == 2 ? chain[1] : "";
    r.inference_mode = "fallback";
  }

  // The typical effect goes in front of the chain only; r.local_effect keeps the rule's or
  // built-in text. An exact match already in the chain is not repeated.
  if (!typical_effect.empty() && std::find(chain.begin(), chain.end(), typical_effect) == chain.end())
    chain.insert(chain.begin(), std::string(typical_effect));

  auto describe = [&]() {
    if (!chain.empty()) return util::join(chain, EFFECT_ARROW);
    if (!typical_effect.empty()) return std::string(typical_effect);
    return std::string(failure_mode) + " of " + std::string(component_ref);
  };

  const bool safety_by_role = role.role == ComponentRole::POWER || role.role == ComponentRole::PROTECTION ||
                              role.role == ComponentRole::CLOCK;
  // Rated on the chain before the end effect is lifted. Skipping the hint for these roles cannot
  // change the safety flag, because the role alone already sets it.
  if (full || !safety_by_role) r.severity_hint = calculate_severity_hint(chain, role.role, false);
  r.safety_relevant = r.severity_hint >= 8 || safety_by_role;

  if (!r.end_effect.empty()) {
    const EndEffectMapper& mapper = get_end_effect_mapper();
    std::string level1 = mapper.map_to_level_1(r.end_effect, component_ref, topology);
    std::optional<std::string> level2 = mapper.map_to_level_2(level1, component_ref);
    r.end_effect = level2 ? *level2 : level1;
    // With three or more effects the last is the raw end effect and is replaced. With two, the
    // lifted text is added as a third. A typical effect counts here: it turns a two-effect chain
    // into three, so the raw end is then replaced rather than kept.
    if (chain.size() >= 3)
      chain.back() = r.end_effect;
    else if (chain.size() == 2)
      chain.push_back(r.end_effect);
  }
  // Built after the lifting so that the description carries the final end effect. The wording
  // "mode of reference" is used if a rule yields only empty texts and there is no typical effect.
  r.effect_description = describe();
  r.effect_chain = std::move(chain);
  r.topology_context = topology;
  r.location_context = location;
  if (!full) return r;

  const ValidationResult v = validate_effect_result(r, role.role);
  r.warnings = v.warnings;
  // Maps the validation score onto the upper half of the scale: 0 gives 0.5, 0.8 gives 0.9 and 1
  // gives 1.0.
  r.confidence = 0.5 + 0.5 * v.score;
  if (rule) r.evidence = rule->evidence;
  return r;
}

FailureEffectResult analyze_failure_effect(const EffectAnalysisInput& input, const graph::CircuitGraph& graph,
                                           const models::GraphAnalysisResult& analysis) {
  // Passes value before lib_id, as the overload with the separate arguments expects.
  return analyze_failure_effect(input.component_ref, input.failure_mode, input.typical_effect, input.role, graph,
                                analysis, input.context, input.value, input.lib_id);
}

}  // namespace engine::fmea::effect_analyzer
