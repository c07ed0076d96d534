// Part classes and the rules that recognise them, read from the knowledge package's parts/
// folder (and any overlay folders), and the matcher that applies them to one part's facts.
//
// Files (YAML, every key below): classes.yaml (the class vocabulary), rules*.yaml (recognition
// rules: part-number families, library-id, footprint, description and value patterns,
// reference letters, pin names, circuit context), technologies.yaml, packages.yaml and
// fallback.yaml (reference letters, used only when no rule matched), context.yaml (names the
// circuit tests rely on). An overlay entry with
// the id (or class name) of an earlier one replaces it; new ids add entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exceptions.h"

namespace engine::kb {

// A data file that cannot be read or breaks the schema. The message names the file and line;
// a run that needs the file fails with it, never continues with fewer rules.
class KnowledgeError : public ProcessingError {
 public:
  using ProcessingError::ProcessingError;
};

// Where an entry was written, for messages.
struct Origin {
  std::string file;
  int line = 0;
  std::string str() const { return file + ":" + std::to_string(line); }
};

struct LocalText {
  std::string en, ja;
};

struct PartClass {
  std::string name;
  std::string group;
  LocalText label;
  // The component type the class's rows are filed under (component defaults, control
  // categories, row identity); empty: the class is not drafted (mechanical parts, parts not
  // fitted). A drafted class has its own modes file (modes/<name>.yaml).
  std::string fmea_type;
  // The circuit role ("Communication", "Protection", ...) of a part of this class when the
  // circuit rules give it none; empty: none.
  std::string role;
  Origin origin;
};

// Every condition that is given must hold. Patterns are RE2 syntax, matched case-insensitively
// anywhere in the text unless anchored.
struct RecognitionRule {
  std::string id;
  std::string part_class;
  double confidence = 0.0;
  std::string part_number;  // against the value, the MPN and the symbol name of the library id
  std::string lib_id;
  std::string footprint;
  std::string description;  // the part's and its library symbol's description and keywords
  std::string value;
  std::string manufacturer;
  std::vector<std::string> reference;  // reference letters, one of them exactly
  std::vector<std::string> pins;       // pin names that must all be present (case-insensitive)
  std::string context;                 // a named circuit test (see CONTEXT_TESTS)
  Origin origin;
};

struct TechnologyRule {
  std::string id;
  std::vector<std::string> classes;
  std::string technology;
  std::string footprint, description, part_number, value, lib_id;
  std::string mounting;  // "SMD" or "THT": the package's mounting must be this
  Origin origin;
};

struct PackageRule {
  std::string id;
  std::string footprint;  // pattern; \1 in `package` is its first group
  std::string package;
  std::string mounting;  // "SMD" or "THT"
  Origin origin;
};

struct FallbackRule {
  std::string reference;  // letters
  std::string part_class;
  double confidence = 0.0;
  Origin origin;
};

// The circuit tests a rule may name as its `context`; the recogniser answers them from the graph.
inline constexpr std::string_view CONTEXT_TESTS[] = {"sub_ohm_current_path"};

struct PartKnowledge {
  std::vector<PartClass> classes;
  std::vector<RecognitionRule> rules;
  std::vector<TechnologyRule> technologies;
  std::vector<PackageRule> packages;
  std::vector<FallbackRule> fallbacks;
  // Net names that carry supply or return current beyond the engine's own power-net names
  // (KL30, VBAT_S, ...), for circuit tests such as sub_ohm_current_path. From context.yaml.
  std::string supply_nets;
  std::string unrecognised_class = "other";
  double unrecognised_confidence = 0.1;
  std::vector<std::string> files;  // every file read, in order

  const PartClass* find_class(std::string_view name) const;
};

// A problem found in a package: file, line and what is wrong.
struct Problem {
  std::string file;
  int line = 0;
  std::string message;
};

// Reads parts/ of each directory in turn (the base package first, then overlays). Throws
// KnowledgeError naming the file and line on the first file that cannot be read or breaks the
// schema, and when the base has no classes.yaml.
PartKnowledge load_part_knowledge(const std::vector<std::filesystem::path>& package_dirs);

// Everything wrong with a loaded package beyond the schema: unknown classes, duplicate ids,
// rules that can never decide, patterns that do not compile.
std::vector<Problem> check_part_knowledge(const PartKnowledge& knowledge);

// What recognition reads about one part. Texts as written; the matcher folds case.
struct PartFacts {
  std::string_view reference;
  std::string_view letters;
  std::string_view value;
  std::string_view lib_id;
  std::string_view footprint;
  std::string_view mpn;
  std::string_view manufacturer;
  std::string_view description;
  std::vector<std::string_view> pin_names;
  bool not_fitted = false;
  std::string_view not_fitted_reason;
  // Answers a rule's named circuit test; absent: such rules never match.
  std::function<bool(std::string_view)> context;
};

struct Recognition {
  std::string part_class;
  std::string technology;
  std::string package;
  std::string mounting;
  std::string rule;  // the deciding rule's id, or "fallback.<letters>", "not_fitted", "unrecognised"
  double confidence = 0.0;
  bool recognised = false;  // a rule (not the reference letters) decided
  std::string reason;
};

// The compiled rules; built once per package, used by any number of threads.
class PartMatcher {
 public:
  explicit PartMatcher(const PartKnowledge& knowledge);
  ~PartMatcher();
  PartMatcher(const PartMatcher&) = delete;
  PartMatcher& operator=(const PartMatcher&) = delete;

  Recognition recognise(const PartFacts& facts) const;
  // True when the net name matches the package's supply-net pattern.
  bool is_supply_net(std::string_view name) const;
  const PartKnowledge& knowledge() const { return knowledge_; }

 private:
  struct Impl;
  PartKnowledge knowledge_;
  std::unique_ptr<Impl> impl_;
};

// The package the engine runs with: parts/ of the data directory plus the overlays set by
// `set_overlay_dirs`, loaded at first use and after every change of the overlays.
std::shared_ptr<const PartMatcher> active_part_matcher();
void set_overlay_dirs(std::vector<std::filesystem::path> dirs);
std::vector<std::filesystem::path> overlay_dirs();
// Counts the changes of the overlay folders: a cache of anything built from the active package
// keeps the count it was built at and rebuilds when it differs.
std::uint64_t knowledge_generation();

// Resistance in ohms of a value text (4k7, 0R05, 50m, 0.1 Ohm, 100mΩ); nullopt when it has none.
std::optional<double> parse_resistance(std::string_view value);

}  // namespace engine::kb
