// The XLSX reader on any bytes: a workbook whose every cell can be read back, or XlsxError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/xlsx/xlsx.h"

// Opens the input as a workbook under caps of 8 MiB per entry and 32 MiB in total, then turns its
// cells and merged ranges into text. The texts are discarded: a run fails through a trap, a crash
// or an exception other than XlsxError.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  engine::xlsx::ReadLimits limits;
  limits.max_entry_bytes = 8 << 20;
  limits.max_total_bytes = 32 << 20;
  try {
    auto wb = engine::xlsx::Workbook::from_bytes(bytes, limits);
    for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
      const auto& ws = wb.sheet(i);
      ws.for_each_cell([&](int row, int col, const engine::xlsx::Cell& c) {
        if (row < 1 || col < 1 || row > ws.max_row() + 1048576) __builtin_trap();
        (void)c.to_text(wb.date1904());
      });
      for (const auto& m : ws.merged_ranges()) (void)m.to_string();
    }
    (void)wb.active_sheet();
  } catch (const engine::xlsx::XlsxError&) {
  }
  return 0;
}
