// The whole run, schematic file to written workbook, on synthetic boards of growing size: the
// scale series shows whether time grows linearly with the number of components.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "bench/parser/kicad_sch_generator.h"
#include "engine/parser/kicad_sch_parser.h"
#include "engine/pipeline/pipeline.h"

namespace {
namespace fs = std::filesystem;

struct Board {
  fs::path schematic;
  std::size_t components = 0;
  std::size_t bytes = 0;
};

// One folder per process, removed at exit: runs from other checkouts at the same time must not
// overwrite each other's boards and workbooks.
struct BenchDir {
  fs::path path = fs::temp_directory_path() / ("faultweave-bench-pipeline-" + std::to_string(::getpid()));
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A schematic with at least `components` placed parts, written once per size.
const Board& board(std::size_t components) {
  static BenchDir bench_dir;
  static std::map<std::size_t, Board> cache;
  auto it = cache.find(components);
  if (it != cache.end()) return it->second;
  const fs::path& dir = bench_dir.path;
  fs::create_directories(dir);
  std::size_t bytes = 20000;
  std::string text;
  std::size_t count = 0;
  while (true) {
    text = fwbench::generate_kicad_sch(bytes);
    count = engine::parser::parse_kicad_sch_text(text).components.size();
    if (count >= components) break;
    bytes = bytes * components / std::max<std::size_t>(count, 1) + 1000;
  }
  Board b;
  b.schematic = dir / ("board_" + std::to_string(components) + ".kicad_sch");
  std::ofstream(b.schematic) << text;
  b.components = count;
  b.bytes = text.size();
  return cache.emplace(components, b).first->second;
}

long peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

void BM_RunPipeline(benchmark::State& state) {
  const Board& b = board(static_cast<std::size_t>(state.range(0)));
  engine::pipeline::PipelineConfig config;
  config.schematic_path = b.schematic.string();
  config.output_path = (b.schematic.parent_path() / "out.xlsx").string();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto result = engine::pipeline::run_pipeline(config);
    if (!result.success) {
      state.SkipWithError(result.error.c_str());
      break;
    }
    rows = result.document->rows.size();
  }
  state.counters["components"] = static_cast<double>(b.components);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["file_MB"] = static_cast<double>(b.bytes) / 1e6;
  state.counters["peak_rss_MB"] = static_cast<double>(peak_rss_mb());
}
BENCHMARK(BM_RunPipeline)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
// The top of the scale series: one run takes tens of seconds, so three repetitions give its median
// (scripts/test's smoke run filters it out).
BENCHMARK(BM_RunPipeline)->Arg(20000)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
