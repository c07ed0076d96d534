// Records of the knowledge the generator drafts from: a failure mode of a part class (filled from
// data/modes by engine/kb/mode_knowledge) and the rating tables (engine/db/failure_mode_db).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::models {

// One failure mode of one part class, as the generator drafts it.
struct FailureMode {
  int id = 0;
  std::string mode;  // English name; the rating steps match it as English in either language
  std::optional<std::string> mode_ja;
  std::string mode_type;  // one of MODE_TYPES
  std::optional<std::string> typical_cause;
  std::optional<std::string> typical_cause_ja;
  std::optional<std::string> typical_effect;
  std::optional<std::string> typical_effect_ja;
  int base_occurrence_rating = 5;
  int base_detection_rating = 5;
  std::optional<std::string> notes;
  // What the mode does at the part's own pins, one of the kinds of data/schema/modes.md ("open",
  // "short", "stuck_on", ...); the effect chain starts from it. Empty for a mode that has none.
  std::string kind;
  // Where the mode comes from: its class file (data/modes/<class>.yaml).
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

}  // namespace engine::models
