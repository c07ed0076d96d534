// What kind of circuit block a component belongs to (its topology type) and where in that block
// it sits (its location context): the keys of the effect rules and action templates. Pure
// functions of the reference, library id, role and the classifier's context word.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "engine/models/graph.h"

namespace engine::fmea::effect_analyzer {

// The topology types the rule files are written against.
inline constexpr std::array<std::string_view, 15> SPECIFIC_TOPOLOGY_TYPES = {
    "mcu_core",         "input_filter",       "ldo_regulator",      "buck_converter",       "esd_protection",
    "pullup_network",   "sense_resistor",     "can_transceiver",    "connector_power",      "connector_signal",
    "feedback_divider", "crystal_oscillator", "decoupling_network", "termination_resistor",
    "reverse_polarity_protection"};
inline constexpr std::array<std::string_view, 7> CATEGORY_TOPOLOGY_TYPES = {
    "ic_generic",       "fuse_generic",     "diode_generic",    "mosfet_generic",
    "inductor_generic", "resistor_generic", "capacitor_generic"};

// True for the fifteen specific types (not a *_generic category, not "generic").
bool is_specific_topology(std::string_view topology_type);

// The graph and node of the component are not needed: the type rests on the reference letters,
// the library id, the role and the context word. The value, when given, is searched together
// with the library id (joined by a blank, as the topology classifier does): a BOM-and-netlist
// input has no library ids, but its values name the part (AMS1117-3.3, TJA1051T).
std::string extract_topology_type(std::string_view component_ref, const models::RoleEstimation& role,
                                  std::string_view context, std::string_view lib_id, std::string_view value = {});

std::string extract_location_context(std::string_view component_ref, const models::RoleEstimation& role,
                                     std::string_view context, std::string_view topology_type);

}  // namespace engine::fmea::effect_analyzer
