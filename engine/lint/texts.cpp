/*
 * Loads the lint messages and word lists from JSON, serves them by key and language, and settles
 * which language applies. Loading is strict for messages, where a missing translation throws, and
 * lenient for words, where unusable entries are dropped. get_lint_texts holds the one shared copy.
 */
#include "engine/lint/texts.h"

#include <cstdlib>

#include "engine/exceptions.h"
#include "engine/paths.h"
#include "engine/user_config/user_config.h"
#include "engine/util/json.h"
#include "engine/util/text.h"

namespace engine::lint {

LintTexts LintTexts::load(const std::filesystem::path& dir) {
  LintTexts out;
  const ordered_json messages = util::read_json_file(dir / "messages.json");
  if (!messages.is_object()) throw InputError("Lint messages must be a JSON object: " + (dir / "messages.json").string());
  for (const auto& [key, entry] : messages.items()) {
    // The contains tests must come first: indexing a const JSON object with an absent key is
    // undefined behaviour.
    if (!entry.is_object() || !entry.contains("en") || !entry.contains("ja") || !entry["en"].is_string() ||
        !entry["ja"].is_string())
      throw InputError("Lint message '" + key + "' needs an English and a Japanese text: " +
                       (dir / "messages.json").string());
    out.messages_[key] = {entry["en"].get<std::string>(), entry["ja"].get<std::string>()};
  }
  const ordered_json words = util::read_json_file(dir / "words.json");
  if (!words.is_object()) throw InputError("Lint words must be a JSON object: " + (dir / "words.json").string());
  for (const auto& item : words.items()) {
    const std::string& key = item.key();
    const ordered_json& entry = item.value();
    if (key.rfind('_', 0) == 0) continue;  // notes
    // A missing or malformed list becomes an empty one. Empty words are dropped, as a substring
    // search would find them in any text.
    auto list = [&entry](const char* lang) {
      std::vector<std::string> v;
      if (entry.is_object() && entry.contains(lang) && entry[lang].is_array())
        for (const auto& w : entry[lang])
          if (w.is_string() && !w.get<std::string>().empty()) v.push_back(w.get<std::string>());
      return v;
    };
    out.words_[key] = {list("en"), list("ja")};
  }
  return out;
}

std::string LintTexts::text(std::string_view lang, std::string_view key, const TextArgs& args) const {
  auto it = messages_.find(key);
  // An unknown key comes back as the text itself, so a missing message shows up by name instead of
  // failing.
  if (it == messages_.end()) return std::string(key);
  const std::string& tmpl = lang == "ja" ? it->second.second : it->second.first;
  std::string out;
  out.reserve(tmpl.size() + 32);
  // Copy the runs between placeholders whole; a brace that names no argument stays as written.
  std::size_t i = 0;
  // With row = 7, "Row {row}: {x}" becomes "Row 7: {x}". Inserted values are not scanned again, so
  // braces inside them stay as they are.
  while (i < tmpl.size()) {
    std::size_t open = tmpl.find('{', i);
    if (open == std::string::npos) break;
    std::size_t close = tmpl.find('}', open + 1);
    if (close == std::string::npos) break;
    std::string_view name(tmpl.data() + open + 1, close - open - 1);
    const std::string* value = nullptr;
    for (const auto& [n, v] : args)
      if (n == name) {
        value = &v;
        break;
      }
    if (value == nullptr) {
      // Not a placeholder: keep the brace and look again just after it.
      out.append(tmpl, i, open + 1 - i);
      // Moving on by one character lets a real placeholder inside the span still be found:
      // "{{row}" gives "{7".
      i = open + 1;
      continue;
    }
    out.append(tmpl, i, open - i);
    out += *value;
    i = close + 1;
  }
  // Also copies the rest when the loop stops at a brace that is missing or unclosed.
  out.append(tmpl, i, std::string::npos);
  return out;
}

const std::vector<std::string>& LintTexts::words(std::string_view list, std::string_view lang) const {
  // Static, because the function returns a reference that must stay valid for unknown lists.
  static const std::vector<std::string> none;
  auto it = words_.find(list);
  if (it == words_.end()) return none;
  return lang == "ja" ? it->second.second : it->second.first;
}

// Japanese words come first, and a word present in both lists appears twice.
std::vector<std::string> LintTexts::all_words(std::string_view list) const {
  std::vector<std::string> out = words(list, "ja");
  const auto& en = words(list, "en");
  out.insert(out.end(), en.begin(), en.end());
  return out;
}

const LintTexts& get_lint_texts() {
  // A static initialised by a throwing expression is retried on the next call.
  static const LintTexts texts = LintTexts::load(get_data_dir() / "lint");
  return texts;
}

// Only the start of the code counts: "ja_JP.UTF-8" and " JA" give "ja", while anything else,
// including an empty code, gives "en".
std::string lint_language(std::string_view code) {
  std::string c = util::to_lower_ascii(util::strip(code));
  return c.rfind("ja", 0) == 0 ? "ja" : "en";
}

std::string default_lint_language() {
  try {
    ordered_json setting = user_config::get_config_value("output_language");
    if (setting.is_string() && !setting.get<std::string>().empty()) return lint_language(setting.get<std::string>());
  } catch (const std::exception&) {
    // An unreadable settings file falls through to the locale.
  }
  // The first variable that is set and not empty decides, even if it names neither language:
  // LC_ALL=C gives "en" although LANG is ja_JP.UTF-8.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return lint_language(value);
  }
  return "en";
}

}  // namespace engine::lint
