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

ordered_json read_json_file(const std::filesystem::path& path) { return ordered_json::parse(read_file(path)); }

}  // namespace engine::util
