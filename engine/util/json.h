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

// A JSON syntax error in a named file. Still a parse_error for whoever catches one; its text
// names the file: "Invalid JSON in {path}: {the reader's description}".
class JsonFileError : public json::parse_error {
 public:
  JsonFileError(const json::parse_error& error, const std::filesystem::path& path);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Parses `text` read from `path`; a syntax error becomes a JsonFileError naming `path`.
ordered_json parse_json_file_text(std::string_view text, const std::filesystem::path& path);

// Reads and parses a UTF-8 JSON file. Throws engine::FileNotFoundError ("File not found: {path}")
// when it does not exist and JsonFileError when it is not valid JSON.
ordered_json read_json_file(const std::filesystem::path& path);

}  // namespace util
}  // namespace engine
