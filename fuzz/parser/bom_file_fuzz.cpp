// Both BOM readers on any bytes as a file, which they read by content (workbook, legacy workbook,
// text in any encoding): a result or BOMParseError, never another failure.
#include <cstddef>
#include <cstdint>

#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/bom_parser.h"
#include "engine/util/text.h"
#include "fuzz/scratch.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fwfuzz::scratch_path("fuzz_bom_file", ".csv");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fwfuzz::write_input(fwfuzz::scratch_path(), data, size);
  auto r = engine::parser::parse_bom_csv(fwfuzz::scratch_path());
  if (!(r.parse_quality >= 0.0 && r.parse_quality <= 1.0)) __builtin_trap();
  for (const auto& e : r.errors)
    if (!engine::util::is_valid_utf8(e)) __builtin_trap();  // messages show decoded text
  try {
    for (const auto& e : engine::parser::read_bom(fwfuzz::scratch_path()).entries)
      if (e.reference.empty()) __builtin_trap();
  } catch (const engine::BOMParseError& e) {
    if (!engine::util::is_valid_utf8(e.what())) __builtin_trap();
  }
  return 0;
}
