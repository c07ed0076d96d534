// The word lists the circuit analyses read, from the knowledge package's words/ folder (see
// data/schema/words.md), each turned once into a keyword table. An analysis takes the tables
// once per call with `graph_words()` and keeps the pointer for the call: a change of the
// overlay folders in between gives later calls new tables and leaves this one's alive.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/graph/detail/keywords.h"

namespace engine::graph {

// The arrow of every path description.
inline constexpr std::string_view ARROW = "\u2192";

struct GraphWords {
  using Keywords = detail::Keywords;
  // Ordered groups of words; the first group whose words match gives its key.
  using Groups = std::vector<std::pair<std::string, Keywords>>;

  Keywords ground_nets, power_net_prefixes, power_input_nets, regulator_input_nets, connector_supply_nets,
      connector_ground_nets, debug_nets, clock_net_words, data_net_words, control_net_words, reset_net_words,
      resistor_reset_net_words, i2c_net_words, unprotected_nets, expected_protected_nets, usb_data_nets, return_nets,
      feedback_net_words, coupling_net_words, resistor_supply_nets, divider_net_words, sense_net_words,
      termination_net_words, connector_bus_net_words, connector_power_nets, can_net_words, crystal_net_words;
  Groups bus_net_words;
  Keywords regulator_input_pins, regulator_output_pins, switch_node_pins, flying_capacitor_pins;
  Keywords regulator_keywords, regulator_candidate_keywords, switching_regulator_keywords, linear_regulator_keywords,
      charge_pump_keywords, controller_keywords, signal_controller_keywords, transceiver_keywords, tvs_keywords,
      switch_library_words, fuse_library_words;
  Groups protection_keywords;
  Keywords usb_library_words, crystal_library_words, connector_library_words, led_library_words, led_value_words,
      capacitor_library_words, capacitor_library_ids, resistor_library_words, resistor_library_ids,
      resistor_library_prefixes, inductor_library_words, inductor_library_prefixes, diode_library_words,
      net_tie_library_words, ic_library_words, can_transceiver_library_words, regulator_linear_fallback_words;
  Keywords crystal_letters, connector_letters, connector_context_letters, switch_letters, fuse_letters,
      capacitor_letters, resistor_letters, diode_letters, net_tie_letters, inductor_letters, ic_reference_prefixes,
      semiconductor_reference_prefixes, resistor_reference_prefixes, diode_reference_prefixes,
      fuse_reference_prefixes, not_fuse_reference_prefixes, input_net_words;
  Keywords mlcc_part_number_prefixes;
  Keywords mlcc_bom_words, electrolytic_bom_words, tantalum_bom_words, electrolytic_footprint_words,
      tantalum_footprint_words;
  std::vector<std::string> mpn_fields, manufacturer_fields, description_fields, library_symbol_text_fields;
};

// True when the text starts with one of the words.
bool starts_with_any(std::string_view text, const detail::Keywords& words);
// True when the text contains every one of the words.
bool contains_all(std::string_view text, const detail::Keywords& words);

// The tables of the engine's active knowledge package.
std::shared_ptr<const GraphWords> graph_words();

}  // namespace engine::graph
