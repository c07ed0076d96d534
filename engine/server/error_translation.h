// The service's names for the error texts of engine/pipeline/error_text.h, which the command line
// shares.
#pragma once

#include "engine/pipeline/error_text.h"

namespace engine::server {

using pipeline::_ERROR_TRANSLATION_MAP;
using pipeline::_get_ui_locale;
using pipeline::_translate_exception;
using pipeline::ErrorTranslation;
using pipeline::translate_error;

}  // namespace engine::server
