// Any bytes as an FMEA workbook: read every FMEA sheet and run every rule over them. Only the
// reader's own errors may come out.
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
      engine::lint::ParseOptions options;
      options.forward_fill = forward_fill;
      auto sheets = engine::lint::parse_fmea_workbook_sheets(workbook, std::nullopt, options);
      engine::lint::lint_sheets(std::move(sheets));
    }
  } catch (const engine::xlsx::XlsxError&) {
  } catch (const engine::lint::FMEAFormatError&) {
  }
  return 0;
}
