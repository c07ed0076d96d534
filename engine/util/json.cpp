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

ordered_json read_json_file(const std::filesystem::path& path) { return ordered_json::parse(read_file(path)); }

}  // namespace engine::util
