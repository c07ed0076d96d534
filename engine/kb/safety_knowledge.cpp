/*
 * Reads the safety mechanism entries, ASIL targets and latent fault lifetime from the YAML of the
 * knowledge packages and checks them against the part classes and mode vocabulary. Loading runs
 * read_file over the package files on one shared SafetyKnowledge, so directory order decides which
 * value wins. Malformed structure stops the load through fail, whereas check_safety_knowledge
 * takes a loaded result and collects content problems in a list without stopping at the first. The
 * active accessor only loads; running the check is a separate step.
 */
#include "engine/kb/safety_knowledge.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "engine/kb/active_package.h"
#include "engine/kb/yaml_reader.h"
#include "engine/paths.h"

namespace engine::kb {

namespace fs = std::filesystem;

namespace {

using detail::fail;
using detail::line_of;
using detail::Reader;

// Tests for at least one byte outside ASCII, so an empty or purely ASCII string fails. The cast
// matters where char is signed: UTF-8 lead bytes would be negative there and never compare as 0x80
// or more.
bool looks_japanese(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Rejects a scalar or mapping where a list belongs, with the line of the offending value; an
// absent or null key passes on to r.texts.
std::vector<std::string> list_of(const Reader& r, const YAML::Node& e, std::string_view key) {
  const YAML::Node n = e[std::string(key)];
  if (n && !n.IsNull() && !n.IsSequence()) fail(r.file(), line_of(n), "'" + std::string(key) + "' must be a list");
  return r.texts(e, key);
}

// Adds to what earlier files left in k, so a key missing from this file leaves the earlier value
// standing.
void read_file(const Reader& r, SafetyKnowledge& k) {
  const YAML::Node root = r.load();
  if (!root.IsMap()) fail(r.file(), 1, "expected a mapping with 'mechanisms'");
  // A misspelled top-level key would otherwise be ignored silently and its section lost.
  for (const auto& kv : root) {
    const std::string key = kv.first.as<std::string>();
    if (key != "lifetime_hours" && key != "asil_targets" && key != "mechanisms")
      fail(r.file(), line_of(kv.first), "unknown key '" + key + "'");
  }
  if (root["lifetime_hours"]) k.lifetime_hours = r.number(root, "lifetime_hours", true);
  if (root["asil_targets"]) {
    // Targets are replaced as a whole table, not merged by ASIL: an overlay listing a single level
    // leaves only that level.
    k.targets.clear();
    for (const YAML::Node& e : r.list(root, "asil_targets")) {
      r.keys(e, {"asil", "spfm", "lfm", "pmhf_fit"});
      k.targets.push_back({r.text(e, "asil", true), r.number(e, "spfm", true), r.number(e, "lfm", true),
                           r.number(e, "pmhf_fit", true), r.origin(e)});
    }
  }
  // A file may set just the lifetime or the targets, leaving the mechanisms gathered so far
  // untouched.
  if (!root["mechanisms"]) return;
  for (const YAML::Node& e : r.list(root, "mechanisms")) {
    r.keys(e, {"id", "name", "provided_by", "provider_functions", "min_providers", "for_products", "requires",
               "covers_self", "covers_classes", "covers_kinds", "covers_modes", "covers_end_effects", "sensed_through", "disabled_by_kinds",
               "disabled_by_modes", "not_disabled_on_board", "level", "dc_percent", "reason"});
    SafetyMechanism m;
    m.id = r.text(e, "id", true);
    m.name = r.local(e, "name");
    m.provided_by = list_of(r, e, "provided_by");
    if (m.provided_by.empty()) fail(r.file(), line_of(e), "mechanism '" + m.id + "': 'provided_by' is empty");
    m.requires_classes = list_of(r, e, "requires");
    m.covers_self = r.boolean(e, "covers_self", false);
    m.covers_classes = list_of(r, e, "covers_classes");
    m.provider_functions = list_of(r, e, "provider_functions");
    if (e["min_providers"]) {
      const double n = r.number(e, "min_providers", true);
      // The number arrives as a double, so wholeness is tested before the cast: 2 passes, while
      // 1.5 would otherwise be cut to 1, and 0 is refused.
      if (n < 1 || n != std::floor(n)) fail(r.file(), line_of(e["min_providers"]), "'min_providers' must be a whole number from 1");
      m.min_providers = static_cast<int>(n);
    }
    m.for_products = list_of(r, e, "for_products");
    m.covers_kinds = list_of(r, e, "covers_kinds");
    m.covers_modes = list_of(r, e, "covers_modes");
    m.covers_end_effects = list_of(r, e, "covers_end_effects");
    m.sensed_through = list_of(r, e, "sensed_through");
    m.disabled_by_kinds = list_of(r, e, "disabled_by_kinds");
    m.disabled_by_modes = list_of(r, e, "disabled_by_modes");
    if (e["not_disabled_on_board"]) m.not_disabled_on_board = r.local(e, "not_disabled_on_board");
    m.level = r.text(e, "level", true);
    m.dc_percent = r.number(e, "dc_percent", true);
    m.reason = r.local(e, "reason");
    m.origin = r.origin(e);
    // A repeated id overwrites the whole entry at its old position, so order is kept but no fields
    // are merged: an overlay must repeat every field it wants to keep. Two entries with one id in
    // the same file collapse to the later one too.
    auto same = std::find_if(k.mechanisms.begin(), k.mechanisms.end(), [&](const auto& x) { return x.id == m.id; });
    if (same != k.mechanisms.end())
      *same = std::move(m);
    else
      k.mechanisms.push_back(std::move(m));
  }
}

}  // namespace

// Matches the name exactly and returns null when it is absent. The pointer refers into targets, so
// it lasts only as long as this object and its unchanged vector.
const AsilTarget* SafetyKnowledge::target(std::string_view asil) const {
  for (const auto& t : targets)
    if (t.asil == asil) return &t;
  return nullptr;
}

SafetyKnowledge load_safety_knowledge(const std::vector<fs::path>& package_dirs) {
  SafetyKnowledge k;
  k.files = detail::read_package_files(package_dirs, "safety/mechanisms.yaml", [&](const Reader& r) { read_file(r, k); });
  return k;
}

std::vector<Problem> check_safety_knowledge(const SafetyKnowledge& k, const PartKnowledge& parts,
                                            const ModeKnowledge& modes) {
  const ModeVocabulary& vocabulary = modes.vocabulary;
  // A mode id is known when some class's file holds it; `classes` empty: any class.
  auto mode_known = [&](const std::string& id, const std::vector<std::string>& classes) {
    // With an empty class list the first half of the condition is true for every class, so one
    // class holding the id is enough.
    for (const ClassModes& c : modes.classes)
      if ((classes.empty() || std::find(classes.begin(), classes.end(), c.part_class) != classes.end()) && c.find_mode(id))
        return true;
    return false;
  };
  std::vector<Problem> out;
  auto problem = [&](const Origin& o, std::string m) { out.push_back({o.file, o.line, std::move(m)}); };
  std::set<std::string> ids;
  for (const auto& m : k.mechanisms) {
    const std::string what = "mechanism '" + m.id + "'";
    if (!ids.insert(m.id).second) problem(m.origin, what + ": duplicate id");
    for (const auto* list : {&m.provided_by, &m.requires_classes, &m.covers_classes})
      for (const auto& c : *list)
        if (!parts.find_class(c)) problem(m.origin, what + ": unknown class '" + c + "'");
    for (const auto* list : {&m.covers_kinds, &m.disabled_by_kinds})
      for (const auto& kind : *list)
        if (!vocabulary.has_kind(kind)) problem(m.origin, what + ": unknown kind '" + kind + "'");
    for (const auto* list : {&m.provider_functions, &m.sensed_through})
      for (const auto& f : *list)
        if (!vocabulary.has_function(f)) problem(m.origin, what + ": unknown circuit function '" + f + "'");
    // Modes may belong to the covered classes or, with covers_self, to the providers. If both are
    // empty, mode_known accepts a mode of any class, and the missing coverage is reported by its
    // own check below.
    std::vector<std::string> covered = m.covers_classes;
    if (m.covers_self) covered.insert(covered.end(), m.provided_by.begin(), m.provided_by.end());
    for (const auto& id : m.covers_modes)
      if (!mode_known(id, covered)) problem(m.origin, what + ": no covered class has the mode '" + id + "'");
    for (const auto& id : m.disabled_by_modes)
      if (!mode_known(id, m.provided_by)) problem(m.origin, what + ": no providing class has the mode '" + id + "'");
    if (!m.covers_self && m.covers_classes.empty()) problem(m.origin, what + ": covers neither itself nor any class");
    if (m.covers_kinds.empty() && m.covers_modes.empty()) problem(m.origin, what + ": covers no kind and no mode");
    // Its own failure: a mode of a providing class that switches it off, or the reason there is none.
    bool disabler = false;
    // Looks for one real mode, by kind or by id, in the providing classes. Listing a disabling
    // kind is not enough: if no provider has a mode of that kind, disabler stays false and a
    // written reason is required.
    for (const ClassModes& c : modes.classes) {
      if (std::find(m.provided_by.begin(), m.provided_by.end(), c.part_class) == m.provided_by.end()) continue;
      for (const ClassMode& mode : c.modes)
        if (std::find(m.disabled_by_kinds.begin(), m.disabled_by_kinds.end(), mode.kind) != m.disabled_by_kinds.end() ||
            std::find(m.disabled_by_modes.begin(), m.disabled_by_modes.end(), mode.id) != m.disabled_by_modes.end())
          disabler = true;
    }
    if (!disabler && m.not_disabled_on_board.en.empty())
      problem(m.origin, what + ": no mode of a providing class switches it off and 'not_disabled_on_board' gives no reason"
                               " (its own failure would never count as latent)");
    // The Japanese text is demanded only once an English reason is given, since the field is
    // optional for a mechanism with a disabling mode.
    if (!m.not_disabled_on_board.en.empty() && !looks_japanese(m.not_disabled_on_board.ja))
      problem(m.origin, what + ": Japanese 'not_disabled_on_board' missing or not Japanese");
    // The level fixes the coverage figure, and -1 marks an unknown level so that only the level is
    // reported, not a mismatch as well. For example, medium with 95 % differs from 90 by 5 and is
    // reported; the small tolerance only absorbs floating-point noise.
    const double expected = m.level == "low" ? 60.0 : m.level == "medium" ? 90.0 : m.level == "high" ? 99.0 : -1.0;
    if (expected < 0)
      problem(m.origin, what + ": level '" + m.level + "' is not low, medium or high");
    else if (std::abs(m.dc_percent - expected) > 1e-9)
      problem(m.origin, what + ": coverage " + std::to_string(m.dc_percent) + " % does not match level '" + m.level +
                            "'");
    if (m.name.en.empty() || m.reason.en.empty()) problem(m.origin, what + ": English name or reason missing");
    if (!looks_japanese(m.name.ja) || !looks_japanese(m.reason.ja))
      problem(m.origin, what + ": Japanese name or reason missing or not Japanese");
  }
  // The two percentages may sit on the bounds 0 and 100, but a PMHF target of 0 is refused.
  for (const auto& t : k.targets)
    if (t.spfm_percent < 0 || t.spfm_percent > 100 || t.lfm_percent < 0 || t.lfm_percent > 100 || t.pmhf_fit <= 0)
      problem(t.origin, "ASIL " + t.asil + ": targets outside 0..100 % or PMHF not above 0");
  if (!k.files.empty() && !(k.lifetime_hours > 0))
    out.push_back({k.files.back(), 0, "'lifetime_hours' must be above 0"});
  return out;
}

// The function-local static gives all callers one ActivePackage, constructed on the first call,
// which C++ makes thread-safe. Callers share a const object through the returned pointer, so they
// cannot alter each other's knowledge.
std::shared_ptr<const SafetyKnowledge> active_safety_knowledge() {
  static ActivePackage<SafetyKnowledge> active;
  return active.get([](const std::vector<fs::path>& dirs) { return load_safety_knowledge(dirs); });
}

}  // namespace engine::kb
