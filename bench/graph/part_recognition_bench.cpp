// Part recognition of 5,000 placed parts with the shipped knowledge package. Target: under 20 ms.
// The board mixes what an automotive ECU carries: chip passives of a few dozen values, ICs by
// order code, connectors, test points; "Distinct" gives every part its own texts, so no two
// parts share an answer and every one runs the full rule set.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/graph/circuit_graph.h"
#include "engine/graph/graph_builder.h"
#include "engine/graph/part_recognizer.h"
#include "engine/kb/part_knowledge.h"

namespace {

using engine::graph::CircuitGraph;

// Measures part recognition on a generated graph and, separately, the loading of the part
// knowledge behind it. make_board combines rows of KINDS with entries of VALUES into component
// nodes; recognise fetches the active matcher and builds that board once, then runs
// recognise_parts on a new copy in each iteration. The two recognition benchmarks differ only in
// whether parts repeat each other's texts. BM_LoadPartKnowledge changes the overlay folders, a
// setting outside the benchmark, and leaves the list empty.
struct Kind {
  const char* letters;
  const char* lib_id;
  const char* footprint;
  const char* mpn;
  const char* description;
};

const Kind KINDS[] = {
    {"R", "Device:R", "Resistor_SMD:R_0603_1608Metric", "RC0603FR-0710KL", "Thick film resistor"},
    {"R", "Device:R_Small", "Resistor_SMD:R_0402_1005Metric", "", ""},
    {"C", "Device:C", "Capacitor_SMD:C_0603_1608Metric", "GCM188R71H104KA57D", "MLCC X7R"},
    {"C", "Device:C_Small", "Capacitor_SMD:C_0402_1005Metric", "", ""},
    {"C", "Device:C_Polarized", "Capacitor_SMD:CP_Elec_8x10", "EEE-FK1J470P", "Aluminium electrolytic"},
    {"U", "Interface_CAN_LIN:TJA1051T-3", "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm", "TJA1051T/3/1J", "CAN transceiver"},
    {"U", "Regulator_Switching:LMR38010", "Package_SO:SOIC-8-1EP_3.9x4.9mm_P1.27mm", "LMR38010FDDAR", ""},
    {"U", "", "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm", "VNLD5160TR-E", "Dual low-side driver"},
    {"U", "MCU_NXP_S32K:S32K144", "Package_QFP:LQFP-64_10x10mm_P0.5mm", "FS32K144HFT0VLHT", ""},
    {"Q", "Transistor_FET:BSS138", "Package_TO_SOT_SMD:SOT-23", "BSS138LT1G", "N-channel MOSFET"},
    {"D", "Device:D_TVS", "Diode_SMD:D_SMB", "SMBJ33A", "TVS"},
    {"D", "Device:D_Schottky", "Diode_SMD:D_SMA", "SS3H10", ""},
    {"L", "Device:L", "Inductor_SMD:L_Coilcraft_XAL5030", "XAL5030-223MEB", "Power inductor"},
    {"J", "Connector_Generic:Conn_01x04", "Connector_PinHeader_2.54mm:PinHeader_1x04_P2.54mm_Vertical", "", ""},
    {"TP", "Connector:TestPoint", "TestPoint:TestPoint_Pad_D1.0mm", "", ""},
    {"U", "", "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm", "XYZ9000", "unknown part"},
};
// Values go round independently of the kind, so the connector at i = 11 gets 2k2. With 12 values
// and 16 kinds the pairs repeat after 48 parts, which leaves 48 different sets of texts on a
// 5,000-part board unless distinct is set.
const char* VALUES[] = {"10k", "4k7", "100k", "1k", "22", "0R05", "100n", "10u", "1u", "47p", "220", "2k2"};

CircuitGraph make_board(std::size_t parts, bool distinct) {
  CircuitGraph g;
  // 5,000 parts give 2,501 nets for 10,000 pins, about four to a net. The added one keeps the
  // count above zero for the modulo below.
  const std::size_t nets = parts / 2 + 1;
  for (std::size_t n = 0; n < nets; ++n) {
    // Multiples of 50 are named as ground and other multiples of 37 as +3V3 rails, so net 1850,
    // which fits both, becomes GND1850. The number keeps each name, and with it the node key,
    // unique.
    std::string name = n % 50 == 0 ? "GND" + std::to_string(n) : (n % 37 == 0 ? "+3V3_" + std::to_string(n) : "N" + std::to_string(n));
    if (n == 0) name = "GND";
    g.add_node(engine::graph::net_key(name), {.node_type = "net", .net_name = name,
                                              .is_power = engine::graph::is_power_net(name)});
  }
  for (std::size_t i = 0; i < parts; ++i) {
    // 7 shares no factor with the 16 rows, so the step reaches every row: 0, 7, 14, 5 and so on. A
    // row count divisible by 7 would leave rows out.
    const Kind& k = KINDS[(i * 7) % std::size(KINDS)];
    const std::string ref = std::string(k.letters) + std::to_string(i + 1);
    std::string value = VALUES[i % std::size(VALUES)];
    std::string mpn = k.mpn;
    if (distinct) {
      // The value alone has to make the part unique, since some kinds have no order code to
      // extend: i = 12 gives 10k/12.
      value += "/" + std::to_string(i);
      if (!mpn.empty()) mpn += "-" + std::to_string(i);
    }
    const auto node = g.add_node(engine::graph::component_key(ref), {.node_type = "component",
                                                                     .reference = ref,
                                                                     .value = value,
                                                                     .lib_id = k.lib_id,
                                                                     .footprint = k.footprint,
                                                                     .part_number = mpn,
                                                                     .description = k.description});
    // The net is given as a bare node index, which relies on the nets being added before the parts
    // and so holding 0 to nets - 1. With 5,000 parts, i = 2490 joins nets 2490 and 2, as 2503
    // wraps at 2501. ICs get two pins as well.
    for (std::size_t p = 0; p < 2; ++p)
      g.add_edge(node, (i + p * 13) % nets, {std::to_string(p + 1), p ? "2" : "1", ""});
  }
  return g;
}

void recognise(benchmark::State& state, bool distinct) {
  const auto matcher = engine::kb::active_part_matcher();  // loaded once per run, as the pipeline does
  const CircuitGraph board = make_board(static_cast<std::size_t>(state.range(0)), distinct);
  for (auto _ : state) {
    state.PauseTiming();
    CircuitGraph g = board;  // fresh per-graph tables inside the measurement
    state.ResumeTiming();
    benchmark::DoNotOptimize(engine::graph::recognise_parts(g, *matcher));
  }
  state.counters["parts"] = static_cast<double>(state.range(0));
}

void BM_RecogniseParts(benchmark::State& state) { recognise(state, false); }
void BM_RecognisePartsDistinct(benchmark::State& state) { recognise(state, true); }
BENCHMARK(BM_RecogniseParts)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecognisePartsDistinct)->Arg(5000)->Unit(benchmark::kMillisecond);

// Loading and compiling the shipped package, which a run does once.
void BM_LoadPartKnowledge(benchmark::State& state) {
  for (auto _ : state) {
    // The list changes twice before each request and is empty when the matcher is asked for, so no
    // overlay folder takes part in the load. Both changes are inside the measured time.
    engine::kb::set_overlay_dirs({"/nonexistent-overlay"});
    engine::kb::set_overlay_dirs({});
    benchmark::DoNotOptimize(engine::kb::active_part_matcher());
  }
}
BENCHMARK(BM_LoadPartKnowledge)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
