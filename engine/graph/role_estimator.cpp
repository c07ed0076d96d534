/*
 * Estimates what each component does in the circuit from its own texts and the names of its nets.
 * estimate_roles refills one Inputs per component, RuleMemo supplies the rule that rule_of picks
 * from library id, value and reference letters, and estimate_one turns the rule into a role,
 * confidence, reason and sub-role. Connectors, switches, capacitors, resistors and diodes look
 * further at the nets; the remaining rules have a fixed role. Choosing the rule without the nets
 * is what makes it reusable between parts of one kind.
 */
#include "engine/graph/role_estimator.h"

#include <span>
#include <string>

#include "engine/graph/detail/facts.h"
#include "engine/graph/vocabulary.h"

namespace engine::graph {

namespace {

using detail::contains_any;
using detail::equals_any;
using models::ComponentRole;
using models::Confidence;
using models::RoleEstimation;

// Everything the rules read about one component. The buffers are reused from one component
// to the next.
struct Inputs {
  // The graph, the word lists and the facts behind the views must outlive this struct, which owns
  // only its vectors.
  const CircuitGraph& graph;
  const GraphWords& w;
  std::string_view ref;
  std::string_view lib;    // lower case
  std::string_view value;  // lower case
  std::string_view letters;
  detail::Text lib_text;
  detail::Text value_text;
  // nets, net_nodes and power run in parallel: index i means the same net in all three, so they
  // are cleared and filled together.
  std::vector<detail::Text> nets;      // upper case, neighbour order
  std::vector<NodeIndex> net_nodes;    // the same nets as nodes, for their names as written
  std::vector<bool> power;             // is_power_net per net
  // Set by ground name alone, whether or not that name also counts as a power name.
  bool has_ground = false;
};

// True if a word occurs in one of the net names, where any_net_is below wants the whole name to
// match. Both answer false for a part without nets.
bool any_net_contains(const Inputs& in, const detail::Keywords& words) {
  for (const detail::Text& n : in.nets)
    if (contains_any(n, words)) return true;
  return false;
}
bool any_net_is(const Inputs& in, std::span<const std::string_view> names) {
  for (const detail::Text& n : in.nets)
    if (equals_any(n.s, names)) return true;
  return false;
}

// Copies the reference, because in.ref is a view that changes with the next component.
RoleEstimation estimate(const Inputs& in, ComponentRole role, Confidence confidence, std::string reason,
                        std::string sub_role) {
  return {std::string(in.ref), role, confidence, std::move(reason), std::move(sub_role)};
}

// Signal sub-role: clock, then data, then control words in the net names.

std::string signal_sub_role(const Inputs& in) {
  // One clock net outweighs any number of data or control nets. A part whose nets match no list
  // ends as Signal.Data, the same as a data match.
  if (any_net_contains(in, in.w.clock_net_words)) return "Signal.Clock";
  if (any_net_contains(in, in.w.data_net_words)) return "Signal.Data";
  if (any_net_contains(in, in.w.control_net_words)) return "Signal.Control";
  return "Signal.Data";
}



RoleEstimation connector_rule(const Inputs& in) {
  // The tests run from specific to general. A USB connector also carries supply and ground, so it
  // has to be caught before the power test.
  if (contains_any(in.lib_text, in.w.usb_library_words))
    return estimate(in, ComponentRole::COMMUNICATION, Confidence::HIGH,
                    "USB connector identified as communication interface", "Signal.Data");
  if (any_net_is(in, in.w.debug_nets))
    return estimate(in, ComponentRole::DEBUG, Confidence::MEDIUM,
                    "Connector with SWD/JTAG signals identified as debug interface", "Signal.Control");
  // Both a supply and a ground name are needed; a connector with only one of them goes on to the
  // generic answer.
  if (any_net_is(in, in.w.connector_supply_nets) && any_net_is(in, in.w.connector_ground_nets)) {
    // front() is valid here because any_net_is has just found a net. The first net in neighbour
    // order alone decides between input and distribution.
    const bool input = contains_any(in.nets.front(), in.w.input_net_words);
    return estimate(in, ComponentRole::SIGNAL, Confidence::MEDIUM, "Connector for power input/output",
                    input ? "Power.Input" : "Power.Distribution");
  }
  return estimate(in, ComponentRole::SIGNAL, Confidence::MEDIUM, "Generic connector for signal I/O",
                  signal_sub_role(in));
}


RoleEstimation switch_rule(const Inputs& in) {
  if (any_net_contains(in, in.w.reset_net_words))
    return estimate(in, ComponentRole::RESET, Confidence::HIGH, "Push switch connected to reset line",
                    "Signal.Control");
  return estimate(in, ComponentRole::SIGNAL, Confidence::MEDIUM, "Push switch for user input", "Signal.Control");
}

// The first non-ground power net as written, and whether there are ground / non-ground ones.
struct PowerNets {
  // Views the net_name in the graph, since the reason texts quote the name as written rather than
  // in upper case.
  std::optional<std::string_view> first_supply;
  bool any_power = false;
  bool any_ground_power = false;
};
// Nets +3V3 and GND give first_supply "+3V3" with both flags true; GND and a signal net give no
// supply but both flags true. A ground whose name is not a power name is passed over here and
// shows only in has_ground.
PowerNets power_nets(const Inputs& in) {
  PowerNets p;
  for (std::size_t i = 0; i < in.nets.size(); ++i) {
    if (!in.power[i]) continue;
    p.any_power = true;
    if (equals_any(in.nets[i].s, in.w.ground_nets))
      p.any_ground_power = true;
    else if (!p.first_supply)
      p.first_supply = in.graph.node(in.net_nodes[i]).attributes.net_name;
  }
  return p;
}

// +3V3 to GND is decoupling. GND to a signal, or +5V to +3V3 without ground, still touches a power
// net and becomes bypass with medium confidence. Two signal nets leave the filter answer.
RoleEstimation capacitor_rule(const Inputs& in) {
  const PowerNets p = power_nets(in);
  if (p.first_supply && in.has_ground)
    return estimate(in, ComponentRole::DECOUPLING, Confidence::HIGH,
                    "Capacitor between " + std::string(*p.first_supply) + " and GND: decoupling", "Power.Decoupling");
  if (p.any_power)
    return estimate(in, ComponentRole::BYPASS, Confidence::MEDIUM,
                    "Capacitor on power net, likely bypass/bulk filtering", "Power.Distribution");
  return estimate(in, ComponentRole::FILTER, Confidence::MEDIUM,
                  "Capacitor on signal net, likely AC coupling or filtering", "Signal.Data");
}


// A resistor next to an LED limits its current; counted per net so the test costs the degree.
struct LedLibrary {
  // Handed to other_component_on_nets as a type, so it can carry no state and fetches the word
  // lists itself.
  bool operator()(const CircuitGraph::Node&, const detail::NodeFacts& f) const {
    return contains_any(f.lib_text(), graph_words()->led_library_words);
  }
};

// A supply without ground means pull-up, ground without a supply pull-down. The LED, reset and
// unclear answers are reached only when the resistor touches both or neither.
RoleEstimation resistor_rule(const Inputs& in, const CircuitGraph& g, NodeIndex index) {
  const PowerNets p = power_nets(in);
  if (p.first_supply && !p.any_ground_power) {
    // Only nets that are not power nets can mark an I2C line. A match raises the pull-up from
    // medium to high confidence.
    bool i2c = false;
    for (std::size_t i = 0; i < in.nets.size(); ++i)
      if (!in.power[i] && contains_any(in.nets[i], in.w.i2c_net_words)) i2c = true;
    const std::string net(*p.first_supply);
    if (i2c)
      return estimate(in, ComponentRole::PULL_UP, Confidence::HIGH, "Resistor between " + net + " and I2C line: pull-up",
                      "Signal.Data");
    return estimate(in, ComponentRole::PULL_UP, Confidence::MEDIUM, "Resistor connected to " + net + ": likely pull-up",
                    "Signal.Data");
  }
  if (p.any_ground_power && !p.first_supply)
    return estimate(in, ComponentRole::PULL_DOWN, Confidence::MEDIUM, "Resistor connected to GND: likely pull-down",
                    "Signal.Data");
  if (detail::other_component_on_nets<LedLibrary>(g, index))
    return estimate(in, ComponentRole::SIGNAL, Confidence::HIGH, "Current limiting resistor for LED", "Signal.Data");
  // Uses its own word list, separate from reset_net_words of the switch rule.
  if (any_net_contains(in, in.w.resistor_reset_net_words))
    return estimate(in, ComponentRole::RESET, Confidence::MEDIUM, "Resistor on reset line: pull-up or RC filter",
                    "Signal.Control");
  return estimate(in, ComponentRole::SIGNAL, Confidence::LOW, "Resistor role unclear from topology alone",
                  signal_sub_role(in));
}

RoleEstimation diode_rule(const Inputs& in) {
  // One power net is enough, and a ground with a power name counts: a diode from a signal to GND
  // is taken as protection.
  for (bool power : in.power)
    if (power)
      return estimate(in, ComponentRole::PROTECTION, Confidence::MEDIUM,
                      "Diode on power net, likely reverse polarity protection", "Protection.Clamping");
  return estimate(in, ComponentRole::SIGNAL, Confidence::LOW, "Diode function unclear from topology alone",
                  "Signal.Data");
}


bool lib_or_value(const Inputs& in, const detail::Keywords& words) {
  return contains_any(in.lib_text, words) || contains_any(in.value_text, words);
}
bool lib_has(const Inputs& in, const detail::Keywords& words) { return contains_any(in.lib_text, words); }
bool letters_are(const Inputs& in, const detail::Keywords& letters) { return equals_any(in.letters, letters); }

// Which rule decides, from the part's own texts alone (lib, value, reference letters).
enum class Rule { REGULATOR, CRYSTAL, CONNECTOR, CONTROLLER, LED, SWITCH, TVS, FUSE, CAPACITOR, RESISTOR, DIODE, NET_TIE, NONE };

// The first match wins, so the order is part of the result. Only lib, value and letters may be
// read here: RuleMemo reuses the answer for other parts, whose nets differ.
Rule rule_of(const Inputs& in) {
  if (lib_or_value(in, in.w.regulator_keywords)) return Rule::REGULATOR;
  const GraphWords& w = in.w;
  if (lib_has(in, w.crystal_library_words) || letters_are(in, w.crystal_letters)) return Rule::CRYSTAL;
  if (lib_has(in, w.connector_library_words) || letters_are(in, w.connector_letters)) return Rule::CONNECTOR;
  if (lib_or_value(in, in.w.controller_keywords)) return Rule::CONTROLLER;
  // Diode letters alone do not make an LED; the value must name one too. Otherwise the part goes
  // on to the later tests.
  if (lib_has(in, w.led_library_words) ||
      (letters_are(in, w.diode_letters) && contains_any(in.value_text, w.led_value_words)))
    return Rule::LED;
  if (lib_has(in, w.switch_library_words) || letters_are(in, w.switch_letters)) return Rule::SWITCH;
  // Has to stand before the diode test, or a TVS with diode letters would get the weaker,
  // net-dependent diode answer.
  if (lib_or_value(in, w.tvs_keywords)) return Rule::TVS;
  if (lib_has(in, w.fuse_library_words) || letters_are(in, w.fuse_letters)) return Rule::FUSE;
  // Library ids are tested in two ways: by contained words, and by the whole id for those in
  // capacitor_library_ids. The resistor test below does the same.
  if (letters_are(in, w.capacitor_letters) || lib_has(in, w.capacitor_library_words) ||
      equals_any(in.lib, w.capacitor_library_ids))
    return Rule::CAPACITOR;
  if (letters_are(in, w.resistor_letters) || lib_has(in, w.resistor_library_words) ||
      equals_any(in.lib, w.resistor_library_ids))
    return Rule::RESISTOR;
  if (letters_are(in, w.diode_letters) || lib_has(in, w.diode_library_words)) return Rule::DIODE;
  if (lib_has(in, w.net_tie_library_words) || letters_are(in, w.net_tie_letters)) return Rule::NET_TIE;
  return Rule::NONE;
}

// Only the resistor rule needs the graph and the index, to look at the other parts on its nets.
RoleEstimation estimate_one(const Inputs& in, const CircuitGraph& g, NodeIndex index, Rule rule) {
  switch (rule) {
    case Rule::REGULATOR:
      return estimate(in, ComponentRole::POWER, Confidence::HIGH,
                      "Identified as voltage regulator from lib_id '" + std::string(in.lib) + "'",
                      any_net_is(in, in.w.power_input_nets) ? "Power.Input" : "Power.Regulation");
    case Rule::CRYSTAL:
      return estimate(in, ComponentRole::CLOCK, Confidence::HIGH, "Crystal oscillator identified as clock source",
                      "Signal.Clock");
    case Rule::CONNECTOR:
      return connector_rule(in);
    case Rule::CONTROLLER:
      return estimate(in, ComponentRole::SIGNAL, Confidence::HIGH,
                      "Microcontroller identified as central signal processing element", "Signal.Control");
    case Rule::LED:
      return estimate(in, ComponentRole::INDICATOR, Confidence::HIGH, "LED identified as visual indicator",
                      "Signal.Data");
    case Rule::SWITCH:
      return switch_rule(in);
    case Rule::TVS:
      return estimate(in, ComponentRole::PROTECTION, Confidence::HIGH, "TVS/ESD protection device",
                      "Protection.Clamping");
    case Rule::FUSE:
      return estimate(in, ComponentRole::PROTECTION, Confidence::HIGH, "Fuse/PTC overcurrent protection device",
                      "Protection.Overcurrent");
    case Rule::CAPACITOR:
      return capacitor_rule(in);
    case Rule::RESISTOR:
      return resistor_rule(in, g, index);
    case Rule::DIODE:
      return diode_rule(in);
    // Net ties and undetermined parts both end as OTHER, the one role apply_class_roles may
    // replace later.
    case Rule::NET_TIE:
      return estimate(in, ComponentRole::OTHER, Confidence::MEDIUM,
                      "Net tie for star grounding or split plane connection", "");
    // Leaves the switch for the low-confidence answer below, which names the part and its library
    // id.
    case Rule::NONE:
      break;
  }
  return estimate(in, ComponentRole::OTHER, Confidence::LOW,
                  "Role could not be determined for " + std::string(in.ref) + " (" + std::string(in.lib) + ")", "");
}

// The rule of each component kind for the reference letters last seen with it: parts of one
// kind nearly always share their letters, so the keyword tests run once per kind.
class RuleMemo {
 public:
  // One slot per kind, indexed by NodeFacts::kind, so the facts passed in later must come from
  // this same graph.
  explicit RuleMemo(const CircuitGraph& g) : entries_(detail::kind_count(g)) {}
  Rule operator()(const detail::NodeFacts& f, const Inputs& in) {
    Entry& e = entries_[f.kind];
    // Only the letters are compared, so a kind has to stand for library id and value. There is one
    // slot per kind: letters R, R, RN, R run rule_of three times, as RN overwrites the first
    // answer and the last R overwrites it again.
    if (!e.known || e.letters != f.letters) e = {true, f.letters, rule_of(in)};
    return e.rule;
  }

