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

bool looks_japanese(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::vector<std::string> list_of(const Reader& r, const YAML::Node& e, std::string_view key) {
  const YAML::Node n = e[std::string(key)];
  if (n && !n.IsNull() && !n.IsSequence()) fail(r.file(), line_of(n), "'" + std::string(key) + "' must be a list");
  return r.texts(e, key);
}

void read_file(const Reader& r, SafetyKnowledge& k) {
  const YAML::Node root = r.load();
  if (!root.IsMap()) fail(r.file(), 1, "expected a mapping with 'mechanisms'");
  for (const auto& kv : root) {
    const std::string key = kv.first.as<std::string>();
    if (key != "lifetime_hours" && key != "asil_targets" && key != "mechanisms")
      fail(r.file(), line_of(kv.first), "unknown key '" + key + "'");
  }
  if (root["lifetime_hours"]) k.lifetime_hours = r.number(root, "lifetime_hours", true);
  if (root["asil_targets"]) {
    k.targets.clear();
    for (const YAML::Node& e : r.list(root, "asil_targets")) {
      r.keys(e, {"asil", "spfm", "lfm", "pmhf_fit"});
      k.targets.push_back({r.text(e, "asil", true), r.number(e, "spfm", true), r.number(e, "lfm", true),
                           r.number(e, "pmhf_fit", true), r.origin(e)});
    }
  }
  if (!root["mechanisms"]) return;
  for (const YAML::Node& e : r.list(root, "mechanisms")) {
    r.keys(e, {"id", "name", "provided_by", "requires", "covers_self", "covers_classes", "covers_kinds",
               "disabled_by_kinds", "level", "dc_percent", "reason"});
    SafetyMechanism m;
    m.id = r.text(e, "id", true);
    m.name = r.local(e, "name");
    m.provided_by = list_of(r, e, "provided_by");
    if (m.provided_by.empty()) fail(r.file(), line_of(e), "mechanism '" + m.id + "': 'provided_by' is empty");
    m.requires_classes = list_of(r, e, "requires");
    m.covers_self = r.boolean(e, "covers_self", false);
    m.covers_classes = list_of(r, e, "covers_classes");
    m.covers_kinds = list_of(r, e, "covers_kinds");
    m.disabled_by_kinds = list_of(r, e, "disabled_by_kinds");
    m.level = r.text(e, "level", true);
    m.dc_percent = r.number(e, "dc_percent", true);
    m.reason = r.local(e, "reason");
    m.origin = r.origin(e);
    auto same = std::find_if(k.mechanisms.begin(), k.mechanisms.end(), [&](const auto& x) { return x.id == m.id; });
    if (same != k.mechanisms.end())
      *same = std::move(m);
    else
      k.mechanisms.push_back(std::move(m));
  }
}

}  // namespace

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
                                            const ModeVocabulary& vocabulary) {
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
    if (!m.covers_self && m.covers_classes.empty()) problem(m.origin, what + ": covers neither itself nor any class");
    if (m.covers_kinds.empty()) problem(m.origin, what + ": 'covers_kinds' is empty");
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
  for (const auto& t : k.targets)
    if (t.spfm_percent < 0 || t.spfm_percent > 100 || t.lfm_percent < 0 || t.lfm_percent > 100 || t.pmhf_fit <= 0)
      problem(t.origin, "ASIL " + t.asil + ": targets outside 0..100 % or PMHF not above 0");
  if (!k.files.empty() && !(k.lifetime_hours > 0))
    out.push_back({k.files.back(), 0, "'lifetime_hours' must be above 0"});
  return out;
}

std::shared_ptr<const SafetyKnowledge> active_safety_knowledge() {
  static ActivePackage<SafetyKnowledge> active;
  return active.get([](const std::vector<fs::path>& dirs) { return load_safety_knowledge(dirs); });
}

}  // namespace engine::kb
