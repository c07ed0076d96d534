// JSON conventions: ordered objects wherever member order shows (responses, files), UTF-8 kept
// as it is when written.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace engine {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace util {

// Compact one-line JSON; non-ASCII kept as UTF-8 (or \u escapes when ascii_only).
// Invalid UTF-8 inside strings is replaced rather than thrown on.
std::string dump_compact(const ordered_json& value, bool ascii_only = false);
// Indented JSON for files people read.
std::string dump_pretty(const ordered_json& value, int indent = 2);

// The deepest nesting of arrays and objects in a JSON text (brackets inside strings not counted),
// whether or not the text is valid. Parsed values are copied and written recursively, so outside
// input is checked against a limit before it is parsed.
std::size_t json_nesting_depth(std::string_view text);

// Reads and parses a UTF-8 JSON file. Throws engine::FileNotFoundError ("File not found: {path}")
// when it does not exist and nlohmann::json::parse_error when it is not valid JSON.
ordered_json read_json_file(const std::filesystem::path& path);

}  // namespace util
}  // namespace engine
