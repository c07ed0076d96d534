/*
 * Classifies a component into a topology type and then derives its place inside that block, using
 * plain word searches and comparisons without stored state. The type comes from an ordered chain
 * of tests on reference letters, library text, role and context word, where the first hit returns.
 * Parts that no test claims fall back to a category taken from their reference letters. The
 * location function expects the type found this way and maps it, partly with the context word, to
 * a location name. Reordering the tests changes results, because many parts satisfy more than one.
 */
#include "engine/fmea/effect_analyzer/topology_mapper.h"

#include <algorithm>
#include <initializer_list>

#include "engine/util/text.h"

namespace engine::fmea::effect_analyzer {

namespace {

using models::ComponentRole;

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// Upper case lets a lower-case reference meet the upper-case prefixes used in the comparisons and
// the table.
std::string reference_prefix(std::string_view ref) { return util::to_upper(util::letters_of(ref)); }

struct CategoryEntry {
  std::string_view prefix;
  std::string_view type;
};
constexpr CategoryEntry CATEGORY_FALLBACK[] = {
    {"R", "resistor_generic"}, {"C", "capacitor_generic"}, {"U", "ic_generic"},       {"D", "diode_generic"},
    {"L", "inductor_generic"}, {"Q", "mosfet_generic"},    {"F", "fuse_generic"},     {"FB", "inductor_generic"},
    {"J", "connector_generic"}, {"P", "connector_generic"}};

// An empty view means the key is not in the table, which works because no entry has an empty type.
std::string_view category_of(std::string_view key) {
  for (const auto& e : CATEGORY_FALLBACK)
    if (e.prefix == key) return e.type;
  return {};
}

// Two letters are tried before one, so "FB" becomes an inductor and not a fuse through its "F".
// "RN" has no entry of its own and falls back to "R", giving resistor_generic. With no letters or
// no match the result is "generic".
std::string category_fallback(const std::string& prefix) {
  const std::u32string letters = util::decode_utf8(prefix);
  if (letters.size() >= 2) {
    auto t = category_of(util::encode_utf8(letters.substr(0, 2)));
    if (!t.empty()) return std::string(t);
  }
  if (!letters.empty()) {
    auto t = category_of(util::encode_utf8(letters.substr(0, 1)));
    if (!t.empty()) return std::string(t);
  }
  return "generic";
}

// Blocks whose location is the context word itself, or the type when there is none.
constexpr std::string_view CONTEXT_OR_SELF[] = {
    "buck_converter",   "ldo_regulator",   "esd_protection", "reverse_polarity_protection",
    "connector_signal", "connector_power", "input_filter",   "mcu_core"};

}  // namespace

bool is_specific_topology(std::string_view topology_type) {
  return std::find(SPECIFIC_TOPOLOGY_TYPES.begin(), SPECIFIC_TOPOLOGY_TYPES.end(), topology_type) !=
         SPECIFIC_TOPOLOGY_TYPES.end();
}

std::string extract_topology_type(std::string_view component_ref, const models::RoleEstimation& role,
                                  std::string_view context, std::string_view lib_id, std::string_view value) {
  const std::string prefix = reference_prefix(component_ref);
  // The text is lowered once here, so the words in the tests below must be written in lower case.
  const std::string lib =
      value.empty() ? util::to_lower(lib_id) : util::to_lower(std::string(lib_id) + " " + std::string(value));
  // The whole prefix must be equal: a part "RN1" is not a plain resistor for the context tests and
  // can only reach a resistor type through the fallback.
  const bool u = prefix == "U";
  const bool r = prefix == "R";

  // Switching regulators by part family and by the library's own words: KiCad files every
  // switching regulator under Regulator_Switching, which would otherwise read as an LDO below.
  if (u && contains_any(lib, {"lm63", "tps5", "mp4420", "bd63", "xl4005", "lm2596", "lm2576", "lm267", "mp1584",
                              "mp2307", "mp2359", "xl4015", "tps6", "lm3150", "rt8059", "aoz", "max17", "buck",
                              "dcdc", "switching", "sw_reg"}))
    return "buck_converter";
  if (u && contains_any(lib, {"ams1117", "tl1963", "ncp1117", "ldo", "regulator"})) return "ldo_regulator";
  if (u && contains_any(lib, {"tja1050", "mcp2551", "82c251", "can"})) return "can_transceiver";
  if (u && contains_any(lib, {"stm32", "atmel", "pic", "arm", "mcu", "cpu", "processor"})) return "mcu_core";
  // From here on the library words are tested without regard to the reference letters, unlike the
  // tests for "U" parts above.
  if (prefix == "Y" || contains_any(lib, {"crystal", "oscillator"})) return "crystal_oscillator";
  // This stands before the diode test, so a "D" part whose library text contains "tvs" becomes
  // esd_protection and not reverse_polarity_protection.
  if (contains_any(lib, {"tvs", "esd", "transient", "surge"})) return "esd_protection";
  // The context word counts only for resistors here; another part with the same context goes on to
  // the later tests.
  if (context == "voltage_divider" && r) return "feedback_divider";
  if (role.role == ComponentRole::DECOUPLING) return "decoupling_network";
  if ((context == "pull_up" || context == "pull_down") && r) return "pullup_network";
  if (context == "current_sense" && r) return "sense_resistor";
  if (context == "termination" && r) return "termination_resistor";
  // A "D" part needs one of the words in its library id or value: "Device:D_Schottky" matches,
  // while a bare "Device:D" goes on and ends as diode_generic unless its context is input_filter.
  // The word "ideal" is enough for other prefixes too.
  if ((prefix == "D" && contains_any(lib, {"ideal diode", "ideal-diode", "schottky", "diode"})) ||
      contains_any(lib, {"ideal"}))
    return "reverse_polarity_protection";
  // The power case must precede the next test, which takes the remaining "J" and "P" parts as
  // signal connectors.
  if ((prefix == "J" || prefix == "P") && context == "power_input") return "connector_power";
  if (prefix == "J" || prefix == "P") return "connector_signal";
  // Tested late, so the context makes an input filter only of parts that nothing above has
  // claimed.
  if (context == "input_filter") return "input_filter";
  return category_fallback(prefix);
}

// The returned names are compared for equality with the location of the effect rules, so a changed
// spelling here stops those rules from matching.
std::string extract_location_context(std::string_view /*component_ref*/, const models::RoleEstimation& /*role*/,
                                     std::string_view context, std::string_view topology_type) {
  if (topology_type == "feedback_divider") return context == "voltage_divider" ? "feedback_upper" : "feedback_divider";
  if (topology_type == "decoupling_network") return "decoupling_local";
  if (topology_type == "pullup_network") {
    if (context == "pull_up") return "pullup";
    if (context == "pull_down") return "pulldown";
    return "pullup_network";
  }
  if (topology_type == "termination_resistor") return "termination";
  if (topology_type == "sense_resistor") return "sense";
  if (topology_type == "crystal_oscillator") return "load_capacitor";
  if (topology_type == "can_transceiver") return context == "termination" ? "termination" : "transceiver_pin";
  // A buck_converter with context "power_input" is located at "power_input"; with an empty context
  // it is located at "buck_converter".
  for (auto t : CONTEXT_OR_SELF)
    if (t == topology_type) return context.empty() ? std::string(topology_type) : std::string(context);
  // Generic and unknown types have no location. In the rule lookup, an empty location can't meet a
  // rule that names one in the passes for the component's own type.
  return {};
}

}  // namespace engine::fmea::effect_analyzer
