/*
 * Sorts components into finer kinds by ordered word tests on library id, value, footprint,
 * purchasing texts and the names of the surrounding nets, where the first match decides.
 * classify_component is the entry point that runs the regulator, capacitor, resistor and connector
 * classifiers as the reference letters and library words call for, and collects their answers. The
 * circuit-pattern classifier stands apart and is not called from there. The context classifiers
 * find their component by node key and answer with an empty text when the key is unknown.
 */
#include "engine/graph/topology_classifier.h"

#include <array>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/graph/detail/facts.h"
#include "engine/graph/graph_builder.h"
#include "engine/graph/vocabulary.h"
#include "engine/util/text.h"

namespace engine::graph {

namespace {

using detail::contains_any;
using detail::equals_any;
using detail::starts_with;

// The lower-case "lib_id value" text the regulator word lists are tested against.
std::string lower_pair(std::string_view lib_id, std::string_view value) {
  // The blank keeps a word from matching across the end of the id and the start of the value.
  std::string text(lib_id);
  text += ' ';
  text += value;
  return util::to_lower(text);
}

// An inductor or ferrite bead beside a regulator means a switcher.
struct InductorLetters {
  // The predicates in this file are passed as types to other_component_on_nets and carry no state,
  // so each call fetches the current words itself.
  bool operator()(const CircuitGraph::Node&, const detail::NodeFacts& f) const {
    return equals_any(f.letters, graph_words()->inductor_letters);
  }
};

// Above this many microfarads a capacitor of unknown construction is taken for an electrolytic.
constexpr double MLCC_MAX_UF = 22.0;

// True when the character that ends just before pos is a letter, a digit or an underscore, which
// means pos is not the start of a word.
bool is_word_char_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return false;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so that a whole
  // character is decoded. For a two-byte letter at 0 and pos 2, start goes from 1 to 0.
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const std::u32string cp = util::decode_utf8(text.substr(start, pos - start));
  if (cp.empty()) return false;
  return cp[0] == U'_' || util::is_alpha(cp[0]) || util::decimal_digit_value(cp[0]) >= 0;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The text starts with the prefix, where '#' in the prefix stands for any ASCII digit.
bool starts_with_pattern(std::string_view text, std::string_view prefix) {
  // The length test comes first so that text[i] stays in range. The prefix "ab#" matches "ab7x"
  // but not "abx" or "ab".
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (prefix[i] == '#' ? !is_ascii_digit(text[i]) : text[i] != prefix[i]) return false;
  return true;
}

// An MLCC order code of the package's prefixes at the start of a word of the lower-case text.
bool has_mlcc_part_number(std::string_view text, const GraphWords& w) {
  // In "ab12 cd34" only positions 0 and 5 are tried, so a prefix "cd" is found there but not in
  // "xcd34".
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (is_word_char_before(text, pos)) continue;
    const std::string_view rest = text.substr(pos);
    for (std::string_view prefix : w.mlcc_part_number_prefixes)
      if (starts_with_pattern(rest, prefix)) return true;
  }
  return false;
}

// Capacitor context.
struct ResistorLibrary {
  bool operator()(const CircuitGraph::Node&, const detail::NodeFacts& f) const {
    const auto w = graph_words();
    return contains_any(f.lib_text(), w->resistor_library_words) || starts_with_any(f.lib, w->resistor_library_prefixes);
  }
};
struct InductorLibrary {
  bool operator()(const CircuitGraph::Node&, const detail::NodeFacts& f) const {
    const auto w = graph_words();
    return contains_any(f.lib_text(), w->inductor_library_words) || starts_with_any(f.lib, w->inductor_library_prefixes);
  }
};
// An IC beside the capacitor makes it a decoupling capacitor ("device" contains "ic" too).
struct IcLike {
  bool operator()(const CircuitGraph::Node& n, const detail::NodeFacts& f) const {
    const auto w = graph_words();
    return starts_with_any(n.attributes.reference, w->ic_reference_prefixes) ||
           contains_any(f.lib_text(), w->ic_library_words);
  }
};

// Resistor context.
struct TransistorOrDiode {
  bool operator()(const CircuitGraph::Node& n, const detail::NodeFacts&) const {
    return starts_with_any(n.attributes.reference, graph_words()->semiconductor_reference_prefixes);
  }
};
// Narrower than IcLike: the library words are not consulted, only the reference.
struct IcReference {
  bool operator()(const CircuitGraph::Node& n, const detail::NodeFacts&) const {
    return starts_with_any(n.attributes.reference, graph_words()->ic_reference_prefixes);
  }
};

// Circuit patterns.
struct RolePattern {
  std::string_view role;
  std::string_view pattern;
};
// Pairs a role text with its pattern name; a role without a row here gives an empty pattern.
constexpr std::array<RolePattern, 4> ROLE_PATTERNS = {{{"Decoupling", "decoupling"},
                                                       {"PullUp", "pull_up"},
                                                       {"PullDown", "pull_down"},
                                                       {"Power", "power_regulator"}}};

// The upper-case names of a node's nets, in neighbour order.
std::vector<std::string_view> net_names(const CircuitGraph& g, NodeIndex index) {
  // The names returned are views, not copies, so they must not outlive the facts of the graph.
  const auto& facts = detail::node_facts(g);
  std::vector<std::string_view> names;
  detail::for_each_net(g, index, [&](const Adjacent& a) { names.push_back(facts[a.node].name); });
  return names;
}
bool any_contains(const std::vector<std::string_view>& names, const detail::Keywords& words) {
  for (std::string_view n : names)
    if (contains_any(n, words)) return true;
  return false;
}
bool any_equals(const std::vector<std::string_view>& names, std::span<const std::string_view> words) {
  for (std::string_view n : names)
    if (equals_any(n, words)) return true;
  return false;
}

}  // namespace

