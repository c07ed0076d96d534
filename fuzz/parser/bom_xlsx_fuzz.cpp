// The BOM reader on any bytes as a workbook: entries or BOMParseError, and memory that follows
// the cells the file holds, not the corner of the sheet its farthest cell names.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/parser/bom_parser.h"
#include "fuzz/scratch.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fwfuzz::scratch_path("fuzz_bom_xlsx", ".xlsx");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fwfuzz::write_input(fwfuzz::scratch_path(), data, size);
  try {
    for (const auto& e : engine::parser::bom_parser::parse_bom_xlsx(fwfuzz::scratch_path()))
      if (e.reference.empty()) __builtin_trap();  // rows without a reference are skipped
  } catch (const engine::BOMParseError&) {
  }
  return 0;
}
