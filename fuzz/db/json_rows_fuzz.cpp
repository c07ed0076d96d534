// The knowledge base's JSON loader on arbitrary files: it loads rows or raises one of its errors,
// and never leaves the connection inside a transaction.
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/db/failure_mode_db.h"
#include "engine/exceptions.h"
#include "engine/util/json.h"

namespace {

engine::db::FailureModeDB& db() {
  static engine::db::FailureModeDB instance = [] {
    engine::db::FailureModeDB d;
    d.connect();
    d.initialize_schema();
    return d;
  }();
  return instance;
}

const std::filesystem::path& input_path() {
  static const std::filesystem::path p =
      std::filesystem::temp_directory_path() / ("fuzz_json_rows_" + std::to_string(getpid()) + ".json");
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Registered after the path exists, so it runs before the path is destroyed.
  input_path();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove(input_path(), ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(input_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const char* table = size % 2 == 0 ? "ap_matrix" : "environmental_profiles";
  try {
    db().load_json_data(input_path(), table);
  } catch (const engine::DatabaseError&) {
  } catch (const engine::ordered_json::parse_error&) {
  }
  if (sqlite3_get_autocommit(db().conn()) == 0) __builtin_trap();
  return 0;
}
