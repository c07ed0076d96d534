// Request handlers implemented elsewhere in the service. Each takes the request's params and
// returns its result object; failures are thrown as the engine's typed errors.
#pragma once

#include <string>

#include "engine/models/graph.h"
#include "engine/util/json.h"

namespace engine::server {

ordered_json handle_parse(const ordered_json& params);
ordered_json handle_analyze(const ordered_json& params);
ordered_json handle_generate(const ordered_json& params);
ordered_json handle_config(const ordered_json& params);
ordered_json handle_open_file(const ordered_json& params);
ordered_json handle_lint(const ordered_json& params);
// The environmental profiles of the knowledge package (name, temperature range, vibration and
// humidity levels) and the one the user's settings choose by default.
ordered_json handle_profiles(const ordered_json& params);
// Sets the knowledge package overlays from the user setting `kb_dirs` (a list of folders that add
// or replace entries of the installed package); a setting that is not such a list is an input error.
void apply_knowledge_overlays();

// "High", "Medium" or "Low": a confidence as the replies name it.
std::string confidence_label(models::Confidence confidence);

// The range of `max_failure_modes`, as on the command line.
inline constexpr int MIN_FAILURE_MODES = 1;
inline constexpr int MAX_FAILURE_MODES = 50;
// Rows of each kind a generate reply carries at most; the workbook holds all of them and
// `rows_truncated` says when the reply does not.
inline constexpr std::size_t MAX_REPLY_ROWS = 2000;
// Pipeline runs at once; further generate requests wait for one to end.
inline constexpr int MAX_CONCURRENT_GENERATES = 3;
// The progress message of a generation waiting for its turn.
inline constexpr const char* QUEUED_MESSAGE = "Waiting for other generations to finish...";

// Whether this service wrote the file at this absolute, resolved path since it started.
bool written_by_service(const std::string& path);

}  // namespace engine::server