// Goes from strong to weak evidence: words in the id and value, then pin names, then neighbouring
// inductors, then the fallback words. "Regulator" is the answer when none of them matches.
std::string classify_regulator(std::string_view lib_id, std::string_view value, const CircuitGraph& g,
                               std::string_view node_key) {
  const auto w = graph_words();
  const std::string text = lower_pair(lib_id, value);
  // A text with both switching and linear words is a "Buck", because this list is asked first.
  if (contains_any(text, w->switching_regulator_keywords)) return "Buck";
  if (contains_any(text, w->linear_regulator_keywords)) return "LDO";
  if (contains_any(text, w->charge_pump_keywords)) return "ChargePump";
  // With an unknown key the pin and neighbour tests are skipped and the words alone decide.
  if (auto index = g.find(node_key)) {
    std::vector<std::string> pins;
    for (const Adjacent& a : g.adjacent(*index)) {
      std::string pin = util::to_upper(g.edge(a.edge).attributes.pin_name);
      if (!pin.empty()) pins.push_back(std::move(pin));
    }
    // All pins are tested for a switch node before any is tested for a flying capacitor. With one
    // combined loop the order of the pins would decide.
    for (const auto& pin : pins)
      if (equals_any(pin, w->switch_node_pins)) return "Buck";
    for (const auto& pin : pins)
      if (equals_any(pin, w->flying_capacitor_pins)) return "ChargePump";
    if (detail::other_component_on_nets<InductorLetters>(g, *index)) return "Buck";
  }
  // Asked only now because these words must not outweigh a switch pin or an inductor found above.
  if (contains_any(text, w->regulator_linear_fallback_words)) return "LDO";
  return "Regulator";
}

std::optional<double> parse_capacitance_uf(std::string_view value) {
  const std::string text = util::to_upper(util::strip(value));
  std::size_t i = 0;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  // A value must begin with a digit, so ".1uF" and "DNP" give no result.
  if (i == 0) return std::nullopt;
  // The point belongs to the number only when a digit follows it; the bounds test guards that look
  // ahead.
  if (i + 1 < text.size() && text[i] == '.' && is_ascii_digit(text[i + 1])) {
    ++i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
  }
  const double number = std::strtod(text.substr(0, i).c_str(), nullptr);
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  struct Unit {
    std::string_view text;
    double factor;
  };
  // Two-letter units first, so "NF" is not read as "N" followed by junk.
  static constexpr std::array<Unit, 9> UNITS = {{{"PF", 0.000001},
                                                 {"NF", 0.001},
                                                 {"UF", 1.0},
                                                 {"MF", 1000.0},
                                                 {"P", 0.000001},
                                                 {"N", 0.001},
                                                 {"U", 1.0},
                                                 {"M", 1000.0},
                                                 {"F", 1.0}}};
  // Only the start of the rest is compared, so text after the unit is ignored: "100nF 50V" gives
  // 0.1.
  const std::string_view rest = std::string_view(text).substr(i);
  for (const auto& unit : UNITS)
    if (starts_with(rest, unit.text)) return number * unit.factor;
  return number * 0.000001;  // a bare number is picofarads
}

