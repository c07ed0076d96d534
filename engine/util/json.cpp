#include "engine/util/json.h"

#include "engine/exceptions.h"
#include "engine/util/file.h"

namespace engine::util {

std::string dump_compact(const ordered_json& value, bool ascii_only) {
  return value.dump(-1, ' ', ascii_only, ordered_json::error_handler_t::replace);
}

std::string dump_pretty(const ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

JsonFileError::JsonFileError(const json::parse_error& error, const std::filesystem::path& path)
    : json::parse_error(error), message_("Invalid JSON in " + path.string() + ": " + error.what()) {}

ordered_json parse_json_file_text(std::string_view text, const std::filesystem::path& path) {
  try {
    return ordered_json::parse(text);
  } catch (const json::parse_error& e) {
    throw JsonFileError(e, path);
  }
}

ordered_json read_json_file(const std::filesystem::path& path) { return parse_json_file_text(read_file(path), path); }

}  // namespace engine::util
