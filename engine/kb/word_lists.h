// Named word lists the engine's circuit rules read (net-name words, library-id keywords, the
// KiCad field names of an order code, project variable names, ...), from the knowledge
// package's words/ folder and any overlay folders.
//
// Files: words/*.yaml, each a mapping with `lists:`, a list of entries
//   {name, words | add | groups, note}
// `words` gives the list; `add` appends to the list of that name read earlier (an overlay that
// adds its own net names); `groups` gives an ordered list of {key, words} for the lists whose
// words fall in named groups (the bus of a net name). An entry with the name of an earlier one
// replaces it. The engine knows each list by name and compares it in one case, given below;
// the loader folds the words to that case, so a file may write them in any case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kb/part_knowledge.h"

namespace engine::kb {

enum class WordCase { UPPER, LOWER, AS_WRITTEN };

struct WordGroup {
  std::string key;
  std::vector<std::string> words;
};

struct WordList {
  std::string name;
  std::vector<std::string> words;
  std::vector<WordGroup> groups;  // lists of groups only
  Origin origin;
};

// A list the engine reads: its name, the case it is compared in, whether it holds groups.
struct WordListShape {
  std::string_view name;
  WordCase fold;
  bool grouped = false;
};

// Every list the engine reads. A package must define each; a name not here is a mistake.
inline constexpr WordListShape WORD_LISTS[] = {
    // Net names (compared upper case).
    {"ground_nets", WordCase::UPPER},
    {"power_net_prefixes", WordCase::UPPER},
    {"power_input_nets", WordCase::UPPER},
    {"regulator_input_nets", WordCase::UPPER},
    {"connector_supply_nets", WordCase::UPPER},
    {"connector_ground_nets", WordCase::UPPER},
    {"debug_nets", WordCase::UPPER},
    {"clock_net_words", WordCase::UPPER},
    {"data_net_words", WordCase::UPPER},
    {"control_net_words", WordCase::UPPER},
    {"reset_net_words", WordCase::UPPER},
    {"resistor_reset_net_words", WordCase::UPPER},
    {"i2c_net_words", WordCase::UPPER},
    {"unprotected_nets", WordCase::UPPER},
    {"expected_protected_nets", WordCase::UPPER},
    {"usb_data_nets", WordCase::UPPER},
    {"return_nets", WordCase::UPPER},
    {"feedback_net_words", WordCase::UPPER},
    {"coupling_net_words", WordCase::UPPER},
    {"resistor_supply_nets", WordCase::UPPER},
    {"divider_net_words", WordCase::UPPER},
    {"sense_net_words", WordCase::UPPER},
    {"termination_net_words", WordCase::UPPER},
    {"connector_bus_net_words", WordCase::UPPER},
    {"connector_power_nets", WordCase::UPPER},
    {"can_net_words", WordCase::UPPER},
    {"crystal_net_words", WordCase::UPPER},
    {"bus_net_words", WordCase::UPPER, true},
    // Pin names (upper case).
    {"regulator_input_pins", WordCase::UPPER},
    {"regulator_output_pins", WordCase::UPPER},
    {"switch_node_pins", WordCase::UPPER},
    {"flying_capacitor_pins", WordCase::UPPER},
    // Library ids and values (lower case).
    {"regulator_keywords", WordCase::LOWER},
    {"regulator_candidate_keywords", WordCase::LOWER},
    {"switching_regulator_keywords", WordCase::LOWER},
    {"linear_regulator_keywords", WordCase::LOWER},
    {"charge_pump_keywords", WordCase::LOWER},
    {"controller_keywords", WordCase::LOWER},
    {"signal_controller_keywords", WordCase::LOWER},
    {"transceiver_keywords", WordCase::LOWER},
    {"tvs_keywords", WordCase::LOWER},
    {"switch_library_words", WordCase::LOWER},
    {"fuse_library_words", WordCase::LOWER},
    {"protection_keywords", WordCase::LOWER, true},
    // Kinds of part by library id words, exact library ids, values (lower case), reference
    // letters and reference prefixes (upper case), for the circuit roles and contexts.
    {"usb_library_words", WordCase::LOWER},
    {"crystal_library_words", WordCase::LOWER},
    {"connector_library_words", WordCase::LOWER},
    {"led_library_words", WordCase::LOWER},
    {"led_value_words", WordCase::LOWER},
    {"capacitor_library_words", WordCase::LOWER},
    {"capacitor_library_ids", WordCase::LOWER},
    {"resistor_library_words", WordCase::LOWER},
    {"resistor_library_ids", WordCase::LOWER},
    {"resistor_library_prefixes", WordCase::LOWER},
    {"inductor_library_words", WordCase::LOWER},
    {"inductor_library_prefixes", WordCase::LOWER},
    {"diode_library_words", WordCase::LOWER},
    {"net_tie_library_words", WordCase::LOWER},
    {"ic_library_words", WordCase::LOWER},
    {"can_transceiver_library_words", WordCase::LOWER},
    {"regulator_linear_fallback_words", WordCase::LOWER},
    {"crystal_letters", WordCase::UPPER},
    {"connector_letters", WordCase::UPPER},
    {"connector_context_letters", WordCase::UPPER},
    {"switch_letters", WordCase::UPPER},
    {"fuse_letters", WordCase::UPPER},
    {"capacitor_letters", WordCase::UPPER},
    {"resistor_letters", WordCase::UPPER},
    {"diode_letters", WordCase::UPPER},
    {"net_tie_letters", WordCase::UPPER},
    {"inductor_letters", WordCase::UPPER},
    {"ic_reference_prefixes", WordCase::UPPER},
    {"semiconductor_reference_prefixes", WordCase::UPPER},
    {"resistor_reference_prefixes", WordCase::UPPER},
    {"diode_reference_prefixes", WordCase::UPPER},
    {"fuse_reference_prefixes", WordCase::UPPER},
    {"not_fuse_reference_prefixes", WordCase::UPPER},
    {"input_net_words", WordCase::UPPER},
    // Capacitor construction from BOM texts and footprints (lower case).
    {"mlcc_part_number_prefixes", WordCase::LOWER},
    {"mlcc_bom_words", WordCase::LOWER},
    {"electrolytic_bom_words", WordCase::LOWER},
    {"tantalum_bom_words", WordCase::LOWER},
    {"electrolytic_footprint_words", WordCase::LOWER},
    {"tantalum_footprint_words", WordCase::LOWER},
    // KiCad symbol fields, in order of preference (as written).
    {"mpn_fields", WordCase::AS_WRITTEN},
    {"manufacturer_fields", WordCase::AS_WRITTEN},
    {"description_fields", WordCase::AS_WRITTEN},
    {"library_symbol_text_fields", WordCase::AS_WRITTEN},
    // KiCad project text variables, most specific first (compared upper case).
    {"fmea_id_variables", WordCase::UPPER},
    {"revision_variables", WordCase::UPPER},
    {"company_variables", WordCase::UPPER},
};

const WordListShape* find_word_list_shape(std::string_view name);

struct WordLists {
  std::map<std::string, WordList, std::less<>> lists;
  std::vector<std::string> files;  // every file read, in order

  // The list's words (empty for an unknown name, which the loader never leaves).
  const std::vector<std::string>& words(std::string_view name) const;
  const std::vector<WordGroup>& groups(std::string_view name) const;
};

// Reads words/ of each directory in turn (the base package first, then overlays; a directory
// without words/ adds nothing). Throws KnowledgeError naming the file and line on the first file
// that breaks the schema (unknown list, `add` to a list not yet read, groups where words belong,
// an empty word) and when the lists read leave one the engine reads undefined.
WordLists load_word_lists(const std::vector<std::filesystem::path>& package_dirs);

// What is wrong beyond the schema: a word twice in one list, or a list that repeats a word of a
// group before it (the later group could never decide for that word).
std::vector<Problem> check_word_lists(const WordLists& lists);

// The lists the engine runs with: words/ of the data directory plus the overlays of
// `set_overlay_dirs`, loaded at first use and after every change of the overlays.
std::shared_ptr<const WordLists> active_word_lists();

}  // namespace engine::kb
