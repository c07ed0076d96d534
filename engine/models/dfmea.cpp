/*
 * Builds the '|'-separated keys that identify DFMEA rows, converts two enums to and from their
 * one-letter codes, and words a document's precision from its input type. The key builders share
 * one joiner and differ in the parts they pass and in whether spaces survive. Each enum has one
 * table that serves both directions.
 */
#include "engine/models/dfmea.h"

#include "engine/models/enum_names.h"

#include <initializer_list>

namespace engine::models {

namespace {

std::string joined_key(std::initializer_list<std::string_view> parts, bool spaces) {
  // One extra character per part covers the separators with one to spare, and replacements below
  // are one for one, so appending never outgrows the reserve.
  std::size_t size = parts.size();
  for (std::string_view part : parts) size += part.size();
  std::string key;
  key.reserve(size);
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) key += '|';
    first = false;
    // A '|' left inside a part would look like another field. Without spaces, "flex crack|a" is
    // written "flex_crack/a"; with them, "flex crack/a". An empty part still keeps its separator,
    // so fields stay in position.
    for (char ch : part) key += ch == '|' ? '/' : ch == ' ' && !spaces ? '_' : ch;
  }
  return key;
}

}  // namespace

std::string make_row_key(std::string_view reference, std::string_view part_class, std::string_view mode_id) {
  return joined_key({reference, part_class, mode_id}, false);
}

std::string row_key_part(std::string_view part) { return joined_key({part}, false); }

std::string make_text_row_key(std::string_view reference, std::string_view part_class, std::string_view failure_mode,
                              std::string_view failure_cause) {
  return joined_key({reference, part_class, failure_mode, failure_cause}, true);
}


namespace {

constexpr detail::Name<ActionPriority> ACTION_PRIORITY_NAMES[] = {
    {ActionPriority::HIGH, "H"},
    {ActionPriority::MEDIUM, "M"},
    {ActionPriority::LOW, "L"},
};

constexpr detail::Name<InputType> INPUT_TYPE_NAMES[] = {
    {InputType::SCHEMATIC, "A"},
    {InputType::BOM_NETLIST, "B"},
};

}  // namespace

std::string_view to_string(ActionPriority priority) { return detail::text_of(ACTION_PRIORITY_NAMES, priority); }
std::optional<ActionPriority> parse_action_priority(std::string_view text) {
  return detail::value_of(ACTION_PRIORITY_NAMES, text);
}
std::string_view to_string(InputType type) { return detail::text_of(INPUT_TYPE_NAMES, type); }
std::optional<InputType> parse_input_type(std::string_view text) { return detail::value_of(INPUT_TYPE_NAMES, text); }

std::string_view DFMEADocument::analysis_precision() const {
  return input_type == InputType::SCHEMATIC ? "High Precision" : "Standard";
}

std::string_view DFMEADocument::analysis_precision_detail() const {
  if (input_type == InputType::SCHEMATIC)
    return "Pin-level analysis from KiCad schematic. Component connections and roles are derived "
           "from actual circuit topology.";
  return "Net-level analysis from BOM + Netlist. Component connections are inferred from net names. "
         "Structure analysis confidence may be lower than schematic-based analysis.";
}

}  // namespace engine::models
