// generate_dfmea on a synthetic board of 1,000 components (20 blocks of 50), five failure modes
// each, with the shipped knowledge base and the template backend, in English and Japanese.
// Target: under 500 ms and under 200 MB peak memory. The other benchmarks split the time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>

#include "bench/fmea/synthetic_board.h"
#include "engine/db/failure_mode_db.h"
#include "engine/fmea/effect_analyzer/effect_analyzer.h"
#include "engine/fmea/generator.h"
#include "engine/fmea/structure_mapper.h"
#include "engine/graph/graph.h"
#include "engine/llm/template_backend.h"

namespace {

const std::filesystem::path DATA_DIR = std::filesystem::path(FW_SOURCE_DIR) / "data";

struct Fixture {
  engine::graph::CircuitGraph graph = fmeabench::synthetic_board(20);
  engine::models::GraphAnalysisResult analysis = engine::graph::analyze_circuit(graph);
  engine::db::FailureModeDB db = engine::db::build_knowledge_base(DATA_DIR);
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_GenerateDfmea(benchmark::State& state, const char* language) {
  Fixture& f = fixture();
  engine::llm::TemplateBackend backend(language);
  engine::models::DFMEAConfig config;
  config.output_language = language;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto doc = engine::fmea::generate_dfmea(f.graph, f.analysis, f.db, backend, std::nullopt, config);
    rows = doc.rows.size();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["components"] = static_cast<double>(f.graph.node_count() - engine::graph::get_net_nodes(f.graph).size());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK_CAPTURE(BM_GenerateDfmea, en, "en")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_GenerateDfmea, ja, "ja")->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One effect analysis of a decoupling capacitor on the shared +3.3V rail (hundreds of loads).
void BM_AnalyzeFailureEffect(benchmark::State& state) {
  Fixture& f = fixture();
  engine::models::RoleEstimation role{"C103", engine::models::ComponentRole::DECOUPLING};
  for (auto _ : state) {
    auto r = engine::fmea::effect_analyzer::analyze_failure_effect("C103", "Capacitance Loss", "Higher ripple", role,
                                                                   f.graph, f.analysis, "decoupling", "100nF", "Device:C");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AnalyzeFailureEffect)->Unit(benchmark::kMicrosecond);

void BM_MapStructure(benchmark::State& state) {
  Fixture& f = fixture();
  engine::models::RoleEstimation role{"U102", engine::models::ComponentRole::POWER};
  for (auto _ : state) benchmark::DoNotOptimize(engine::fmea::map_structure("U102", "AMS1117-3.3", role, f.graph, f.analysis));
}
BENCHMARK(BM_MapStructure)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
