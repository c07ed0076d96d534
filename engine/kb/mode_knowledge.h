// Failure modes, mechanisms and failure rates per part class, read from the knowledge package's
// modes/ folder (one <class>.yaml per class, plus vocabulary.yaml and settings.yaml), the
// checker of those files, and the choice of a part's modes from its class, technology and
// circuit functions. The format is data/schema/modes.md.
//
// An overlay's <class>.yaml replaces that class's file as a whole; its vocabulary.yaml adds
// words; its settings.yaml replaces the settings it names.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kb/part_knowledge.h"

namespace engine::kb {

// The base failure rate of a class for one technology (or `default`).
struct ModeRate {
  std::string technology;
  double fit = 0.0;  // failures per 10^9 device hours at the reference conditions
  double reference_temperature_c = 40.0;
  double activation_energy_ev = 0.0;
  std::string stress = "none";  // power | voltage | current | none
  double reference_stress_ratio = 0.0;
  double stress_exponent = 0.0;
  std::string environment_sensitivity = "medium";  // low | medium | high
  // Where the figure comes from, in both languages (a plain text in the file is both).
  LocalText source;
  Origin origin;
};

struct ModeMechanism {
  std::string id;                         // a mechanism tag of the vocabulary
  std::vector<std::string> technologies;  // empty: every technology
  LocalText text;
  LocalText conditions;  // optional: empty when the file gives none
  Origin origin;
};

struct ModeCause {
  std::string category;  // design | material | process | environment
  std::vector<std::string> technologies;
  LocalText text;
  Origin origin;
};

struct ClassMode {
  std::string id;
  std::string kind;  // a kind of the vocabulary
  std::string type;  // no_function | degraded_function | intermittent_function | unintended_function
  LocalText name;
  std::map<std::string, double> shares;  // technology (or "default") -> percent
  std::string share_source;
  std::vector<ModeMechanism> mechanisms;
  std::vector<ModeCause> causes;
  LocalText local_effect;
  std::vector<std::string> contexts, not_in;  // circuit functions
  std::string note;
  Origin origin;

  // The share for a technology: its own entry, else `default`, else 0.
  double share_for(std::string_view technology) const;
  // Mechanisms and causes that hold for a technology, in file order.
  std::vector<const ModeMechanism*> mechanisms_for(std::string_view technology) const;
  std::vector<const ModeCause*> causes_for(std::string_view technology) const;
};

struct ClassModes {
  std::string part_class;
  std::vector<ModeRate> rates;
  std::vector<ClassMode> modes;
  Origin origin;

  // The rate of a technology: its own entry, else `default`, else none.
  const ModeRate* rate_for(std::string_view technology) const;
  const ClassMode* find_mode(std::string_view id) const;
};

// The words mode files may use (modes/vocabulary.yaml).
struct ModeVocabulary {
  std::vector<std::string> kinds, mechanisms, functions;
  bool has_kind(std::string_view k) const;
  bool has_mechanism(std::string_view m) const;
  bool has_function(std::string_view f) const;
};

// modes/settings.yaml.
struct ModeSettings {
  double relevance_threshold_percent = 0.0;  // a mode's share must reach this to be drafted
  bool require_every_class = false;          // a drafted class without a modes file is an error
  Origin origin;
};

struct ModeKnowledge {
  std::vector<ClassModes> classes;
  ModeVocabulary vocabulary;
  ModeSettings settings;
  std::vector<std::string> files;  // every file read, in order

  const ClassModes* find(std::string_view part_class) const;
  std::size_t mode_count() const;
};

// Reads modes/ of each directory in turn (base first, then overlays). A directory without a
// modes folder adds nothing. Throws KnowledgeError naming file and line on a file that cannot be
// read or breaks the schema (unknown or missing keys, values of the wrong type); with `problems`,
// records the error there instead and goes on with the next file.
ModeKnowledge load_mode_knowledge(const std::vector<std::filesystem::path>& package_dirs,
                                  std::vector<Problem>* problems = nullptr);

// Everything wrong beyond the file's own shape: classes, technologies, kinds, mechanisms and
// functions that do not exist, shares that do not sum to 100 per technology, a technology present
// in one mode and missing in another, rates missing for a technology, Japanese texts that are not
// Japanese, duplicate mode ids, and (when the settings require it) drafted classes without modes.
std::vector<Problem> check_mode_knowledge(const ModeKnowledge& modes, const PartKnowledge& parts);

// One mode chosen for a part.
struct SelectedMode {
  const ClassMode* mode = nullptr;
  double share = 0.0;      // percent for the part's technology
  bool by_context = false;  // kept below the threshold because a circuit function asks for it
};

// The modes of a part: share above zero for its technology, kept when the share reaches
// `threshold_percent` or a circuit function of the part is in the mode's contexts, dropped when
// one is in its not_in; then at most `max_modes`, largest share first (file order among equals).
std::vector<SelectedMode> select_modes(const ClassModes& modes, std::string_view technology,
                                       const std::vector<std::string>& circuit_functions, double threshold_percent,
                                       std::size_t max_modes);

// The package the engine runs with (data directory plus the overlays of set_overlay_dirs),
// loaded at first use and again after the overlays change.
std::shared_ptr<const ModeKnowledge> active_mode_knowledge();

}  // namespace engine::kb
