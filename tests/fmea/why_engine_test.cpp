/*
 * Checks the sentences that justify severity, occurrence and detection ratings, together with the
 * coverage data behind the detection text. A coverage matrix, read from JSON or left at its
 * default, yields the best test method and level for a failure mode plus an explanation of the
 * remaining gap. The engine joins such results with ratings, operating conditions and stress
 * figures into one sentence. Expected strings are compared whole in the engine tests, so a change
 * in wording, rounding or clause order shows up here.
 */
#include "engine/fmea/why_engine.h"

#include <gtest/gtest.h>

#include "engine/exceptions.h"
#include "tests/support/support.h"

namespace {

using namespace engine::fmea;
using engine::models::ComponentRole;

// The expected methods and levels depend on this fixture's contents, including the order of its
// entries, since ties go to the first method in the file.
std::filesystem::path coverage_file() { return fwtest::fixtures_dir() / "fmea" / "coverage_small.json"; }

TEST(DetectionCoverage, DefaultCoverageWithoutAFile) {
  DetectionCoverageMatrix m;
  EXPECT_EQ(m.get_highest_coverage_level("Short Circuit"), (std::pair<std::string, std::string>{"functional_test", "medium"}));
  EXPECT_EQ(m.get_detection_gap_explanation("Short Circuit"),
            "Short Circuit cannot be reliably detected by standard functional tests; requires specialized "
            "characterization or accelerated life testing");
  // A path that does not exist falls back to the data directory's file (or nothing).
  DetectionCoverageMatrix missing(std::filesystem::path("/nonexistent/coverage.json"));
  // Only the sizes are compared, so the check also holds where the data directory has no coverage
  // file and both matrices end up the same.
  EXPECT_EQ(missing.size(), DetectionCoverageMatrix(default_detection_coverage_file()).size());
}

// The gap text does not follow from the best level alone: "Short Circuit" and "Capacitance Loss"
// both reach "high", but the two "none" methods of the former turn its text into "is difficult to
// detect". "Frequency Drift" shows the default, functional_test at medium.
TEST(DetectionCoverage, ExactThenContainedKeyThenDefault) {
  DetectionCoverageMatrix m(coverage_file());
  struct Case {
    const char* mode;
    const char* method;
    const char* level;
    const char* gap_tail;
  } cases[] = {
      // "Short" serves "Short Circuit" by containment; two methods "none".
      {"Short Circuit", "functional_test", "high", " is difficult to detect"},
      {"Capacitance Loss", "ripple_test", "high", " can be detected by comprehensive testing"},
      // Two methods reach "high": the first one in file order is kept.
      {"ESR Increase", "ripple_test", "high", " can be detected by comprehensive testing"},
      // "none" counts 0; a custom method name is shown as it is.
      {"Odd behaviour", "custom_probe", "low", " cannot be reliably detected"},
      {"Frequency Drift", "functional_test", "medium", " cannot be reliably detected"},
  };
  for (const auto& c : cases) {
    auto [method, level] = m.get_highest_coverage_level(c.mode);
    EXPECT_EQ(method, c.method) << c.mode;
    EXPECT_EQ(level, c.level) << c.mode;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; the rest of the explanation is left unchecked.
    EXPECT_EQ(m.get_detection_gap_explanation(c.mode).rfind(std::string(c.mode) + c.gap_tail, 0), 0u) << c.mode;
  }
  fwtest::TempDir dir;
  // A damaged file stops the run, naming the file and what is wrong: ratings would silently
  // change without it.
  struct Damaged {
    const char* text;
    // A fragment of the expected message, which keeps the check independent of the full wording.
    const char* says;
  } damaged[] = {
      {"{\"Short\": ", "parse error"},
      {"[\"Short\"]", "expected a JSON object"},
      {"{\"Short\": \"high\"}", "'Short' is not an object of test methods"},
      {"{\"Short\": {\"functional_test\": \"bogus\"}}", "must be high, medium, low or none"},
      {"{\"Short\": {\"functional_test\": 3}}", "must be high, medium, low or none"},
  };
  for (const Damaged& d : damaged) {
    fwtest::write_text(dir / "bad.json", d.text);
    try {
      // The constructor itself must throw, so no matrix with partly read data ever exists;
      // reaching the next line is the failure. An exception of another type would escape the
      // handler and fail the test as well.
      DetectionCoverageMatrix broken(dir / "bad.json");
      ADD_FAILURE() << "a damaged coverage file was accepted: " << d.text;
    } catch (const ::engine::ProcessingError& e) {
      EXPECT_NE(std::string(e.what()).find((dir / "bad.json").string()), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(d.says), std::string::npos) << e.what();
    }
  }
}

// With an empty function argument the affected function is inferred, here "power distribution" for
// a power part. Mode and effect are lowercased in the sentence, while the reference and role name
// keep their case. The margin is rated maximum minus ambient maximum: 125 - 85 = 40°C.
TEST(WhyEngine, SeverityReasonWithStressContext) {
  StressCalculator calc;
  WhyEngine why(&calc);
  RatedValues rated;
  rated.temp_min_c = -55;
  rated.temp_max_c = 125;
  OperatingConditions op;
  op.ambient_temp_min_c = -40;
  op.ambient_temp_max_c = 85;
  auto stress = calc.analyze_stress(rated, op);
  EXPECT_EQ(why.generate_severity_why("Short Circuit", "Output rail voltage collapse → System function failure", "U2",
                                      ComponentRole::POWER, "", 9, &rated, &op, &stress),
            "S=9 because loss of short circuit of U2 (Power) results in critical failure of output rail voltage "
            "collapse → system function failure, affecting power distribution; operating at 85.0°C vs rated 125.0°C "
            "(40°C margin)");

  // Filled in by hand so that the ratio is known: 0.8 is printed as 80%. It appears once the
  // temperature clause is gone, although the ratings and conditions are still passed.
  StressAnalysisResult hot;
  hot.overall_stress = 0.8;
  op.ambient_temp_max_c = 0;  // drops the temperature part
  EXPECT_EQ(why.generate_severity_why("Open", "Intermittent contact", "J1", ComponentRole::COMMUNICATION, "", 6, &rated,
                                      &op, &hot),
            "S=6 because loss of open of J1 (Communication) results in intermittent failure of intermittent contact, "
            "affecting external communication; overall stress ratio 80%");
  // Leaving out the severity gives S=5, and without ratings or stress the sentence ends after the
  // function. The function named by the caller is used as given.
  EXPECT_EQ(why.generate_severity_why("Drift", "Bus errors", "U4", ComponentRole::OTHER, "vehicle network access"),
            "S=5 because loss of drift of U4 (Other) results in significant failure of bus errors, affecting vehicle "
            "network access");
}

// A keyword in the effect outranks the role: "CAN bus silent" on a power part gives CAN
// communication. The "Rail droops" rows hold no keyword, so the same effect yields a different
// function for each role.
TEST(WhyEngine, EcuFunctionByKeywordThenRole) {
  struct Case {
    const char* effect;
    ComponentRole role;
    const char* function;
  } cases[] = {
      {"CAN bus silent", ComponentRole::POWER, "CAN communication"},
      {"A significant loss", ComponentRole::POWER, "CAN communication"},  // "significant" contains "can"
      {"UART framing errors", ComponentRole::OTHER, "serial communication"},
      {"Oscillator stops", ComponentRole::OTHER, "oscillation"},
      {"Rail droops", ComponentRole::DECOUPLING, "voltage stability"},
      {"Rail droops", ComponentRole::PULL_DOWN, "signal bias"},
      {"Rail droops", ComponentRole::DEBUG, "circuit operation"},
  };
  for (const auto& c : cases) EXPECT_EQ(infer_ecu_function(c.effect, c.role), c.function) << c.effect;
}

TEST(WhyEngine, OccurrenceReasonCitesDeratingOrOverallRatio) {
  StressCalculator calc;
  WhyEngine why(&calc);
  RatedValues rated;
  rated.temp_min_c = -55;
  rated.temp_max_c = 125;
  rated.voltage_v = 16;
  OperatingConditions op;
  op.ambient_temp_min_c = -40;
  op.ambient_temp_max_c = 85;
  // Rated voltage is set but applied voltage is not yet, so no voltage clause appears. The last
  // two numbers are the base occurrence and the final one, which opens the sentence as "O=".
  EXPECT_EQ(why.generate_occurrence_why("Capacitance Loss", "Ceramic Capacitor", &rated, &op, nullptr, 4, 4),
            "O=4 because Ceramic Capacitor Capacitance Loss has base occurrence 4 from DB, with rated for -55 to "
            "125°C, operating in -40 to 85°C environment, AEC-Q200 typical qualification");
  // With both voltages known the derating clause comes first: 5 / 16 = 0.3125, printed as 31%.
  op.applied_voltage_v = 5;
  EXPECT_EQ(why.generate_occurrence_why("Short Circuit", "Ceramic Capacitor", &rated, &op, nullptr, 3, 2),
            "O=2 because Ceramic Capacitor Short Circuit has base occurrence 3 from DB, with 31% rated voltage (5.0V "
            "applied, 16.0V rated); rated for -55 to 125°C, operating in -40 to 85°C environment, AEC-Q200 typical "
            "qualification");
  // Null ratings, conditions and stress are accepted and give an overall ratio of 0.0%. A
  // qualification passed in replaces the default and drops the word "typical".
  EXPECT_EQ(why.generate_occurrence_why("Open", "Connector", nullptr, nullptr, nullptr, 5, 6, "AEC-Q100 Grade 1"),
            "O=6 because Connector Open has base occurrence 5 from DB, with operates at 0.0% of rated limits, AEC-Q100 "
            "Grade 1 qualification");
}

// Neither engine has a stress calculator, as the detection text is built without one. The first
// takes its level from the fixture, where ripple_test is "high", and prints the method in readable
// words; the control passed in appears after "via".
TEST(WhyEngine, DetectionReason) {
  WhyEngine why(nullptr, DetectionCoverageMatrix(coverage_file()));
  EXPECT_EQ(why.generate_detection_why("Capacitance Loss", "DC bias derating", "Ripple measurement", 4),
            "D=4 because Capacitance Loss is high-detectability by ripple/impedance measurement (via Ripple "
            "measurement); Capacitance Loss can be detected by comprehensive testing but may require multiple test "
            "methods to achieve full coverage");
  // No coverage matrix and no optional arguments: the result is the default medium functional
  // test, a rating of 5 and "design margin test" as the control.
  WhyEngine plain(nullptr);
  EXPECT_EQ(plain.generate_detection_why("Open Circuit"),
            "D=5 because Open Circuit is medium-detectability by functional test (via design margin test); Open "
            "Circuit cannot be reliably detected by standard functional tests; requires specialized characterization "
            "or accelerated life testing");
}

}  // namespace
