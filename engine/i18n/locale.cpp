/*
 * Converts between Locale values and their codes through one small table, so both directions
 * agree; from_code normalises its input and then relies on the exact match.
 */
#include "engine/i18n/locale.h"

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/util/text.h"

namespace engine::i18n {

namespace {

constexpr std::array<std::pair<Locale, std::string_view>, 2> LOCALE_CODES = {{
    {Locale::EN, "en"},
    {Locale::JA, "ja"},
}};

}  // namespace

std::string_view to_string(Locale locale) {
  for (const auto& [value, code] : LOCALE_CODES)
    if (value == locale) return code;
  // Reached only for a value without a row in LOCALE_CODES, which then reads as English.
  return "en";
}

std::optional<Locale> parse_locale(std::string_view code) {
  for (const auto& [value, text] : LOCALE_CODES)
    if (text == code) return value;
  return std::nullopt;
}

Locale from_code(std::string_view code) {
  if (auto locale = parse_locale(util::to_lower(util::strip(code)))) return *locale;
  throw std::invalid_argument("Unknown locale code: " + std::string(code));
}

Locale get_default_locale() { return Locale::EN; }

}  // namespace engine::i18n
