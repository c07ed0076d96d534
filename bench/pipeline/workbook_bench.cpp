// The workbook writer alone (write_dfmea_excel), on the DFMEA of the synthetic control board at
// growing sizes: the writer is the largest part of a whole run, and the series shows whether its
// time per row stays flat. The document is generated once per size, outside the timed region.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "bench/fmea/synthetic_board.h"
#include "engine/db/failure_mode_db.h"
#include "engine/excel/dfmea_writer.h"
#include "engine/fmea/generator.h"
#include "engine/graph/graph.h"
#include "engine/llm/template_backend.h"

namespace {
namespace fs = std::filesystem;

const fs::path DATA_DIR = fs::path(FW_SOURCE_DIR) / "data";

struct BenchDir {
  fs::path path = fs::temp_directory_path() / ("faultweave-bench-workbook-" + std::to_string(::getpid()));
  BenchDir() { fs::create_directories(path); }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The document of `blocks` blocks of 50 components, in `language`, made once per pair.
const engine::models::DFMEADocument& document(int blocks, const std::string& language) {
  static std::map<std::pair<int, std::string>, engine::models::DFMEADocument> cache;
  auto key = std::make_pair(blocks, language);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  static const engine::db::FailureModeDB db = engine::db::build_knowledge_base(DATA_DIR);
  const engine::graph::CircuitGraph g = fmeabench::synthetic_board(blocks);
  const engine::models::GraphAnalysisResult analysis = engine::graph::analyze_circuit(g);
  engine::llm::TemplateBackend backend(language);
  engine::models::DFMEAConfig config;
  config.output_language = language;
  return cache.emplace(key, engine::fmea::generate_dfmea(g, analysis, db, backend, std::nullopt, config))
      .first->second;
}

void BM_WriteWorkbook(benchmark::State& state, const char* language) {
  static BenchDir dir;
  const auto& doc = document(static_cast<int>(state.range(0)), language);
  const fs::path out = dir.path / "out.xlsx";
  for (auto _ : state) benchmark::DoNotOptimize(engine::excel::write_dfmea_excel(doc, out, {}, {}, {}, language));
  state.counters["rows"] = static_cast<double>(doc.rows.size());
  state.counters["file_MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * doc.rows.size()));
}
// 20 blocks is the generator benchmark's board (1,000 components); 100 blocks is five times that.
BENCHMARK_CAPTURE(BM_WriteWorkbook, en, "en")->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteWorkbook, ja, "ja")->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
