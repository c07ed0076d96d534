// Translations by dotted key ("excel.sheet.ap_matrix") from i18n/<code>.json in the data
// directory, with English as the fall-back, and the shared instance every thread uses.
#pragma once

#include <concepts>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/i18n/locale.h"
#include "engine/util/json.h"

namespace engine::i18n {

// A key that cannot be resolved to a text: missing, not a text, or a path through a non-object.
class KeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A named template value: texts as they are, numbers in their plain form (12, 1.5).
class TemplateArg {
 public:
  TemplateArg(std::string text) : text_(std::move(text)) {}
  TemplateArg(std::string_view text) : text_(text) {}
  TemplateArg(const char* text) : text_(text) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  TemplateArg(T value) : text_(std::to_string(value)) {}
  TemplateArg(double value);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

using TemplateValues = std::vector<std::pair<std::string, TemplateArg>>;

class Dictionary {
 public:
  // Reads from `data_dir`, or from the system's data directory when absent.
  explicit Dictionary(std::optional<std::filesystem::path> data_dir = std::nullopt);
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }

  // The text of `key` in `locale`, else in English. Throws KeyError when English lacks it too,
  // engine::FileNotFoundError "Translation file not found: {path}" for a missing file of the
  // asked locale and the JSON reader's error for a broken one (no fall-back for those).
  std::string translate(std::string_view key, Locale locale = Locale::EN) const;
  // True when `locale`'s own file holds the key as a text.
  bool has_key(std::string_view key, Locale locale = Locale::EN) const;
  // Every key of `locale` whose value is a text, sorted.
  std::vector<std::string> list_keys(Locale locale = Locale::EN) const;

 private:
  std::shared_ptr<const json> load(Locale locale) const;
  std::string lookup(std::string_view key, Locale locale) const;

  std::filesystem::path data_dir_;
  mutable std::mutex mutex_;
  mutable std::map<Locale, std::shared_ptr<const json>> cache_;
};

// The shared instance: made on first use; made anew (empty cache) only when `data_dir` is given
// and differs from the current instance's directory.
std::shared_ptr<Dictionary> get_dictionary(std::optional<std::filesystem::path> data_dir = std::nullopt);
// Forgets the shared instance; the next get_dictionary makes a new one.
void reset_dictionary();

// translate() on the shared instance.
std::string t(std::string_view key, Locale locale = Locale::EN);

// The shared instance's template for `key`, filled from `values` (left untouched, braces and all,
// when no values are given). Gives the key itself when the key is in neither language or the
// template names a value that was not given; a missing dictionary file or a malformed template
// is raised (engine::ProcessingError from util::format_named).
std::string te(std::string_view key, Locale locale = Locale::EN, const TemplateValues& values = {});

}  // namespace engine::i18n
