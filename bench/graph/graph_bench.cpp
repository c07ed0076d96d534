// Graph building plus every analysis on a synthetic board of 5,000 components and 8,000 nets.
// Target: under 50 ms for build + analyze_circuit, either input type.
#include <benchmark/benchmark.h>

#include "bench/graph/synthetic_board.h"
#include "engine/graph/graph.h"
#include "engine/logging.h"

namespace {

// Times the building of a circuit graph from both input types and the analyses that run on it,
// together and one by one. The board is a function-local static, made at the first call and shared
// by the benchmarks, which derive their input from it before the timed loop. What a figure covers
// depends on the graph handed to the analysis: a new or copied graph still has its per-graph
// tables to build, while each_analysis reuses one graph that has them already.
const fwbench::SyntheticBoard& board() {
  static const fwbench::SyntheticBoard b = fwbench::make_synthetic_board();
  return b;
}

void report(benchmark::State& state, const engine::graph::CircuitGraph& g) {
  state.counters["nodes"] = static_cast<double>(g.node_count());
  state.counters["edges"] = static_cast<double>(g.edge_count());
}

void BM_TypeA_BuildAndAnalyze(benchmark::State& state) {
  const auto sch = board().schematic();
  for (auto _ : state) {
    auto g = engine::graph::build_circuit_graph(sch);
    auto result = engine::graph::analyze_circuit(g);
    benchmark::DoNotOptimize(result);
    // The counters need g, which lives only inside the loop, so they are set with the clock
    // stopped. g and result are destroyed after the clock resumes, so their release is part of the
    // figure.
    state.PauseTiming();
    report(state, g);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TypeA_BuildAndAnalyze)->Unit(benchmark::kMillisecond);

void BM_TypeB_BuildAndAnalyze(benchmark::State& state) {
  const auto bom = board().bom();
  const auto netlist = board().netlist();
  // Keeps builder messages below WARNING out of the timed loop. The level is not put back
  // afterwards.
  engine::logging::get_logger("engine.graph.graph_builder").set_level(engine::logging::Level::WARNING);
  for (auto _ : state) {
    auto g = engine::graph::build_circuit_graph_type_b(bom, netlist);
    auto result = engine::graph::analyze_circuit(g);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_TypeB_BuildAndAnalyze)->Unit(benchmark::kMillisecond);

void BM_TypeA_BuildOnly(benchmark::State& state) {
  const auto sch = board().schematic();
  for (auto _ : state) benchmark::DoNotOptimize(engine::graph::build_circuit_graph(sch));
}
BENCHMARK(BM_TypeA_BuildOnly)->Unit(benchmark::kMillisecond);

void BM_AnalyzeOnly(benchmark::State& state) {
  const auto g = engine::graph::build_circuit_graph(board().schematic());
  for (auto _ : state) {
    // A fresh copy each time so the per-graph tables are built inside the measurement.
    state.PauseTiming();
    engine::graph::CircuitGraph copy = g;
    state.ResumeTiming();
    benchmark::DoNotOptimize(engine::graph::analyze_circuit(copy));
  }
}
BENCHMARK(BM_AnalyzeOnly)->Unit(benchmark::kMillisecond);

// What the DFMEA generator does per component: the topology classifier over the whole board.
void BM_ClassifyAllComponents(benchmark::State& state) {
  const auto g = engine::graph::build_circuit_graph(board().schematic());
  const auto keys = engine::graph::get_component_nodes(g);
  for (auto _ : state) {
    // A fresh copy each time so the per-graph tables are built inside the measurement.
    state.PauseTiming();
    engine::graph::CircuitGraph copy = g;
    state.ResumeTiming();
    // One iteration walks all components, so the figure is for the whole board and not for one
    // part.
    for (const auto& key : keys) {
      // The pointer is used without a null check, which relies on keys coming from g and copy
      // having the same nodes.
      const auto* a = copy.attributes(key);
      benchmark::DoNotOptimize(
          engine::graph::classify_component(copy, key, a->reference, a->value, a->lib_id, a->footprint));
    }
  }
}
BENCHMARK(BM_ClassifyAllComponents)->Unit(benchmark::kMillisecond);

}  // namespace



namespace {
// Runs one analysis f repeatedly on the same const graph. Unlike BM_AnalyzeOnly it makes no copy,
// so the cost of the tables is missing here and these figures do not add up to that of the full
// analysis.
template <typename F>
void each_analysis(benchmark::State& state, F f) {
  const auto g = engine::graph::build_circuit_graph(board().schematic());
  engine::graph::analyze_circuit(g);  // per-graph tables built once, outside the measurement
  for (auto _ : state) benchmark::DoNotOptimize(f(g));
}
void BM_PowerPaths(benchmark::State& s) { each_analysis(s, [](const auto& g) { return engine::graph::analyze_power_paths(g); }); }
void BM_SignalPaths(benchmark::State& s) { each_analysis(s, [](const auto& g) { return engine::graph::analyze_signal_paths(g); }); }
void BM_ProtectionPaths(benchmark::State& s) { each_analysis(s, [](const auto& g) { return engine::graph::analyze_protection_paths(g); }); }
void BM_Roles(benchmark::State& s) { each_analysis(s, [](const auto& g) { return engine::graph::estimate_roles(g); }); }
BENCHMARK(BM_PowerPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignalPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProtectionPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Roles)->Unit(benchmark::kMillisecond);
}  // namespace
BENCHMARK_MAIN();
