// The template backend's share of one generation: per component one ranking of its candidates,
// then per kept mode the three function texts, both controls, the S/O/D estimate and an action,
// the calls the generator makes. Reported per component (5 modes each), in both languages.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/llm/template_backend.h"

namespace {

using engine::models::ComponentRole;
using engine::models::FailureMode;

// Runs the template backend's text and rating calls on made-up failure modes and reports the time
// for one component. candidates() supplies seven modes with English and Japanese texts. The
// benchmark prepares them, the context and the backend once, then each iteration takes the next
// role and puts the first five modes through the same sequence of calls. Results go to
// DoNotOptimize so that the calls are not dropped as unused.
std::vector<FailureMode> candidates() {
  const char* names[][2] = {{"Short Circuit", "短絡"},
                            {"Open Circuit", "開放"},
                            {"Capacitance Loss", "容量低下"},
                            {"ESR Increase", "ESR増加"},
                            {"Cracking", "クラック"},
                            {"Output Voltage Drift", "出力電圧ドリフト"},
                            {"Solder Joint Failure", "はんだ接合不良"}};
  std::vector<FailureMode> out;
  int id = 0;
  for (const auto& n : names) {
    FailureMode m;
    m.id = ++id;
    m.mode = n[0];
    m.mode_ja = n[1];
    m.typical_cause = "Mechanical stress from board flexure during assembly";
    m.typical_cause_ja = "実装時の基板たわみによる機械的ストレス";
    m.typical_effect = "Rail shorted to ground causing power loss to downstream loads";
    m.typical_effect_ja = "電源レールの地絡による下流負荷の電源喪失";
    // id runs from 1 to 7 here, so occurrence goes from 3 up to 8 and then to 2, while detection
    // stays within 3 to 7. Both remain inside the usual 1 to 10 rating scale.
    m.base_occurrence_rating = 2 + id % 7;
    m.base_detection_rating = 3 + id % 5;
    out.push_back(m);
  }
  return out;
}

void BM_TemplateBackendPerComponent(benchmark::State& state) {
  const engine::llm::TemplateBackend backend(state.range(0) ? "ja" : "en");
  const auto modes = candidates();
  const engine::llm::DescriptionContext ctx = {{"ref", "C12"}, {"value", "100nF"}};
  const ComponentRole roles[] = {ComponentRole::DECOUPLING, ComponentRole::POWER, ComponentRole::SIGNAL,
                                 ComponentRole::PULL_UP, ComponentRole::OTHER};
  std::size_t n = 0;
  for (auto _ : state) {
    // Roles rotate from one iteration to the next, so the figure is an average over all five and
    // not the cost of one role.
    ComponentRole role = roles[n++ % 5];
    for (std::size_t i = 0; i < 5 && i < modes.size(); ++i) {
      const auto& m = modes[i];
      // Cause and effect are optional, and an absent one becomes an empty string. The English
      // texts are passed in both language runs, and copying them is part of the measured time.
      const std::string cause = m.typical_cause.value_or(""), effect = m.typical_effect.value_or("");
      benchmark::DoNotOptimize(backend.generate_description("Power distribution network of the ECU", ctx));
      benchmark::DoNotOptimize(backend.generate_description("Provide local charge reservoir for {ref}", ctx));
      benchmark::DoNotOptimize(backend.generate_description("{ref} ({value}) dielectric and terminations", ctx));
      benchmark::DoNotOptimize(backend.generate_prevention_control(m.mode, cause, "Ceramic Capacitor", role));
      benchmark::DoNotOptimize(backend.generate_detection_control(m.mode, effect, "Ceramic Capacitor", role));
      auto sod = backend.estimate_sod(m.mode, effect, cause, "C12", role, "C12 (100nF) as Decoupling",
                                      m.base_occurrence_rating, m.base_detection_rating, 1.2, i == 0);
      benchmark::DoNotOptimize(sod);
      benchmark::DoNotOptimize(backend.generate_recommended_action(m.mode, effect, "M", "C12", "Ceramic Capacitor"));
    }
  }
  // One item is one component with its five modes, so the item rate counts components per second
  // and not calls.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel(state.range(0) ? "ja" : "en");
}
BENCHMARK(BM_TemplateBackendPerComponent)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
