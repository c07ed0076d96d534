/*
 * Builds one CircuitKnowledge from the YAML files of the package directories, answers lookups on
 * it and checks that its references resolve. Loading walks the directories in the order given and
 * picks a reader by folder and file name; an entry with a known id replaces the earlier one, so
 * later directories win. Files of the wrong shape stop the load with an exception, while
 * unresolved names pass and are gathered as a list by check_circuit_knowledge, which needs the
 * fully merged result. The engine's own copy comes from active_circuit_knowledge, which shares one
 * loaded object until the overlays change.
 */
#include "engine/kb/circuit_knowledge.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "engine/kb/active_package.h"
#include "engine/kb/yaml_reader.h"
#include "engine/paths.h"
#include "engine/util/text.h"

namespace engine::kb {

namespace fs = std::filesystem;
using detail::fail;
using detail::line_of;
using detail::Reader;

// The closed set of function ids. Loading accepts an id that is absent here;
// check_circuit_knowledge then reports each rule or function that uses it.
const std::vector<std::string_view> CIRCUIT_FUNCTION_IDS = {
    "supply_input", "reverse_polarity_protection", "transient_protection", "esd_protection", "supply_fuse",
    "input_filter", "bulk_capacitor", "decoupling_capacitor", "output_capacitor", "switching_stage",
    "freewheel_diode", "power_inductor", "feedback_divider", "compensation", "timing", "enable_control",
    "soft_start", "voltage_regulation", "voltage_reference", "supervision", "reset_circuit", "clock_source",
    "crystal_load_capacitor", "processing", "memory_storage", "current_shunt", "current_sense_amplifier",
    "voltage_sense_divider", "temperature_sense", "signal_conditioning", "bus_termination",
    "bus_split_termination", "bus_common_mode_choke", "bus_transceiver", "transceiver_mode_select",
    "bus_pull_up", "gpio_pull", "led_indicator", "led_series_resistor", "gate_drive", "gate_pull_down",
    "high_side_switch", "low_side_switch", "load_output", "motor_bridge", "inductive_load_clamp",
    "ignition_driver", "injector_driver", "battery_cell_monitoring", "cell_balancing", "pack_switch",
    "sensor_interface", "communication_interface", "connector_interface", "user_interface", "level_shifting",
    "isolation", "rf_link", "sensor_supply_fuse", "sensor_bias", "sensor_input_filter", "chassis_capacitor",
    "active_clamp", "drain_sense_divider", "load_current_sense", "lin_interface", "lin_master_pull_up",
    "lin_bus_capacitor", "lin_connection", "bus_split_capacitor", "general"};

// Unlike the function ids, each kind listed here must also have an entry under `kinds`, so adding
// one without its texts makes check_circuit_knowledge report a problem.
const std::vector<std::string_view> MODE_KINDS = {
    "open", "short", "short_to_ground", "drift", "drift_low", "drift_high", "leakage", "intermittent",
    "stuck_on", "stuck_off", "slow_switching", "output_loss", "output_high", "output_low", "output_drift",
    "oscillation", "frequency_error", "noise", "functional_loss", "wrong_function", "communication_loss",
    "bus_fault", "protection_loss", "thermal_runaway"};

bool is_circuit_function(std::string_view id) {
  return std::find(CIRCUIT_FUNCTION_IDS.begin(), CIRCUIT_FUNCTION_IDS.end(), id) != CIRCUIT_FUNCTION_IDS.end();
}
bool is_mode_kind(std::string_view kind) {
  return std::find(MODE_KINDS.begin(), MODE_KINDS.end(), kind) != MODE_KINDS.end();
}

// The pointer refers into `functions`, so it holds only while this object lives and the list is
// unchanged; the other lookups return pointers on the same terms.
const CircuitFunction* CircuitKnowledge::find_function(std::string_view id) const {
  for (const auto& f : functions)
    if (f.id == id) return &f;
  return nullptr;
}

const KindText* CircuitKnowledge::find_kind(std::string_view kind) const {
  for (const auto& k : kinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

// Tries the product's own table first and the generic one second, so a product overrides single
// effects and inherits the rest. An unknown product is no error: it simply gets the generic
// effects.
const EndEffect* CircuitKnowledge::end_effect(std::string_view product, std::string_view id) const {
  for (std::string_view p : {product, std::string_view("generic")}) {
    auto it = products.find(std::string(p));
    if (it == products.end()) continue;
    for (const auto& e : it->second.effects)
      if (e.id == id) return &e;
  }
  return nullptr;
}

const EndEffect* CircuitKnowledge::signal_end(std::string_view product, std::string_view end_id,
                                              const std::vector<std::string>& net_names) const {
  // Signals are not inherited: only the product's own list counts, though the replacing effect may
  // still come from the generic table through end_effect.
  auto it = products.find(std::string(product));
  if (it == products.end()) return nullptr;
  // The first signal that both replaces `end_id` and has a word in one of the net names decides,
  // so the order of signals in the file matters. Its result is final even when the replacing id
  // resolves to nothing.
  for (const auto& sig : it->second.signals) {
    auto to = sig.replace.find(std::string(end_id));
    if (to == sig.replace.end()) continue;
    for (const auto& net : net_names) {
      // The words were put in upper case by read_product, so only the net name is converted here:
      // the word "CRANK" is found in "crank_in" by way of "CRANK_IN".
      const std::string upper = util::to_upper(net);
      for (const auto& w : sig.words)
        if (upper.find(w) != std::string::npos) return end_effect(product, to->second);
    }
  }
  return nullptr;
}

const SeverityLine* CircuitKnowledge::severity_line(int severity) const {
  for (const auto& l : severity_lines)
    if (l.severity == severity) return &l;
  return nullptr;
}

bool CircuitKnowledge::pin_matches(std::string_view pin_name, const std::vector<std::string>& names) const {
  // Drops the overbar marks and the case, so "~{rst}" is compared as "RST". The entries of `names`
  // are not converted here and must already be in upper case, as upper_all leaves them.
  std::string pin;
  for (unsigned char c : pin_name)
    if (c != '~' && c != '{' && c != '}') pin.push_back(static_cast<char>(std::toupper(c)));
  // A name made only of marks counts as no name; without this test the entry "*", whose prefix is
  // empty, would match it.
  if (pin.empty()) return false;
  for (const auto& n : names) {
    if (!n.empty() && n.front() == '@') {
      // The group is matched by a recursive call, so a group may itself name other groups; `pin`
      // is already normalised and passes through unchanged. An unknown group matches nothing, and
      // its entry is not compared as a pin name.
      auto it = pin_groups.find(n.substr(1));
      if (it != pin_groups.end() && pin_matches(pin, it->second)) return true;
      continue;
    }
    if (!n.empty() && n.back() == '*') {
      // "VIN*" is cut to "VIN" and so matches "VIN1" and also "VIN" itself.
      if (pin.starts_with(std::string_view(n).substr(0, n.size() - 1))) return true;
    } else if (pin == n) {
      return true;
    }
  }
  return false;
}

namespace {

// Adds an entry or replaces the one with the same key as a whole, with no merging of fields. The
// replacement keeps the old position: B put into A, B, C gives A, new B, C, while D goes to the
// end. An overlay can therefore change a rule without moving it among the others.
template <typename T, typename Key>
void put(std::vector<T>& list, T entry, Key key) {
  for (auto& e : list)
    if (key(e) == key(entry)) {
      e = std::move(entry);
      return;
    }
  list.push_back(std::move(entry));
}

// Tests for the key first, so an absent text becomes an empty LocalText that later code can tell
// from a written one.
LocalText optional_local(const Reader& r, const YAML::Node& entry, std::string_view key) {
  if (!entry[std::string(key)]) return {};
  return r.local(entry, key);
}

// Keeps an absent key apart from a written false, which a net condition needs: absent leaves the
// property untested, false demands that the net lacks it.
std::optional<bool> flag(const Reader& r, const YAML::Node& n, const char* key) {
  const YAML::Node v = n[key];
  if (!v) return std::nullopt;
  try {
    return v.as<bool>();
  } catch (const YAML::Exception&) {
    fail(r.file(), line_of(v), std::string("'") + key + "' must be true or false");
  }
}

// Has no result for an absent key, so callers test for optional values such as min_value before
// they call it.
double number(const Reader& r, const YAML::Node& n, const char* key) {
  try {
    return n[key].as<double>();
  } catch (const YAML::Exception&) {
    fail(r.file(), line_of(n[key]), std::string("'") + key + "' must be a number");
  }
}

// Puts pin names in the form pin_matches compares. Group references are left out because they are
// looked up among the keys of pin_groups, which keep the case of the file.
std::vector<std::string> upper_all(std::vector<std::string> v) {
  for (auto& s : v)
    if (!s.starts_with('@'))  // a group's name stays as written
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return v;
}

void read_rules(const Reader& r, CircuitKnowledge& k) {
  const YAML::Node root = r.load();
  // Testing for a map first matters because yaml-cpp throws its own exception, without our file
  // name, when a scalar is subscripted.
  if (root.IsMap() && root["class_defaults"]) {
    const YAML::Node d = root["class_defaults"];
    if (!d.IsMap()) fail(r.file(), line_of(d), "'class_defaults' must map classes to functions");
    for (const auto& kv : d) k.class_defaults[kv.first.as<std::string>()] = kv.second.as<std::string>();
  }
  if (root.IsMap() && root["pin_groups"]) {
    const YAML::Node d = root["pin_groups"];
    if (!d.IsMap()) fail(r.file(), line_of(d), "'pin_groups' must map names to lists of pin names");
    // The list is assigned, not extended: an overlay that gives a group again must repeat the
    // names it wants to keep. Groups it does not mention stay.
    for (const auto& kv : d) k.pin_groups[kv.first.as<std::string>()] = upper_all(r.texts(d, kv.first.as<std::string>()));
  }
  for (const auto& e : r.list(root, "rules")) {
    r.keys(e, {"id", "function", "classes", "nets", "min_value", "max_value", "more", "variant"});
    FunctionRule rule;
    rule.id = r.text(e, "id", true);
    rule.function = r.text(e, "function", true);
    rule.classes = r.texts(e, "classes");
    if (rule.classes.empty()) fail(r.file(), line_of(e), "rule '" + rule.id + "' names no class");
    if (e["nets"]) {
      // A map can be iterated too, but yields key and value pairs instead of conditions, so a
      // single condition written without its list dash is refused here.
      if (!e["nets"].IsSequence()) fail(r.file(), line_of(e["nets"]), "'nets' must be a list");
      for (const auto& n : e["nets"]) {
        r.keys(n, {"ground", "power", "connector", "peer_classes", "peer_pins", "with_classes", "regulated", "peer_via_resistor"});
        NetCondition c;
        c.ground = flag(r, n, "ground");
        c.power = flag(r, n, "power");
        c.regulated = flag(r, n, "regulated");
        // For this flag and `connector`, absent and false mean the same, no such demand, so the
        // optional is folded to a plain bool.
        c.peer_via_resistor = flag(r, n, "peer_via_resistor").value_or(false);
        c.connector = flag(r, n, "connector").value_or(false);
        c.peer_classes = r.texts(n, "peer_classes");
        c.peer_pins = upper_all(r.texts(n, "peer_pins"));
        c.with_classes = r.texts(n, "with_classes");
        rule.nets.push_back(std::move(c));
      }
    }
    if (e["min_value"]) rule.min_value = number(r, e, "min_value");
    if (e["max_value"]) rule.max_value = number(r, e, "max_value");
    rule.more = flag(r, e, "more").value_or(false);
    rule.variant = r.text(e, "variant");
    rule.origin = r.origin(e);
    put(k.rules, std::move(rule), [](const FunctionRule& x) { return x.id; });
  }
}

// `end` is required, but neither it nor the kinds are compared with the known names here, since
// the entries they refer to may stand in a file read later.
KindEffect read_effect(const Reader& r, const YAML::Node& e) {
  r.keys(e, {"kinds", "variant", "local", "next", "end", "otherwise", "action"});
  KindEffect x;
  x.kinds = r.texts(e, "kinds");
  x.variant = r.text(e, "variant");
  if (x.kinds.empty()) fail(r.file(), line_of(e), "an effect needs 'kinds'");
  x.local = optional_local(r, e, "local");
  x.next = r.local(e, "next");
  x.end = r.text(e, "end", true);
  x.otherwise = r.text(e, "otherwise");
  x.action = optional_local(r, e, "action");
  x.origin = r.origin(e);
  return x;
}

// Both sections are optional, so functions and kinds may be spread over several files and an
// overlay may hold just one of the two.
void read_functions(const Reader& r, CircuitKnowledge& k) {
  const YAML::Node root = r.load();
  if (root.IsMap() && root["functions"]) {
    for (const auto& e : r.list(root, "functions")) {
      r.keys(e, {"id", "block", "requirement", "loss", "group", "effects", "action"});
      CircuitFunction f;
      f.id = r.text(e, "id", true);
      f.block = r.local(e, "block");
      f.requirement = r.local(e, "requirement");
      f.loss = r.text(e, "loss");
      f.group = e["group"] ? r.text(e, "group", true) : "nets";
      // Checked at load, because the grouping is a fixed choice of three and not a reference to
      // another entry.
      if (f.group != "nets" && f.group != "value" && f.group != "none")
        fail(r.file(), line_of(e["group"]), "'group' must be nets, value or none");
      if (e["effects"]) {
        if (!e["effects"].IsSequence()) fail(r.file(), line_of(e["effects"]), "'effects' must be a list");
        for (const auto& x : e["effects"]) f.effects.push_back(read_effect(r, x));
      }
      f.action = optional_local(r, e, "action");
      f.origin = r.origin(e);
      // The effects go with their function: if the base gives five and an overlay repeats the id
      // with one, only that one remains.
      put(k.functions, std::move(f), [](const CircuitFunction& x) { return x.id; });
    }
  }
  if (root.IsMap() && root["kinds"]) {
    for (const auto& e : r.list(root, "kinds")) {
      r.keys(e, {"kind", "local", "next", "end", "action"});
      KindText t;
      t.kind = r.text(e, "kind", true);
      t.local = r.local(e, "local");
      t.next = r.local(e, "next");
      t.end = r.text(e, "end", true);
      t.action = r.local(e, "action");
      t.origin = r.origin(e);
      put(k.kinds, std::move(t), [](const KindText& x) { return x.kind; });
    }
  }
}

void read_severity_table(const Reader& r, CircuitKnowledge& k) {
  const YAML::Node root = r.load();
  for (const auto& e : r.list(root, "lines")) {
    r.keys(e, {"severity", "text"});
    SeverityLine l;
    // Read as a double and cut to a whole number, so 7.9 is stored as 7. This number is also the
    // key by which an overlay replaces a line.
    l.severity = static_cast<int>(number(r, e, "severity"));
    l.text = r.local(e, "text");
    put(k.severity_lines, std::move(l), [](const SeverityLine& x) { return x.severity; });
  }
  if (root["reason"]) k.severity_reason = r.local(root, "reason");
  if (root["texts"]) {
    const YAML::Node t = root["texts"];
    if (!t.IsMap()) fail(r.file(), line_of(t), "'texts' must map names to texts");
    for (const auto& kv : t) k.texts[kv.first.as<std::string>()] = r.local(t, kv.first.as<std::string>());
  }
  if (root["gaps"]) {
    const YAML::Node g = root["gaps"];
    r.keys(g, {"supply_entry", "bus_esd", "clamp_above_rating", "stages"});
    // The position carries the meaning, so these three slots must keep their order. A key that is
    // left out keeps the text an earlier directory gave.
    if (g["supply_entry"]) k.gap_texts[0] = r.local(g, "supply_entry");
    if (g["bus_esd"]) k.gap_texts[1] = r.local(g, "bus_esd");
    if (g["clamp_above_rating"]) k.gap_texts[2] = r.local(g, "clamp_above_rating");
    if (g["stages"])
      for (const auto& kv : g["stages"]) k.stage_names[kv.first.as<std::string>()] = r.local(g["stages"], kv.first.as<std::string>());
  }
}

void read_product(const Reader& r, CircuitKnowledge& k) {
  const YAML::Node root = r.load();
  r.keys(root, {"product", "label", "function", "end_effects", "signals"});
  const std::string id = r.text(root, "product", true);
  // The entry is found by the `product` key, not by the file name, and is created on first
  // mention. Later files for the same product add to it: label and function change only when
  // given, effects are replaced one by one by id, and signals are left alone unless the file has
  // its own list.
  ProductType& p = k.products[id];
  p.id = id;
  if (root["label"]) p.label = r.local(root, "label");
  if (root["function"]) p.function = r.local(root, "function");
  p.files.push_back(r.file());
  for (const auto& e : r.list(root, "end_effects")) {
    r.keys(e, {"id", "text", "severity", "safety"});
    EndEffect x;
    x.id = r.text(e, "id", true);
    x.text = r.local(e, "text");
    x.severity = static_cast<int>(number(r, e, "severity"));
    x.safety = flag(r, e, "safety").value_or(false);
    x.origin = r.origin(e);
    put(p.effects, std::move(x), [](const EndEffect& y) { return y.id; });
  }
  if (root["signals"]) {
    p.signals.clear();  // an overlay's list replaces the earlier one
    for (const auto& e : r.list(root, "signals")) {
      r.keys(e, {"words", "replace"});
      SignalEnd sig;
      for (const auto& w : r.texts(e, "words")) sig.words.push_back(util::to_upper(w));
      const YAML::Node rep = e["replace"];
      // A missing 'replace' has no place in the file, so the error then points to the line of the
      // whole signal entry.
      if (!rep || !rep.IsMap()) fail(r.file(), line_of(rep ? rep : e), "'replace' must map end-effect ids to end-effect ids");
      for (const auto& kv : rep) sig.replace[kv.first.as<std::string>()] = r.text(rep, kv.first.as<std::string>(), true);
      if (sig.words.empty()) fail(r.file(), line_of(e), "a signal needs at least one word");
      sig.origin = r.origin(e);
      p.signals.push_back(std::move(sig));
    }
  }
}

// A missing folder gives an empty list, so an overlay need not have both folders. Subfolders are
// not searched. The sort is needed because a directory iterator has no fixed order, and with two
// files defining the same id the one read last wins.
std::vector<fs::path> yaml_files(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file() && (entry.path().extension() == ".yaml" || entry.path().extension() == ".yml"))
      out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Precedence follows reading order: first the order of the directories, then the file names within
// a folder. An exception from any file ends the load, so the caller never gets a partly filled
// result.
CircuitKnowledge load_circuit_knowledge(const std::vector<fs::path>& package_dirs) {
  CircuitKnowledge k;
  for (const auto& dir : package_dirs) {
    for (const auto& f : yaml_files(dir / "functions")) {
      const Reader r(f.string());
      k.files.push_back(r.file());
      // Only this exact name is read as rules; the folder's other YAML files are taken as
      // functions and kinds.
      if (f.filename() == "rules.yaml")
        read_rules(r, k);
      else
        read_functions(r, k);
    }
    for (const auto& f : yaml_files(dir / "end_effects")) {
      const Reader r(f.string());
      k.files.push_back(r.file());
      // Here too the name decides: each other YAML file in the folder must describe a product.
      if (f.filename() == "severity_table.yaml")
        read_severity_table(r, k);
      else
        read_product(r, k);
    }
  }
  return k;
}

std::vector<Problem> check_circuit_knowledge(const CircuitKnowledge& k, const PartKnowledge& parts) {
  std::vector<Problem> out;
  auto problem = [&](const Origin& o, std::string m) { out.push_back({o.file, o.line, std::move(m)}); };
  // Without the generic table each end effect would fail its lookup, so the tests against it are
  // skipped and the missing table is reported once.
  const bool has_generic = k.products.count("generic") > 0;
  if (!has_generic) out.push_back({"end_effects/generic.yaml", 0, "missing: the generic end-effect table is required"});
  // Accepts an empty end as "none given", then a walk of the circuit, then an id of the generic
  // table. Functions are shared by all products, so an effect that just one product defines is not
  // enough.
  auto end_known = [&](const std::string& end, const Origin& o) {
    if (end.empty()) return;
    if (end.front() == '@') {
      static const std::set<std::string> walks = {"@rail", "@out_rail", "@owner", "@peer"};
      if (end.starts_with("@owner:") || end.starts_with("@peer:")) {
        // The part after the colon names a mode kind: in "@owner:short" the colon is at index 6,
        // so the text from index 7, "short", is checked.
        if (!is_mode_kind(std::string_view(end).substr(end.find(':') + 1))) problem(o, "unknown mode kind in '" + end + "'");
      } else if (!walks.count(end)) {
        problem(o, "unknown circuit walk '" + end + "'");
      }
      return;
    }
    if (has_generic && !k.end_effect("generic", end)) problem(o, "end effect '" + end + "' is not in the generic table");
  };
  std::set<std::string> rule_ids;
  for (const auto& r : k.rules) {
    if (!is_circuit_function(r.function)) problem(r.origin, "unknown circuit function '" + r.function + "'");
    // Separate from the test above: an id may belong to the known set and still have no entry with
    // its texts.
    if (!k.find_function(r.function)) problem(r.origin, "function '" + r.function + "' has no texts in functions/");
    for (const auto& c : r.classes)
      if (!parts.find_class(c)) problem(r.origin, "unknown class '" + c + "'");
    for (const auto& n : r.nets)
      for (const auto* list : {&n.peer_classes, &n.with_classes})
        for (const auto& c : *list)
          if (!parts.find_class(c)) problem(r.origin, "unknown peer class '" + c + "'");
    for (const auto& n : r.nets)
      for (const auto& pin : n.peer_pins)
        if (pin.front() == '@' && !k.pin_groups.count(pin.substr(1)))
          problem(r.origin, "unknown pin group '" + pin + "'");
  }
  for (const auto& [cls, fn] : k.class_defaults) {
    if (!parts.find_class(cls)) out.push_back({"functions/rules.yaml", 0, "class_defaults: unknown class '" + cls + "'"});
    if (!k.find_function(fn)) out.push_back({"functions/rules.yaml", 0, "class_defaults: function '" + fn + "' has no texts"});
  }
  for (const auto& f : k.functions) {
    if (!is_circuit_function(f.id)) problem(f.origin, "unknown circuit function '" + f.id + "'");
    end_known(f.loss, f.origin);
    for (const auto& e : f.effects) {
      for (const auto& kind : e.kinds)
        if (kind != "default" && !is_mode_kind(kind)) problem(e.origin, "unknown mode kind '" + kind + "'");
      end_known(e.end, e.origin);
      // This value is the answer when a walk finds nothing, so it must be a final id; another walk
      // could come back empty as well.
      if (e.otherwise.starts_with('@')) problem(e.origin, "'otherwise' must be an end-effect id, not the walk '" + e.otherwise + "'");
      end_known(e.otherwise, e.origin);
    }
  }
  // Together with the loop below this compares both ways: each known kind needs texts, and each
  // entry with texts needs a known kind.
  for (const auto kind : MODE_KINDS)
    if (!k.find_kind(kind)) out.push_back({"functions/functions.yaml", 0, "mode kind '" + std::string(kind) + "' has no texts"});
  for (const auto& t : k.kinds) {
    if (!is_mode_kind(t.kind)) problem(t.origin, "unknown mode kind '" + t.kind + "'");
    end_known(t.end, t.origin);
  }
  for (const auto& [id, p] : k.products) {
    for (const auto& e : p.effects) {
      if (e.severity < 1 || e.severity > 10) problem(e.origin, "severity of '" + e.id + "' must lie in 1-10");
      // A product may reword or re-rate a generic effect but not introduce an id of its own.
      if (id != "generic" && has_generic && !k.end_effect("generic", e.id))
        problem(e.origin, "end effect '" + e.id + "' is not in the generic table");
    }
    // The lookup goes through the product and falls back to the generic table, so an id that only
    // the product defines passes here; the loop above has already reported it.
    for (const auto& sig : p.signals)
      for (const auto& [from, to] : sig.replace)
        for (const std::string* e : {&from, &to})
          if (has_generic && !k.end_effect(id, *e))
            problem(sig.origin, "signal end effect '" + *e + "' is not in the generic table");
  }
  for (int s = 1; s <= 10; ++s)
    if (!k.severity_line(s))
      out.push_back({"end_effects/severity_table.yaml", 0, "no severity table line for S" + std::to_string(s)});
  return out;
}

std::shared_ptr<const CircuitKnowledge> active_circuit_knowledge() {
  // One holder for the whole process, created safely on the first call even with several threads.
  // After a reload, callers that still hold the earlier pointer keep a complete, unchanged object,
  // so a run should fetch the pointer once and keep it while it uses entries found through it.
  static ActivePackage<CircuitKnowledge> active;
  return active.get([](const std::vector<fs::path>& dirs) { return load_circuit_knowledge(dirs); });
}

}  // namespace engine::kb
