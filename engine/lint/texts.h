// Lint's words and messages, English and Japanese side by side in each entry of data/lint
// (messages.json, words.json). Read once per process, on first use.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine::lint {

// Named values for a message's {placeholders}.
using TextArgs = std::vector<std::pair<std::string_view, std::string>>;

class LintTexts {
 public:
  // Throws engine::FileNotFoundError for a missing file, InputError for one of the wrong shape.
  static LintTexts load(const std::filesystem::path& dir);

  // The message in the language ("en" or "ja"), its placeholders filled; the key itself when the
  // entry is missing, so a gap shows rather than fails.
  std::string text(std::string_view lang, std::string_view key, const TextArgs& args = {}) const;
  // A word list in one language, and in both (Japanese first, then English).
  const std::vector<std::string>& words(std::string_view list, std::string_view lang) const;
  std::vector<std::string> all_words(std::string_view list) const;

 private:
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> messages_;  // key -> (en, ja)
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>, std::less<>> words_;
};

// data/lint under the data directory.
const LintTexts& get_lint_texts();

// "ja" for anything that names Japanese ("ja", "ja_JP.UTF-8", " JA "), else "en".
std::string lint_language(std::string_view code);

// The language lint speaks when none is asked for: the user's output language setting, else the
// locale (LC_ALL, LC_MESSAGES, LANG), else English.
std::string default_lint_language();

}  // namespace engine::lint
