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

// Heap bytes in use, counted by the global allocation functions on every thread (the reader
// shares a large file's work among threads). Each thread counts in a slot of its own, so that
// counting does not make the threads queue for one shared counter; the peak is taken from the
// sum of the slots whenever a slot has grown by 16 KB since its last look, which keeps it within
// 16 KB per slot of the true peak. malloc_usable_size keeps the count without a header.
namespace {
constexpr std::size_t SLOTS = 64;
constexpr long long LOOK_EVERY = 16 << 10;
struct alignas(64) Slot {
  std::atomic<long long> live{0};
  std::atomic<long long> looked{0};
  std::atomic<std::size_t> allocations{0};
};
Slot g_slots[SLOTS];
std::atomic<long long> g_peak{0};

Slot& my_slot() {
  static std::atomic<std::size_t> next{0};
  thread_local Slot& slot = g_slots[next.fetch_add(1, std::memory_order_relaxed) % SLOTS];
  return slot;
}
long long live_bytes() {
  long long sum = 0;
  for (const Slot& s : g_slots) sum += s.live.load(std::memory_order_relaxed);
  return sum;
}
std::size_t allocation_count() {
  std::size_t sum = 0;
  for (const Slot& s : g_slots) sum += s.allocations.load(std::memory_order_relaxed);
  return sum;
}
// Starts a new peak from what is in use now; returns that.
long long reset_peak() {
  long long now = live_bytes();
  g_peak.store(now, std::memory_order_relaxed);
  return now;
}
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  Slot& slot = my_slot();
  long long live = slot.live.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
                   static_cast<long long>(malloc_usable_size(p));
  slot.allocations.fetch_add(1, std::memory_order_relaxed);
  if (live - slot.looked.load(std::memory_order_relaxed) > LOOK_EVERY) {
    slot.looked.store(live, std::memory_order_relaxed);
    long long total = live_bytes();
    long long peak = g_peak.load(std::memory_order_relaxed);
    while (total > peak && !g_peak.compare_exchange_weak(peak, total, std::memory_order_relaxed)) {
    }
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  Slot& slot = my_slot();
  long long live = slot.live.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) -
                   static_cast<long long>(malloc_usable_size(p));
  if (live < slot.looked.load(std::memory_order_relaxed)) slot.looked.store(live, std::memory_order_relaxed);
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

// Times `parse` (a whole schematic read) and reports the heap it used at its peak and the
// allocations it made, measured inside each iteration.
template <typename Parse>
void measure_parse(benchmark::State& state, std::size_t bytes, const Parse& parse) {
  std::size_t peak = 0;
  std::size_t allocations = 0;
  engine::models::SchematicData last;
  for (auto _ : state) {
    long long base = reset_peak();
    std::size_t count_base = allocation_count();
    engine::models::SchematicData d = parse();
    peak = std::max(peak, static_cast<std::size_t>(g_peak.load() - base));
    allocations = allocation_count() - count_base;
    benchmark::DoNotOptimize(d);
    state.PauseTiming();
    last = std::move(d);
    state.ResumeTiming();
  }
  report(state, bytes, peak, allocations, last);
}

void BM_ParseKicadSchFile10MB(benchmark::State& state) {
  const auto& path = schematic_file();
  measure_parse(state, schematic_text().size(), [&] { return engine::parser::parse_kicad_sch(path); });
}
BENCHMARK(BM_ParseKicadSchFile10MB)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ParseKicadSchText10MB(benchmark::State& state) {
  const std::string& text = schematic_text();
  measure_parse(state, text.size(), [&] { return engine::parser::parse_kicad_sch_text(text); });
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
