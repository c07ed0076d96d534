/*
 * Loads each kind of knowledge data in turn and gathers what is wrong into one list, so that a
 * single run shows as many problems as possible. Each step has its own try block: a loader that
 * throws adds one problem and the next step still runs. Parts and modes are kept once loaded
 * because later steps check their references against them. The two dictionaries are compared last,
 * key by key.
 */
#include "engine/pipeline/knowledge_check.h"

#include "engine/kb/circuit_knowledge.h"

#include <algorithm>
#include <fstream>
#include <set>

#include "engine/db/failure_mode_db.h"
#include "engine/fmea/effect_analyzer/end_effect_mapper.h"
#include "engine/kb/safety_knowledge.h"  // the FMEDA's mechanisms
#include "engine/kb/mode_knowledge.h"
#include "engine/kb/rating_knowledge.h"
#include "engine/kb/word_lists.h"
#include "engine/llm/control_texts.h"
#include "engine/util/json.h"

namespace engine::pipeline {

namespace fs = std::filesystem;

namespace {

// Flattens nested objects into dotted paths: {"excel": {"sheet": {"fmeda": "x"}}} gives
// "excel.sheet.fmeda". Anything that is not an object, arrays included, counts as one text, and an
// empty object adds no key.
void collect_keys(const ordered_json& j, const std::string& prefix, std::set<std::string>& out) {
  if (!j.is_object()) {
    out.insert(prefix);
    return;
  }
  for (auto it = j.begin(); it != j.end(); ++it) collect_keys(it.value(), prefix.empty() ? it.key() : prefix + "." + it.key(), out);
}

// No value means the file could not be read or parsed and the problem is already on the list; an
// empty set means it was read and holds no keys.
std::optional<std::set<std::string>> dictionary_keys(const fs::path& file, std::vector<kb::Problem>& problems) {
  std::ifstream in(file);
  if (!in) {
    problems.push_back({file.string(), 0, "cannot be read"});
    return std::nullopt;
  }
  try {
    const ordered_json j = ordered_json::parse(in);
    std::set<std::string> keys;
    collect_keys(j, "", keys);
    return keys;
  } catch (const std::exception& e) {
    problems.push_back({file.string(), 0, std::string("not valid JSON: ") + e.what()});
    return std::nullopt;
  }
}

}  // namespace

KnowledgeCheck check_knowledge_package(const fs::path& package_dir, const std::vector<fs::path>& overlays) {
  KnowledgeCheck out;
  // Stays empty when loading fails, and the later steps test it before they check references to
  // classes. It remains set if only the checks after loading throw.
  std::optional<kb::PartKnowledge> parts;
  // The package comes first and the overlays follow in the order given; the loaders that accept
  // overlays all get this same list.
  std::vector<fs::path> dirs{package_dir};
  dirs.insert(dirs.end(), overlays.begin(), overlays.end());
  try {
    parts = kb::load_part_knowledge(dirs);
    for (auto& p : kb::check_part_knowledge(*parts)) out.problems.push_back(std::move(p));
    out.classes = parts->classes.size();
    out.rules = parts->rules.size();
    // Constructing the matcher is the check: it is not used afterwards, and a failure lands in the
    // catch below.
    kb::PartMatcher matcher(*parts);  // the patterns compile together too
  } catch (const std::exception& e) {
    out.problems.push_back({"", 0, e.what()});
  }

  try {
    const kb::WordLists words = kb::load_word_lists(dirs);
    for (auto& p : kb::check_word_lists(words)) out.problems.push_back(std::move(p));
    out.word_lists = words.lists.size();
  } catch (const std::exception& e) {
    out.problems.push_back({"", 0, e.what()});
  }

  try {
    // The rating tables (AP table, environmental profiles, guidelines) load as a run loads them.
    (void)db::build_knowledge_base(package_dir);
  } catch (const std::exception& e) {
    out.problems.push_back({"", 0, e.what()});
  }

  std::optional<kb::ModeKnowledge> modes;
  try {
    // The loader is handed the problem list as well, so problems can arrive from it directly
    // besides those from the check below.
    modes = kb::load_mode_knowledge(dirs, &out.problems);
    out.mode_classes = modes->classes.size();
    out.class_modes = modes->mode_count();
    if (parts)
      for (auto& p : kb::check_mode_knowledge(*modes, *parts)) out.problems.push_back(std::move(p));
  } catch (const std::exception& e) {
    out.problems.push_back({"", 0, e.what()});
  }
  try {
    const kb::ControlLibrary library = kb::load_control_library(dirs);
    out.prevention_controls = library.prevention.size();
    out.detection_controls = library.detection.size();
    // Runs even when modes or parts failed to load, with an empty vocabulary or a null pointer in
    // their place; the scale, safety and circuit checks are skipped in that case.
    for (auto& p : kb::check_control_library(library, modes ? modes->vocabulary : kb::ModeVocabulary{},
                                             parts ? &*parts : nullptr))
      out.problems.push_back(std::move(p));
  } catch (const std::exception& e) {
    out.problems.push_back({"", 0, e.what()});
  }
  try {
    const kb::OccurrenceScale scale = kb::load_occurrence_scale(dirs);
    if (parts)
      for (auto& p : kb::check_occurrence_scale(scale, *parts)) out.problems.push_back(std::move(p));
  } catch (const std::exception& e) {
    out.problems.push_back({"", 0, e.what()});
  }
  // Safety mechanisms and ASIL targets of the FMEDA, against the classes and mode kinds.
  try {
    const kb::SafetyKnowledge safety = kb::load_safety_knowledge(dirs);
    // Needs both sets; without them the safety data is still loaded, so a file that does not load
    // is reported anyway.
    if (parts && modes)
      for (auto& p : kb::check_safety_knowledge(safety, *parts, *modes)) out.problems.push_back(std::move(p));
  } catch (const std::exception& e) {
    out.problems.push_back({"", 0, e.what()});
  }
  // Circuit functions and end effects per product type, against the classes.
  try {
    const kb::CircuitKnowledge circuit = kb::load_circuit_knowledge(dirs);
    if (parts)
      for (auto& p : kb::check_circuit_knowledge(circuit, *parts)) out.problems.push_back(std::move(p));
  } catch (const std::exception& e) {
    out.problems.push_back({"", 0, e.what()});
  }

  try {
    // Only the loading matters here, and the mapper is dropped at once. The path is the package's
    // own, without overlays.
    fmea::effect_analyzer::EndEffectMapper levels(package_dir / "effects" / "end_effect_levels.yaml");
  } catch (const std::exception& e) {
    out.problems.push_back({"", 0, e.what()});
  }
  try {
    llm::load_control_texts(package_dir / "controls" / "controls.yaml");
  } catch (const std::exception& e) {
    out.problems.push_back({"", 0, e.what()});
  }

  const fs::path en = package_dir / "i18n" / "en.json", ja = package_dir / "i18n" / "ja.json";
  auto en_keys = dictionary_keys(en, out.problems);
  auto ja_keys = dictionary_keys(ja, out.problems);
  // Compared only when both were read; otherwise one unreadable file would add a problem for each
  // key of the other.
  if (en_keys && ja_keys) {
    for (const auto& k : *en_keys)
      if (!ja_keys->count(k)) out.problems.push_back({ja.string(), 0, "no Japanese text for '" + k + "'"});
    // The same test the other way round, with the problem filed under the dictionary that lacks
    // the key. A name that is a text in one file and a group in the other is reported from both
    // sides: "a" against "a.b" gives two problems.
    for (const auto& k : *ja_keys)
      if (!en_keys->count(k)) out.problems.push_back({en.string(), 0, "no English text for '" + k + "'"});
  }
  return out;
}

}  // namespace engine::pipeline
