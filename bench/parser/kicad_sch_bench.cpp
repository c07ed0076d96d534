// Reading a ~10 MB KiCad schematic with its nets: target under 100 ms (at least 100 MB/s) with
// peak memory under 10 times the file size.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "bench/parser/kicad_sch_generator.h"
#include "engine/parser/kicad_sch_parser.h"
#include "engine/parser/sexp_parser.h"
#include "engine/util/file.h"
#include "engine/util/text.h"

// Live and peak heap bytes, counted by the global allocation functions of this program, on
// every thread (the reader shares a large file's work among threads). malloc_usable_size keeps
// the count without a header.
namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
std::atomic<std::size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  std::size_t live = g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

const std::string& schematic_text() {
  static const std::string text = fwbench::generate_kicad_sch(10u << 20);
  return text;
}

const std::filesystem::path& schematic_file() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / "fw_bench_10mb.kicad_sch";
    std::ofstream(p, std::ios::binary) << schematic_text();
    return p;
  }();
  return path;
}

void report(benchmark::State& state, std::size_t bytes, std::size_t peak, std::size_t allocations,
            const engine::models::SchematicData& d) {
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_mem_x_file"] = static_cast<double>(peak) / static_cast<double>(bytes);
  state.counters["allocations"] = static_cast<double>(allocations);
  state.counters["components"] = static_cast<double>(d.components.size());
  state.counters["nets"] = static_cast<double>(d.nets.size());
}

void BM_ParseKicadSchFile10MB(benchmark::State& state) {
  const auto& path = schematic_file();
  std::size_t bytes = schematic_text().size();
  std::size_t peak = 0;
  std::size_t allocations = 0;
  engine::models::SchematicData last;
  for (auto _ : state) {
    std::size_t base = g_live;
    g_peak = base;
    std::size_t count_base = g_allocations;
    engine::models::SchematicData d = engine::parser::parse_kicad_sch(path);
    peak = std::max(peak, g_peak - base);
    allocations = g_allocations - count_base;
    benchmark::DoNotOptimize(d);
    state.PauseTiming();
    last = std::move(d);
    state.ResumeTiming();
  }
  report(state, bytes, peak, allocations, last);
}
BENCHMARK(BM_ParseKicadSchFile10MB)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ParseKicadSchText10MB(benchmark::State& state) {
  const std::string& text = schematic_text();
  std::size_t peak = 0;
  std::size_t allocations = 0;
  engine::models::SchematicData last;
  for (auto _ : state) {
    std::size_t base = g_live;
    g_peak = base;
    std::size_t count_base = g_allocations;
    engine::models::SchematicData d = engine::parser::parse_kicad_sch_text(text);
    peak = std::max(peak, g_peak - base);
    allocations = g_allocations - count_base;
    benchmark::DoNotOptimize(d);
    state.PauseTiming();
    last = std::move(d);
    state.ResumeTiming();
  }
  report(state, text.size(), peak, allocations, last);
}
BENCHMARK(BM_ParseKicadSchText10MB)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ParseSexp10MB(benchmark::State& state) {
  const std::string& text = schematic_text();
  for (auto _ : state) benchmark::DoNotOptimize(engine::parser::parse_sexp(text));
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ParseSexp10MB)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The stages of a file read, each on its own, to show where the time goes.
void BM_ReadFileBytes10MB(benchmark::State& state) {
  const auto& path = schematic_file();
  for (auto _ : state) {
    std::string bytes = engine::util::read_file(path);
    benchmark::DoNotOptimize(engine::util::is_valid_utf8(bytes));
  }
  state.SetBytesProcessed(static_cast<int64_t>(schematic_text().size()) * state.iterations());
}
BENCHMARK(BM_ReadFileBytes10MB)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ReadSheetContents10MB(benchmark::State& state) {
  const engine::models::SexpNode tree = engine::parser::parse_sexp(schematic_text());
  for (auto _ : state) benchmark::DoNotOptimize(engine::parser::read_sheet_contents(tree));
  state.SetBytesProcessed(static_cast<int64_t>(schematic_text().size()) * state.iterations());
}
BENCHMARK(BM_ReadSheetContents10MB)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ConnectSheet10MB(benchmark::State& state) {
  const engine::parser::SheetContents contents =
      engine::parser::read_sheet_contents(engine::parser::parse_sexp(schematic_text()));
  const auto& d = contents.data;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<engine::models::Component> components = d.components;
    state.ResumeTiming();
    benchmark::DoNotOptimize(engine::parser::connect_sheet(components, contents.pin_points, d.wires, d.labels,
                                                           contents.power_symbols, contents.hidden_power_pins));
  }
  state.SetBytesProcessed(static_cast<int64_t>(schematic_text().size()) * state.iterations());
}
BENCHMARK(BM_ConnectSheet10MB)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
BENCHMARK_MAIN();
