/*
 * Checks how rated limits and operating conditions become stress ratios, a factor of -1, 0 or 1
 * and a sentence explaining it. Temperature, voltage and power are tested one at a time, so the
 * overall stress is that of the one in use. Other tests load default ratings from JSON, where a
 * damaged file must throw, and read operating conditions from a line of descriptive text.
 */
#include "engine/fmea/stress_calculator.h"

#include <gtest/gtest.h>

#include "engine/exceptions.h"
#include "tests/support/support.h"

namespace {

using namespace engine::fmea;

// Leaves voltage, current and power unset, so that temperature alone decides the overall stress.
RatedValues temps(double lo, double hi) {
  RatedValues r;
  r.temp_min_c = lo;
  r.temp_max_c = hi;
  return r;
}

// Takes optionals because either ambient limit may be unknown, which is different from passing a
// number.
OperatingConditions ambient(std::optional<double> lo, std::optional<double> hi) {
  OperatingConditions o;
  o.ambient_temp_min_c = lo;
  o.ambient_temp_max_c = hi;
  return o;
}

// Within the rated range the thermal ratio is 0. Outside it, the excess is divided by 20 % of the
// rated span: for -40 to 85 that is 0.2 x 125 = 25, so 105 gives 20 / 25 = 0.8 and 95 gives 10 /
// 25 = 0.4.
TEST(StressCalculator, ThermalRatioBandsAndSentences) {
  StressCalculator calc;
  struct Case {
    RatedValues rated;
    OperatingConditions op;
    double overall;
    int factor;
    const char* sentence;
  } cases[] = {
      {temps(-55, 125), ambient(-40, 85), 0.0, -1,
       "Component operates well below rated limits (stress ratio 0.0%); excellent design margin"},
      {temps(-40, 85), ambient(-40, 105), 0.8, 1,
       "Component operates near or above rated limits (stress ratio 80.0%); limited design margin"},
      {temps(-40, 85), ambient(-40, 95), 0.4, -1,
       "Component operates well below rated limits (stress ratio 40.0%); excellent design margin"},
      // 0 °C counts as absent: 85 is used, so no violation.
      {temps(-40, 85), ambient(-40, 0.0), 0.0, -1,
       "Component operates well below rated limits (stress ratio 0.0%); excellent design margin"},
      // Cold side: rated -20, ambient -40: 20 / (0.2 * 105).
      {temps(-20, 85), ambient(-40, 85), 20.0 / 21.0, 1,
       "Component operates near or above rated limits (stress ratio 95.2%); limited design margin"},
      // Far outside: capped at 2.0.
      {temps(0, 10), ambient(-40, 150), 2.0, 1,
       "Component operates near or above rated limits (stress ratio 200.0%); limited design margin"},
  };
  for (const auto& c : cases) {
    auto r = calc.analyze_stress(c.rated, c.op);
    EXPECT_NEAR(r.overall_stress, c.overall, 1e-12);
    EXPECT_EQ(r.stress_factor, c.factor);
    EXPECT_EQ(r.why_statement, c.sentence);
  }
}

// Ratios from 0.5 to 0.75 give factor 0 with both ends included; below that it is -1, above it 1.
// Applying 25 V to a 10 V part would be 2.5 and is capped at 2.0.
TEST(StressCalculator, BandEdgesAndOtherRatios) {
  StressCalculator calc;
  RatedValues v;
  v.voltage_v = 10;
  OperatingConditions op;
  op.applied_voltage_v = 25;
  auto r = calc.analyze_stress(v, op);
  EXPECT_DOUBLE_EQ(r.voltage_stress, 2.0);
  EXPECT_EQ(r.stress_factor, 1);

  // With a rating of 10 V each applied voltage is ten times its ratio, so 4.99 and 7.51 lie just
  // outside the two band edges.
  const std::pair<double, int> edges[] = {{7.5, 0}, {5.0, 0}, {4.99, -1}, {7.51, 1}};
  for (auto [applied, factor] : edges) {
    op.applied_voltage_v = applied;
    EXPECT_EQ(calc.analyze_stress(v, op).stress_factor, factor) << applied;
  }
  op.applied_voltage_v = 7.5;
  EXPECT_EQ(calc.analyze_stress(v, op).why_statement,
            "Component operates within acceptable derating (stress ratio 75.0%); good design margin");

  RatedValues p;
  p.power_w = 0.25;
  OperatingConditions pw;
  EXPECT_DOUBLE_EQ(calc.analyze_stress(p, pw).power_stress, 0.0);  // no applied power, no ratio
  pw.applied_power_w = 0.1;
  EXPECT_DOUBLE_EQ(calc.analyze_stress(p, pw).power_stress, 0.4);
  // Milliwatts are compared with milliwatts, 60 / 100, when both sides are given in that unit.
  RatedValues pm;
  pm.power_mw = 100;
  OperatingConditions pmw;
  pmw.applied_power_mw = 60;
  EXPECT_DOUBLE_EQ(calc.analyze_stress(pm, pmw).power_stress, 0.6);
}

// Lookup by component type is exact, capitals included, and an unknown type gives an empty result
// rather than zeros.
TEST(StressCalculator, DefaultsFileKeysFallbacksAndFaults) {
  StressCalculator calc(fwtest::fixtures_dir() / "fmea" / "defaults_mixed.json");
  // The later entry for the same type replaces the earlier one.
  auto res = calc.get_default_rated_values("Chip Resistor");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->power_w, 0.25);
  EXPECT_FALSE(res->voltage_v);
  auto ldo = calc.get_default_rated_values("LDO Regulator");
  ASSERT_TRUE(ldo);
  EXPECT_EQ(ldo->voltage_v, 3.3);  // the output voltage when no rated voltage is given
  EXPECT_DOUBLE_EQ(*ldo->current_a, 0.8);
  EXPECT_EQ(ldo->temp_min_c, -40.0);
  EXPECT_EQ(ldo->temp_max_c, 125.0);
  EXPECT_FALSE(calc.get_default_rated_values("chip resistor"));

