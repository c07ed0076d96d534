// Japanese texts for input, processing and output errors when the user chose Japanese, for the
// command line and the service alike.
// The errors are always raised in English. A message raised with a key is found by the key;
// one without is recognised by its beginning.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/exceptions.h"
#include "engine/i18n/locale.h"

namespace engine::pipeline {

struct ErrorTranslation {
  const char* prefix;
  const char* message_key;
  const char* hint_key;
};

// Rows tried in order; the first prefix the message starts with wins. A key names the row of
// its message_key (the first one, for the hint).
const std::vector<ErrorTranslation>& ERROR_TRANSLATION_TABLE();

// The user's interface language from the settings, read afresh on every call: the page's
// `ui_language` ("en" or "ja") when set, else `output_language` "ja"; English whenever the
// settings cannot be read.
i18n::Locale get_ui_locale();

// (message, hint) for the user's interface language; never throws.
std::pair<std::string, std::string> translate_exception(const std::string& message, const std::string& user_hint);
// The same for an error of the engine: by its key when it has one, else by its message.
std::pair<std::string, std::string> translate_exception(const FaultweaveError& error);
// (message, hint) of an error raised with a key in `locale` (a run's own language); the English
// pair when the key has no text there. An error without a key goes by the settings, as above.
std::pair<std::string, std::string> translate_error(const FaultweaveError& error, i18n::Locale locale);

}  // namespace engine::pipeline
