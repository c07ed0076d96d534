/*
 * Checks three text-based judgements on failure effects: a severity number derived from keywords,
 * role and safety flag, a validator that returns warnings, a score and two flags, and a test of
 * whether stated evidence fits a claimed effect. All are plain function calls with no shared
 * state, fed with short literal texts. Warning texts and their order are compared exactly, so
 * rewording or reordering a check in the validator breaks these tests.
 */
#include <gtest/gtest.h>

#include "engine/fmea/effect_analyzer/severity_hint.h"
#include "engine/fmea/effect_analyzer/validator.h"

namespace {

using namespace engine::fmea::effect_analyzer;
using engine::models::ComponentRole;

// Keywords give the base value, then the role or the safety flag can raise it. "Clock instability"
// with timing failures gives 5, which PROTECTION lifts to 7; with the safety flag it becomes 8.
// "Increased noise" gives 4, or 7 for POWER. An empty chain gives 5.
TEST(SeverityHint, FirstKeywordRowDecidesThenRoleFloors) {
  struct Case {
    std::vector<std::string> chain;
    ComponentRole role;
    bool safety;
    int expected;
  } cases[] = {
      {{"Output rail voltage collapse", "System function failure"}, ComponentRole::OTHER, false, 9},
      {{"Clock instability", "Potential timing-related failures"}, ComponentRole::OTHER, false, 5},
      {{"Clock instability", "Potential timing-related failures"}, ComponentRole::PROTECTION, false, 7},
      {{"Clock instability"}, ComponentRole::SIGNAL, true, 8},
      {{"Latch-up of the input stage"}, ComponentRole::OTHER, false, 9},
      {{"Power loss to U2"}, ComponentRole::OTHER, false, 8},
      {{"Overcurrent in the FET"}, ComponentRole::OTHER, false, 8},
      {{"Communication interface failure"}, ComponentRole::OTHER, false, 7},
      {{"Communication slowed"}, ComponentRole::OTHER, false, 5},  // needs failure or loss as well
      {{"Potential IC malfunction or data corruption"}, ComponentRole::DECOUPLING, false, 7},
      {{"Signal degraded"}, ComponentRole::OTHER, false, 6},
      {{"Increased noise"}, ComponentRole::POWER, false, 7},
      {{"Increased noise"}, ComponentRole::OTHER, false, 4},
      {{}, ComponentRole::OTHER, false, 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(calculate_severity_hint(c.chain, c.role, c.safety), c.expected) << (c.chain.empty() ? "" : c.chain[0]);
}

// Fills only the texts and the topology. The other fields, confidence among them, keep their
// defaults, which must not trigger a warning by themselves.
FailureEffectResult effect(std::string local, std::string next, std::string end, std::string topology = "") {
  FailureEffectResult r;
  r.local_effect = std::move(local);
  r.next_higher_effect = std::move(next);
  r.end_effect = std::move(end);
  r.topology_context = std::move(topology);
  return r;
}

// The three warnings come from separate checks: an empty field, missing power terms and a term
// foreign to the role. "Timing" in the text is reported as "timing", so the comparison ignores
// case.
TEST(Validator, PowerRoleWithClockWordsIsInvalidWithThreeWarnings) {
  auto v = validate_effect_result(effect("Clock signal absent", "Timing errors in U2", ""), ComponentRole::POWER);
  EXPECT_FALSE(v.is_valid);
  EXPECT_EQ(v.warnings, (std::vector<std::string>{"End effect is empty",
                                                  "Effect text lacks expected terminology for POWER role",
                                                  "Effect text contains unexpected terms for POWER role: timing"}));
  EXPECT_NEAR(v.score, 0.55, 1e-9);
  EXPECT_TRUE(v.fallback_required);
}

// The same two opening texts are used twice, so the change in validity and the score of 0.65 come
// from the end effect alone.
TEST(Validator, CleanResultScoresFullAndForbiddenClaimsInvalidate) {
  auto clean = validate_effect_result(effect("Rail droops", "Brown-out of U2", "ECU resets"), ComponentRole::OTHER);
  EXPECT_TRUE(clean.is_valid);
  EXPECT_TRUE(clean.warnings.empty());
  EXPECT_DOUBLE_EQ(clean.score, 1.0);
  EXPECT_FALSE(clean.fallback_required);

  auto steering = validate_effect_result(effect("Rail droops", "Brown-out of U2", "Loss of steering assist"),
                                         ComponentRole::OTHER);
  EXPECT_FALSE(steering.is_valid);
  ASSERT_EQ(steering.warnings.size(), 1u);
  EXPECT_EQ(steering.warnings[0], "Forbidden assertion detected: 'loss of steering' without explicit vehicle-level mapping");
  EXPECT_NEAR(steering.score, 0.65, 1e-9);

  // Warnings about empty fields come before the others; only the first one is checked here.
  auto both = validate_effect_result(effect("", "x", "braking failure"), ComponentRole::OTHER);
  EXPECT_EQ(both.warnings.front(), "Local effect is empty");
}

// The share is the number of generic hits divided by the number of words across the three texts.
// Its limits are exclusive: exactly 0.5 gives no warning and exactly 0.6 needs no fallback.
TEST(Validator, GenericConcentrationThresholds) {
  // 2 generic hits in 4 words: exactly 0.5, no warning; "potential issue" counts three times.
  auto half = validate_effect_result(effect("possible", "x", "potential y"), ComponentRole::OTHER);
  EXPECT_DOUBLE_EQ(half.generic_concentration, 0.5);
  EXPECT_TRUE(half.warnings.empty());
  // The score already drops at 0.5, to 0.94, although no warning is given yet.
  EXPECT_NEAR(half.score, 1.0 - 0.2 * 0.3, 1e-9);

  // Four words and four hits: three from "potential issue", since the phrase counts besides its
  // two words, and one from "failure". Generic text asks for a fallback but is still valid.
  auto high = validate_effect_result(effect("potential issue", "failure", "x"), ComponentRole::OTHER);
  EXPECT_DOUBLE_EQ(high.generic_concentration, 1.0);
  ASSERT_EQ(high.warnings.size(), 1u);
  EXPECT_EQ(high.warnings[0], "Effect text is 100% generic terms");
  EXPECT_TRUE(high.fallback_required);
  EXPECT_TRUE(high.is_valid);

  // 3 of 5: exactly 0.6 does not require a fallback.
  auto sixty = validate_effect_result(effect("possible", "degradation", "issue a b"), ComponentRole::OTHER);
  EXPECT_DOUBLE_EQ(sixty.generic_concentration, 0.6);
  EXPECT_FALSE(sixty.fallback_required);
  EXPECT_EQ(sixty.warnings, std::vector<std::string>{"Effect text is 60% generic terms"});
}

TEST(Validator, BuckCurrentSenseAndLowConfidence) {
  // The same texts pass without a topology. Only the buck_converter context makes current sense
  // unexpected, and the warning does not make the result invalid.
  auto buck = validate_effect_result(effect("Current sense offset", "Output droops", "Supply loss"), ComponentRole::OTHER);
  EXPECT_TRUE(buck.warnings.empty());
  buck = validate_effect_result(effect("Current sense offset", "Output droops", "Supply loss", "buck_converter"),
                                ComponentRole::OTHER);
  EXPECT_EQ(buck.warnings, std::vector<std::string>{"Unexpected current sense mention for buck converter topology"});
  EXPECT_TRUE(buck.is_valid);

  auto low = effect("Rail droops", "Brown-out of U2", "ECU resets");
  // Low confidence adds a warning exactly because nothing else was found. The warning costs 0.05
  // and the low confidence halves the rest, giving 0.475.
  low.confidence = 0.35;
  auto v = validate_effect_result(low, ComponentRole::OTHER);
  EXPECT_EQ(v.warnings, std::vector<std::string>{"Low confidence but no warnings provided"});
  EXPECT_NEAR(v.score, (1.0 - 0.05) * 0.5, 1e-9);
}

// Without evidence the check fails. With evidence, an effect that names no known concept passes,
// while a recognised concept needs a related word in it, regardless of case. Related words count
// too: an oscillator is backed by clock evidence and CAN by communication.
TEST(EvidenceConsistency, ConceptsMustMeetTheEvidence) {
  EXPECT_FALSE(check_evidence_consistency("Voltage collapse", {}));
  EXPECT_TRUE(check_evidence_consistency("Bad things", {"anything"}));
  EXPECT_TRUE(check_evidence_consistency("Output voltage collapse", {"Regulator VOLTAGE accuracy data"}));
  EXPECT_FALSE(check_evidence_consistency("Output voltage collapse", {"Crystal datasheet"}));
  EXPECT_TRUE(check_evidence_consistency("Oscillator stops", {"clock tree review"}));
  EXPECT_TRUE(check_evidence_consistency("CAN frames lost", {"ISO 11898 communication test"}));
}

}  // namespace