// The purchasing texts outrank the footprint, and the footprint outranks the value. A capacitor
// about which nothing is known is taken for an MLCC.
std::string classify_capacitor(std::string_view value, std::string_view footprint, std::string_view bom_manufacturer,
                               std::string_view bom_part_number, std::string_view bom_description) {
  const auto w = graph_words();
  // The blanks keep the three fields apart, so that a part number starts a word of its own and
  // has_mlcc_part_number can find it.
  std::string bom(bom_manufacturer);
  bom += ' ';
  bom += bom_part_number;
  bom += ' ';
  bom += bom_description;
  bom = util::to_lower(bom);
  if (contains_any(bom, w->mlcc_bom_words)) return "MLCC";
  if (contains_any(bom, w->electrolytic_bom_words)) return "Electrolytic";
  // Placed after the electrolytic words and before the tantalum words, so an order code loses to
  // the former and beats the latter.
  if (has_mlcc_part_number(bom, *w)) return "MLCC";
  if (contains_any(bom, w->tantalum_bom_words)) return "Tantalum";
  const std::string fp = util::to_lower(footprint);
  if (contains_any(fp, w->electrolytic_footprint_words)) return "Electrolytic";
  if (contains_any(fp, w->tantalum_footprint_words)) return "Tantalum";
  // The limit itself still counts as ceramic: "22uF" gives "MLCC" and "47uF" gives "Electrolytic".
  // A value that cannot be read falls through to the default below.
  if (auto uf = parse_capacitance_uf(value)) return *uf > MLCC_MAX_UF ? "Electrolytic" : "MLCC";
  return "MLCC";
}

std::string classify_capacitor_context(const CircuitGraph& g, std::string_view node_key, std::string_view,
                                       std::string_view) {
  const auto w = graph_words();
  auto index = g.find(node_key);
  if (!index) return "";
  const auto names = net_names(g, *index);
  // Net names that state a purpose win over anything the supply nets or neighbours suggest.
  if (any_contains(names, w->feedback_net_words)) return "feedback";
  if (any_contains(names, w->coupling_net_words)) return "coupling";
  const auto& facts = detail::node_facts(g);
  // Power-ness is judged on the names as written, as is_power_net does.
  std::vector<bool> power;
  // Position of the first power net that is not a return net; the tests below use only whether it
  // is set.
  std::optional<std::size_t> first_supply;
  // For the nets GND and +3V3, both power names and GND a return net, power becomes {true, true}
  // and first_supply becomes 1.
  detail::for_each_net(g, *index, [&](const Adjacent& a) {
    power.push_back(facts[a.node].power_name);
    if (!first_supply && power.back() && !equals_any(facts[a.node].name, w->return_nets)) first_supply = power.size() - 1;
  });
  const bool first_is_power = !power.empty() && power.front();
  // A resistor neighbour means timing only if the first net in neighbour order is not a power net,
  // so the order of the nets matters here.
  if (detail::other_component_on_nets<ResistorLibrary>(g, *index) && !first_is_power) return "timing";
  // Comes before the IC test, so a supply capacitor that shares nets with both an inductor and an
  // IC is "bulk".
  if (detail::other_component_on_nets<InductorLibrary>(g, *index) && first_supply) return "bulk";
  if (first_supply) return detail::other_component_on_nets<IcLike>(g, *index) ? "decoupling" : "bulk";
  return "";
}

// Checks run in a fixed order: current limit, pull-up or pull-down, divider, sense, termination. A
// test that fails hands over to the next, and an empty text means none matched.
std::string classify_resistor_context(const CircuitGraph& g, std::string_view node_key, std::string_view reference,
                                      std::string_view value, std::string_view) {
  const auto w = graph_words();
  auto index = g.find(node_key);
  if (!index) return "";
  const auto names = net_names(g, *index);
  if (starts_with_any(reference, w->resistor_reference_prefixes) && !value.empty()) {
    const std::string upper = util::to_upper(value);
    // The letter may stand anywhere in the value: "4k7" qualifies and "330" does not. This test
    // precedes the pull tests, so such a resistor beside a transistor or diode is never a pull-up.
    if ((upper.find('K') != std::string::npos || upper.find('M') != std::string::npos) &&
        detail::other_component_on_nets<TransistorOrDiode>(g, *index))
      return "current_limit";
  }
  const bool supply = any_equals(names, w->resistor_supply_nets);
  const bool ground = any_equals(names, w->ground_nets);
  // A pull resistor has exactly one of supply and ground among its nets. With both or neither,
  // this block is skipped.
  if (supply != ground) {
    const auto& facts = detail::node_facts(g);
    bool signal_net = false;
    detail::for_each_net(g, *index, [&](const Adjacent& a) {
      if (!facts[a.node].power_name) signal_net = true;
    });
    // With supply +3V3 on one side, signal SDA on the other and an IC on either net, the result is
    // "pull_up"; with ground in place of the supply it is "pull_down".
    if (signal_net && detail::other_component_on_nets<IcReference>(g, *index)) return supply ? "pull_up" : "pull_down";
  }
  if (supply && ground && any_contains(names, w->divider_net_words)) return "voltage_divider";
  if (any_contains(names, w->sense_net_words)) return "current_sense";
  if (any_contains(names, w->termination_net_words)) return "termination";
  return "";
}

