// Throughput of the BOM CSV and netlist readers (targets: 50 MB/s for the CSV readers, a KiCad
// XML or S-expression netlist of 20k connections in under 100 ms).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bench/parser/board_generator.h"
#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/kicad_netlist_parser.h"
#include "engine/parser/netlist_parser.h"
#include "engine/util/csv.h"

namespace {

void BM_CsvTokenizer(benchmark::State& state) {
  std::string text = fwbench::make_bom_csv(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    engine::util::CsvReader reader(text, ',');
    std::vector<std::string> row;
    std::size_t rows = 0;
    while (reader.next(row)) ++rows;
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CsvTokenizer)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_ParseBomCsv(benchmark::State& state) {
  std::string text = fwbench::make_bom_csv(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    auto r = engine::parser::parse_bom_csv_text(text);
    benchmark::DoNotOptimize(r.components.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseBomCsv)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_ParseNetlistCsv(benchmark::State& state) {
  std::string text = fwbench::make_netlist_csv(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    auto r = engine::parser::parse_netlist_csv_text(text);
    benchmark::DoNotOptimize(r.connections.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNetlistCsv)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_ParseKicadXmlFile(benchmark::State& state) {
  auto path = std::filesystem::temp_directory_path() / ("fw_bench_" + std::to_string(::getpid()) + ".net");
  {
    std::ofstream(path, std::ios::binary) << fwbench::make_kicad_xml(static_cast<int>(state.range(0)));
  }
  for (auto _ : state) {
    auto r = engine::parser::parse_netlist_kicad_xml(path);
    benchmark::DoNotOptimize(r.connections.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
  std::filesystem::remove(path);
}
BENCHMARK(BM_ParseKicadXmlFile)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ParseKicadSexprNetlistFile(benchmark::State& state) {
  auto path = std::filesystem::temp_directory_path() / ("fw_bench_sexpr_" + std::to_string(::getpid()) + ".net");
  {
    std::ofstream(path, std::ios::binary) << fwbench::make_kicad_sexpr_netlist(static_cast<int>(state.range(0)));
  }
  std::size_t connections = 0;
  for (auto _ : state) {
    auto r = engine::parser::parse_kicad_sexpr_netlist(path);
    const auto* netlist = r.data_as<engine::parser::NetlistParseResult>();
    connections = netlist != nullptr ? netlist->connections.size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["connections"] = static_cast<double>(connections);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
  std::filesystem::remove(path);
}
BENCHMARK(BM_ParseKicadSexprNetlistFile)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
