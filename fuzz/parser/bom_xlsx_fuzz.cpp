// The BOM reader on any bytes as a workbook: entries or BomParseError, and memory that follows
// the cells the file holds, not the corner of the sheet its farthest cell names.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/parser/bom_parser.h"

namespace {

const std::filesystem::path& input_path() {
  static const std::filesystem::path p =
      std::filesystem::temp_directory_path() / ("fuzz_bom_xlsx_" + std::to_string(::getpid()) + ".xlsx");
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
  try {
    for (const auto& e : engine::parser::bom_parser::parse_bom_xlsx(input_path()))
      if (e.reference.empty()) __builtin_trap();  // rows without a reference are skipped
  } catch (const engine::parser::BomParseError&) {
  }
  return 0;
}
