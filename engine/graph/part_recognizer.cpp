/*
 * Classifies each component of a circuit graph with the knowledge package's matcher, then lends
 * class roles to parts that have none. recognise_parts gathers a part's texts and pin names into
 * one PartFacts, asks the matcher and keeps the answer for later parts with an equal key. A rule
 * can ask about the circuit through pf.context, which sub_ohm_current_path answers from the part's
 * nets. apply_class_roles works in place on finished role estimates, so it comes after both the
 * estimates and the classifications.
 */
#include "engine/graph/part_recognizer.h"

#include <string>
#include <unordered_map>

#include "engine/graph/detail/facts.h"
#include "engine/graph/vocabulary.h"

namespace engine::graph {

namespace {

// A sub-ohm resistor carrying a supply or return current: in series with a supply rail, or
// between a node and ground. Zero-ohm links are jumpers, not shunts.
bool sub_ohm_current_path(const CircuitGraph& g, NodeIndex index, const std::vector<detail::NodeFacts>& facts,
                          const kb::PartMatcher& matcher, const GraphWords& w) {
  const auto ohms = kb::parse_resistance(g.node(index).attributes.value);
  // A value that cannot be read as a resistance also ends the test. The range is open at both
  // ends: 0.05 ohm passes, 0 and 1 ohm do not.
  if (!ohms || *ohms <= 0.0 || *ohms >= 1.0) return false;
  bool power = false;
  detail::for_each_net(g, index, [&](const Adjacent& a) {
    const auto& net = facts[a.node];
    if (net.power_name || net.is_power || detail::equals_any(net.name, w.ground_nets) ||
        matcher.is_supply_net(g.node(a.node).attributes.net_name))
      power = true;
  });
  return power;
}

}  // namespace

std::vector<models::PartClassification> recognise_parts(const CircuitGraph& g, const kb::PartMatcher& matcher) {
  const auto& facts = detail::node_facts(g);
  const auto words = graph_words();
  std::vector<models::PartClassification> out;
  out.reserve(detail::component_count(g));
  // Parts with the same texts and pins get the same answer unless a circuit test decided;
  // boards repeat a few dozen kinds of part many times.
  std::unordered_map<std::string, kb::Recognition> memo;
  memo.reserve(256);
  std::string key;
  kb::PartFacts pf;
  for (NodeIndex i = 0; i < g.node_count(); ++i) {
    if (!facts[i].is_component) continue;
    const NodeAttributes& a = g.node(i).attributes;
    pf.reference = a.reference;
    pf.letters = facts[i].letters;
    pf.value = a.value;
    pf.lib_id = a.lib_id;
    pf.footprint = a.footprint;
    pf.mpn = a.part_number;
    pf.manufacturer = a.manufacturer;
    pf.description = a.description;
    pf.not_fitted = a.not_fitted;
    pf.not_fitted_reason = a.not_fitted_reason;
    pf.pin_names.clear();
    for (const Adjacent& adj : g.adjacent(i)) {
      const std::string& name = g.edge(adj.edge).attributes.pin_name;
      if (!name.empty() && name != "~") pf.pin_names.emplace_back(name);
    }
    bool asked_context = false;
    // Captures locals of this iteration by reference, so it has to be set anew for each part
    // before recognise runs. An unknown test name answers false but still sets asked_context.
    pf.context = [&](std::string_view test) {
      asked_context = true;
      if (test == "sub_ohm_current_path") return sub_ohm_current_path(g, i, facts, matcher, *words);
      return false;
    };
    // A separator ends each text, so "ab" then "c" and "a" then "bc" give different keys.
    key.clear();
    for (std::string_view s : {pf.letters, pf.value, pf.lib_id, pf.footprint, pf.mpn, pf.manufacturer, pf.description})
      key.append(s).append(1, '\x1f');
    for (std::string_view p : pf.pin_names) key.append(p).append(1, '\x1e');
    key.append(pf.not_fitted ? "1" : "0");
    kb::Recognition r;
    if (auto it = memo.find(key); it != memo.end()) {
      r = it->second;
    } else {
      r = matcher.recognise(pf);
      // An answer that asked about the circuit depends on this part's own nets and must not be
      // reused. The memo keeps a copy, so the moves out of r below leave it whole.
      if (!asked_context) memo.emplace(key, r);
    }
    const kb::PartClass* pc = matcher.knowledge().find_class(r.part_class);
    std::string label = pc ? pc->label.en : r.part_class;
    out.push_back({a.reference, std::move(r.part_class), std::move(label), std::move(r.technology), std::move(r.package),
                   std::move(r.mounting), std::move(r.rule), r.confidence, r.recognised, std::move(r.reason),
                   pc ? pc->label.ja : std::string()});
  }
  return out;
}

void apply_class_roles(std::vector<models::RoleEstimation>& roles,
                       const std::vector<models::PartClassification>& classes, const kb::PartMatcher& matcher) {
  std::unordered_map<std::string_view, const models::PartClassification*> by_ref;
  // Keys and pointers refer into classes, which must stay unchanged during the call; the last of
  // two entries with one reference wins.
  for (const auto& c : classes) by_ref[c.reference] = &c;
  for (auto& r : roles) {
    // A role found by the circuit rules takes precedence over the class.
    if (r.role != models::ComponentRole::OTHER) continue;
    auto it = by_ref.find(r.reference);
    if (it == by_ref.end() || !it->second->recognised) continue;
    const kb::PartClass* pc = matcher.knowledge().find_class(it->second->part_class);
    if (!pc || pc->role.empty()) continue;
    const auto role = models::parse_component_role(pc->role);
    // A class role that does not parse, or is itself OTHER, leaves the estimate with its old
    // reason and confidence.
    if (!role || *role == models::ComponentRole::OTHER) continue;
    r.role = *role;
    r.confidence = models::Confidence::MEDIUM;
    r.reason = "Role of its part class " + pc->label.en + " (rule '" + it->second->rule + "')";
  }
}

std::vector<models::PartClassification> recognise_parts(const CircuitGraph& g) {
  return recognise_parts(g, *kb::active_part_matcher());
}

}  // namespace engine::graph
