// The languages the user can choose. A locale's text form is its code ("en", "ja").
#pragma once

#include <optional>
#include <string_view>

namespace engine::i18n {

enum class Locale { EN, JA };

// "en" / "ja".
std::string_view to_string(Locale locale);
// The exact code; nullopt for anything else.
std::optional<Locale> parse_locale(std::string_view code);

// The locale whose code equals `code` lower-cased and trimmed of white space (" JA " gives JA).
// Throws std::invalid_argument "Unknown locale code: {code}" with the code as written.
Locale from_code(std::string_view code);

// EN.
Locale get_default_locale();

}  // namespace engine::i18n
