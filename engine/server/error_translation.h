// The service's names for the error texts of engine/pipeline/error_text.h, which the command line
// shares.
#pragma once

#include "engine/pipeline/error_text.h"

namespace engine::server {

using pipeline::ERROR_TRANSLATION_TABLE;
using pipeline::ErrorTranslation;
using pipeline::get_ui_locale;
using pipeline::translate_error;
using pipeline::translate_exception;

}  // namespace engine::server
