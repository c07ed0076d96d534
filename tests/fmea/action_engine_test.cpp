/*
 * Checks which action text ActionEngine picks for a topology, failure mode and AP number, and how
 * it words that text. Each test builds an engine from a YAML file, then calls generate_action with
 * the shared context and compares whole strings, so a change in template wording or in rule
 * priority shows up here. The first test reads a fixture file, while the others write small files
 * of their own or name a path that does not exist.
 */
#include "engine/fmea/action_engine.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

using namespace engine::fmea;

std::filesystem::path actions() { return fwtest::fixtures_dir() / "fmea" / "actions_small.yaml"; }

// The same values serve every case, so failure_mode stays "Short Circuit" even where a case passes
// another mode. Selection has to follow the arguments: at AP 5 on ldo_regulator, "Short Circuit"
// and "Thermal Shutdown" expect different texts from this one context.
ActionContext ctx() {
  ActionContext c;
  c["component_ref"] = "U2";
  c["component_type"] = "LDO Regulator";
  c["rail_name"] = "ldo_regulator";
  c["failure_mode"] = "Short Circuit";
  return c;
}

TEST(ActionEngine, MatchingRulesAndComposition) {
  ActionEngine engine(actions());
  struct Case {
    const char* topology;
    const char* mode;
    // AP 3 expects an empty string. For crystal_oscillator, 8 reaches the level H template but 5
    // does not and gets a fallback sentence, whose wording also depends on the level.
    int ap;
    const char* expected;
  } cases[] = {
      {"ldo_regulator", "Short Circuit", 3, ""},
      {"ldo_regulator", "Short Circuit", 7,
       "Verify U2 short-circuit current limit at -40 °C and +125 °C ambient to confirm foldback protects ldo_regulator"},
      {"ldo_regulator", "Open Circuit", 8,
       "Verify U2 short-circuit current limit at -40 °C and +125 °C ambient to confirm foldback protects ldo_regulator"},
      // Rule 3: same topology, keyword, other level.
      {"ldo_regulator", "Short Circuit", 5,
       "Verify U2 short-circuit current limit at -40 °C and +125 °C ambient to confirm foldback protects ldo_regulator"},
      {"ldo_regulator", "Output Voltage Drift", 4, "Measure output of U2 under high load"},
      // Rule 2 (generic, keyword, level M) beats rule 3 (topology, keyword, level H).
      {"ldo_regulator", "Cracking", 6, "Review board flexure near U2 to keep MLCCs away from depanelling stress"},
      // Rule 5: topology and level, keyword not considered: the first M template of the topology.
      {"ldo_regulator", "Thermal Shutdown", 5, "Measure output of U2 under high load"},
      // A trailing "|" matches every mode.
      {"decoupling_network", "Anything", 9, "Check every decoupling mode"},
      // A capital keyword never matches, so only rule 5 could pick it, and it is level H.
      {"crystal_oscillator", "Frequency Drift", 5, "Review design analysis and validation documentation for crystal_oscillator circuit"},
      {"crystal_oscillator", "Frequency Drift", 8, "never matches: capital keyword"},
      {"mcu_core", "Latch-up", 8,
       "Perform comprehensive validation testing on mcu_core to verify performance within rated limits"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine.generate_action(c.topology, c.mode, c.ap, ctx()), c.expected) << c.topology << " " << c.mode << " " << c.ap;
}

TEST(ActionEngine, MissingFileWarnsAndFallsBack) {
  // Capture starts before construction because the warning is printed while the constructor loads
  // the file.
  testing::internal::CaptureStderr();
  ActionEngine engine(std::filesystem::path("/nonexistent/action_templates.yaml"));
  const std::string out = testing::internal::GetCapturedStderr();
  // rfind with position 0 is a prefix test, which leaves the reason after the colon unchecked.
  EXPECT_EQ(out.rfind("Warning: Failed to load action templates from /nonexistent/action_templates.yaml: ", 0), 0u) << out;
  EXPECT_TRUE(engine.templates().empty());
  EXPECT_EQ(engine.generate_action("ldo_regulator", "Short Circuit", 8, ctx()),
            "Perform comprehensive validation testing on ldo_regulator to verify performance within rated limits");

  fwtest::TempDir dir;
  fwtest::write_text(dir / "none.yaml", "actions: []\n");
  // A readable file with an empty list is not a load failure, so stderr must stay empty.
  testing::internal::CaptureStderr();
  ActionEngine empty(dir / "none.yaml");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(empty.templates().empty());
}

TEST(ActionEngine, PurposeOnlyAndActionOnly) {
  fwtest::TempDir dir;
  // The keywords are lower case while the modes passed below are capitalised, so matching depends
  // on the mode being lowered first.
  fwtest::write_text(dir / "a.yaml", R"(actions:
  - {action_id: A, topology_type: t, failure_mode_keyword: open, ap_level: H, action_text: Do A, purpose: reach B}
  - action_id: B
    topology_type: t
    failure_mode_keyword: short
    action_text: "Do {unknown} C"
  - {action_id: C, topology_type: t, failure_mode_keyword: drift, ap_level: H, action_text: Act, conditions: With DC bias applied}
)");
  ActionEngine engine(dir / "a.yaml");
  // A purpose is joined with " to ", whereas conditions follow after a plain space.
  EXPECT_EQ(engine.generate_action("t", "Open", 8, ctx()), "Do A to reach B");
  EXPECT_EQ(engine.generate_action("t", "Short", 5, ctx()), "Do {unknown} C");  // ap_level defaults to M
  EXPECT_EQ(engine.generate_action("t", "Drift", 8, ctx()), "Act With DC bias applied");
}

}  // namespace
