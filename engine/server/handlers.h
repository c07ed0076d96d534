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
// Sets the knowledge package overlays from the user setting `kb_dirs` (a list of folders that add
// or replace entries of the installed package); a setting that is not such a list is an input error.
void _apply_knowledge_overlays();

// "High", "Medium" or "Low" for a confidence code; anything unknown reads "Medium".
std::string _confidence_label(const std::string& code);

}  // namespace engine::server