// A bus word on any net wins over the power test, so a connector that carries supply, ground and
// bus lines is a "communication_bus". Power input needs both a supply and a ground, and everything
// else, even a connector without nets, is "signal_io".
std::string classify_connector_context(const CircuitGraph& g, std::string_view node_key, std::string_view,
                                       std::string_view) {
  const auto w = graph_words();
  auto index = g.find(node_key);
  if (!index) return "";
  const auto names = net_names(g, *index);
  // The words hold no blank, so testing each name is testing the names joined by blanks.
  if (any_contains(names, w->connector_bus_net_words)) return "communication_bus";
  if (any_equals(names, w->connector_power_nets) && any_equals(names, w->ground_nets)) return "power_input";
  return "signal_io";
}

std::string classify_circuit_pattern(const CircuitGraph& g, std::string_view node_key, std::string_view role) {
  const auto w = graph_words();
  auto index = g.find(node_key);
  // An unknown key leaves the library text and the names empty, so the role can still give a
  // pattern.
  const std::string_view lib = index ? detail::node_facts(g)[*index].lib : std::string_view();
  const std::vector<std::string_view> names = index ? net_names(g, *index) : std::vector<std::string_view>{};
  if (any_contains(names, w->can_net_words) ||
      contains_all(lib, w->can_transceiver_library_words))
    return "can_bus";
  if (any_contains(names, w->crystal_net_words) || contains_any(lib, w->crystal_library_words))
    return "crystal_oscillator";
  if (contains_any(lib, w->tvs_keywords)) return "esd_protection";
  // Reached only when no net or library word has matched; the role is the last resort.
  for (const auto& rp : ROLE_PATTERNS)
    if (role == rp.role) return std::string(rp.pattern);
  return "";
}

// The blocks below are not exclusive: each one that applies writes into the same result, and a
// later one replaces what an earlier one set.
TopologyContext classify_component(const CircuitGraph& g, std::string_view node_key, std::string_view reference,
                                   std::string_view value, std::string_view lib_id, std::string_view footprint,
                                   std::string_view bom_manufacturer, std::string_view bom_part_number,
                                   std::string_view bom_description) {
  const auto w = graph_words();
  TopologyContext ctx;
  const std::string letters = util::letters_of(reference);
  const std::string lib = util::to_lower(lib_id);
  // A gate: without a candidate word in the id or value the regulator type stays unset, whatever
  // the pins look like.
  if (contains_any(lower_pair(lib_id, value), w->regulator_candidate_keywords)) {
    ctx.regulator_type = classify_regulator(lib_id, value, g, node_key);
    // A plain "Regulator" matches neither branch and leaves the type name unset.
    if (*ctx.regulator_type == "Buck" || *ctx.regulator_type == "ChargePump")
      ctx.component_type_name = "DCDC Converter";
    else if (*ctx.regulator_type == "LDO")
      ctx.component_type_name = "LDO Regulator";
  }
  // Letters and library ids must match whole, while library words may occur anywhere in the id.
  if (equals_any(letters, w->capacitor_letters) || contains_any(lib, w->capacitor_library_words) ||
      equals_any(lib, w->capacitor_library_ids)) {
    ctx.capacitor_subtype = classify_capacitor(value, footprint, bom_manufacturer, bom_part_number, bom_description);
    if (*ctx.capacitor_subtype == "Electrolytic")
      ctx.component_type_name = "Electrolytic Capacitor";
    else if (*ctx.capacitor_subtype == "Tantalum")
      ctx.component_type_name = "Tantalum Capacitor";
    else
      ctx.component_type_name = "Ceramic Capacitor";
    ctx.context = classify_capacitor_context(g, node_key, reference, lib_id);
  }
  // Overwrites a context set by the capacitor block, even with an empty text; the connector block
  // below does the same to both.
  if (equals_any(letters, w->resistor_letters) || contains_any(lib, w->resistor_library_words) ||
      equals_any(lib, w->resistor_library_ids))
    ctx.context = classify_resistor_context(g, node_key, reference, value, lib_id);
  if (equals_any(letters, w->connector_context_letters) || contains_any(lib, w->connector_library_words))
    ctx.context = classify_connector_context(g, node_key, reference, lib_id);
  return ctx;
}

}  // namespace engine::graph
