/*
 * Exercises the engine that picks a failure-effect rule for a topology, location and mode and
 * fills its text templates. Rules come from YAML fixtures read in the constructor. A query first
 * selects one rule, then its effect texts have their placeholders replaced from a context map. The
 * tests also cover what is derived at load time, such as variable lists and statistics, and how
 * unreadable files are reported on standard error without throwing.
 */
#include "engine/fmea/effect_analyzer/rule_engine.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

using namespace engine::fmea::effect_analyzer;

std::filesystem::path fixture(const std::string& name) { return fwtest::fixtures_dir() / "fmea" / name; }

// Each row is settled by a different pass, so changing the order of passes changes the rule id
// found. An output_bulk location has no rule of its own for a short and falls through to the one
// without a location.
TEST(RuleEngine, PassesPreferLocatedRulesThenUnlocatedThenKeywordlessThenGeneric) {
  RuleEngine engine(fixture("rules_buck.yaml"));
  struct Case {
    const char* topology;
    const char* location;
    const char* mode;
    const char* rule;  // empty: no match
  } cases[] = {
      {"buck_converter", "feedback_upper", "Short Circuit", "BUCK_FB_UPPER_SHORT"},
      {"buck_converter", "", "Short Circuit", "BUCK_SHORT"},
      {"buck_converter", "output_bulk", "Short Circuit", "BUCK_SHORT"},
      {"buck_converter", "feedback_upper", "Output Voltage Drift", "BUCK_ANY"},  // capital keyword never matches
      {"ldo_regulator", "", "Open Circuit", "GENERIC_OPEN"},                     // generic rule, any location
      {"ldo_regulator", "", "Capacitance Loss", ""},                             // keyword-less generic never matches
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    // The result is empty when no pass matches; an empty topology, location and mode must end that
    // way too.
    auto rule = engine.match_rule(c.topology, c.location, c.mode);
    if (std::string(c.rule).empty()) {
      EXPECT_FALSE(rule) << c.topology << "/" << c.mode;
    } else {
      ASSERT_TRUE(rule) << c.topology << "/" << c.mode;
      EXPECT_EQ(rule->rule_id, c.rule) << c.topology << "/" << c.location << "/" << c.mode;
    }
  }
}

// The variables are not read from the file but gathered from the placeholders in the effect texts,
// sorted and without duplicates, so the expected list is alphabetical.
TEST(RuleEngine, LoadsFieldsAndDerivesSortedVariables) {
  RuleEngine engine(fixture("rules_buck.yaml"));
  ASSERT_EQ(engine.templates().size(), 7u);
  const auto& first = engine.templates()[0];
  EXPECT_EQ(first.location_context, "feedback_upper");
  EXPECT_EQ(first.severity_hint, 9);
  EXPECT_TRUE(first.safety_relevant);
  EXPECT_EQ(first.evidence, std::vector<std::string>{"Divider analysis"});
  EXPECT_EQ(first.variables, (std::vector<std::string>{"component_ref", "nearby_ic", "rail_name"}));
  // A rule without a location keeps an empty optional, which sets it apart from a located one when
  // rules are matched.
  EXPECT_FALSE(engine.templates()[1].location_context.has_value());
  EXPECT_EQ(engine.templates()[2].severity_hint, 5);

  auto stats = engine.get_template_stats();
  EXPECT_EQ(stats.at("total_templates"), 7);
  EXPECT_EQ(stats.at("topology_types"), 3);
  EXPECT_EQ(stats.at("failure_keywords"), 3);  // short, Drift, open
  EXPECT_EQ(stats.at("generic_count"), 2);
  EXPECT_EQ(stats.at("safety_critical"), 1);
}

// A placeholder missing from the context stays in the text with its braces, so a gap remains
// visible instead of turning into a blank.
TEST(RuleEngine, GenerateEffectsFillsKnownPlaceholdersAndKeepsUnknownOnes) {
  RuleEngine engine(fixture("rules_buck.yaml"));
  SubstitutionContext ctx;
  ctx["rail_name"] = "+5V";
  ctx["component_ref"] = "U2";
  ctx["downstream_loads"] = "C5, U3";
  auto effects = engine.generate_effects("buck_converter", "", "Short Circuit", ctx);
  ASSERT_TRUE(effects);
  EXPECT_EQ(effects->at("local"), "U2 shorted");
  EXPECT_EQ(effects->at("next_higher"), "+5V collapses, {undefined_name} stays");
  EXPECT_EQ(effects->at("end"), "Loads C5, U3 lose power");
  // No rule matches here, so there is no map at all, unlike the matching rule below that has no
  // texts.
  EXPECT_FALSE(engine.generate_effects("mosfet_generic", "", "Capacitance Loss", ctx));
  // A matching rule without effects yields an empty map, which the analysis treats as no rule.
  auto empty = engine.generate_effects("ldo_regulator", "", "Short Circuit", ctx);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Names must match exactly: "{ a}" has a space inside and is left alone. Extraction skips the
// brace that is never closed and still finds x_1 after it; a appears twice and is listed once.
TEST(RuleEngine, SubstituteReplacesEveryOccurrence) {
  SubstitutionContext ctx;
  ctx["a"] = "X";
  EXPECT_EQ(RuleEngine::substitute_variables("{a}-{a}-{b}-{ a}", ctx), "X-X-{b}-{ a}");
  EXPECT_EQ(extract_placeholders("{b} {a} {a} {not closed {x_1}"), (std::vector<std::string>{"a", "b", "x_1"}));
}

// A faulty file must not throw from the constructor. The rule read before the broken one stays
// loaded, and a readable file without the expected key is simply empty, with no warning.
TEST(RuleEngine, BadFilesWarnOnStandardOutputAndKeepEarlierRules) {
  struct Case {
    std::string file;
    std::size_t rules;
    bool warns;
  } cases[] = {
      {"rules_broken_second.yaml", 1, true},
      {"rules_invalid.yaml", 0, true},
      {"does_not_exist.yaml", 0, true},
      {"rules_no_key.yaml", 0, false},
  };
  for (const auto& c : cases) {
    // Capturing has to start before the engine is built, since the constructor does the loading
    // and prints the warning.
    testing::internal::CaptureStderr();
    RuleEngine engine(fixture(c.file));
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(engine.templates().size(), c.rules) << c.file;
    if (c.warns) {
      const std::string expected = "Warning: Failed to load templates from " + fixture(c.file).string() + ": ";
      EXPECT_EQ(out.rfind(expected, 0), 0u) << out;
      // Exactly one line break means one warning per file, with a parser message that does not
      // spread over several lines.
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    } else {
      EXPECT_EQ(out, "") << c.file;
    }
  }
  // An empty file counts as having no rules, not as damaged, so it stays silent.
  fwtest::TempDir dir;
  fwtest::write_text(dir / "empty.yaml", "");
  testing::internal::CaptureStderr();
  RuleEngine empty(dir / "empty.yaml");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(empty.templates().empty());
}

}  // namespace
