// Building the rating tables from the shipped data files, as every generation run does:
// schema, AP table, profiles, guidelines. Target: under 20 ms.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "engine/db/failure_mode_db.h"

namespace {

const std::filesystem::path DATA_DIR = std::filesystem::path(FW_SOURCE_DIR) / "data";

void BM_BuildKnowledgeBase(benchmark::State& state) {
  int entries = 0;
  for (auto _ : state) {
    auto db = engine::db::build_knowledge_base(DATA_DIR);
    entries = db.get_ap_matrix_count();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["ap_entries"] = entries;
}
BENCHMARK(BM_BuildKnowledgeBase)->Unit(benchmark::kMillisecond);

// The AP table alone: 1000 rows parsed and inserted in one transaction.
void BM_LoadApTable(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    engine::db::FailureModeDB db;
    db.connect();
    db.initialize_schema();
    state.ResumeTiming();
    db.load_json_data(DATA_DIR / "ap_matrix" / "ap_table.json", "ap_matrix");
  }
}
BENCHMARK(BM_LoadApTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
