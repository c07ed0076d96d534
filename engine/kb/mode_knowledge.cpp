/*
 * Turns the YAML files of the modes/ folders into rates, modes, vocabulary and settings, checks
 * them against the part knowledge, and picks the modes that apply to one part. load_mode_knowledge
 * sends a file to its reader by file stem; the readers stop at the first error of shape by calling
 * fail. References between files, such as a technology or a vocabulary word, are left to
 * check_mode_knowledge, which needs the merged result and collects problems instead of throwing.
 * select_modes then works on one loaded class without touching files. Lookups return pointers into
 * the loaded vectors, so these must stay alive and unchanged while such a pointer is in use.
 */
#include "engine/kb/mode_knowledge.h"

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

constexpr std::string_view TYPES[] = {"no_function", "degraded_function", "intermittent_function",
                                      "unintended_function"};
constexpr std::string_view STRESSES[] = {"power", "voltage", "current", "none"};
constexpr std::string_view SENSITIVITIES[] = {"low", "medium", "high"};
constexpr std::string_view CATEGORIES[] = {"design", "material", "process", "environment"};

template <std::size_t N>
bool one_of(const std::string_view (&list)[N], std::string_view v) {
  return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// Fails at the line of `at` with the permitted words in the message, for instance "low | medium |
// high", so the author of the file need not look them up.
template <std::size_t N>
void require_one_of(const Reader& r, const YAML::Node& at, std::string_view key, const std::string& v,
                    const std::string_view (&list)[N]) {
  if (one_of(list, v)) return;
  std::string allowed;
  for (auto a : list) allowed += (allowed.empty() ? "" : " | ") + std::string(a);
  fail(r.file(), line_of(at), "'" + std::string(key) + "' must be one of " + allowed + ", not '" + v + "'");
}

bool contains(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Reads one entry of 'rates'. The stress model decides which of the remaining numbers are
// required, so 'stress' is read and checked before them.
ModeRate read_rate(const Reader& r, const YAML::Node& e) {
  // 'note' is accepted here so that authors can leave remarks, but it is not stored in the rate.
  r.keys(e, {"technology", "fit", "reference_temperature_c", "activation_energy_ev", "stress", "reference_stress_ratio",
             "stress_exponent", "environment_sensitivity", "source", "note"});
  ModeRate rate;
  rate.technology = r.text(e, "technology", true);
  rate.fit = r.number(e, "fit", true);
  // Written as a negated comparison so that NaN, for which every comparison is false, is refused
  // together with zero and negative rates.
  if (!(rate.fit > 0)) fail(r.file(), line_of(e["fit"]), "'fit' must be above zero");
  rate.reference_temperature_c = r.number(e, "reference_temperature_c", true);
  rate.activation_energy_ev = r.number(e, "activation_energy_ev", true);
  if (rate.activation_energy_ev < 0 || rate.activation_energy_ev > 2)
    fail(r.file(), line_of(e["activation_energy_ev"]), "'activation_energy_ev' must lie in 0..2 eV");
  rate.stress = r.text(e, "stress", true);
  require_one_of(r, e["stress"], "stress", rate.stress, STRESSES);
  // With stress "none" the ratio and the exponent may be left out; with power, voltage or current
  // both are required, and the ratio must also be above zero.
  const bool stressed = rate.stress != "none";
  rate.reference_stress_ratio = r.number(e, "reference_stress_ratio", stressed);
  rate.stress_exponent = r.number(e, "stress_exponent", stressed);
  if (stressed && !(rate.reference_stress_ratio > 0))
    fail(r.file(), line_of(e["reference_stress_ratio"]), "'reference_stress_ratio' must be above zero");
  rate.environment_sensitivity = r.text(e, "environment_sensitivity", true);
  require_one_of(r, e["environment_sensitivity"], "environment_sensitivity", rate.environment_sensitivity,
                 SENSITIVITIES);
  // The source may be one plain text, which then serves as both languages, or a bilingual entry
  // read by r.local. A missing source takes the second path too.
  if (const YAML::Node source = e["source"]; source && source.IsScalar()) {
    const std::string text = r.text(e, "source", true);
    rate.source = {text, text};
  } else {
    rate.source = r.local(e, "source");
  }
  rate.origin = r.origin(e);
  return rate;
}

// Refuses a present value that is not a list, so `technologies: film` fails with its line while
// `technologies: [film]` is accepted. A missing or null key passes this check; for technologies,
// an empty result later means no restriction.
std::vector<std::string> text_list(const Reader& r, const YAML::Node& e, std::string_view key) {
  const YAML::Node n = e[std::string(key)];
  if (n && !n.IsNull() && !n.IsSequence()) fail(r.file(), line_of(n), "'" + std::string(key) + "' must be a list");
  return r.texts(e, key);
}

// Reads one entry of 'modes'. The kind, the mechanism ids and the circuit functions are taken as
// plain words here, because the vocabulary may still grow with a later file; check_mode_knowledge
// looks them up once everything is loaded.
ClassMode read_mode(const Reader& r, const YAML::Node& e) {
  r.keys(e, {"id", "kind", "type", "name", "shares", "share_source", "mechanisms", "causes", "local_effect", "contexts",
             "not_in", "note"});
  ClassMode m;
  m.id = r.text(e, "id", true);
  m.kind = r.text(e, "kind", true);
  m.type = r.text(e, "type", true);
  require_one_of(r, e["type"], "type", m.type, TYPES);
  m.name = r.local(e, "name");
  const YAML::Node shares = e["shares"];
  // An absent node has no position of its own, so the error points at the mode that lacks the key.
  // The checks for 'mechanisms' and 'causes' do the same.
  if (!shares) fail(r.file(), line_of(e), "missing 'shares'");
  if (!shares.IsMap() || shares.size() == 0)
    fail(r.file(), line_of(shares), "'shares' must map technologies to percentages");
  for (const auto& kv : shares) {
    // A key that is not a scalar makes as() throw a YAML exception, which load_mode_knowledge
    // turns into a KnowledgeError with file and line.
    const std::string tech = kv.first.as<std::string>();
    double v = 0;
    // decode reports failure by its return value, which lets the message name the technology. The
    // isfinite test is needed because YAML can spell NaN, and NaN would slip through both range
    // comparisons.
    if (!kv.second.IsScalar() || !YAML::convert<double>::decode(kv.second, v) || !std::isfinite(v) || v < 0 || v > 100)
      fail(r.file(), line_of(kv.second), "share of '" + tech + "' must be a percentage 0..100");
    m.shares[tech] = v;
  }
  m.share_source = r.text(e, "share_source", true);
  const YAML::Node mechs = e["mechanisms"];
  if (!mechs) fail(r.file(), line_of(e), "missing 'mechanisms'");
  if (!mechs.IsSequence() || mechs.size() == 0) fail(r.file(), line_of(mechs), "'mechanisms' must be a non-empty list");
  for (const auto& me : mechs) {
    r.keys(me, {"id", "technologies", "text", "conditions"});
    ModeMechanism mech;
    mech.id = r.text(me, "id", true);
    mech.technologies = text_list(r, me, "technologies");
    mech.text = r.local(me, "text");
    // Left untouched when the key is absent, so both texts stay empty; check_mode_knowledge relies
    // on the empty English text to skip the language check.
    if (me["conditions"]) mech.conditions = r.local(me, "conditions");
    mech.origin = r.origin(me);
    m.mechanisms.push_back(std::move(mech));
  }
  const YAML::Node causes = e["causes"];
  if (!causes) fail(r.file(), line_of(e), "missing 'causes'");
  if (!causes.IsSequence() || causes.size() == 0) fail(r.file(), line_of(causes), "'causes' must be a non-empty list");
  for (const auto& ce : causes) {
    r.keys(ce, {"category", "technologies", "text"});
    ModeCause cause;
    cause.category = r.text(ce, "category", true);
    // Causes use a fixed list of categories compiled into this code, unlike mechanisms, whose ids
    // come from the vocabulary files.
    require_one_of(r, ce["category"], "category", cause.category, CATEGORIES);
    cause.technologies = text_list(r, ce, "technologies");
    cause.text = r.local(ce, "text");
    cause.origin = r.origin(ce);
    m.causes.push_back(std::move(cause));
  }
  m.local_effect = r.local(e, "local_effect");
  m.contexts = text_list(r, e, "contexts");
  m.not_in = text_list(r, e, "not_in");
  m.note = r.text(e, "note");
  m.origin = r.origin(e);
  return m;
}

// Builds the class in a local value and returns it complete. If a rate or mode fails, the caller's
// knowledge still holds whatever an earlier package gave for this class.
ClassModes read_class_file(const Reader& r) {
  const YAML::Node root = r.load();
  if (!root.IsMap()) fail(r.file(), root.IsNull() ? 1 : line_of(root), "expected a mapping with 'class', 'rates' and 'modes'");
  r.keys(root, {"class", "rates", "modes", "note"});
  ClassModes c;
  c.part_class = r.text(root, "class", true);
  // Used later for problems that concern the class as a whole, such as shares that do not sum to
  // 100.
  c.origin = r.origin(root);
  for (const auto& e : r.list(root, "rates")) c.rates.push_back(read_rate(r, e));
  if (c.rates.empty()) fail(r.file(), line_of(root["rates"]), "'rates' is empty");
  for (const auto& e : r.list(root, "modes")) c.modes.push_back(read_mode(r, e));
  if (c.modes.empty()) fail(r.file(), line_of(root["modes"]), "'modes' is empty");
  return c;
}

// Adds words to the vocabulary already gathered, so an overlay extends the base lists and cannot
// remove a word from them.
void read_vocabulary(const Reader& r, ModeVocabulary& v) {
  const YAML::Node root = r.load();
  if (!root.IsMap()) fail(r.file(), 1, "expected a mapping with 'kinds', 'mechanisms' and 'functions'");
  r.keys(root, {"kinds", "mechanisms", "functions"});
  // A missing section is skipped, which lets an overlay add, say, mechanisms alone. 'meaning' is
  // permitted for readers of the file but is not kept.
  auto read = [&](std::string_view key, std::vector<std::string>& out) {
    if (!root[std::string(key)]) return;
    for (const auto& e : r.list(root, key)) {
      r.keys(e, {"id", "meaning"});
      const std::string id = r.text(e, "id", true);
      // A word repeated in an overlay is dropped silently, so the lists hold no duplicates.
      if (!contains(out, id)) out.push_back(id);
    }
  };
  read("kinds", v.kinds);
  read("mechanisms", v.mechanisms);
  read("functions", v.functions);
}

// Overwrites the settings the file names and keeps the others.
void read_settings(const Reader& r, ModeSettings& s) {
  const YAML::Node root = r.load();
  if (!root.IsMap()) fail(r.file(), 1, "expected a mapping");
  r.keys(root, {"relevance_threshold_percent", "require_every_class"});
  // The present value is passed as the default. If the base sets 10 and an overlay has just
  // 'require_every_class', the threshold remains 10.
  s.relevance_threshold_percent = r.number(root, "relevance_threshold_percent", false, s.relevance_threshold_percent);
  if (s.relevance_threshold_percent < 0 || s.relevance_threshold_percent > 100)
    fail(r.file(), line_of(root["relevance_threshold_percent"]), "'relevance_threshold_percent' must lie in 0..100");
  s.require_every_class = r.boolean(root, "require_every_class", s.require_every_class);
  s.origin = r.origin(root);
}

// An empty list means no restriction, so it holds for a part whose technology is unknown too.
bool applies(const std::vector<std::string>& technologies, std::string_view technology) {
  return technologies.empty() || contains(technologies, technology);
}

// Japanese text holds at least one character outside ASCII; an English sentence copied into the
// Japanese field does not.
bool looks_japanese(const std::string& s) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xE3 would be negative there and
  // fail the comparison. One such byte is enough, so Japanese text may contain Latin part names.
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

// An entry for the technology wins even when it is zero. With shares {default: 30, film: 0}, film
// gets 0 and select_modes leaves the mode out, while another technology gets 30.
double ClassMode::share_for(std::string_view technology) const {
  if (auto it = shares.find(std::string(technology)); it != shares.end()) return it->second;
  if (auto it = shares.find("default"); it != shares.end()) return it->second;
  return 0.0;
}

// The pointers refer to elements of this mode's own vector, so they end with the ClassMode or with
// a change to that vector.
std::vector<const ModeMechanism*> ClassMode::mechanisms_for(std::string_view technology) const {
  std::vector<const ModeMechanism*> out;
  for (const auto& m : mechanisms)
    if (applies(m.technologies, technology)) out.push_back(&m);
  return out;
}

std::vector<const ModeCause*> ClassMode::causes_for(std::string_view technology) const {
  std::vector<const ModeCause*> out;
  for (const auto& c : causes)
    if (applies(c.technologies, technology)) out.push_back(&c);
  return out;
}

// The default entry is remembered while the scan goes on, so it may stand before or after the
// specific one. Returns null when neither exists.
const ModeRate* ClassModes::rate_for(std::string_view technology) const {
  const ModeRate* fallback = nullptr;
  for (const auto& r : rates) {
    if (r.technology == technology) return &r;
    if (r.technology == "default") fallback = &r;
  }
  return fallback;
}

// Returns null for an unknown id. Were an id used twice, the first in file order would be found;
// check_mode_knowledge reports such ids.
const ClassMode* ClassModes::find_mode(std::string_view id) const {
  for (const auto& m : modes)
    if (m.id == id) return &m;
  return nullptr;
}

// The three lookups compare exactly, including case, so "Open" and "open" are different words.
bool ModeVocabulary::has_kind(std::string_view k) const { return contains(kinds, k); }
bool ModeVocabulary::has_mechanism(std::string_view m) const { return contains(mechanisms, m); }
bool ModeVocabulary::has_function(std::string_view f) const { return contains(functions, f); }

// load_mode_knowledge keeps one entry per class name, so the first match is the whole answer.
// Returns null for a class without a modes file.
const ClassModes* ModeKnowledge::find(std::string_view part_class) const {
  for (const auto& c : classes)
    if (c.part_class == part_class) return &c;
  return nullptr;
}

std::size_t ModeKnowledge::mode_count() const {
  std::size_t n = 0;
  for (const auto& c : classes) n += c.modes.size();
  return n;
}

// Later directories see what earlier ones loaded, so the order of `package_dirs` decides which
// file of a class wins.
ModeKnowledge load_mode_knowledge(const std::vector<fs::path>& package_dirs, std::vector<Problem>* problems) {
  ModeKnowledge k;
  for (const fs::path& dir : package_dirs) {
    const fs::path folder = dir / "modes";
    std::error_code ec;
    // The error_code form makes a missing or unreadable folder count as "not a directory" instead
    // of throwing.
    if (!fs::is_directory(folder, ec)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.is_regular_file() && (entry.path().extension() == ".yaml" || entry.path().extension() == ".yml"))
        files.push_back(entry.path());
    // Directory iteration has no defined order. Sorting fixes the order of classes, of `files` and
    // of the first error reported.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      const Reader r(f.string());
      const std::string stem = f.stem().string();
      // Two nested try blocks are needed: fail in the inner handler throws a KnowledgeError, and a
      // handler beside it on the same try would not catch that.
      try {
       try {
        if (stem == "vocabulary") {
          read_vocabulary(r, k.vocabulary);
        } else if (stem == "settings") {
          read_settings(r, k.settings);
        } else {
          ClassModes c = read_class_file(r);
          // The stem is how a class file is told from vocabulary and settings, and how an author
          // finds it. A mismatch is refused before the class is merged.
          if (c.part_class != stem)
            fail(f.string(), c.origin.line, "the file of class '" + c.part_class + "' must be named " + c.part_class + ".yaml");
          // Replaces the entry in place, so an overridden class keeps its position and nothing of
          // its earlier rates or modes remains. A new class goes to the end.
          auto it = std::find_if(k.classes.begin(), k.classes.end(),
                                 [&](const ClassModes& x) { return x.part_class == c.part_class; });
          if (it != k.classes.end())
            *it = std::move(c);
          else
            k.classes.push_back(std::move(c));
        }
       } catch (const YAML::Exception& e) {
        // yaml-cpp counts lines from zero; messages count from one.
        fail(f.string(), e.mark.line + 1, "unexpected value: " + e.msg);
       }
      } catch (const KnowledgeError& e) {
        if (!problems) throw;
        problems->push_back({"", 0, e.what()});  // the message names file and line
        // Skips the push to `files` below, so that list holds just the files read without error.
        continue;
      }
      k.files.push_back(f.string());
    }
  }
  return k;
}

// Collects problems and goes on after each one, so a single run shows as much as possible.
std::vector<Problem> check_mode_knowledge(const ModeKnowledge& k, const PartKnowledge& parts) {
  std::vector<Problem> out;
  auto problem = [&](const Origin& o, std::string m) { out.push_back({o.file, o.line, std::move(m)}); };
  const ModeVocabulary& v = k.vocabulary;
  if (v.kinds.empty() || v.mechanisms.empty() || v.functions.empty())
    out.push_back({"modes/vocabulary.yaml", 0, "the vocabulary of kinds, mechanisms and functions is missing or empty"});

  for (const ClassModes& c : k.classes) {
    const PartClass* pc = parts.find_class(c.part_class);
    if (!pc) {
      problem(c.origin, "class '" + c.part_class + "' is not a class of parts/classes.yaml");
      // Without the class its technologies are unknown, and the checks below would report
      // follow-on errors.
      continue;
    }
    // The technologies a part of this class can have.
    std::set<std::string> techs;
    // Several technology rules may give the same technology; the set keeps it once.
    for (const auto& t : parts.technologies)
      if (contains(t.classes, c.part_class)) techs.insert(t.technology);
    // "default" is a valid key for rates and shares, but check_techs refuses it in the lists of
    // mechanisms and causes, where an empty list already means every technology.
    auto known_tech = [&](const std::string& t) { return t == "default" || techs.count(t) > 0; };
    auto check_techs = [&](const std::vector<std::string>& list, const Origin& o) {
      for (const auto& t : list)
        if (t == "default" || !techs.count(t))
          problem(o, "technology '" + t + "' is not a technology of class '" + c.part_class + "'");
    };
    auto ja = [&](const LocalText& t, const Origin& o, std::string_view what) {
      if (!looks_japanese(t.ja)) problem(o, std::string(what) + ": the Japanese text '" + t.ja + "' is not Japanese");
    };

    std::set<std::string> rate_techs;
    for (const ModeRate& r : c.rates) {
      if (!known_tech(r.technology))
        problem(r.origin, "rate for technology '" + r.technology + "', which is not a technology of class '" +
                              c.part_class + "'");
      if (!rate_techs.insert(r.technology).second) problem(r.origin, "technology '" + r.technology + "' has two rates");
      ja(r.source, r.origin, "source of the rate for technology '" + r.technology + "'");
    }
    if (!rate_techs.count("default"))
      for (const auto& t : techs)
        if (!rate_techs.count(t)) problem(c.origin, "no rate for technology '" + t + "' and no default rate");
    // A part of such a class has no technology for rate_for to match, so another rate could not be
    // found for it.
    if (techs.empty() && !rate_techs.count("default"))
      problem(c.origin, "class '" + c.part_class + "' has no technologies: its rate must be the default");

    std::set<std::string> ids;
    std::set<std::string> share_techs;
    // Gathered over all modes first, because each mode is compared with the full set. Take A with
    // {default: 50, film: 100} and B with {default: 50}: film sums to 100 below, yet share_for
    // would give B its default of 50 and the true total would be 150.
    for (const ClassMode& m : c.modes)
      for (const auto& [t, s] : m.shares) share_techs.insert(t);
    std::map<std::string, double> sums;
    for (const ClassMode& m : c.modes) {
      if (!ids.insert(m.id).second) problem(m.origin, "mode id '" + m.id + "' is used twice");
      if (!v.has_kind(m.kind)) problem(m.origin, "mode '" + m.id + "': unknown kind '" + m.kind + "'");
      ja(m.name, m.origin, "mode '" + m.id + "' name");
      ja(m.local_effect, m.origin, "mode '" + m.id + "' local effect");
      for (const auto& t : share_techs)
        if (!m.shares.count(t))
          problem(m.origin, "mode '" + m.id + "' has no share for technology '" + t + "', which other modes give");
      for (const auto& [t, s] : m.shares) {
        if (!known_tech(t))
          problem(m.origin, "mode '" + m.id + "': share for '" + t + "', which is not a technology of class '" +
                                c.part_class + "'");
        sums[t] += s;
      }
      for (const auto& me : m.mechanisms) {
        if (!v.has_mechanism(me.id)) problem(me.origin, "mode '" + m.id + "': unknown mechanism '" + me.id + "'");
        check_techs(me.technologies, me.origin);
        ja(me.text, me.origin, "mechanism '" + me.id + "'");
        if (!me.conditions.en.empty()) ja(me.conditions, me.origin, "mechanism '" + me.id + "' conditions");
      }
      for (const auto& ce : m.causes) {
        check_techs(ce.technologies, ce.origin);
        ja(ce.text, ce.origin, "mode '" + m.id + "' cause");
      }
      for (const auto* list : {&m.contexts, &m.not_in})
        for (const auto& f : *list)
          if (!v.has_function(f)) problem(m.origin, "mode '" + m.id + "': unknown circuit function '" + f + "'");
      // select_modes tests not_in first, so the context entry would have no effect.
      for (const auto& f : m.contexts)
        if (contains(m.not_in, f)) problem(m.origin, "mode '" + m.id + "': function '" + f + "' is in contexts and not_in");
    }
    // The tolerance absorbs rounded shares: three times 33.333 gives 99.999 and passes, while 99.9
    // is reported.
    for (const auto& [t, sum] : sums)
      if (std::fabs(sum - 100.0) > 0.01) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", sum);
        problem(c.origin, "shares of technology '" + t + "' sum to " + buf + ", not 100");
      }
  }

  // A class counts as drafted when its fmea_type is set; other classes may go without a modes
  // file.
  if (k.settings.require_every_class)
    for (const PartClass& pc : parts.classes)
      if (!pc.fmea_type.empty() && !k.find(pc.name))
        problem(pc.origin, "class '" + pc.name + "' is drafted but has no modes/" + pc.name + ".yaml");
  return out;
}

