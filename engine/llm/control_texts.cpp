/*
 * Turns the controls YAML file into a checked ControlTexts and answers lookups on it. Loading
 * validates each section as it is copied, so a malformed entry stops the load with its file and
 * line instead of surfacing later in a generated text. The shipped file is parsed once and then
 * shared read-only between callers through a shared_ptr.
 */
#include "engine/llm/control_texts.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <mutex>

#include "engine/exceptions.h"
#include "engine/paths.h"
#include "engine/util/text.h"

namespace engine::llm {

namespace {

// Callers pass one-based lines, while yaml-cpp marks count from zero, hence their "+ 1". A line of
// 0 means no position is known and is left out of the message.
[[noreturn]] void fail(const std::filesystem::path& path, int line, const std::string& what) {
  throw ProcessingError("Cannot load control texts " + path.string() + (line > 0 ? ":" + std::to_string(line) : "") +
                            ": " + what,
                        "", "Restore the file from the installation or correct it");
}

std::vector<ControlTexts::Keyed> keyed(const YAML::Node& root, const char* name, const std::filesystem::path& path,
                                       bool needs_default) {
  const YAML::Node list = root[name];
  if (!list || !list.IsSequence()) fail(path, root.Mark().line + 1, std::string("'") + name + "' must be a list");
  std::vector<ControlTexts::Keyed> out;
  for (const auto& e : list) {
    if (!e.IsMap()) fail(path, e.Mark().line + 1, "each entry must be a mapping");
    // Both languages are mandatory and non-empty, so switching the output language cannot produce
    // a blank control text.
    for (const char* k : {"key", "en", "ja"})
      if (!e[k] || !e[k].IsScalar() || e[k].as<std::string>().empty())
        fail(path, e.Mark().line + 1, std::string("missing '") + k + "'");
    out.push_back({e["key"].as<std::string>(), e["en"].as<std::string>(), e["ja"].as<std::string>()});
  }
  // The template backend dereferences its "default" lookup in prevention and detection without a
  // null check, so this test is what keeps those lookups valid.
  if (needs_default && std::none_of(out.begin(), out.end(), [](const auto& k) { return k.key == "default"; }))
    fail(path, list.Mark().line + 1, std::string("'") + name + "' has no \"default\" entry");
  return out;
}

}  // namespace

// Exact, case-sensitive match; with duplicate keys the first entry wins. The pointer refers into
// the list and lives only as long as that list stays unchanged.
const ControlTexts::Keyed* ControlTexts::find(const std::vector<Keyed>& list, std::string_view key) const {
  for (const auto& k : list)
    if (k.key == key) return &k;
  return nullptr;
}

// Categories are tried in file order and the first keyword found anywhere in the type name
// decides, so a narrow category has to stand before a broader one that shares its keywords.
std::string ControlTexts::category_of(std::string_view component_type) const {
  const std::string type = util::to_lower(component_type);
  for (const auto& [category, keywords] : categories)
    for (const auto& k : keywords)
      if (type.find(util::to_lower(k)) != std::string::npos) return category;
  return "default";
}

std::shared_ptr<const ControlTexts> load_control_texts(const std::filesystem::path& path) {
  YAML::Node root;
  try {
    root = YAML::LoadFile(path.string());
  } catch (const YAML::BadFile&) {
    // BadFile derives from YAML::Exception, so it has to be caught first to get its own message.
    fail(path, 0, "file not found or unreadable");
  } catch (const YAML::Exception& e) {
    fail(path, e.mark.line + 1, e.msg);
  }
  if (!root.IsMap()) fail(path, 1, "expected a mapping");
  auto texts = std::make_shared<ControlTexts>();
  try {
    texts->prevention = keyed(root, "prevention", path, true);
    texts->detection = keyed(root, "detection", path, true);
    // Actions need no default: a priority without an entry means that no action is recommended.
    texts->actions = keyed(root, "actions", path, false);
    const YAML::Node cats = root["categories"];
    if (!cats || !cats.IsSequence()) fail(path, root.Mark().line + 1, "'categories' must be a list");
    for (const auto& c : cats) {
      if (!c.IsMap() || !c["category"] || !c["keywords"] || !c["keywords"].IsSequence())
        fail(path, c.Mark().line + 1, "each category needs 'category' and a list of 'keywords'");
      std::vector<std::string> words;
      for (const auto& w : c["keywords"]) words.push_back(w.as<std::string>());
      texts->categories.emplace_back(c["category"].as<std::string>(), std::move(words));
    }
  } catch (const YAML::Exception& e) {
    fail(path, e.mark.line + 1, e.msg);
  }
  return texts;
}

std::shared_ptr<const ControlTexts> shipped_control_texts() {
  static std::mutex mutex;
  static std::shared_ptr<const ControlTexts> texts;
  // The lock is held during the load, so concurrent first callers wait instead of parsing twice.
  // If the load throws, the pointer stays null and the next call tries again.
  std::lock_guard lock(mutex);
  if (!texts) texts = load_control_texts(get_data_dir() / "controls" / "controls.yaml");
  return texts;
}

}  // namespace engine::llm
