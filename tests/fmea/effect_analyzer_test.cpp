/*
 * Checks how one failure mode of one part becomes a chain of effects. The graph yields the part's
 * surroundings (rail, nearby IC, loads), and these with role, value and library id give a topology
 * and location context. A rule that fits the context and mode supplies the texts, otherwise an
 * analysis chosen by role does, and the last text is then lifted to ECU or vehicle level. The
 * tests follow that path from the net walk, through the rule and fallback branches, to the reduced
 * row output. Expected strings are mostly exact, so rewording a rule or a built-in text shows up
 * here.
 */
#include "engine/fmea/effect_analyzer/effect_analyzer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/graph/graph.h"
#include "tests/fmea/board.h"

namespace {

using namespace engine::fmea::effect_analyzer;
using engine::models::ComponentRole;
using engine::models::GraphAnalysisResult;
using engine::models::RoleEstimation;

RoleEstimation role(const std::string& ref, ComponentRole r) { return RoleEstimation{ref, r}; }

TEST(EffectAnalyzer, SurroundingsWalkNetsThenComponents) {
  fmeatest::Board b;
  // The order of parts and nets matters, because the walk reports neighbours in that order. C2 and
  // U9 hang on GND alone, which makes them the last candidates for U1.
  b.part("U1", "", "", {"GND", "+5V", "OUT"}).part("C1", "", "", {"+5V", "GND"}).part("C2", "", "", {"GND"});
  b.part("U2", "", "", {"OUT"}).part("U3", "", "", {"OUT"}).part("U9", "", "", {"GND"});
  // The load list stops at three. OUT gives U2 and U3, +5V gives C1, and C2 and U9 on GND no
  // longer fit. U2 is the nearby IC because it is the first IC the walk meets.
  auto s = find_surroundings(b.g, "U1");
  EXPECT_EQ(s.power_rail, "+5V");  // GND is never a rail
  // Signal net first (OUT), then the supply nets in neighbour order.
  EXPECT_EQ(s.downstream_loads, (std::vector<std::string>{"U2", "U3", "C1"}));
  EXPECT_EQ(s.nearby_ic, "U2");
  // C1 has no signal net, so its supply nets are walked directly: +5V gives U1, then GND adds C2
  // and U9. U1 is on GND as well but is listed once. GND is therefore walked for loads although it
  // is not accepted as a rail.
  auto cap = find_surroundings(b.g, "C1");
  EXPECT_EQ(cap.downstream_loads, (std::vector<std::string>{"U1", "C2", "U9"}));
  EXPECT_EQ(cap.nearby_ic, "U1");
  // A reference that is not in the graph gives empty surroundings instead of an error.
  auto none = find_surroundings(b.g, "U99");
  EXPECT_TRUE(none.power_rail.empty() && none.nearby_ic.empty() && none.downstream_loads.empty());
}

TEST(EffectAnalyzer, RulesFromTheProductFileNameTheCircuit) {
  const auto board = fmeatest::realistic_board();
  const GraphAnalysisResult analysis = engine::graph::analyze_circuit(board.g);
  // The LDO with its library id: topology ldo_regulator, the rule names the part and its loads.
  auto r = analyze_failure_effect("U2", "No Output (Open Circuit)", "", role("U2", ComponentRole::POWER), board.g,
                                  analysis, "", "AMS1117-3.3", "Regulator_Linear:AMS1117-3.3");
  EXPECT_EQ(r.topology_context, "ldo_regulator");
  EXPECT_EQ(r.location_context, "ldo_regulator");
  EXPECT_EQ(r.inference_mode, "rule");
  EXPECT_NE(r.local_effect.find("U2"), std::string::npos) << r.local_effect;
  EXPECT_NE(r.next_higher_effect.find("Power loss to"), std::string::npos) << r.next_higher_effect;
  EXPECT_NE(r.next_higher_effect.find("U3"), std::string::npos) << r.next_higher_effect;
  EXPECT_FALSE(r.evidence.empty());
  EXPECT_TRUE(r.safety_relevant);
  // No typical effect was passed, so the chain is just the local, next higher and end effect.
  EXPECT_EQ(r.effect_chain.size(), 3u);
  EXPECT_EQ(r.effect_chain.back(), r.end_effect);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
  // text after the prefix is left open.
  EXPECT_EQ(r.end_effect.rfind("ECU function loss related to ldo_regulator: ", 0), 0u) << r.end_effect;
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  EXPECT_DOUBLE_EQ(r.confidence, 1.0);

  // The CAN transceiver: the end effect reaches the vehicle level through the explicit mapping.
  auto can = analyze_failure_effect("U4", "Bus stuck dominant", "", role("U4", ComponentRole::COMMUNICATION), board.g,
                                    analysis, "", "TJA1050", "Interface_CAN_LIN:TJA1050");
  EXPECT_EQ(can.topology_context, "can_transceiver");
  EXPECT_EQ(can.location_context, "transceiver_pin");
  EXPECT_EQ(can.end_effect,
            "Loss of vehicle network communication, may affect subsystem coordination and command authority");
  EXPECT_TRUE(can.warnings.empty()) << can.warnings.front();

  // The same part seen only through its reference letters and role stays ic_generic.
  auto blind = analyze_failure_effect("U2", "No Output (Open Circuit)", "", role("U2", ComponentRole::POWER), board.g,
                                      analysis);
  EXPECT_EQ(blind.topology_context, "ic_generic");

  // Off the power path the loads are the neighbours in walk order (the input net comes first).
  auto s = find_surroundings(board.g, "U2");
  EXPECT_EQ(s.downstream_loads.front(), "U1");
  // Passing the analysis changes the answer for the same part: the rail becomes +3.3V and the
  // nearest IC is U3, which it feeds. The plain walk above starts at U1 on the input side.
  auto fed = find_surroundings(board.g, "U2", &analysis);
  EXPECT_EQ(fed.power_rail, "+3.3V");
  EXPECT_EQ(fed.nearby_ic, "U3");

  // A pull-up resistor with the classifier's context word gets its location-specific rule.
  auto pu = analyze_failure_effect("R1", "Open Circuit", "", role("R1", ComponentRole::PULL_UP), board.g, analysis,
                                   "pull_up", "4k7", "Device:R");
  EXPECT_EQ(pu.topology_context, "pullup_network");
  EXPECT_EQ(pu.location_context, "pullup");
  EXPECT_NE(pu.local_effect.find("Pull-up R1 open"), std::string::npos) << pu.local_effect;
  EXPECT_NE(pu.local_effect.find("U3"), std::string::npos) << pu.local_effect;
}

TEST(EffectAnalyzer, BuiltInAnalysesWhenNoRuleApplies) {
  // A mode no rule of the product file knows, on parts whose topology has no catch-all rule.
  fmeatest::Board b;
  b.part("Q1", "", "", {"+12V", "LOAD"}).part("C7", "", "", {"LOAD"}).part("R9", "", "", {"LOAD"});
  // A default-constructed analysis holds no power path, so the results below come from the graph,
  // the role and the rules.
  const GraphAnalysisResult analysis;
  auto power = analyze_failure_effect("Q1", "Short Circuit weird", "Typical T", role("Q1", ComponentRole::POWER), b.g,
                                      analysis);
  // mosfet_generic has a rule for "short"; a clearly unknown mode goes to the built-in analysis.
  auto fallback = analyze_failure_effect("Q1", "Bizarre mode", "", role("Q1", ComponentRole::POWER), b.g, analysis);
  EXPECT_EQ(fallback.inference_mode, "fallback");
  // The end effect wraps the text before it: "Potential system malfunction" is repeated behind
  // "ECU function degradation: ". The chain ends with the lifted text, not the raw one.
  EXPECT_EQ(fallback.effect_chain, (std::vector<std::string>{"Power supply abnormality", "Potential system malfunction",
                                                             "ECU function degradation: Potential system malfunction"}));
  EXPECT_EQ(fallback.local_effect, "Power supply abnormality");
  EXPECT_EQ(fallback.end_effect, "ECU function degradation: Potential system malfunction");
  EXPECT_TRUE(fallback.safety_relevant);  // role POWER
  EXPECT_EQ(power.inference_mode, "rule");
  // A typical effect supplied by the caller goes in front of the chain, even when a rule provides
  // the other levels.
  EXPECT_EQ(power.effect_chain.front(), "Typical T");

  // The same Q1 with another role gets another built-in text, so the fallback is selected by role
  // and not by the reference letter.
  auto comm = analyze_failure_effect("Q1", "Anything", "", role("Q1", ComponentRole::COMMUNICATION), b.g, analysis);
  EXPECT_EQ(comm.local_effect, "Communication interface failure");
  EXPECT_EQ(comm.next_higher_effect, "Data exchange interrupted");

  auto generic = analyze_failure_effect("TP1", "Odd", "", role("TP1", ComponentRole::OTHER), b.g, analysis);
  EXPECT_EQ(generic.topology_context, "generic");
  // TP1 is not in the graph: the generic analysis names the node id.
  EXPECT_EQ(generic.local_effect, "comp:TP1 performance degradation");
  // The description is the effect chain joined with arrows, in chain order.
  EXPECT_EQ(generic.effect_description,
            "comp:TP1 performance degradation → Potential signal quality issues → ECU function degradation: Potential "
            "signal quality issues");
}

// The built-in analyses and the level lifting, with a rule engine that has no rules.
TEST(EffectAnalyzer, WithoutRulesTheBuiltInChainIsLiftedAndScored) {
  // Capture has to start before the constructor runs, so that what it prints about the unreadable
  // path stays out of the test log. The matching GetCapturedStderr call ends the capture;
  // googletest allows only one stderr capture at a time.
  testing::internal::CaptureStderr();
  const RuleEngine no_rules(std::filesystem::path("/nonexistent/effect_templates.yaml"));
  testing::internal::GetCapturedStderr();
  fmeatest::Board b;
  // Four other parts share +3V3 with U1, one more than the load list holds. That is why the effect
  // text below names C1, C2 and U2 but not U3.
  b.part("U1", "AMS1117", "Regulator_Linear:AMS1117-3.3", {"+3V3"})
      .part("C1", "", "", {"+3V3"})
      .part("C2", "", "", {"+3V3"})
      .part("U2", "", "", {"+3V3"})
      .part("U3", "", "", {"+3V3"});
  // C4 is alone on its net, so its analyses have no neighbours to name.
  b.part("C4", "", "", {"+5V"});
  const GraphAnalysisResult analysis;
  const RoleEstimation power = role("U1", ComponentRole::POWER);
  // The context depends on the part and not on the failure mode, so it is built separately and
  // handed to the overload that takes it.
  const auto ctx = component_effect_context("U1", power, b.g, analysis, "", "Regulator_Linear:AMS1117-3.3");
  EXPECT_EQ(ctx.topology_type, "ldo_regulator");
  auto r = analyze_failure_effect(ctx, "U1", "Short Circuit", "T", power, b.g, no_rules);
  EXPECT_EQ(r.inference_mode, "fallback");
  EXPECT_EQ(r.local_effect, "Output rail voltage collapse");
  EXPECT_EQ(r.next_higher_effect, "Power loss to C1, C2, U2");
  EXPECT_EQ(r.end_effect, "ECU function loss related to ldo_regulator: System function failure");
  // Four elements: the typical effect "T", the local effect, the next higher effect, and "System
  // function failure" lifted with the ldo_regulator prefix.
  EXPECT_EQ(r.effect_chain, (std::vector<std::string>{"T", "Output rail voltage collapse", "Power loss to C1, C2, U2",
                                                      "ECU function loss related to ldo_regulator: System function failure"}));
  EXPECT_EQ(r.severity_hint, 9);
  EXPECT_TRUE(r.safety_relevant);
  // Without rules there is no evidence to cite, whereas the rule-based result for the LDO in the
  // test above must carry some.
  EXPECT_TRUE(r.evidence.empty());

  const RoleEstimation dec = role("C4", ComponentRole::DECOUPLING);
  auto c = analyze_failure_effect(component_effect_context("C4", dec, b.g, analysis), "C4", "Capacitance Loss", "", dec,
                                  b.g, no_rules);
  EXPECT_EQ(c.effect_chain, (std::vector<std::string>{"Increased power supply noise",
                                                      "Potential IC malfunction or data corruption",
                                                      "ECU function degradation: Potential IC malfunction or data corruption"}));
  // With a decoupling role the hint decides the flag, and 7 is too low to set it. The shorted C1
  // in the last test reaches 9 and is safety-relevant.
  EXPECT_EQ(c.severity_hint, 7);
  EXPECT_FALSE(c.safety_relevant);
  EXPECT_EQ(c.end_effect, c.effect_chain.back());

  const RoleEstimation clock = role("C4", ComponentRole::CLOCK);
  auto k = analyze_failure_effect(component_effect_context("C4", clock, b.g, analysis), "C4", "Jitter", "", clock, b.g,
                                  no_rules);
  EXPECT_TRUE(k.safety_relevant);  // a clock role always is
  EXPECT_EQ(k.local_effect, "Clock instability");
}

TEST(EffectAnalyzer, DescriptionFallsBackToTypicalEffectOrModeAndTypicalEffectIsNotRepeated) {
  fmeatest::Board b;
  b.part("C4", "", "", {"NET1"});
  const GraphAnalysisResult analysis;
  // Decoupling "otherwise" branch without a nearby IC: one-element chain, no end effect.
  auto one = analyze_failure_effect("C4", "Odd", "", role("C4", ComponentRole::BYPASS), b.g, analysis);
  // With a single element there is nothing above the local effect to lift, so the end effect stays
  // empty. That costs a warning and some confidence, compared with the 1.0 of a complete rule
  // result.
  EXPECT_EQ(one.effect_chain, std::vector<std::string>{"Decoupling effectiveness reduced"});
  EXPECT_EQ(one.end_effect, "");
  EXPECT_NE(std::find(one.warnings.begin(), one.warnings.end(), "End effect is empty"), one.warnings.end());
  EXPECT_LT(one.confidence, 1.0);

  // The typical effect equals the first text of the built-in chain. Prepending it regardless would
  // give two identical elements instead of one.
  auto dup = analyze_failure_effect("C4", "Odd", "Decoupling effectiveness reduced", role("C4", ComponentRole::BYPASS),
                                    b.g, analysis);
  EXPECT_EQ(dup.effect_chain.size(), 1u);
}

// The generator asks only for a row's fields; they must be those of the full analysis, for parts
// whose role decides the safety flag (power, protection, clock) and parts whose hint decides it.
TEST(EffectAnalyzer, RowDetailGivesTheFullAnalysisRowFields) {
  const auto board = fmeatest::realistic_board();
  const GraphAnalysisResult analysis = engine::graph::analyze_circuit(board.g);
  struct Case {
    const char* ref;
    ComponentRole role;
    const char* mode;
    const char* typical_effect;
  };
  const Case cases[] = {
      {"U2", ComponentRole::POWER, "Short Circuit", "Output collapse"},
      {"U2", ComponentRole::POWER, "Output Voltage Drift", ""},
      {"D2", ComponentRole::PROTECTION, "Open Circuit", ""},
      {"Y1", ComponentRole::CLOCK, "Start-up Failure", "No oscillation"},
      {"C1", ComponentRole::DECOUPLING, "Short Circuit", ""},  // hint 9: safety-relevant by the hint
      {"C1", ComponentRole::DECOUPLING, "Capacitance Loss", "Higher ripple"},
      {"U4", ComponentRole::COMMUNICATION, "Pin Damage", ""},
      {"R1", ComponentRole::PULL_UP, "Open Circuit", ""},
      {"R5", ComponentRole::OTHER, "Resistance Drift", "Reflections"},
  };
  // These count the outcomes among parts whose role does not settle the flag. Both must end above
  // zero, or the comparison would not have exercised both results of the hint.
  int by_hint = 0, not_safety = 0;
  for (const auto& c : cases) {
    const RoleEstimation r = role(c.ref, c.role);
    // Both calls get the same context, so a differing field cannot come from a different view of
    // the surroundings.
    const auto ctx = component_effect_context(c.ref, r, board.g, analysis);
    const auto full = analyze_failure_effect(ctx, c.ref, c.mode, c.typical_effect, r, board.g);
    const auto row = analyze_failure_effect(ctx, c.ref, c.mode, c.typical_effect, r, board.g, get_rule_engine(),
                                            EffectDetail::ROW);
    const std::string what = std::string(c.ref) + " " + c.mode;
    EXPECT_EQ(row.effect_description, full.effect_description) << what;
    EXPECT_EQ(row.effect_chain, full.effect_chain) << what;
    EXPECT_EQ(row.local_effect, full.local_effect) << what;
    EXPECT_EQ(row.next_higher_effect, full.next_higher_effect) << what;
    EXPECT_EQ(row.end_effect, full.end_effect) << what;
    EXPECT_EQ(row.safety_relevant, full.safety_relevant) << what;
    EXPECT_EQ(row.topology_context, full.topology_context) << what;
    EXPECT_EQ(row.location_context, full.location_context) << what;
    EXPECT_EQ(row.inference_mode, full.inference_mode) << what;
    // For these three roles the flag is set whatever the hint says, so the row output is not held
    // to the full hint. For the other roles the flag is derived from the hint, which therefore has
    // to match.
    const bool role_decides =
        c.role == ComponentRole::POWER || c.role == ComponentRole::PROTECTION || c.role == ComponentRole::CLOCK;
    if (!role_decides) {
      EXPECT_EQ(row.severity_hint, full.severity_hint) << what;
      by_hint += full.safety_relevant ? 1 : 0;
      not_safety += full.safety_relevant ? 0 : 1;
    }
  }
  EXPECT_GT(by_hint, 0);
  EXPECT_GT(not_safety, 0);
}

}  // namespace
