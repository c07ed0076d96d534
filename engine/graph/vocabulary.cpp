/*
 * Copies the word lists of the knowledge base into one GraphWords object and hands it out to all
 * threads. graph_words() compares the current knowledge generation with that of the thread's own
 * pointer, then with that of the shared object under a lock, and builds a new object only if both
 * are out of date. Callers get a shared pointer to constant data, so the words they hold stay
 * alive and unchanged while another thread installs newer ones. The list tests for prefixes and
 * for all words of a list also live here.
 */
#include "engine/graph/vocabulary.h"

#include <mutex>

#include "engine/kb/part_knowledge.h"
#include "engine/kb/word_lists.h"

namespace engine::graph {

namespace {

// Each member is filled from the list of the same name. A new list needs a member and a line here;
// a member without a line keeps its default. The names are plain strings, so the compiler does not
// catch a misspelt one.
GraphWords make_words(const kb::WordLists& lists) {
  GraphWords w;
  auto k = [&](std::string_view name) { return detail::Keywords(lists.words(name)); };
  // Keeps the groups in the order of the source list, which matters because the bus lookup returns
  // the first group that matches.
  auto groups = [&](std::string_view name) {
    GraphWords::Groups out;
    for (const auto& g : lists.groups(name)) out.emplace_back(g.key, detail::Keywords(g.words));
    return out;
  };
  w.ground_nets = k("ground_nets");
  w.power_net_prefixes = k("power_net_prefixes");
  w.power_input_nets = k("power_input_nets");
  w.regulator_input_nets = k("regulator_input_nets");
  w.connector_supply_nets = k("connector_supply_nets");
  w.connector_ground_nets = k("connector_ground_nets");
  w.debug_nets = k("debug_nets");
  w.clock_net_words = k("clock_net_words");
  w.data_net_words = k("data_net_words");
  w.control_net_words = k("control_net_words");
  w.reset_net_words = k("reset_net_words");
  w.resistor_reset_net_words = k("resistor_reset_net_words");
  w.i2c_net_words = k("i2c_net_words");
  w.unprotected_nets = k("unprotected_nets");
  w.expected_protected_nets = k("expected_protected_nets");
  w.usb_data_nets = k("usb_data_nets");
  w.return_nets = k("return_nets");
  w.feedback_net_words = k("feedback_net_words");
  w.coupling_net_words = k("coupling_net_words");
  w.resistor_supply_nets = k("resistor_supply_nets");
  w.divider_net_words = k("divider_net_words");
  w.sense_net_words = k("sense_net_words");
  w.termination_net_words = k("termination_net_words");
  w.connector_bus_net_words = k("connector_bus_net_words");
  w.connector_power_nets = k("connector_power_nets");
  w.can_net_words = k("can_net_words");
  w.crystal_net_words = k("crystal_net_words");
  w.bus_net_words = groups("bus_net_words");
  w.regulator_input_pins = k("regulator_input_pins");
  w.regulator_output_pins = k("regulator_output_pins");
  w.switch_node_pins = k("switch_node_pins");
  w.flying_capacitor_pins = k("flying_capacitor_pins");
  w.regulator_keywords = k("regulator_keywords");
  // Decides whether classify_component asks for a regulator type at all; the lists that follow
  // then tell the types apart.
  w.regulator_candidate_keywords = k("regulator_candidate_keywords");
  w.switching_regulator_keywords = k("switching_regulator_keywords");
  w.linear_regulator_keywords = k("linear_regulator_keywords");
  w.charge_pump_keywords = k("charge_pump_keywords");
  w.controller_keywords = k("controller_keywords");
  w.signal_controller_keywords = k("signal_controller_keywords");
  w.transceiver_keywords = k("transceiver_keywords");
  w.tvs_keywords = k("tvs_keywords");
  w.switch_library_words = k("switch_library_words");
  w.fuse_library_words = k("fuse_library_words");
  w.protection_keywords = groups("protection_keywords");
  w.usb_library_words = k("usb_library_words");
  w.crystal_library_words = k("crystal_library_words");
  w.connector_library_words = k("connector_library_words");
  w.led_library_words = k("led_library_words");
  w.led_value_words = k("led_value_words");
  w.capacitor_library_words = k("capacitor_library_words");
  // Compared with the whole library id, unlike the words above, which may occur anywhere in it.
  w.capacitor_library_ids = k("capacitor_library_ids");
  w.resistor_library_words = k("resistor_library_words");
  w.resistor_library_ids = k("resistor_library_ids");
  w.resistor_library_prefixes = k("resistor_library_prefixes");
  w.inductor_library_words = k("inductor_library_words");
  w.inductor_library_prefixes = k("inductor_library_prefixes");
  w.diode_library_words = k("diode_library_words");
  w.net_tie_library_words = k("net_tie_library_words");
  w.ic_library_words = k("ic_library_words");
  w.can_transceiver_library_words = k("can_transceiver_library_words");
  // Consulted by classify_regulator after the pins and neighbours have given no answer.
  w.regulator_linear_fallback_words = k("regulator_linear_fallback_words");
  w.crystal_letters = k("crystal_letters");
  w.connector_letters = k("connector_letters");
  // Selects the components that get a connector context in classify_component; kept apart from
  // connector_letters.
  w.connector_context_letters = k("connector_context_letters");
  w.switch_letters = k("switch_letters");
  w.fuse_letters = k("fuse_letters");
  w.capacitor_letters = k("capacitor_letters");
  w.resistor_letters = k("resistor_letters");
  w.diode_letters = k("diode_letters");
  w.net_tie_letters = k("net_tie_letters");
  w.inductor_letters = k("inductor_letters");
  w.ic_reference_prefixes = k("ic_reference_prefixes");
  w.semiconductor_reference_prefixes = k("semiconductor_reference_prefixes");
  w.resistor_reference_prefixes = k("resistor_reference_prefixes");
  w.diode_reference_prefixes = k("diode_reference_prefixes");
  w.fuse_reference_prefixes = k("fuse_reference_prefixes");
  w.not_fuse_reference_prefixes = k("not_fuse_reference_prefixes");
  w.input_net_words = k("input_net_words");
  // A '#' in these prefixes stands for any ASCII digit when has_mlcc_part_number reads them.
  w.mlcc_part_number_prefixes = k("mlcc_part_number_prefixes");
  w.mlcc_bom_words = k("mlcc_bom_words");
  w.electrolytic_bom_words = k("electrolytic_bom_words");
  w.tantalum_bom_words = k("tantalum_bom_words");
  w.electrolytic_footprint_words = k("electrolytic_footprint_words");
  w.tantalum_footprint_words = k("tantalum_footprint_words");
  // These four are kept as the knowledge base returns them, without the Keywords wrapper used
  // above.
  w.mpn_fields = lists.words("mpn_fields");
  w.manufacturer_fields = lists.words("manufacturer_fields");
  w.description_fields = lists.words("description_fields");
  w.library_symbol_text_fields = lists.words("library_symbol_text_fields");
  return w;
}

}  // namespace

// Compares byte by byte, so text and words must already agree in case. An empty list matches
// nothing.
bool starts_with_any(std::string_view text, const detail::Keywords& words) {
  for (std::string_view w : words)
    if (text.size() >= w.size() && text.compare(0, w.size(), w) == 0) return true;
  return false;
}

bool contains_all(std::string_view text, const detail::Keywords& words) {
  for (std::string_view w : words)
    if (!detail::occurs_in(text, w)) return false;
  // An empty list must not match: otherwise classify_circuit_pattern would find "can_bus" for
  // every component.
  return words.size() > 0;
}

namespace {

// Guards the shared pointer and its generation, which must change together.
std::mutex words_mutex;
std::shared_ptr<const GraphWords> shared_words;
std::uint64_t shared_generation = 0;

}  // namespace

std::shared_ptr<const GraphWords> graph_words() {
  // Per-net callers (is_power_net) ask once per net: a thread keeps its own pointer and only
  // takes the lock when the overlays have changed since.
  thread_local std::shared_ptr<const GraphWords> mine;
  // The starting value does not matter, because the null pointer alone forces the first load.
  thread_local std::uint64_t mine_generation = 0;
  // Read before the lists are fetched. If the overlays change in between, newer words are stored
  // under the older number and the next call simply builds again; read afterwards, old words could
  // pass as current.
  const std::uint64_t now = kb::knowledge_generation();
  if (mine && mine_generation == now) return mine;
  {
    std::lock_guard lock(words_mutex);
    // Checked again under the lock because another thread may have done the work. If two threads
    // both need generation 5, the first builds it and the second only copies the pointer.
    if (!shared_words || shared_generation != now) {
      shared_words = std::make_shared<const GraphWords>(make_words(*kb::active_word_lists()));
      shared_generation = now;
    }
    // Copied while the lock is held, since another thread may replace shared_words as soon as it
    // is released.
    mine = shared_words;
  }
  // Set last, so that an exception during the build leaves the old number in place and the next
  // call tries again.
  mine_generation = now;
  return mine;
}

}  // namespace engine::graph
