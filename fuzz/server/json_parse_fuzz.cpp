// The linear JSON reader against the library's own: for any text, both accept it with the same
// value (member order and repeated names included) or both refuse it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "engine/util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The library reader's values are destroyed recursively: keep both to a depth it survives.
  if (engine::util::json_nesting_depth(text) > 200) return 0;
  std::string ours;
  std::string theirs;
  bool ours_ok = true;
  bool theirs_ok = true;
  try {
    ours = engine::util::parse_json(text).dump();
  } catch (const engine::json::exception&) {
    ours_ok = false;
  }
  try {
    theirs = engine::ordered_json::parse(text).dump();
  } catch (const engine::json::exception&) {
    theirs_ok = false;
  }
  if (ours_ok != theirs_ok || ours != theirs) {
    std::fprintf(stderr, "readers differ: ours %s, library %s\n", ours_ok ? ours.c_str() : "refused",
                 theirs_ok ? theirs.c_str() : "refused");
    __builtin_trap();
  }
  return 0;
}