 private:
  // known tells an unused slot from one whose stored rule is NONE or whose letters are empty.
  struct Entry {
    bool known = false;
    std::string_view letters;
    Rule rule = Rule::NONE;
  };
  std::vector<Entry> entries_;
};

}  // namespace

std::vector<RoleEstimation> estimate_roles(const CircuitGraph& g) {
  const auto& facts = detail::node_facts(g);
  std::vector<RoleEstimation> out;
  out.reserve(detail::component_count(g));
  RuleMemo rules(g);
  const auto words = graph_words();
  // Built once outside the loop so that the vectors keep their capacity from part to part.
  Inputs in{g, *words, {}, {}, {}, {}, {}, {}, {}, {}, {}, false};
  for (NodeIndex i = 0; i < g.node_count(); ++i) {
    if (!facts[i].is_component) continue;
    in.ref = g.node(i).attributes.reference;
    in.lib = facts[i].lib;
    in.value = facts[i].value;
    in.letters = facts[i].letters;
    in.lib_text = facts[i].lib_text();
    in.value_text = facts[i].value_text();
    // Without these resets a part would inherit the nets and the ground of the one before it.
    in.nets.clear();
    in.net_nodes.clear();
    in.power.clear();
    in.has_ground = false;
    detail::for_each_net(g, i, [&](const Adjacent& a) {
      const auto& net = facts[a.node];
      in.nets.push_back(net.name_text());
      in.net_nodes.push_back(a.node);
      // Takes the verdict on the name, not the is_power flag of the net node.
      in.power.push_back(net.power_name);
      if (equals_any(net.name, in.w.ground_nets)) in.has_ground = true;
    });
    // Runs last, since both the memo and the rules read the Inputs filled above.
    out.push_back(estimate_one(in, g, i, rules(facts[i], in)));
  }
  return out;
}

}  // namespace engine::graph
