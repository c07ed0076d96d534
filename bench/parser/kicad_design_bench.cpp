// Reading a hierarchical design of 20 sheets and 5,000 components with its nets across sheets:
// target under 200 ms.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/parser/kicad_design_generator.h"
#include "engine/parser/kicad_design_parser.h"

namespace {

// Times the parser on a generated design of 20 sheets and 5,000 components. The design is written
// once per run, at the first call, to a folder with a fixed name, and each iteration parses it
// from its root file. The last parsed result is kept to report its component and net counts.
const std::filesystem::path& design_root() {
  static const std::filesystem::path root = [] {
    auto dir = std::filesystem::temp_directory_path() / "fw_bench_design_20x250";
    std::filesystem::create_directories(dir);
    return fwbench::write_kicad_design(dir, 20, 250);
  }();
  return root;
}

void BM_ParseKicadDesign20Sheets5000Components(benchmark::State& state) {
  const auto& root = design_root();
  engine::models::SchematicData last;
  for (auto _ : state) {
    engine::models::SchematicData d = engine::parser::parse_kicad_design(root);
    benchmark::DoNotOptimize(d);
    state.PauseTiming();
    // Moving the result out with the clock stopped keeps the release of the previous design out of
    // the figure.
    last = std::move(d);
    state.ResumeTiming();
  }
  std::uintmax_t bytes = 0;
  // Adds up all files beside the root, so anything else left in that folder would raise the byte
  // rate.
  for (const auto& e : std::filesystem::directory_iterator(root.parent_path())) bytes += e.file_size();
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["files_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["components"] = static_cast<double>(last.components.size());
  state.counters["nets"] = static_cast<double>(last.nets.size());
}
BENCHMARK(BM_ParseKicadDesign20Sheets5000Components)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
BENCHMARK_MAIN();
