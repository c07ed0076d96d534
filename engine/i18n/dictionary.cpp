/*
 * Resolves dotted keys such as "a.b" to text in per-locale JSON files. The free functions t and te
 * go through one shared Dictionary, whose translate calls lookup, which walks the tree that load
 * parsed and cached. One mutex guards the shared pointer and another the cache, so a Dictionary
 * can be replaced while earlier callers still hold it.
 */
#include "engine/i18n/dictionary.h"

#include <algorithm>

#include "engine/exceptions.h"
#include "engine/paths.h"
#include "engine/util/file.h"
#include "engine/util/format.h"
#include "engine/util/json.h"
#include "engine/util/text.h"

namespace engine::i18n {

namespace fs = std::filesystem;

namespace {

// Kind names as the dictionary's messages show them.
std::string kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::object:
      return "dict";
    case json::value_t::array:
      return "list";
    case json::value_t::string:
      return "str";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "int";
    case json::value_t::number_float:
      return "float";
    case json::value_t::null:
      return "NoneType";
    default:
      return "bytes";
  }
}

// Walks depth first and records only string leaves, the values lookup accepts:
// {"a":{"b":"x","c":3}} yields just "a.b".
void collect_keys(const json& node, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& [name, value] : node.items()) {
    std::string key = prefix.empty() ? name : prefix + "." + name;
    if (value.is_string())
      out.push_back(std::move(key));
    else if (value.is_object())
      collect_keys(value, key, out);
  }
}

std::mutex& instance_mutex() {
  static std::mutex m;
  return m;
}

// Callers must hold instance_mutex() while they use the returned reference, since it is the shared
// pointer itself and not a copy.
std::shared_ptr<Dictionary>& instance() {
  static std::shared_ptr<Dictionary> dictionary;
  return dictionary;
}

}  // namespace

TemplateArg::TemplateArg(double value) : text_(util::format_real(value)) {}

Dictionary::Dictionary(std::optional<fs::path> data_dir) : data_dir_(data_dir ? *data_dir : get_data_dir()) {}

std::shared_ptr<const json> Dictionary::load(Locale locale) const {
  // Held through reading and parsing, so threads asking for the same locale at once parse it only
  // once. A failed load caches nothing, and the next call tries the file again.
  std::lock_guard lock(mutex_);
  if (auto it = cache_.find(locale); it != cache_.end()) return it->second;
  fs::path path = data_dir_ / "i18n" / (std::string(to_string(locale)) + ".json");
  std::error_code ec;
  if (!fs::exists(path, ec)) throw FileNotFoundError("Translation file not found: " + path.string());
  std::shared_ptr<const json> data;
  try {
    data = std::make_shared<const json>(json::parse(util::read_file(path)));
  } catch (const json::parse_error& e) {
    throw util::JsonFileError(e, path);  // the parser's error, with the file named
  }
  cache_.emplace(locale, data);
  return data;
}

std::string Dictionary::lookup(std::string_view key, Locale locale) const {
  std::shared_ptr<const json> data = load(locale);
  // Points into the tree owned by data, which must stay alive for the whole walk. For "a.b" it
  // moves from the root to "a", then to "b"; a key that stops at an object fails the string check
  // below.
  const json* node = data.get();
  for (const std::string& part : util::split(key, ".")) {
    if (!node->is_object())
      throw KeyError("Cannot traverse key path at '" + part + "': expected dict, got " + kind_of(*node));
    auto it = node->find(part);
    if (it == node->end()) throw KeyError("Translation key not found: " + std::string(key));
    node = &*it;
  }
  if (!node->is_string())
    throw KeyError("Translation value for '" + std::string(key) + "' is not a string: " + kind_of(*node));
  return node->get<std::string>();
}

std::string Dictionary::translate(std::string_view key, Locale locale) const {
  if (locale == Locale::EN) return lookup(key, Locale::EN);
  try {
    return lookup(key, locale);
  } catch (const KeyError&) {
    // Only a key problem falls back; a missing or broken file of the asked locale is raised.
  }
  return lookup(key, Locale::EN);
}

// Asks about this locale alone, without the English fallback, so it can be false for a key that
// translate still answers.
bool Dictionary::has_key(std::string_view key, Locale locale) const {
  try {
    lookup(key, locale);
    return true;
  } catch (const KeyError&) {
    return false;
  }
}

std::vector<std::string> Dictionary::list_keys(Locale locale) const {
  std::vector<std::string> keys;
  collect_keys(*load(locale), "", keys);
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::shared_ptr<Dictionary> get_dictionary(std::optional<fs::path> data_dir) {
  std::lock_guard lock(instance_mutex());
  std::shared_ptr<Dictionary>& current = instance();
  // A call without a directory accepts the current dictionary, whatever directory it was built
  // with. Only a different explicit directory replaces it, and the new one starts with an empty
  // cache.
  if (!current || (data_dir && *data_dir != current->data_dir()))
    current = std::make_shared<Dictionary>(std::move(data_dir));
  return current;
}

// The next get_dictionary call builds a new instance, which rereads the files and forgets any
// custom directory.
void reset_dictionary() {
  std::lock_guard lock(instance_mutex());
  instance().reset();
}

std::string t(std::string_view key, Locale locale) { return get_dictionary()->translate(key, locale); }

// Unlike t, gives back the key itself when neither the locale nor English has it, so the caller
// still has something to show.
std::string te(std::string_view key, Locale locale, const TemplateValues& values) {
  std::string tmpl;
  try {
    tmpl = get_dictionary()->translate(key, locale);
  } catch (const KeyError&) {
    return std::string(key);
  }
  // Without values the template is not formatted at all, so any braces in it come back as written.
  if (values.empty()) return tmpl;
  std::optional<std::string> filled;
  try {
    // The first entry with a matching name wins. The returned view points into values, which
    // outlives the call.
    filled = util::format_named(tmpl, [&](std::string_view name) -> std::optional<std::string_view> {
      for (const auto& [n, v] : values)
        if (n == name) return std::string_view(v.text());
      return std::nullopt;
    });
  } catch (const ProcessingError& e) {
    // A positional field has no value among named ones: like a missing name, not a broken template.
    if (e.message().rfind("Replacement index ", 0) == 0) return std::string(key);
    throw;
  }
  return filled ? *filled : std::string(key);
}

}  // namespace engine::i18n
