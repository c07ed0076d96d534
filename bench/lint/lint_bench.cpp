// Reading and linting a 10,000-row FMEA sheet (target: under 500 ms), and, for comparison,
// Debian's python3-openpyxl loading the same file read-only and iterating its rows.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "engine/lint/parser.h"
#include "engine/lint/runner.h"

namespace {

// Generated workbooks live in one temporary folder, removed at exit.
struct BenchDir {
  // The process id keeps two runs at the same time from sharing, and deleting, one folder.
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("fw_lint_bench_" + std::to_string(::getpid()));
  // The error_code overload is used because an exception leaving a destructor would end the
  // program.
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Makes the workbook for a row count at its first request and returns the stored path after that,
// so benchmarks with the same count read the same file. The returned reference stays valid as the
// map grows, because std::map does not move its entries.
const std::filesystem::path& workbook(int rows) {
  static BenchDir bench_dir;
  static std::map<int, std::filesystem::path> made;
  auto it = made.find(rows);
  if (it != made.end()) return it->second;
  const auto& dir = bench_dir.path;
  std::filesystem::create_directories(dir);
  auto path = dir / ("fmea_" + std::to_string(rows) + ".xlsx");
  std::string cmd = "/usr/bin/python3 '" FW_SOURCE_DIR "/bench/lint/make_large_fmea.py' '" + path.string() + "' " +
                    std::to_string(rows);
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "cannot generate %s\n", path.c_str());
    // std::exit still destroys the static bench_dir, so the folder is removed on this path too.
    std::exit(1);
  }
  return made.emplace(rows, path).first->second;
}

void BM_ReadAndLint(benchmark::State& state) {
  const auto& path = workbook(static_cast<int>(state.range(0)));
  std::size_t issues = 0;
  for (auto _ : state) {
    auto parsed = engine::lint::parse_fmea_excel(path);
    auto [found, summary] = engine::lint::run_lint(parsed.rows);
    issues = found.size();
    benchmark::DoNotOptimize(summary.quality_score);
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
  state.counters["issues"] = static_cast<double>(issues);
  // The row count is multiplied by the iterations and divided by the measured time: 10,000 rows at
  // 250 ms an iteration show as 40,000 rows per second.
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadAndLint)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadOnly(benchmark::State& state) {
  const auto& path = workbook(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(engine::lint::parse_fmea_excel(path).rows.size());
}
BENCHMARK(BM_ReadOnly)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// openpyxl's load alone, timed inside the interpreter so start-up is not counted; one iteration
// is one load of the file.
void BM_OpenpyxlReadOnlyLoad(benchmark::State& state) {
  const auto& path = workbook(static_cast<int>(state.range(0)));
  // Goes to the shell in single quotes, so it must hold none itself. The elapsed time has to be
  // the first thing it prints, and the rows are walked because read-only mode reads them lazily.
  const std::string script =
      "import sys,time\n"
      "from openpyxl import load_workbook\n"
      "t=time.perf_counter()\n"
      "wb=load_workbook(sys.argv[1], read_only=True)\n"
      "n=sum(1 for _ in wb.active.iter_rows(values_only=True))\n"
      "wb.close()\n"
      "print(time.perf_counter()-t)\n";
  for (auto _ : state) {
    std::string cmd = "/usr/bin/python3 -c '" + script + "' '" + path.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    double seconds = 0;
    // A script that fails before its print leaves no number to read, so the fscanf test catches
    // that as well as a pipe that did not open.
    if (p == nullptr || std::fscanf(p, "%lf", &seconds) != 1) {
      state.SkipWithError("openpyxl run failed");
      if (p) pclose(p);
      break;
    }
    pclose(p);
    // Supplies the time for this iteration in place of the library's own clock, which needs
    // UseManualTime at the registration.
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_OpenpyxlReadOnlyLoad)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
