// JSON conventions: ordered objects wherever member order shows (responses, files), UTF-8 kept
// as it is when written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace util {

// Compact one-line JSON; non-ASCII kept as UTF-8 (or \u escapes when ascii_only).
// Invalid UTF-8 inside strings is replaced rather than thrown on.
std::string dump_compact(const ordered_json& value, bool ascii_only = false);
// Indented JSON for files people read.
std::string dump_pretty(const ordered_json& value, int indent = 2);

// Writes JSON as it goes, byte for byte as dump_pretty() lays out the same value, without
// building the value first: for large outputs whose tree would cost more than the text.
//
//   std::string text;
//   PrettyJsonWriter w(text);
//   w.begin_object();
//   w.key("name"); w.value("R1");
//   w.key("pins"); w.begin_array(); w.value("1"); w.end_array();
//   w.end_object();
class PrettyJsonWriter {
 public:
  explicit PrettyJsonWriter(std::string& out, int indent = 2) : out_(out), indent_(indent) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The next member's name, inside an object; its value follows.
  void key(std::string_view name);
  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(bool b);
  void null();
  // Any value, laid out as dump_pretty() lays it out at this depth.
  void value(const ordered_json& v);

 private:
  struct Level {
    bool object = false;
    std::size_t members = 0;
  };
  void place();
  void open(char bracket);
  void close(char bracket);
  void newline_indent(std::size_t depth);
  void string(std::string_view text);

  std::string& out_;
  int indent_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// The deepest nesting of arrays and objects in a JSON text (brackets inside strings not counted),
// whether or not the text is valid. Parsed values are copied and written recursively, so outside
// input is checked against a limit before it is parsed.
std::size_t json_nesting_depth(std::string_view text);

// Bounds for JSON read from outside. Depth counts nested arrays and objects; members count the
// name-value pairs of objects, in the whole text and in any one object.
struct JsonLimits {
  std::size_t max_depth = SIZE_MAX;
  std::size_t max_members = SIZE_MAX;
  std::size_t max_object_members = SIZE_MAX;
};

// A text beyond its JsonLimits: "nesting deeper than N levels", "more than N object members".
class JsonLimitError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Parses JSON into an ordered value in time linear in the text: objects are filled without the
// member-by-member search of ordered_json::parse (quadratic in an object's size), a repeated
// name keeping its first place and its last value as there. Syntax errors throw the same
// parse_error as ordered_json::parse; a text beyond `limits` throws JsonLimitError as soon as
// the reader gets there.
ordered_json parse_json(std::string_view text, const JsonLimits& limits = {});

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