// The results point into `modes`, which must outlive them. `circuit_functions` may be empty; then
// neither contexts nor not_in has an effect and the threshold alone decides.
std::vector<SelectedMode> select_modes(const ClassModes& modes, std::string_view technology,
                                       const std::vector<std::string>& circuit_functions, double threshold_percent,
                                       std::size_t max_modes) {
  std::vector<SelectedMode> out;
  auto any_in = [&](const std::vector<std::string>& list) {
    return std::any_of(circuit_functions.begin(), circuit_functions.end(),
                       [&](const std::string& f) { return contains(list, f); });
  };
  for (const ClassMode& m : modes.modes) {
    const double share = m.share_for(technology);
    if (!(share > 0)) continue;
    // Exclusion comes before the threshold and the contexts, so one function in not_in drops a
    // mode of whatever share.
    if (any_in(m.not_in)) continue;
    const bool by_context = any_in(m.contexts);
    // With a threshold of 10, a mode of share 4 is kept if a context matches and is marked
    // by_context. A mode of share 25 with the same match is not marked, as its share alone would
    // keep it.
    if (share >= threshold_percent || by_context) out.push_back({&m, share, by_context && share < threshold_percent});
  }
  // The sort must be stable, or modes of equal share would lose their file order.
  std::stable_sort(out.begin(), out.end(), [](const SelectedMode& a, const SelectedMode& b) { return a.share > b.share; });
  // The cut comes after the sort, so it removes the smallest shares, which can include modes kept
  // by context.
  if (out.size() > max_modes) out.resize(max_modes);
  return out;
}

// The static holder is shared by all callers and is initialised once, even with several threads.
// The loader is called without a problem list, so a broken file throws instead of being skipped.
std::shared_ptr<const ModeKnowledge> active_mode_knowledge() {
  static ActivePackage<ModeKnowledge> active;
  return active.get([](const std::vector<fs::path>& dirs) { return load_mode_knowledge(dirs); });
}

}  // namespace engine::kb
