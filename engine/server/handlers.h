// Request handlers implemented elsewhere in the service. Each takes the request's params and
// returns its result object; failures are thrown as the engine's typed errors.
#pragma once

#include <string>

#include "engine/util/json.h"

namespace engine::server {

ordered_json _handle_parse(const ordered_json& params);
ordered_json _handle_analyze(const ordered_json& params);
ordered_json _handle_generate(const ordered_json& params);
ordered_json _handle_config(const ordered_json& params);
ordered_json _handle_open_file(const ordered_json& params);
ordered_json _handle_lint(const ordered_json& params);
// The language lint speaks when none is asked for: the user's output language setting, else the
// locale (LC_ALL, LC_MESSAGES, LANG), else English.
std::string default_lint_language();

// "High", "Medium" or "Low" for a confidence code; anything unknown reads "Medium".
std::string _confidence_label(const std::string& code);

}  // namespace engine::server
