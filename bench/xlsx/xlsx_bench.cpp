// Reading a 10,000-row sheet (target: under 300 ms), written by libxlsxwriter as a DFMEA or BOM
// workbook would be: shared strings, numbers, a date column.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <filesystem>

#include "engine/xlsx/xlsx.h"

namespace {

// Writes a workbook to the temporary directory, then times opening it and turning its active sheet
// into text. Writing and deleting happen outside the timed loop, so only reading is measured. The
// process id in the file name keeps concurrent runs apart, and the caller must remove the returned
// file.
std::filesystem::path make_workbook(int rows) {
  auto path = std::filesystem::temp_directory_path() / ("fw_bench_" + std::to_string(::getpid()) + ".xlsx");
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "DFMEA");
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "yyyy-mm-dd");
  const char* modes[] = {"Open circuit", "Short circuit", "Parameter drift", "Intermittent contact"};
  for (int r = 0; r < rows; ++r) {
    worksheet_write_string(ws, r, 0, ("U" + std::to_string(r)).c_str(), nullptr);
    worksheet_write_string(ws, r, 1, modes[r % 4], nullptr);
    worksheet_write_string(ws, r, 2, ("Loss of 5 V supply to the MCU on row " + std::to_string(r)).c_str(), nullptr);
    worksheet_write_number(ws, r, 3, r % 10 + 1, nullptr);
    worksheet_write_number(ws, r, 4, (r * 7) % 10 + 1, nullptr);
    worksheet_write_number(ws, r, 5, (r * 3) % 10 + 1, nullptr);
    // Formula references count rows from 1 while r counts from 0, and the library stores the given
    // result without calculating it. For r = 3 the cell holds "=D4*E4" with 4 * 2 = 8.
    worksheet_write_formula_num(ws, r, 6, ("=D" + std::to_string(r + 1) + "*E" + std::to_string(r + 1)).c_str(),
                                nullptr, (r % 10 + 1) * ((r * 7) % 10 + 1));
    worksheet_write_string(ws, r, 7, r % 3 ? "H" : "M", nullptr);
    // A date is stored as a day number; only the format makes it one. The values repeat after 365
    // rows.
    worksheet_write_number(ws, r, 8, 46000 + r % 365, date);
    worksheet_write_string(ws, r, 9, "Derating check per AEC-Q200, thermal simulation", nullptr);
  }
  // Closing is what writes the file and frees the workbook with its sheets and formats, so none of
  // them may be used afterwards.
  workbook_close(wb);
  return path;
}

void BM_ReadXlsx10kRows(benchmark::State& state) {
  auto path = make_workbook(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto wb = engine::xlsx::Workbook::open(path);
    auto rows = wb.active_sheet()->rows_as_text();
    benchmark::DoNotOptimize(rows.data());
  }
  // Items are rows, so the reported rate is rows per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadXlsx10kRows)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
