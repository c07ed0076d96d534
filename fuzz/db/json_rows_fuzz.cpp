// The knowledge base's JSON loader on arbitrary files: it loads rows or raises one of its errors,
// and never leaves the connection inside a transaction.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/db/failure_mode_db.h"
#include "engine/exceptions.h"
#include "engine/util/json.h"
#include "fuzz/scratch.h"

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fwfuzz::scratch_path("fuzz_json_rows", ".json");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fwfuzz::write_input(fwfuzz::scratch_path(), data, size);
  const char* table = size % 2 == 0 ? "ap_matrix" : "environmental_profiles";
  try {
    db().load_json_data(fwfuzz::scratch_path(), table);
  } catch (const engine::DatabaseError&) {
  } catch (const engine::ordered_json::parse_error&) {
  }
  if (sqlite3_get_autocommit(db().conn()) == 0) __builtin_trap();
  return 0;
}
