/*
 * Loads the part recognition rules from the parts/ folders, checks them, and uses them to give a
 * part its class, package, mounting and technology. load_part_knowledge merges the base package
 * and its overlays into ordered lists, and PartMatcher compiles their patterns once so that
 * recognise can scan a part's fields quickly. List order carries meaning throughout: among equally
 * good entries the earlier one decides. active_part_matcher caches the matcher for the current
 * overlays, and set_overlay_dirs drops it and raises a generation number. parse_resistance stands
 * apart and uses none of this state.
 */
#include "engine/kb/part_knowledge.h"

#include <re2/re2.h>
#include <re2/set.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <unordered_map>

#include "engine/kb/yaml_reader.h"
#include "engine/paths.h"
#include "engine/util/parallel.h"

namespace engine::kb {

namespace fs = std::filesystem;

namespace {

using detail::fail;
using detail::line_of;
using detail::Reader;

// Replaces the entry with the same key in place, or appends. Keeping the position matters because
// order breaks ties: an overlay that redefines a rule takes over its rank as well as its id, while
// a new entry ranks after those already loaded.
template <typename T, typename Key>
void put(std::vector<T>& list, T entry, Key key) {
  for (auto& e : list)
    if (key(e) == key(entry)) {
      e = std::move(entry);
      return;
    }
  list.push_back(std::move(entry));
}

// Merges by class name, so an overlay that repeats a name replaces that class as a whole,
// including its label and fmea_type.
void read_classes(const Reader& r, PartKnowledge& k) {
  const YAML::Node root = r.load();
  for (const auto& e : r.list(root, "classes")) {
    r.keys(e, {"name", "group", "label", "fmea_type", "role"});
    PartClass c;
    c.name = r.text(e, "name", true);
    c.group = r.text(e, "group", true);
    c.label = r.local(e, "label");
    c.fmea_type = r.text(e, "fmea_type");
    c.role = r.text(e, "role");
    static constexpr std::string_view ROLES[] = {"Power",    "Signal",  "Protection", "Filter", "Clock",
                                                 "Communication", "Decoupling", "PullUp", "PullDown",
                                                 "Bypass",   "Indicator", "Reset", "Debug", "IO_Expansion", "Other"};
    if (!c.role.empty() && std::find(std::begin(ROLES), std::end(ROLES), c.role) == std::end(ROLES))
      fail(r.file(), line_of(e), "unknown role '" + c.role + "'");
    c.origin = r.origin(e);
    put(k.classes, std::move(c), [](const PartClass& x) { return x.name; });
  }
  // Optional, so an overlay that says nothing about it keeps the earlier fallback class and
  // confidence.
  if (const YAML::Node u = root["unrecognised"]) {
    r.keys(u, {"class", "confidence"});
    k.unrecognised_class = r.text(u, "class", true);
    k.unrecognised_confidence = r.confidence(u);
  }
}

// Reads the recognition rules. Within a rule the conditions given must hold together; an empty
// field means "not tested".
void read_rules(const Reader& r, PartKnowledge& k) {
  const YAML::Node root = r.load();
  for (const auto& e : r.list(root, "rules")) {
    r.keys(e, {"id", "class", "confidence", "part_number", "lib_id", "footprint", "description", "value",
               "manufacturer", "reference", "pins", "context", "note"});
    RecognitionRule rule;
    rule.id = r.text(e, "id", true);
    rule.part_class = r.text(e, "class", true);
    rule.confidence = r.confidence(e);
    rule.part_number = r.text(e, "part_number");
    rule.lib_id = r.text(e, "lib_id");
    rule.footprint = r.text(e, "footprint");
    rule.description = r.text(e, "description");
    rule.value = r.text(e, "value");
    rule.manufacturer = r.text(e, "manufacturer");
    rule.reference = r.texts(e, "reference");
    rule.pins = r.texts(e, "pins");
    rule.context = r.text(e, "context");
    // reference, pins and context are absent from this list because recognise compares them as
    // plain words, not as regular expressions.
    for (const auto* p : {&rule.part_number, &rule.lib_id, &rule.footprint, &rule.description, &rule.value,
                          &rule.manufacturer})
      r.pattern(*p, e);
    // A rule without conditions would pass every test in recognise and so match every part.
    if (rule.part_number.empty() && rule.lib_id.empty() && rule.footprint.empty() && rule.description.empty() &&
        rule.value.empty() && rule.manufacturer.empty() && rule.reference.empty() && rule.pins.empty() &&
        rule.context.empty())
      fail(r.file(), line_of(e), "rule '" + rule.id + "' has no condition");
    // The name is handed to the caller's context callback at recognition time, so a misspelt one
    // is caught here, where file and line are known.
    if (!rule.context.empty() &&
        std::find(std::begin(CONTEXT_TESTS), std::end(CONTEXT_TESTS), rule.context) == std::end(CONTEXT_TESTS))
      fail(r.file(), line_of(e), "unknown context test '" + rule.context + "'");
    rule.origin = r.origin(e);
    put(k.rules, std::move(rule), [](const RecognitionRule& x) { return x.id; });
  }
}

// Checks a value already read and stores nothing. Empty passes, because a technology rule may
// leave the mounting open.
void read_mounting(const Reader& r, const YAML::Node& e, const std::string& m) {
  if (!m.empty() && m != "SMD" && m != "THT") fail(r.file(), line_of(e), "'mounting' must be SMD or THT");
}

void read_technologies(const Reader& r, PartKnowledge& k) {
  const YAML::Node root = r.load();
  for (const auto& e : r.list(root, "technologies")) {
    r.keys(e, {"id", "class", "technology", "footprint", "description", "part_number", "value", "lib_id", "mounting",
               "note"});
    TechnologyRule t;
    t.id = r.text(e, "id", true);
    t.classes = r.texts(e, "class");
    // recognise skips a technology rule that does not list the part's class, so one without
    // classes could never apply.
    if (t.classes.empty()) fail(r.file(), line_of(e), "missing 'class'");
    t.technology = r.text(e, "technology", true);
    t.footprint = r.text(e, "footprint");
    t.description = r.text(e, "description");
    t.part_number = r.text(e, "part_number");
    t.value = r.text(e, "value");
    t.lib_id = r.text(e, "lib_id");
    t.mounting = r.text(e, "mounting");
    read_mounting(r, e, t.mounting);
    for (const auto* p : {&t.footprint, &t.description, &t.part_number, &t.value, &t.lib_id}) r.pattern(*p, e);
    t.origin = r.origin(e);
    put(k.technologies, std::move(t), [](const TechnologyRule& x) { return x.id; });
  }
}

void read_packages(const Reader& r, PartKnowledge& k) {
  const YAML::Node root = r.load();
  for (const auto& e : r.list(root, "packages")) {
    r.keys(e, {"id", "footprint", "package", "mounting", "note"});
    PackageRule p;
    p.id = r.text(e, "id", true);
    p.footprint = r.text(e, "footprint", true);
    // This is a rewrite text for RE2::Extract, not always a literal name: \1 in it stands for the
    // first group captured by the footprint pattern.
    p.package = r.text(e, "package", true);
    p.mounting = r.text(e, "mounting", true);
    read_mounting(r, e, p.mounting);
    r.pattern(p.footprint, e);
    p.origin = r.origin(e);
    put(k.packages, std::move(p), [](const PackageRule& x) { return x.id; });
  }
}

void read_fallbacks(const Reader& r, PartKnowledge& k) {
  const YAML::Node root = r.load();
  for (const auto& e : r.list(root, "fallback")) {
    r.keys(e, {"reference", "class", "confidence"});
    FallbackRule f;
    f.reference = r.text(e, "reference", true);
    f.part_class = r.text(e, "class", true);
    f.confidence = r.confidence(e);
    f.origin = r.origin(e);
    // The reference letters are the key, so there is one fallback per letter group and an overlay
    // can redirect it.
    put(k.fallbacks, std::move(f), [](const FallbackRule& x) { return x.reference; });
  }
}

// The pattern for supply nets is a single value; a later package's context file replaces it whole.
void read_context(const Reader& r, PartKnowledge& k) {
  const YAML::Node root = r.load();
  if (!root.IsMap()) fail(r.file(), 1, "expected a mapping");
  r.keys(root, {"supply_nets"});
  k.supply_nets = r.text(root, "supply_nets", true);
  r.pattern(k.supply_nets, root);
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast keeps std::tolower defined: a negative char other than EOF is outside its domain.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The pointer is into `classes` and ends with any change to that vector. Returns null for an
// unknown name.
const PartClass* PartKnowledge::find_class(std::string_view name) const {
  for (const auto& c : classes)
    if (c.name == name) return &c;
  return nullptr;
}

// Throws at the first error, unlike the mode loader, which can collect them. The first directory
// is the base and must have a parts folder; later ones may lack it.
PartKnowledge load_part_knowledge(const std::vector<fs::path>& package_dirs) {
  PartKnowledge k;
  bool first = true;
  for (const fs::path& dir : package_dirs) {
    const fs::path parts = dir / "parts";
    std::error_code ec;
    if (!fs::is_directory(parts, ec)) {
      if (first) fail(parts.string(), 0, "the knowledge package has no parts folder");
      first = false;
      continue;  // an overlay need not touch parts
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(parts, ec))
      if (entry.is_regular_file() && (entry.path().extension() == ".yaml" || entry.path().extension() == ".yml"))
        files.push_back(entry.path());
    // Directory order is undefined, and rules read earlier win ties of confidence. Sorting makes a
    // rule in rules_a.yaml rank before an equally confident one in rules_b.yaml on every machine.
    std::sort(files.begin(), files.end());
    if (first && !fs::is_regular_file(parts / "classes.yaml"))
      fail((parts / "classes.yaml").string(), 0, "missing: the class vocabulary is required");
    // Classes first, so that the other files of the same folder may name a class it adds.
    std::stable_partition(files.begin(), files.end(), [](const fs::path& p) { return p.stem() == "classes"; });
    for (const fs::path& f : files) {
      // The file stem selects the reader. Any stem starting with "rules" is accepted, so rules can
      // be spread over several files; an unknown stem is an error, so a misspelt file name does
      // not go unnoticed.
      const Reader r(f.string());
      const std::string stem = f.stem().string();
      try {
      if (stem == "classes")
        read_classes(r, k);
      else if (stem.rfind("rules", 0) == 0)
        read_rules(r, k);
      else if (stem == "technologies")
        read_technologies(r, k);
      else if (stem == "packages")
        read_packages(r, k);
      else if (stem == "fallback")
        read_fallbacks(r, k);
      else if (stem == "context")
        read_context(r, k);
      else
        fail(f.string(), 0, "unknown file in parts/ (expected classes, rules*, technologies, packages, fallback or context)");
      } catch (const YAML::Exception& e) {
        // A value of the wrong shape (a list where a text belongs, a key that is a map).
        fail(f.string(), e.mark.line + 1, "unexpected value: " + e.msg);
      }
      k.files.push_back(f.string());
    }
    first = false;
  }
  // Also the exit for an empty `package_dirs`, which is why front() is guarded.
  if (k.classes.empty()) fail(package_dirs.empty() ? "parts" : (package_dirs.front() / "parts").string(), 0, "no classes");
  return k;
}

// Checks references between the merged lists, which the readers could not do one file at a time.
// Collects problems and does not throw.
std::vector<Problem> check_part_knowledge(const PartKnowledge& k) {
  std::vector<Problem> out;
  auto problem = [&](const Origin& o, std::string m) { out.push_back({o.file, o.line, std::move(m)}); };
  std::set<std::string> names;
  for (const auto& c : k.classes) {
    if (!names.insert(c.name).second) problem(c.origin, "class '" + c.name + "' is defined twice");
  }
  auto known = [&](const std::string& name) { return names.count(name) > 0; };
  if (!known(k.unrecognised_class)) out.push_back({"classes.yaml", 0, "unrecognised class '" + k.unrecognised_class + "' is not a class"});
  std::map<std::string, const RecognitionRule*> by_id;
  // Rules with the same conditions: only the first of the highest confidence can ever decide.
  std::map<std::string, const RecognitionRule*> by_conditions;
  for (const auto& r : k.rules) {
    if (!known(r.part_class)) problem(r.origin, "rule '" + r.id + "' gives unknown class '" + r.part_class + "'");
    if (auto [it, fresh] = by_id.emplace(r.id, &r); !fresh)
      problem(r.origin, "rule id '" + r.id + "' is used twice (first at " + it->second->origin.str() + ")");
    // The key is built so that equal conditions give equal strings. The separator keeps
    // neighbouring fields apart: without it, part_number "ab" with no lib_id and part_number "a"
    // with lib_id "b" would look the same.
    std::string key = lower(r.part_number) + '\x1f' + lower(r.lib_id) + '\x1f' + lower(r.footprint) + '\x1f' +
                      lower(r.description) + '\x1f' + lower(r.value) + '\x1f' + lower(r.manufacturer) + '\x1f' +
                      r.context + '\x1f';
    // recognise accepts any one of the references and wants all of the pins, so their order has no
    // effect. Sorted copies make [R, RN] and [RN, R] compare equal.
    std::vector<std::string> refs = r.reference, pins = r.pins;
    std::sort(refs.begin(), refs.end());
    std::sort(pins.begin(), pins.end());
    for (const auto& s : refs) key += s + ',';
    key += '\x1f';
    for (const auto& s : pins) key += upper(s) + ',';
    if (auto [it, fresh] = by_conditions.emplace(key, &r); !fresh) {
      const RecognitionRule& first = *it->second;
      // Mirrors the tie rule in recognise. With confidences 0.8 and 0.8 the later rule is
      // reported; with 0.8 and 0.9 the earlier one is.
      if (first.confidence >= r.confidence)
        problem(r.origin, "rule '" + r.id + "' can never decide: rule '" + first.id + "' (" + first.origin.str() +
                              ") has the same conditions and at least its confidence");
      else
        problem(first.origin, "rule '" + first.id + "' can never decide: rule '" + r.id + "' (" + r.origin.str() +
                                  ") has the same conditions and a higher confidence");
    }
  }
  for (const auto& t : k.technologies)
    for (const auto& c : t.classes)
      if (!known(c)) problem(t.origin, "technology rule '" + t.id + "' names unknown class '" + c + "'");
  for (const auto& f : k.fallbacks)
    if (!known(f.part_class)) problem(f.origin, "fallback '" + f.reference + "' gives unknown class '" + f.part_class + "'");
  return out;
}

// ---- matching ---------------------------------------------------------------------------

namespace {

// One text field of a part and the rules that test it, as one RE2 set: a part's field is
// scanned once for all patterns instead of once per rule.
struct FieldSet {
  // Stays null until the first pattern arrives, so a field that no rule tests costs nothing. The
  // order of calls is add for each pattern, then compile once, then match.
  std::unique_ptr<RE2::Set> set;
  std::vector<std::size_t> rule_of;  // set index -> rule index
  bool empty() const { return rule_of.empty(); }

  // Must run before compile. RE2::Set numbers its patterns from zero in the order added, and
  // rule_of grows by one for each success, so the two indexes stay in step.
  void add(const std::string& pattern, std::size_t rule) {
    if (pattern.empty()) return;
    if (!set) {
      RE2::Options o;
      o.set_case_sensitive(false);
      o.set_log_errors(false);
      set = std::make_unique<RE2::Set>(o, RE2::UNANCHORED);
    }
    std::string error;
    // Add returns a negative value on a bad pattern. Throwing before the push keeps rule_of free
    // of an entry without a pattern.
    if (set->Add(pattern, &error) < 0) throw KnowledgeError("pattern '" + pattern + "' does not compile: " + error);
    rule_of.push_back(rule);
  }
  void compile() {
    // A set has to be compiled before it can match; failure here means RE2 ran out of its memory
    // budget.
    if (set && !set->Compile()) throw KnowledgeError("recognition patterns exceed the matcher's memory");
  }
  // Adds one to hits[rule] for every rule whose pattern matches `text`, once per rule.
  void match(std::string_view text, std::vector<int>& seen, std::vector<std::uint8_t>& hits, std::size_t stamp,
             std::vector<int>& scratch) const {
    // An empty field counts as no match, even for a pattern that could match empty text, so a rule
    // that tests a field the part lacks cannot win.
    if (empty() || text.empty()) return;
    scratch.clear();
    if (!set->Match(text, &scratch)) return;
    for (int i : scratch) {
      const std::size_t r = rule_of[static_cast<std::size_t>(i)];
      // seen[rule] holds the stamp of the last test that counted for this rule. Calls with the
      // same stamp therefore add at most one hit together: if both the value and the symbol name
      // match part_number, the rule still gets 1, not 2.
      if (seen[r] != static_cast<int>(stamp)) {
        seen[r] = static_cast<int>(stamp);
        ++hits[r];
      }
    }
  }
};

// Drops the library prefix: "Device:R" gives "R", and a name without a colon is returned whole.
// The view points into the argument.
std::string_view symbol_name(std::string_view lib_id) {
  const auto colon = lib_id.find(':');
  return colon == std::string_view::npos ? lib_id : lib_id.substr(colon + 1);
}

}  // namespace

// Compiled form of the knowledge. Its vectors run parallel to the knowledge lists by index, so
// those lists must not change once the matcher is built.
struct PartMatcher::Impl {
  FieldSet part_number, lib_id, footprint, description, value, manufacturer;
  // Compared with the hits of a part: a rule with a footprint and a value pattern needs 2. There
  // are six such fields, so eight bits suffice.
  std::vector<std::uint8_t> needed;        // regex fields each rule tests
  // Kept apart because their hit count stays zero and tells nothing about them; recognise tests
  // them directly.
  std::vector<std::size_t> letter_only;    // rules with no regex field
  std::vector<std::vector<std::string>> pins_upper;
  std::vector<std::string> reasons;  // per rule: which rule of which file decided
  // The set tells which patterns match but not what they captured, so each pattern is also
  // compiled singly to extract the package name.
  std::vector<std::unique_ptr<RE2>> package_res;
  FieldSet package_set;  // which package patterns match, in one scan; the first one decides
  // A null pattern means the rule does not test that field.
  struct TechRe {
    std::unique_ptr<RE2> footprint, description, part_number, value, lib_id;
  };
  std::vector<TechRe> tech_res;
  std::unordered_map<std::string, std::size_t> fallback_of;
  std::unique_ptr<RE2> supply_nets;
};

namespace {
// Returns null for an empty pattern, which partial reads as "passes". A pattern that does not
// compile throws.
std::unique_ptr<RE2> compile_one(const std::string& p) {
  if (p.empty()) return nullptr;
  RE2::Options o;
  o.set_case_sensitive(false);
  o.set_log_errors(false);
  auto re = std::make_unique<RE2>(p, o);
  if (!re->ok()) throw KnowledgeError("pattern '" + p + "' does not compile: " + re->error());
  return re;
}
// Searches anywhere in the text; a pattern has to bring its own anchors to match the whole.
bool partial(const std::unique_ptr<RE2>& re, std::string_view text) {
  return !re || RE2::PartialMatch(text, *re);
}
}  // namespace

// Builds everything recognise needs, in two phases: patterns are first handed to their field sets
// on this thread, then the sets and single patterns are compiled in parallel. Throws
// KnowledgeError if a pattern is bad.
PartMatcher::PartMatcher(const PartKnowledge& knowledge) : knowledge_(knowledge), impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  const auto& rules = knowledge_.rules;
  m.needed.resize(rules.size());
  m.pins_upper.resize(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const RecognitionRule& r = rules[i];
    std::uint8_t n = 0;
    for (auto [set, p] : {std::pair{&m.part_number, &r.part_number}, std::pair{&m.lib_id, &r.lib_id},
                          std::pair{&m.footprint, &r.footprint}, std::pair{&m.description, &r.description},
                          std::pair{&m.value, &r.value}, std::pair{&m.manufacturer, &r.manufacturer}})
      if (!p->empty()) {
        set->add(*p, i);
        ++n;
      }
    // Counts fields, not hits, so recognise can ask for equality instead of checking each field
    // again.
    m.needed[i] = n;
    if (n == 0) m.letter_only.push_back(i);
    for (const auto& p : r.pins) m.pins_upper[i].push_back(upper(p));
    const std::string where = r.origin.str();
    // Keeps what follows the last slash of the origin. Without a slash rfind gives npos, npos + 1
    // wraps to 0, and the whole text is used.
    m.reasons.push_back("Rule '" + r.id + "' (" + where.substr(where.rfind('/') + 1) + ")");
  }
  // Compiling the patterns is most of the cost of a matcher, and each set or pattern compiles on
  // its own: they are compiled on several threads. A failure is reported as compiling them in
  // this order would: the first failing piece's.
  std::vector<std::function<void()>> pieces;
  // Each piece works on its own set, so these need no lock. Their position in `pieces` also fixes
  // which error is reported first.
  for (FieldSet* s : {&m.part_number, &m.lib_id, &m.footprint, &m.description, &m.value, &m.manufacturer})
    pieces.emplace_back([s] { s->compile(); });
  // The whole package list is one piece because package_res and package_set grow together, in list
  // order; splitting it would need locking and could break the index match.
  pieces.emplace_back([&m, this] {
    for (std::size_t i = 0; i < knowledge_.packages.size(); ++i) {
      m.package_res.push_back(compile_one(knowledge_.packages[i].footprint));
      m.package_set.add(knowledge_.packages[i].footprint, i);
    }
    m.package_set.compile();
  });
  // Kept as one piece for the same reason: tech_res[i] must belong to technologies[i].
  pieces.emplace_back([&m, this] {
    for (const auto& t : knowledge_.technologies)
      m.tech_res.push_back({compile_one(t.footprint), compile_one(t.description), compile_one(t.part_number),
                            compile_one(t.value), compile_one(t.lib_id)});
  });
  pieces.emplace_back([&m, this] { m.supply_nets = compile_one(knowledge_.supply_nets); });
  // One slot per piece, sized beforehand, so threads write to different elements and need no lock.
  std::vector<std::exception_ptr> failures(pieces.size());
  util::run_parallel(
      pieces.size(),
      [&](std::size_t i) {
        // Caught inside the worker and carried back to this thread, so that the remaining pieces
        // can finish and the choice of error does not depend on timing.
        try {
          pieces[i]();
        } catch (...) {
          failures[i] = std::current_exception();
        }
      },
      util::hardware_threads());
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
  for (std::size_t i = 0; i < knowledge_.fallbacks.size(); ++i) m.fallback_of[knowledge_.fallbacks[i].reference] = i;
}

// False for every net when no pattern is given, whereas partial would let a null pattern pass.
bool PartMatcher::is_supply_net(std::string_view name) const {
  return impl_->supply_nets && RE2::PartialMatch(name, *impl_->supply_nets);
}

// Defined here because destroying the owned Impl needs its full type, which is known only in this
// source.
PartMatcher::~PartMatcher() = default;

// Works in stages: package and mounting, the not-fitted exit, the recognition rules, the fallback
// by reference letters, and last the technology, which depends on the class and mounting found
// before it.
Recognition PartMatcher::recognise(const PartFacts& f) const {
  const Impl& m = *impl_;
  const auto& rules = knowledge_.rules;
  Recognition out;

  // Reused between calls to save allocations. Being per thread, it lets several threads use one
  // matcher at a time.
  thread_local std::vector<int> scratch;
  // Package first: every class gets one.
  if (!f.footprint.empty() && !m.package_set.empty()) {
    scratch.clear();
    if (m.package_set.set->Match(f.footprint, &scratch) && !scratch.empty()) {
      std::size_t first = knowledge_.packages.size();
      // The smallest index is the first package in list order; the set's own result order is not
      // relied on.
      for (int s : scratch) first = std::min(first, m.package_set.rule_of[static_cast<std::size_t>(s)]);
      std::string pkg;
      // Rewrites the captured groups into the package name: pattern (SOT-\d+) with package \1
      // turns "SOT-23_Handsoldering" into "SOT-23". If the rewrite fails, package and mounting
      // stay as they were.
      if (RE2::Extract(f.footprint, *m.package_res[first], knowledge_.packages[first].package, &pkg)) {
        out.package = pkg;
        out.mounting = knowledge_.packages[first].mounting;
      }
    }
  }

  // Placed after the package stage so a part left off the board still shows its package. It
  // returns before the rules, so it gets no technology.
  if (f.not_fitted) {
    out.part_class = "not_fitted";
    out.rule = "not_fitted";
    out.confidence = 1.0;
    out.recognised = true;
    out.reason = f.not_fitted_reason.empty() ? std::string("Marked not fitted") : std::string(f.not_fitted_reason);
    return out;
  }

  thread_local std::vector<std::uint8_t> hits;
  thread_local std::vector<int> seen;
  // The buffers keep the previous part's contents, so both are reset. seen starts at -1 because
  // the first stamp is 0 and would otherwise look already counted.
  hits.assign(rules.size(), 0);
  seen.assign(rules.size(), -1);
  std::size_t stamp = 0;
  const std::string_view symbol = symbol_name(f.lib_id);
  // part_number: value, MPN and symbol name are alternatives, so one stamp for all three.
  m.part_number.match(f.value, seen, hits, stamp, scratch);
  m.part_number.match(f.mpn, seen, hits, stamp, scratch);
  m.part_number.match(symbol, seen, hits, stamp, scratch);
  // Each further field takes a new stamp, so a rule can gain one hit per field and reach its
  // `needed` count.
  m.lib_id.match(f.lib_id, seen, hits, ++stamp, scratch);
  m.footprint.match(f.footprint, seen, hits, ++stamp, scratch);
  m.description.match(f.description, seen, hits, ++stamp, scratch);
  m.value.match(f.value, seen, hits, ++stamp, scratch);
  m.manufacturer.match(f.manufacturer, seen, hits, ++stamp, scratch);

  // Tests what the pattern sets do not cover. The context callback comes last, so it runs just for
  // rules whose letters and pins already fit.
  auto other_conditions = [&](std::size_t i) {
    const RecognitionRule& r = rules[i];
    if (!r.reference.empty() && std::find(r.reference.begin(), r.reference.end(), f.letters) == r.reference.end())
      return false;
    // Every wanted pin must be present, compared without case. The rule's names were put in upper
    // case by the constructor, so only the part's side is converted here.
    for (const auto& want : m.pins_upper[i]) {
      bool found = false;
      for (std::string_view p : f.pin_names)
        if (p.size() == want.size() && std::equal(p.begin(), p.end(), want.begin(), [](char a, char b) {
              return std::toupper(static_cast<unsigned char>(a)) == b;
            })) {
          found = true;
          break;
        }
      if (!found) return false;
    }
    // Without a callback a rule that asks for context fails; it is not treated as met.
    if (!r.context.empty() && !(f.context && f.context(r.context))) return false;
    return true;
  };

  std::optional<std::size_t> best;
  auto consider = [&](std::size_t i) {
    // Keeps the current best if it is at least as confident and earlier. An equally confident rule
    // with a lower index can still arrive, because the letter-only rules are tried in a second
    // pass: with rule 5 at 0.8 as best, letter-only rule 2 at 0.8 replaces it and rule 7 at 0.8
    // does not.
    if (best && rules[*best].confidence >= rules[i].confidence && *best < i) return;
    if (best && rules[*best].confidence > rules[i].confidence) return;
    // Tested last, so pins and context are examined just for a rule that would win.
    if (!other_conditions(i)) return;
    best = i;
  };
  // A rule passes when every pattern field it has was hit. Those with none are left to the next
  // loop.
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (m.needed[i] > 0 && hits[i] == m.needed[i]) consider(i);
  for (std::size_t i : m.letter_only) consider(i);

  if (best) {
    const RecognitionRule& r = rules[*best];
    out.part_class = r.part_class;
    out.rule = r.id;
    out.confidence = r.confidence;
    out.recognised = true;
    out.reason = m.reasons[*best];
  } else if (auto it = m.fallback_of.find(std::string(f.letters)); it != m.fallback_of.end()) {
    // A guess from letters such as "R". recognised is not set here, nor in the branch below, so
    // callers can tell a guess from a rule's decision.
    const FallbackRule& fb = knowledge_.fallbacks[it->second];
    out.part_class = fb.part_class;
    out.rule = "fallback." + fb.reference;
    out.confidence = fb.confidence;
    out.reason = "No recognition rule matched; class guessed from the reference letters '" + fb.reference + "'";
  } else {
    out.part_class = knowledge_.unrecognised_class;
    out.rule = "unrecognised";
    out.confidence = knowledge_.unrecognised_confidence;
    out.reason = "No recognition rule matched and the reference letters '" + std::string(f.letters) + "' are not known";
  }

  // The value stands in when there is no manufacturer part number.
  const std::string_view mpn_or_value = f.mpn.empty() ? f.value : f.mpn;
  for (std::size_t i = 0; i < knowledge_.technologies.size(); ++i) {
    const TechnologyRule& t = knowledge_.technologies[i];
    // Uses the class just decided, so a technology rule applies to fallback guesses and to the
    // unrecognised class as well, if it lists them.
    if (std::find(t.classes.begin(), t.classes.end(), out.part_class) == t.classes.end()) continue;
    // The mounting comes from the package stage. If no package matched, a rule that asks for SMD
    // or THT is skipped unless `out` already carries that mounting.
    if (!t.mounting.empty() && t.mounting != out.mounting) continue;
    const Impl::TechRe& re = m.tech_res[i];
    if (!partial(re.footprint, f.footprint) || !partial(re.description, f.description) ||
        !partial(re.value, f.value) || !partial(re.lib_id, f.lib_id))
      continue;
    // The part number pattern may match either the number or the symbol name; the rule fails when
    // neither does.
    if (re.part_number && !RE2::PartialMatch(mpn_or_value, *re.part_number) && !RE2::PartialMatch(symbol, *re.part_number))
      continue;
    // The first rule that passes decides, so specific technologies must stand before general ones
    // in the list.
    out.technology = t.technology;
    break;
  }
  return out;
}

// ---- the active package -----------------------------------------------------------------

namespace {
// active_mutex guards the overlays and the loaded matcher and is held only briefly: the other
// kinds of knowledge read the overlays while the part knowledge loads. load_mutex keeps to one
// load at a time.
std::mutex active_mutex;
// When both mutexes are taken, this one comes first. Taking them the other way round could
// deadlock with active_part_matcher.
std::mutex load_mutex;
// Rises with each accepted change of overlays. Atomic, so knowledge_generation can read it without
// active_mutex.
std::atomic<std::uint64_t> generation{0};
std::vector<fs::path> active_overlays;
// Null means the next caller must load. Callers share ownership, so a matcher in use survives
// being dropped here.
std::shared_ptr<const PartMatcher> active;
}  // namespace

// Returns the cached matcher or loads one. If loading throws, nothing is cached and the next call
// tries again.
std::shared_ptr<const PartMatcher> active_part_matcher() {
  // Held through the whole load. A second caller waits here and then finds `active` filled,
  // instead of loading the same files again.
  std::lock_guard load_lock(load_mutex);
  std::vector<fs::path> dirs{DATA_DIR()};
  std::uint64_t loading_generation = 0;
  {
    // The scope ends before the load starts. overlay_dirs and set_overlay_dirs need this mutex and
    // would otherwise block for as long as the files take to read.
    std::lock_guard lock(active_mutex);
    if (active) return active;
    dirs.insert(dirs.end(), active_overlays.begin(), active_overlays.end());
    // Read under the same lock as the overlays, so the number belongs to exactly the list copied
    // above.
    loading_generation = generation.load(std::memory_order_acquire);
  }
  auto loaded = std::make_shared<const PartMatcher>(load_part_knowledge(dirs));
  std::lock_guard lock(active_mutex);
  // Overlays changed while loading: this caller gets what it asked for, the next one loads anew.
  if (generation.load(std::memory_order_acquire) == loading_generation) active = loaded;
  return loaded;
}

void set_overlay_dirs(std::vector<fs::path> dirs) {
  std::lock_guard lock(active_mutex);
  // Repeating the present list changes nothing once a matcher is loaded. Before that, even the
  // same list raises the generation, so a load in progress is not cached.
  if (dirs == active_overlays && active) return;
  active_overlays = std::move(dirs);
  // Overlays, cached matcher and generation change under one lock, so active_part_matcher cannot
  // see new overlays with the old matcher.
  active.reset();
  generation.fetch_add(1, std::memory_order_release);
}

std::uint64_t knowledge_generation() { return generation.load(std::memory_order_acquire); }

// Returns a copy made under the lock, which the caller can walk while the overlays change.
std::vector<fs::path> overlay_dirs() {
  std::lock_guard lock(active_mutex);
  return active_overlays;
}

// Reads a resistance in ohms from the first word of a value field and returns nothing if that word
// is not fully understood. "100nF" stops at 'n', which is no multiplier, so a capacitance is not
// mistaken for a resistance.
std::optional<double> parse_resistance(std::string_view value) {
  // The first word: "10k 1%" is 10k.
  std::size_t start = 0;
  while (start < value.size() && std::isspace(static_cast<unsigned char>(value[start]))) ++start;
  std::size_t end = start;
  while (end < value.size() && !std::isspace(static_cast<unsigned char>(value[end]))) ++end;
  std::string s(value.substr(start, end - start));
  // Removes at most one unit word, so "10kohm" becomes "10k". The size test leaves a word that is
  // nothing but a unit as it is, and it is then refused for lack of digits.
  for (std::string_view unit : {"\xCE\xA9", "\xE2\x84\xA6", "ohms", "ohm", "Ohms", "Ohm", "OHM"})
    if (s.size() > unit.size() && s.compare(s.size() - unit.size(), unit.size(), unit) == 0) {
      s.erase(s.size() - unit.size());
      break;
    }
  if (s.empty()) return std::nullopt;
  // Case matters for m and M, which are a thousandth and a million. Zero is no valid factor, so it
  // marks a letter that is not a multiplier.
  auto multiplier = [](char c) -> double {
    switch (c) {
      case 'R': case 'r': return 1.0;
      case 'm': return 1e-3;
      case 'k': case 'K': return 1e3;
      case 'M': return 1e6;
      case 'G': return 1e9;
      default: return 0.0;
    }
  };
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  std::size_t i = 0;
  std::string number;
  while (i < s.size() && (digit(s[i]) || s[i] == '.')) number += s[i++];
  double mult = 1.0;
  if (i < s.size()) {
    mult = multiplier(s[i]);
    if (mult == 0.0) return std::nullopt;
    ++i;
    std::string fraction;
    while (i < s.size() && digit(s[i])) fraction += s[i++];
    if (!fraction.empty()) {
      // The letter would be a second decimal point, so "4.7k3" is refused.
      if (number.find('.') != std::string::npos) return std::nullopt;
      // For 4k7 the number becomes "4.7" and the factor 1000, giving 4700. For R010 it becomes
      // ".010", which gets its leading zero below and gives 0.01.
      number += "." + fraction;  // 4k7, 0R05, R010: the letter stands for the decimal point
    }
    // 50mR: a unit letter after the multiplier.
    if (i < s.size() && (s[i] == 'R' || s[i] == 'r') && mult != 1.0) ++i;
    // Anything left over makes the value unreadable: "10k1%" stops at the percent sign.
    if (i != s.size()) return std::nullopt;
  }
  // Catches a letter without digits, such as "k".
  if (number.empty() || number == ".") return std::nullopt;
  if (number.front() == '.') number.insert(0, "0");
  try {
    std::size_t used = 0;
    const double v = std::stod(number, &used);
    // std::stod stops at the first character it cannot use: of "1.2.3" it reads three characters
    // out of five, and the mismatch refuses the value.
    if (used != number.size() || !std::isfinite(v)) return std::nullopt;
    return v * mult;
  } catch (const std::exception&) {
    // std::stod throws on a number too large for a double; the caller sees that as an unreadable
    // value.
    return std::nullopt;
  }
}

}  // namespace engine::kb
