// Records of the failure-mode knowledge base: one per table, plus the search criteria. Plain
// values; the knowledge base (engine/db/failure_mode_db) fills and reads them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::models {

// A kind of component, e.g. "Ceramic Capacitor". The generator looks types up by `name`.
struct ComponentType {
  int id = 0;
  std::string name;
  std::optional<std::string> name_ja;
  std::string category;                    // "Passive", "Active", "Connector", ...
  std::optional<std::string> subcategory;  // "MLCC", "Electrolytic", "LDO", ...
  bool operator==(const ComponentType&) const = default;
};

// One failure mode of one component type.
struct FailureMode {
  int id = 0;
  int component_type_id = 0;
  std::string mode;  // English name; context filters and rankings match keywords against it
  std::optional<std::string> mode_ja;
  std::string mode_type;  // one of MODE_TYPES
  std::optional<std::string> typical_cause;
  std::optional<std::string> typical_cause_ja;
  std::optional<std::string> typical_effect;
  std::optional<std::string> typical_effect_ja;
  int base_occurrence_rating = 5;
  int base_detection_rating = 5;
  std::optional<std::string> component_role;   // searched by substring
  std::optional<std::string> circuit_context;  // searched by substring
  std::optional<std::string> notes;
  // What the mode does at the part's own pins, one of the kinds of data/schema/modes.md ("open",
  // "short", "stuck_on", ...); the effect chain starts from it. Empty for a mode that has none.
  std::string kind;
  // Modes of the per-class files (data/modes/<class>.yaml); empty for the knowledge base's own.
  std::string mode_key;                 // the mode's id in its class file
  std::string part_class;               // the class whose file holds it
  std::string technology;               // the part's technology the share and mechanisms hold for
  std::optional<double> share_percent;  // the mode's share of the class's failures
  std::vector<std::string> mechanisms;  // mechanism tags for the technology, in file order
  bool operator==(const FailureMode&) const = default;
};

// The failure types of the handbook that `FailureMode::mode_type` takes in our data files.
inline constexpr std::array<std::string_view, 4> MODE_TYPES = {"No Function", "Degraded Function",
                                                               "Intermittent Function", "Unintended Function"};
bool is_mode_type(std::string_view text);

// A physical failure mechanism (electromigration, solder fatigue, ...).
struct FailureMechanism {
  int id = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> related_stressors;
  std::optional<std::string> affected_component_types;  // JSON array of component-type ids, as text
  bool operator==(const FailureMechanism&) const = default;
};

// One line of a rating scale; `context` is "Severity", "Occurrence" or "Detection".
struct SeverityGuideline {
  int id = 0;
  std::string context;
  int rating = 0;
  std::string description_en;
  std::string description_ja;
  bool is_customized = false;
  bool operator==(const SeverityGuideline&) const = default;
};

// The operating environment a board is analysed for; "Cabin" is the default.
struct EnvironmentalProfile {
  int id = 0;
  std::string name;
  std::optional<int> temp_range_min;  // °C
  std::optional<int> temp_range_max;  // °C
  std::optional<std::string> vibration_level;
  std::optional<std::string> humidity_level;
  double occurrence_modifier = 1.0;  // factor on base occurrence ratings
  bool operator==(const EnvironmentalProfile&) const = default;
};

// One entry of the action-priority table.
struct ApTableEntry {
  int severity = 0;
  int occurrence = 0;
  int detection = 0;
  std::string action_priority = "L";
  bool operator==(const ApTableEntry&) const = default;
};

// Search criteria; an absent or empty field does not restrict.
struct FailureModeQuery {
  std::optional<std::string> component_type_name;  // substring of the type name
  std::optional<std::string> category;             // exact type category
  std::optional<std::string> component_role;       // substring
  std::optional<std::string> circuit_context;      // substring
  std::optional<std::string> mode_type;            // exact
  bool operator==(const FailureModeQuery&) const = default;
};

}  // namespace engine::models