  fwtest::TempDir dir;
  fwtest::write_text(dir / "mw.json", R"([{"component_type": "Tiny", "rated_power_mw": 50}])");
  StressCalculator mw(dir / "mw.json");
  // Defaults given in milliwatts are stored in watts, so 50 becomes 0.05.
  EXPECT_DOUBLE_EQ(*mw.get_default_rated_values("Tiny")->power_w, 0.05);

  // A damaged file stops the run, naming the file and what is wrong: stress ratios would
  // silently change without it.
  struct Damaged {
    const char* text;
    const char* says;
  } damaged[] = {
      {"[{\"component_type\": \"A\"}, ", "parse error"},
      {"{\"component_type\": \"A\"}", "expected a JSON array"},
      {"[{\"component_type\": \"A\", \"rated_voltage_v\": 5}, \"not an object\"]", "entry 2 is not an object"},
      {"[{\"rated_voltage_v\": 10}]", "entry 1 has no component_type"},
      {"[{\"component_type\": \"LDO\", \"rated_voltage_v\": \"n/a\"}]", "'rated_voltage_v' is not a number"},
      {"[{\"component_type\": \"LDO\", \"rated_voltage\": 5}]", "unknown key 'rated_voltage'"},
  };
  // Covers broken syntax, a wrong top-level type, a wrong entry, a missing type, a non-numeric
  // value and an unknown key. Entries are numbered from 1 in the messages.
  for (const Damaged& d : damaged) {
    fwtest::write_text(dir / "bad.json", d.text);
    try {
      StressCalculator bad(dir / "bad.json");
      // Reached only if the constructor did not throw, which would mean the file was accepted.
      ADD_FAILURE() << "a damaged defaults file was accepted: " << d.text;
    } catch (const ::engine::ProcessingError& e) {
      EXPECT_NE(std::string(e.what()).find((dir / "bad.json").string()), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(d.says), std::string::npos) << e.what();
    }
  }
  // Built without a file, the calculator has no defaults to offer.
  EXPECT_FALSE(StressCalculator().get_default_rated_values("Chip Resistor"));
}

// The voltage is the number followed by its unit, so the digits in U2 and AMS1117 are passed over
// and 5V is taken. A spelled-out "Volts" works too. Without limits of its own, the call assumes an
// ambient range of -40 to 85.
TEST(StressCalculator, OperatingConditionsFromContext) {
  StressCalculator calc;
  auto op = calc.estimate_operating_conditions_from_context("U2 (AMS1117) as Power on 5V rail");
  EXPECT_EQ(op.applied_voltage_v, 5.0);
  EXPECT_EQ(op.ambient_temp_min_c, -40.0);
  EXPECT_EQ(op.ambient_temp_max_c, 85.0);
  EXPECT_EQ(calc.estimate_operating_conditions_from_context("rail at 3.3 Volts", -20, 70).applied_voltage_v, 3.3);
  EXPECT_FALSE(calc.estimate_operating_conditions_from_context("no number here").applied_voltage_v);
}

}  // namespace
