/*
 * Reads two YAML files from the package directories, the control library (controls/library.yaml)
 * and the occurrence scale (ratings/occurrence.yaml), and answers questions from the result.
 * Loading is strict: the readers stop at the first schema error through fail, and the code after
 * each such call relies on it not returning. Library entries merge by id from file to file, while
 * a later scale replaces the earlier one whole. The check functions run on loaded data and collect
 * problems in a list. The lookups change nothing, and several depend on the order of entries that
 * loading keeps.
 */
#include "engine/kb/rating_knowledge.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "engine/kb/active_package.h"
#include "engine/kb/yaml_reader.h"
#include "engine/paths.h"

namespace engine::kb {

namespace fs = std::filesystem;

namespace {

using detail::fail;
using detail::line_of;
using detail::Reader;

bool contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Tests for a byte outside ASCII, not for a script: in UTF-8 every Japanese character consists of
// such bytes. An empty string gives false, so the checks report a missing translation too. The
// cast matters where char is signed, because the byte 0xE3 would otherwise compare as -29.
bool looks_japanese(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// An absent or null key passes through to texts, while a scalar or a mapping is refused here, at
// the line of the value itself.
std::vector<std::string> list_of(const Reader& r, const YAML::Node& e, std::string_view key) {
  const YAML::Node n = e[std::string(key)];
  if (n && !n.IsNull() && !n.IsSequence()) fail(r.file(), line_of(n), "'" + std::string(key) + "' must be a list");
  return r.texts(e, key);
}

// Replaces an entry with the same id in its old position instead of appending it. Position counts
// later: best_detection and prevention_for settle ties by list order, so an overlay can reword a
// control without changing its precedence.
template <typename T>
void put(std::vector<T>& list, T entry) {
  for (auto& e : list)
    if (e.id == entry.id) {
      e = std::move(entry);
      return;
    }
  list.push_back(std::move(entry));
}

// Adds one file's controls to what earlier files left in lib. Either section may be absent, so an
// overlay can carry only prevention or only detection entries.
void read_library(const Reader& r, ControlLibrary& lib) {
  const YAML::Node root = r.load();
  if (!root.IsMap()) fail(r.file(), 1, "expected a mapping with 'prevention' and 'detection'");
  r.keys(root, {"prevention", "detection"});
  if (root["prevention"])
    for (const auto& e : r.list(root, "prevention")) {
      r.keys(e, {"id", "text", "mechanisms", "kinds", "classes", "fallback", "note"});
      PreventionControl p;
      p.id = r.text(e, "id", true);
      p.text = r.local(e, "text");
      p.mechanisms = list_of(r, e, "mechanisms");
      p.kinds = list_of(r, e, "kinds");
      p.classes = list_of(r, e, "classes");
      p.fallback = r.boolean(e, "fallback", false);
      // prevention_for finds ordinary controls through their mechanisms, so one without any could
      // never be chosen. Only the fallback, which is picked without a match, may leave them out.
      if (p.mechanisms.empty() && !p.fallback)
        fail(r.file(), line_of(e), "prevention control '" + p.id + "' names no mechanism and is not the fallback");
      p.origin = r.origin(e);
      put(lib.prevention, std::move(p));
    }
  if (root["detection"])
    for (const auto& e : r.list(root, "detection")) {
      // 'note' is accepted as a key but its text is not kept.
      r.keys(e, {"id", "name", "kinds", "mechanisms", "classes", "functions", "detection", "maturity", "opportunity",
                 "reason", "fallback", "note"});
      DetectionControl d;
      d.id = r.text(e, "id", true);
      d.name = r.local(e, "name");
      d.kinds = list_of(r, e, "kinds");
      d.mechanisms = list_of(r, e, "mechanisms");
      d.classes = list_of(r, e, "classes");
      d.functions = list_of(r, e, "functions");
      // Read as a double so that a fraction is refused instead of silently cut: 7 equals its
      // integer cast and passes, 7.5 becomes 7 and fails, and 0 and 11 fail on the range.
      const double rating = r.number(e, "detection", true);
      if (rating != static_cast<int>(rating) || rating < 1 || rating > 10)
        fail(r.file(), line_of(e["detection"]), "'detection' must be a whole rating 1..10");
      d.detection = static_cast<int>(rating);
      d.maturity = r.text(e, "maturity", true);
      d.opportunity = r.text(e, "opportunity", true);
      d.reason = r.local(e, "reason");
      d.fallback = r.boolean(e, "fallback", false);
      // DetectionControl::reveals first looks for the kind in this list, so an ordinary control
      // with an empty list would never match.
      if (d.kinds.empty() && !d.fallback)
        fail(r.file(), line_of(e), "detection control '" + d.id + "' reveals no kind and is not the fallback");
      d.origin = r.origin(e);
      put(lib.detection, std::move(d));
    }
}

LocalText read_local_or_keep(const Reader& r, const YAML::Node& n, std::string_view key, const LocalText& keep) {
  return n[std::string(key)] ? r.local(n, key) : keep;
}

// Fills the scale from one file. The order of steps matters in places: the bands are compared with
// the one before, 'no_grade' borrows a text read earlier, and the patterns are compiled last, from
// the strings stored above.
void read_scale(const Reader& r, OccurrenceScale& s) {
  const YAML::Node root = r.load();
  if (!root.IsMap()) fail(r.file(), 1, "expected a mapping");
  r.keys(root, {"operating_hours", "operating_temperature", "operating_voltage", "environment", "bands", "qualification",
                "reason", "profile_names_ja"});
  // Drops everything an earlier file set, so an overlay's scale has to be complete in itself. It
  // also lets the bands and the compiled patterns below be appended to empty lists.
  s = OccurrenceScale{};
  s.file = r.file();
  if (const YAML::Node names = root["profile_names_ja"]) {
    if (!names.IsMap()) fail(r.file(), line_of(names), "'profile_names_ja' must map profile names to Japanese names");
    for (const auto& kv : names) s.profile_names_ja[kv.first.as<std::string>()] = r.text(names, kv.first.as<std::string>(), true);
  }
  s.operating_hours = r.number(root, "operating_hours", true);
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  // The environment factors below use the same form.
  if (!(s.operating_hours > 0)) fail(r.file(), line_of(root["operating_hours"]), "'operating_hours' must be above zero");

  const YAML::Node t = root["operating_temperature"];
  if (!t) fail(r.file(), line_of(root), "missing 'operating_temperature'");
  r.keys(t, {"offset_from_profile_max_c", "profiles"});
  s.temperature_offset_c = r.number(t, "offset_from_profile_max_c", true);
  // Profiles may be left out: operating_temperature then derives the value from the profile's
  // maximum and the offset.
  if (const YAML::Node p = t["profiles"]) {
    if (!p.IsMap()) fail(r.file(), line_of(p), "'profiles' must map profile names to temperatures");
    for (const auto& kv : p) s.operating_temperature_c[kv.first.as<std::string>()] = r.number(p, kv.first.as<std::string>(), true);
  }

  // The whole block is optional. Without it the three patterns stay empty and their compiled forms
  // are null.
  if (const YAML::Node v = root["operating_voltage"]) {
    r.keys(v, {"rated", "net", "battery_nets", "battery_voltage_v"});
    s.rated_voltage_pattern = r.text(v, "rated", true);
    s.net_voltage_pattern = r.text(v, "net", true);
    s.battery_net_pattern = r.text(v, "battery_nets");
    // The battery voltage is required only when a battery net pattern is given.
    s.battery_voltage_v = r.number(v, "battery_voltage_v", !s.battery_net_pattern.empty());
    for (const auto* p : {&s.rated_voltage_pattern, &s.net_voltage_pattern, &s.battery_net_pattern}) r.pattern(*p, v);
  }

  const YAML::Node env = root["environment"];
  if (!env || !env.IsMap()) fail(r.file(), line_of(env ? env : root), "'environment' must map profiles to factors");
  for (const auto& kv : env) {
    const std::string profile = kv.first.as<std::string>();
    r.keys(kv.second, {"low", "medium", "high"});
    // Each listed profile must state all three levels; none is inherited from 'default'.
    for (const char* level : {"low", "medium", "high"}) {
      const double f = r.number(kv.second, level, true);
      if (!(f > 0)) fail(r.file(), line_of(kv.second), "environment factors must be above zero");
      s.environment[profile][level] = f;
    }
  }
  // environment_factor turns to 'default' for a profile that is not listed, so the entry has to
  // exist.
  if (!s.environment.count("default")) fail(r.file(), line_of(env), "'environment' needs a 'default' profile");

  for (const auto& e : r.list(root, "bands")) {
    r.keys(e, {"occurrence", "min_fit", "basis"});
    OccurrenceBand b;
    const double o = r.number(e, "occurrence", true);
    if (o != static_cast<int>(o) || o < 1 || o > 10) fail(r.file(), line_of(e), "'occurrence' must be a whole rating 1..10");
    b.occurrence = static_cast<int>(o);
    b.min_fit = r.number(e, "min_fit", true);
    // The basis must be present in the file, but it is only demanded here, not stored.
    r.text(e, "basis", true);
    b.origin = r.origin(e);
    // Both columns must rise strictly, because occurrence_for walks the bands in order and keeps
    // the last one reached. Two bands with equal 'min_fit' would make the first of them
    // unreachable.
    if (!s.bands.empty() && (b.occurrence <= s.bands.back().occurrence || b.min_fit <= s.bands.back().min_fit))
      fail(r.file(), line_of(e), "bands must rise in occurrence and in rate");
    s.bands.push_back(b);
  }
  // Starting at 0 gives every rate from zero upwards a band of its own.
  if (s.bands.empty() || s.bands.front().min_fit != 0)
    fail(r.file(), line_of(root["bands"]), "the first band must start at 0 FIT");

  const YAML::Node q = root["qualification"];
  if (!q) fail(r.file(), line_of(root), "missing 'qualification'");
  r.keys(q, {"groups", "classes", "patterns"});
  // A name with a null grade is stored with an empty string, which differs from leaving it out: in
  // grade_for an empty class grade still ends the search, so it can exempt one class from its
  // group's grade.
  auto grades = [&](std::string_view key, auto& out) {
    const YAML::Node g = q[std::string(key)];
    if (!g) return;
    if (!g.IsMap()) fail(r.file(), line_of(g), "'" + std::string(key) + "' must map names to grades");
    for (const auto& kv : g) out[kv.first.as<std::string>()] = kv.second.IsNull() ? "" : kv.second.as<std::string>();
  };
  grades("groups", s.grade_by_group);
  grades("classes", s.grade_by_class);
  s.qualified_patterns = list_of(r, q, "patterns");
  for (const auto& p : s.qualified_patterns) r.pattern(p, q);

  const YAML::Node why = root["reason"];
  if (!why) fail(r.file(), line_of(root), "missing 'reason'");
  r.keys(why, {"sentence", "stress_known", "stress_reference", "stress_none", "qualified", "not_stated", "no_grade", "no_rate"});
  s.reason = r.local(why, "sentence");
  s.stress_known = r.local(why, "stress_known");
  s.stress_reference = r.local(why, "stress_reference");
  s.stress_none = r.local(why, "stress_none");
  s.qualified = r.local(why, "qualified");
  s.not_stated = r.local(why, "not_stated");
  // Has to follow the reading of 'not_stated', whose text stands in when 'no_grade' is absent.
  s.no_grade = read_local_or_keep(r, why, "no_grade", s.not_stated);
  s.no_rate = r.local(why, "no_rate");

  // An empty pattern gives null, because an empty RE2 would match every text; users of these
  // pointers must test them first. RE2's own logging is off and ok() is not tested here, so this
  // step leans on the r.pattern calls above. RE2 objects cannot be copied, and the shared pointer
  // lets the scale be copied all the same.
  auto compiled = [](const std::string& p) -> std::shared_ptr<const RE2> {
    if (p.empty()) return nullptr;
    RE2::Options o;
    o.set_case_sensitive(false);
    o.set_log_errors(false);
    return std::make_shared<const RE2>(p, o);
  };
  // Keeps qualified_res parallel to qualified_patterns, index for index; an empty pattern leaves a
  // null entry.
  for (const auto& p : s.qualified_patterns) s.qualified_res.push_back(compiled(p));
  s.rated_voltage_re = compiled(s.rated_voltage_pattern);
  s.net_voltage_re = compiled(s.net_voltage_pattern);
  s.battery_net_re = compiled(s.battery_net_pattern);
}

}  // namespace

// The kind must be listed. Classes and functions narrow the match only when both the control and
// the caller state them, so an unknown part class or function list does not rule a control out.
// Mechanisms are stricter: a control that lists some does not match a mode that has none.
bool DetectionControl::reveals(std::string_view kind, const std::vector<std::string>& mode_mechanisms,
                               std::string_view part_class, const std::vector<std::string>& part_functions) const {
  if (!contains(kinds, kind)) return false;
  if (!classes.empty() && !part_class.empty() && !contains(classes, part_class)) return false;
  // One function in common is enough.
  if (!functions.empty() && !part_functions.empty() &&
      std::none_of(part_functions.begin(), part_functions.end(), [&](const std::string& f) { return contains(functions, f); }))
    return false;
  if (mechanisms.empty()) return true;
  return std::any_of(mode_mechanisms.begin(), mode_mechanisms.end(),
                     [&](const std::string& m) { return contains(mechanisms, m); });
}

// Makes one pass that keeps the best match so far and, apart from it, the first fallback. The
// result points into the detection list, so it holds only while the library lives and that list is
// unchanged. It is null when nothing matches and there is no fallback.
const DetectionControl* ControlLibrary::best_detection(std::string_view kind, const std::vector<std::string>& mechanisms,
                                                       std::string_view part_class,
                                                       const std::vector<std::string>& part_functions) const {
  // Lowest rating first; among equal ratings the control aimed at the mode's leading mechanism
  // (the mode's mechanisms are in order of weight), and among those the control that lists that
  // mechanism first (its primary target); then one aimed at any mechanism over one that tests the
  // kind alone; then file order.
  using Aim = std::pair<std::size_t, std::size_t>;
  // Gives the position of the mechanism in the mode's list, then in the control's list; pairs
  // compare left to right and the smaller wins. For a mode with {a, b}, a control listing {a} gets
  // (0, 0), {c, a} gets (0, 1), {b} gets (1, 0), and one without mechanisms gets (2, 0), behind
  // all of these.
  auto aim = [&](const DetectionControl& d) -> Aim {
    if (!d.mechanisms.empty())
      for (std::size_t i = 0; i < mechanisms.size(); ++i) {
        const auto at = std::find(d.mechanisms.begin(), d.mechanisms.end(), mechanisms[i]);
        if (at != d.mechanisms.end()) return {i, static_cast<std::size_t>(at - d.mechanisms.begin())};
      }
    return {mechanisms.size(), 0};
  };
  const DetectionControl* best = nullptr;
  Aim best_aim{};
  const DetectionControl* fallback = nullptr;
  for (const auto& d : detection) {
    // A fallback does not compete on its rating, even if its kinds would fit, so a low number
    // there cannot displace a control that matches.
    if (d.fallback) {
      if (!fallback) fallback = &d;
      continue;
    }
    if (!d.reveals(kind, mechanisms, part_class, part_functions)) continue;
    const Aim a = aim(d);
    // The strict comparisons leave the earlier control in place on a full tie, which is what gives
    // file order its effect.
    if (!best || d.detection < best->detection || (d.detection == best->detection && a < best_aim)) {
      best = &d;
      best_aim = a;
    }
  }
  return best ? best : fallback;
}

// The mode's mechanisms form the outer loop, so a control for the leading mechanism beats one that
// stands earlier in the file but covers only a later mechanism. Within one mechanism the first
// match wins. Unlike in reveals, an empty kinds list fits any kind. The result is null when
// nothing matches and no fallback exists, and otherwise points into the library.
const PreventionControl* ControlLibrary::prevention_for(std::string_view kind, const std::vector<std::string>& mechanisms,
                                                        std::string_view part_class) const {
  for (const auto& m : mechanisms)
    for (const auto& p : prevention)
      if (!p.fallback && contains(p.mechanisms, m) && (p.kinds.empty() || contains(p.kinds, kind)) &&
          (p.classes.empty() || part_class.empty() || contains(p.classes, part_class)))
        return &p;
  for (const auto& p : prevention)
    if (p.fallback) return &p;
  return nullptr;
}

// Does not fail when no file was found: files is then empty, and the caller decides.
// check_control_library reports it as a problem, active_rating_knowledge stops.
ControlLibrary load_control_library(const std::vector<fs::path>& package_dirs) {
  ControlLibrary lib;
  lib.files = detail::read_package_files(package_dirs, "controls/library.yaml",
                                         [&](const Reader& r) { read_library(r, lib); });
  return lib;
}

// Compares the library's words with the mode vocabulary and the part classes, and gathers every
// finding instead of stopping at the first. Class names are checked only when parts is given.
std::vector<Problem> check_control_library(const ControlLibrary& lib, const ModeVocabulary& v, const PartKnowledge* parts) {
  std::vector<Problem> out;
  auto problem = [&](const Origin& o, std::string m) { out.push_back({o.file, o.line, std::move(m)}); };
  if (lib.files.empty()) out.push_back({"controls/library.yaml", 0, "the control library is missing"});
  auto words = [&](const std::vector<std::string>& kinds, const std::vector<std::string>& mechs, const Origin& o,
                   const std::string& id) {
    for (const auto& k : kinds)
      if (!v.has_kind(k)) problem(o, "control '" + id + "': unknown kind '" + k + "'");
    for (const auto& m : mechs)
      if (!v.has_mechanism(m)) problem(o, "control '" + id + "': unknown mechanism '" + m + "'");
  };
  auto classes = [&](const std::vector<std::string>& list, const Origin& o, const std::string& id) {
    if (!parts) return;
    for (const auto& c : list)
      if (!parts->find_class(c)) problem(o, "control '" + id + "': unknown class '" + c + "'");
  };
  auto ja = [&](const LocalText& t, const Origin& o, const std::string& id) {
    if (!looks_japanese(t.ja)) problem(o, "control '" + id + "': the Japanese text '" + t.ja + "' is not Japanese");
  };
  // One set serves both loops, so an id shared by a prevention and a detection control is
  // reported. Within one list, put has already merged equal ids during loading.
  std::set<std::string> ids;
  int fallbacks = 0;
  for (const auto& p : lib.prevention) {
    if (!ids.insert(p.id).second) problem(p.origin, "control id '" + p.id + "' is used twice");
    words(p.kinds, p.mechanisms, p.origin, p.id);
    classes(p.classes, p.origin, p.id);
    ja(p.text, p.origin, p.id);
    fallbacks += p.fallback ? 1 : 0;
  }
  // Skipped when no file was read, since that is already reported and front() needs an entry.
  // Overlays can cause a count of two by adding a fallback under a new id instead of replacing the
  // old one.
  if (!lib.files.empty() && fallbacks != 1)
    out.push_back({lib.files.front(), 0, "the prevention controls need exactly one fallback, not " + std::to_string(fallbacks)});
  fallbacks = 0;
  for (const auto& d : lib.detection) {
    if (!ids.insert(d.id).second) problem(d.origin, "control id '" + d.id + "' is used twice");
    words(d.kinds, d.mechanisms, d.origin, d.id);
    classes(d.classes, d.origin, d.id);
    for (const auto& f : d.functions)
      if (!v.has_function(f)) problem(d.origin, "control '" + d.id + "': unknown circuit function '" + f + "'");
    ja(d.name, d.origin, d.id);
    ja(d.reason, d.origin, d.id);
    fallbacks += d.fallback ? 1 : 0;
  }
  if (!lib.files.empty() && fallbacks != 1)
    out.push_back({lib.files.front(), 0, "the detection controls need exactly one fallback, not " + std::to_string(fallbacks)});
  return out;
}

// The last band whose lower limit is reached wins, limit included. With bands 1 from 0, 2 from 10
// and 3 from 100, a rate of 50 gives 2 and exactly 100 gives 3. A negative rate or NaN stays in
// the first band, and a scale without bands gives 10, the top of the range.
int OccurrenceScale::occurrence_for(double fit) const {
  int o = bands.empty() ? 10 : bands.front().occurrence;
  for (const auto& b : bands)
    if (fit >= b.min_fit) o = b.occurrence;
  return o;
}

// A temperature listed for the profile is used as it stands, and profile_max_c is then ignored.
// Otherwise the offset is added with its sign: a maximum of 125 and an offset of -20 give 105.
double OccurrenceScale::operating_temperature(std::string_view profile, double profile_max_c) const {
  if (auto it = operating_temperature_c.find(profile); it != operating_temperature_c.end()) return it->second;
  return profile_max_c + temperature_offset_c;
}

// An unlisted profile uses 'default'. The final 1.0 covers a scale not filled by read_scale and a
// sensitivity other than low, medium or high.
double OccurrenceScale::environment_factor(std::string_view profile, std::string_view sensitivity) const {
  auto it = environment.find(profile);
  if (it == environment.end()) it = environment.find("default");
  if (it == environment.end()) return 1.0;
  auto f = it->second.find(std::string(sensitivity));
  return f == it->second.end() ? 1.0 : f->second;
}

// The class entry takes precedence over its group's, even when its grade is empty. An empty result
// therefore means either no entry or an entry without a grade.
std::string OccurrenceScale::grade_for(const PartClass& c) const {
  if (auto it = grade_by_class.find(c.name); it != grade_by_class.end()) return it->second;
  if (auto it = grade_by_group.find(c.group); it != grade_by_group.end()) return it->second;
  return {};
}

// Fails when no package directory has the file, unlike load_control_library. The message names the
// path in the base package, or the bare relative path when the directory list itself is empty.
OccurrenceScale load_occurrence_scale(const std::vector<fs::path>& package_dirs) {
  OccurrenceScale s;
  const auto files =
      detail::read_package_files(package_dirs, "ratings/occurrence.yaml", [&](const Reader& r) { read_scale(r, s); });
  if (files.empty())
    fail(package_dirs.empty() ? "ratings/occurrence.yaml" : (package_dirs.front() / "ratings" / "occurrence.yaml").string(),
         0, "missing: the occurrence scale is required");
  return s;
}

// Reports names and texts the reader could not judge alone. The line is 0 in each problem because
// the scale keeps no line for these entries.
std::vector<Problem> check_occurrence_scale(const OccurrenceScale& s, const PartKnowledge& parts) {
  std::vector<Problem> out;
  for (const auto& [name, grade] : s.grade_by_class)
    if (!parts.find_class(name)) out.push_back({s.file, 0, "qualification names unknown class '" + name + "'"});
  std::set<std::string> groups;
  for (const auto& c : parts.classes) groups.insert(c.group);
  for (const auto& [group, grade] : s.grade_by_group)
    if (!groups.count(group)) out.push_back({s.file, 0, "qualification names unknown class group '" + group + "'"});
  for (const auto& [profile, name] : s.profile_names_ja)
    if (!looks_japanese(name)) out.push_back({s.file, 0, "the Japanese name '" + name + "' of profile '" + profile + "' is not Japanese"});
  // When 'no_grade' was left out it holds a copy of 'not_stated', so one untranslated text is then
  // reported twice.
  for (const LocalText* t : {&s.reason, &s.stress_known, &s.stress_reference, &s.stress_none, &s.qualified,
                             &s.not_stated, &s.no_grade, &s.no_rate})
    if (!looks_japanese(t->ja)) out.push_back({s.file, 0, "the Japanese text '" + t->ja + "' is not Japanese"});
  return out;
}

// The static holder is shared by all callers, and the loader passed to it builds the library
// first, then the scale. The directory list must not be empty, because the message for a missing
// library is built from its first entry.
std::shared_ptr<const RatingKnowledge> active_rating_knowledge() {
  static ActivePackage<RatingKnowledge> active;
  return active.get([](const std::vector<fs::path>& dirs) {
    RatingKnowledge k;
    k.controls = load_control_library(dirs);
    // A run never drafts with fewer rules than the package holds: without the library every
    // detection rating would fall back to one generic control.
    if (k.controls.files.empty())
      fail((dirs.front() / "controls" / "library.yaml").string(), 0, "the control library is missing");
    k.occurrence = load_occurrence_scale(dirs);
    return k;
  });
}

}  // namespace engine::kb
