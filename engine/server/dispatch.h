// The one entry for every outside request, whichever transport carried it. A request object
// {"id", "method", "params"} goes in, one response object {"id", "result"} or {"id", "error"}
// comes out; no failure escapes.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "engine/util/json.h"

namespace engine::server {

// Error codes of the envelope.
inline constexpr int CODE_GENERIC = -32000;
inline constexpr int CODE_INPUT = -32001;
inline constexpr int CODE_PROCESSING = -32002;
inline constexpr int CODE_OUTPUT = -32003;
inline constexpr int CODE_INVALID_REQUEST = -32600;
inline constexpr int CODE_UNKNOWN_METHOD = -32601;

using MethodHandler = std::function<ordered_json(const ordered_json& params)>;

// The method table: exact, case-sensitive names in their fixed order.
const std::vector<std::pair<std::string, MethodHandler>>& method_table();

// Never throws for an object request.
ordered_json handle_request(const ordered_json& request);

ordered_json error_response(const ordered_json& id, const std::string& message, const std::string& detail = "",
                             int code = CODE_GENERIC, const std::string& user_hint = "");

// The text an id shows in log lines: None for null, strings bare, other values as JSON.
std::string id_text(const ordered_json& id);

// What `shutdown` runs on its background thread after 0.5 s. Ends the process with code 0 at
// once, without clean-up; tests replace it to observe the call instead.
void set_shutdown_action(std::function<void()> action);

// Handlers of this unit.
ordered_json handle_ping(const ordered_json& params);
ordered_json handle_status(const ordered_json& params);
ordered_json handle_shutdown(const ordered_json& params);

}  // namespace engine::server
