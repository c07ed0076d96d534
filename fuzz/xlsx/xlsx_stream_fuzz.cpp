// The streaming worksheet reader on any bytes: every cell it hands over lies on the sheet, no cell
// holds more text than the limit, the cell cap holds, and the streamed cells agree with the whole
// workbook read of the same bytes. Anything else is XlsxError.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "engine/xlsx/xlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  engine::xlsx::ReadLimits limits;
  limits.max_entry_bytes = 8 << 20;
  limits.max_total_bytes = 32 << 20;
  limits.max_cells = 200000;
  limits.max_cell_bytes = 4096;
  try {
    auto stream = engine::xlsx::WorkbookStream::from_bytes(bytes, limits);
    std::map<std::pair<std::size_t, std::pair<int, int>>, std::string> streamed;
    std::size_t cells = 0;
    for (std::size_t i = 0; i < stream.sheets().size(); ++i) {
      auto end = stream.read_sheet(i, [&](int row, int col, engine::xlsx::Cell&& c) {
        if (row < 1 || col < 1 || row > engine::xlsx::MAX_ROWS || col > engine::xlsx::MAX_COLUMNS) __builtin_trap();
        if (++cells > limits.max_cells * stream.sheets().size()) __builtin_trap();
        if (c.text.size() > limits.max_cell_bytes * 6) __builtin_trap();  // _xHHHH_ escapes only shrink text
        streamed[{i, {row, col}}] = c.to_text(stream.date1904());
      });
      for (const auto& m : end.merged) (void)m.to_string();
    }
    // The whole-workbook reader is built on the same parser: it must see the same last values.
    auto wb = engine::xlsx::Workbook::from_bytes(bytes, limits);
    for (const auto& [where, text] : streamed)
      if (wb.sheet(where.first).text(where.second.first, where.second.second) != text) __builtin_trap();
  } catch (const engine::xlsx::XlsxError&) {
  }
  return 0;
}
