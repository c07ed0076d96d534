// Request dispatch: one stdio line in, one response line out.
#include <benchmark/benchmark.h>

#include "engine/server/dispatch.h"
#include "engine/server/stdio.h"

namespace {

// Times request dispatch on a well-formed line, a line with a differently cased method name, a
// cut-off line and an already parsed request. The first three hand raw text to handle_line, while
// the last calls handle_request directly. Results go to DoNotOptimize so the compiler cannot
// discard the timed work.
void BM_HandleLinePing(benchmark::State& state) {
  const std::string line = R"({"id":7,"method":"ping"})";
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = engine::server::handle_line(line);
    // Counts input only, 24 bytes per iteration; the response length does not affect the reported
    // rate.
    bytes += line.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_HandleLinePing);

void BM_HandleLineUnknownMethod(benchmark::State& state) {
  const std::string line = R"({"id":7,"method":"Ping","params":{"a":[1,2,3]}})";
  for (auto _ : state) benchmark::DoNotOptimize(engine::server::handle_line(line));
}
BENCHMARK(BM_HandleLineUnknownMethod);

void BM_HandleLineInvalidJson(benchmark::State& state) {
  const std::string line = R"({"id":7,"method":)";
  for (auto _ : state) benchmark::DoNotOptimize(engine::server::handle_line(line));
}
BENCHMARK(BM_HandleLineInvalidJson);

void BM_StatusRequest(benchmark::State& state) {
  // Parsed once before the loop, which keeps the cost of parsing out of the timing.
  const auto req = engine::ordered_json::parse(R"({"id":1,"method":"status"})");
  for (auto _ : state) benchmark::DoNotOptimize(engine::server::handle_request(req));
}
BENCHMARK(BM_StatusRequest);

}  // namespace

BENCHMARK_MAIN();
