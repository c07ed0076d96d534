/*
 * Finds the text pair, message and hint, that a user sees for an error, in English or Japanese. An
 * error with a key is matched to a table row by that key and filled from its own arguments; one
 * without goes to the string overload, which matches the message's beginning and fills the
 * template from what follows it. Both routes share one table and fall back to the English pair
 * when no row fits, a text is missing or a lookup throws.
 */
#include "engine/pipeline/error_text.h"

#include "engine/i18n/dictionary.h"
#include "engine/user_config/user_config.h"
#include "engine/util/text.h"

namespace engine::pipeline {

namespace {

// The interface language when the settings say nothing usable.
constexpr i18n::Locale _ui_locale = i18n::Locale::EN;

// White space first, then colons, at both ends: "Schematic file not found: /x" leaves "/x".
std::string dynamic_part(const std::string& rest) {
  // Stripping first exposes a colon that stood before trailing spaces: " /x: " becomes "/x:" and
  // then "/x". A rest that is empty or holds only colons gives an empty string.
  std::string s = util::strip(rest);
  std::size_t b = s.find_first_not_of(':');
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(':');
  return s.substr(b, e - b + 1);
}

}  // namespace

// Row order matters in two ways. A prefix that begins another row's prefix has to come after the
// longer one, or it would take that row's messages. Rows sharing a message_key are told apart by
// prefix only: an error with the key "error.file_not_found" takes the first such row, so a
// different hint on a later one would not reach it.
const std::vector<ErrorTranslation>& ERROR_TRANSLATION_TABLE() {
  static const std::vector<ErrorTranslation> table = {
      {"schematic_path is required", "error.schematic_path_required", "error.provide_valid_path"},
      {"Schematic path is required", "error.schematic_path_required", "error.provide_valid_path"},
      {"Schematic file not found:", "error.file_not_found", "error.check_file_path"},
      {"Schematic not found:", "error.file_not_found", "error.check_file_path"},
      {"File not found:", "error.file_not_found", "error.check_file_path"},
      {"BOM CSV file not found:", "error.file_not_found", "error.check_file_path"},
      {"Netlist file not found:", "error.file_not_found", "error.check_file_path"},
      {"BOM CSV path is required", "error.bom_netlist_required", "error.select_bom_netlist"},
      {"Netlist path is required", "error.bom_netlist_required", "error.select_bom_netlist"},
      {"BOM CSV and Netlist files are required", "error.bom_netlist_required", "error.select_bom_netlist"},
      {"bom_csv_path and netlist_path are required", "error.bom_netlist_required", "error.select_bom_netlist"},
      {"Cannot determine input type", "error.cannot_determine_input", "error.select_input_files"},
      {"Provide schematic_path", "error.input_type_required", "error.select_input_files"},
      {"BOM CSV parse errors:", "error.bom_parse_error", "error.check_bom_format"},
      {"Failed to parse BOM file:", "error.bom_parse_failed", "error.check_bom_valid"},
      {"Netlist parse errors:", "error.netlist_parse_error", "error.check_netlist_format"},
      {"Failed to parse schematic:", "error.schematic_parse_failed", "error.ensure_not_corrupted"},
      {"Invalid file extension:", "error.invalid_extension", "error.select_kicad_file"},
      {"Legacy KiCad schematic (KiCad 5 or earlier):", "error.legacy_schematic", "error.resave_in_kicad6"},
      {"Output directory is not writable:", "error.output_not_writable", "error.check_write_permission"},
      {"Cannot load ", "error.package_file_unloadable", "error.repair_package"},
  };
  return table;
}

i18n::Locale get_ui_locale() {
  try {
    ordered_json config = user_config::load_config();
    // The page's own language switch, when the user made a choice there; else the output language.
    auto ui = config.find("ui_language");
    // Any other value counts as no choice and leaves the decision to output_language: "fr" with
    // output "ja" gives Japanese, while "en" with output "ja" gives English.
    if (ui != config.end() && ui->is_string() && (ui->get<std::string>() == "en" || ui->get<std::string>() == "ja"))
      return ui->get<std::string>() == "ja" ? i18n::Locale::JA : i18n::Locale::EN;
    auto it = config.find("output_language");
    if (it != config.end() && it->is_string() && it->get<std::string>() == "ja") return i18n::Locale::JA;
    return i18n::Locale::EN;
  } catch (...) {
    return _ui_locale;
  }
}

std::pair<std::string, std::string> translate_exception(const FaultweaveError& error) {
  i18n::Locale locale = _ui_locale;
  try {
    locale = get_ui_locale();
  } catch (...) {
    // English, as when the settings cannot be read.
  }
  return translate_error(error, locale);
}

std::pair<std::string, std::string> translate_error(const FaultweaveError& error, i18n::Locale locale) {
  if (error.key.name.empty()) return translate_exception(error.message(), error.user_hint);
  // Built before the try block, so that it is still there to return after a caught exception.
  const std::pair<std::string, std::string> english{error.message(), error.user_hint};
  try {
    if (locale == i18n::Locale::EN) return english;
    for (const auto& row : ERROR_TRANSLATION_TABLE()) {
      if (error.key.name != row.message_key) continue;
      // The expected extension is supplied here because the pipeline's invalid-extension error
      // carries only `ext` as an argument.
      i18n::TemplateValues values = {{"expected", ".kicad_sch"}};
      for (const auto& [name, value] : error.key.args) values.emplace_back(name, value);
      std::string translated = i18n::te(row.message_key, locale, values);
      std::string hint = i18n::te(row.hint_key, locale);
      // One missing text sends both back to English, so the message and its hint are in the same
      // language.
      if (translated == row.message_key || hint == row.hint_key) return english;
      return {translated, hint};
    }
  } catch (...) {
    // Translation never fails a response.
  }
  return english;
}

std::pair<std::string, std::string> translate_exception(const std::string& message, const std::string& user_hint) {
  try {
    i18n::Locale locale = get_ui_locale();
    if (locale == i18n::Locale::EN) return {message, user_hint};
    for (const auto& row : ERROR_TRANSLATION_TABLE()) {
      std::string_view prefix(row.prefix);
      // A message shorter than the prefix compares as unequal, so no length check is needed first.
      // The comparison is case-sensitive.
      if (message.compare(0, prefix.size(), prefix) != 0) continue;
      std::string dynamic = dynamic_part(message.substr(prefix.size()));
      // The one piece of text after the prefix is offered under each name a template may use, as
      // the table does not say which one it needs. "Netlist file not found: /a/n.csv" gives
      // "/a/n.csv" for `path`, and the same for `details` and the others.
      i18n::TemplateValues values = {{"path", dynamic},   {"details", dynamic}, {"ext", dynamic},
                                     {"expected", ".kicad_sch"}, {"limit", dynamic}, {"size", dynamic},
                                     {"method", dynamic}, {"action", dynamic}};
      std::string translated = i18n::te(row.message_key, locale, values);
      std::string hint = i18n::te(row.hint_key, locale);
      // te gives the key back when it has no text for it: keep the English pair then.
      if (translated == row.message_key || hint == row.hint_key) return {message, user_hint};
      return {translated, hint};
    }
  } catch (...) {
    // Translation never fails a response.
  }
  // Reached when no prefix fits or a lookup threw; the caller gets its own texts back unchanged.
  return {message, user_hint};
}

}  // namespace engine::pipeline
