// Any bytes as an FMEA workbook: read the active sheet and run every rule. Only the reader's own
// errors may come out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/exceptions.h"
#include "engine/lint/parser.h"
#include "engine/lint/runner.h"
#include "engine/xlsx/xlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  engine::xlsx::ReadLimits limits;
  limits.max_entry_bytes = 8u << 20;
  limits.max_total_bytes = 16u << 20;
  try {
    auto workbook = engine::xlsx::Workbook::from_bytes(bytes, limits);
    for (bool forward_fill : {true, false}) {
      auto parsed = engine::lint::parse_fmea_workbook(workbook, std::nullopt, forward_fill);
      engine::lint::run_lint(parsed.rows);
    }
  } catch (const engine::xlsx::XlsxError&) {
  } catch (const engine::lint::FMEAFormatError&) {
  }
  return 0;
}
