// What occurrence and detection ratings rest on, read from the knowledge package: the control
// library (controls/library.yaml: prevention controls chosen by mechanism, detection controls
// with the mode kinds and mechanisms they reveal and their detection rating) and the occurrence
// scale (ratings/occurrence.yaml: operating temperature and environment factors of each profile,
// the FIT bands of the 1..10 scale, the qualification grade of each class and the sentences of
// the occurrence reason). Formats: data/schema/controls.md and data/schema/ratings.md.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kb/mode_knowledge.h"
#include "engine/kb/part_knowledge.h"

namespace re2 {
class RE2;
}

namespace engine::kb {

struct DetectionControl {
  std::string id;
  LocalText name;
  std::vector<std::string> kinds;       // mode kinds it reveals
  std::vector<std::string> mechanisms;  // empty: a mode of those kinds whatever its mechanism
  std::vector<std::string> classes;     // empty: parts of every class; else only these classes
  // Empty: parts of every circuit function; else only parts with one of these functions (a
  // supply-line test reveals nothing about a bus termination).
  std::vector<std::string> functions;
  int detection = 10;                   // AIAG-VDA detection rating of the method
  std::string maturity, opportunity;    // the reasoning behind the rating
  LocalText reason;                     // the detection reason of a row (one sentence)
  bool fallback = false;                // used when no other control reveals a mode
  Origin origin;

  // `part_functions`: the part's circuit functions; empty (not known) leaves the function limit out.
  bool reveals(std::string_view kind, const std::vector<std::string>& mode_mechanisms,
               std::string_view part_class = {}, const std::vector<std::string>& part_functions = {}) const;
};

struct PreventionControl {
  std::string id;
  LocalText text;
  std::vector<std::string> mechanisms;  // chosen for a mode whose mechanism is listed
  std::vector<std::string> kinds;       // optional: only for these kinds
  std::vector<std::string> classes;     // optional: only for parts of these classes
  bool fallback = false;                // used when no mechanism of a mode has a control
  Origin origin;
};

struct ControlLibrary {
  std::vector<PreventionControl> prevention;
  std::vector<DetectionControl> detection;
  std::vector<std::string> files;

  // The control with the lowest detection rating that reveals the mode (file order among equals),
  // else the fallback control; nullptr when the library has neither.
  // A part class given: controls limited to other classes are left out; the part's circuit
  // functions given: controls limited to other functions too.
  const DetectionControl* best_detection(std::string_view kind, const std::vector<std::string>& mechanisms,
                                         std::string_view part_class = {},
                                         const std::vector<std::string>& part_functions = {}) const;
  // The control of the mode's first mechanism (in the mode's order) that has one, else the fallback.
  const PreventionControl* prevention_for(std::string_view kind, const std::vector<std::string>& mechanisms,
                                          std::string_view part_class = {}) const;
};

// Reads controls/library.yaml of each directory in turn; an overlay entry with the id of an earlier
// one replaces it. Throws KnowledgeError naming file and line.
ControlLibrary load_control_library(const std::vector<std::filesystem::path>& package_dirs);
// Unknown kinds, mechanisms or classes (when `parts` is given), duplicate ids, ratings outside 1..10, Japanese texts that are not
// Japanese, not exactly one fallback of each list.
// Unknown circuit functions of a detection control's `functions` are reported too.
std::vector<Problem> check_control_library(const ControlLibrary& library, const ModeVocabulary& vocabulary,
                                           const PartKnowledge* parts = nullptr);

struct OccurrenceBand {
  int occurrence = 1;
  double min_fit = 0.0;  // the band holds rates from this figure up to the next band's
  Origin origin;
};

struct OccurrenceScale {
  double operating_hours = 0.0;
  // The temperature a part spends its operating life at, per profile name; others: the profile's
  // upper ambient plus `temperature_offset_c`.
  std::map<std::string, double, std::less<>> operating_temperature_c;
  double temperature_offset_c = 0.0;
  // Profile name -> environment sensitivity (low | medium | high) -> factor; "default" profile.
  std::map<std::string, std::map<std::string, double>, std::less<>> environment;
  std::vector<OccurrenceBand> bands;  // ascending occurrence
  // Japanese names of the environmental profiles for the reasons; a profile not listed keeps its name.
  std::map<std::string, std::string, std::less<>> profile_names_ja;
  std::map<std::string, std::string, std::less<>> grade_by_group, grade_by_class;  // "" = no grade
  std::vector<std::string> qualified_patterns;  // RE2, against value, MPN and description
  // Reading a voltage stress ratio from the schematic (all RE2; empty: not read): the rated
  // voltage in the value or description (group 1, volts), a net's voltage from its name (group 1
  // volts, optional group 2 tenths: 3V3, 5V, 12V0), and the battery nets with their voltage.
  std::string rated_voltage_pattern, net_voltage_pattern, battery_net_pattern;
  double battery_voltage_v = 0.0;
  // The patterns above compiled once at load (case-insensitive); null where the pattern is empty.
  std::vector<std::shared_ptr<const re2::RE2>> qualified_res;
  std::shared_ptr<const re2::RE2> rated_voltage_re, net_voltage_re, battery_net_re;
  // Sentence parts, {field} filled by the rating code.
  LocalText reason, stress_known, stress_reference, stress_none, qualified, not_stated, no_grade, no_rate;
  std::string file;

  int occurrence_for(double fit) const;
  double operating_temperature(std::string_view profile, double profile_max_c) const;
  double environment_factor(std::string_view profile, std::string_view sensitivity) const;
  // The grade a part of the class can carry ("AEC-Q200", ...), empty when none.
  std::string grade_for(const PartClass& part_class) const;
};

// ratings/occurrence.yaml of the last directory that has one. Throws KnowledgeError naming file
// and line, and when no directory has the file.
OccurrenceScale load_occurrence_scale(const std::vector<std::filesystem::path>& package_dirs);
std::vector<Problem> check_occurrence_scale(const OccurrenceScale& scale, const PartKnowledge& parts);

// Both, for the engine's package (data directory plus overlays), reloaded when overlays change.
struct RatingKnowledge {
  ControlLibrary controls;
  OccurrenceScale occurrence;
};
std::shared_ptr<const RatingKnowledge> active_rating_knowledge();

}  // namespace engine::kb
