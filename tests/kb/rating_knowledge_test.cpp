// The control library and the occurrence scale: which control a mode gets (lowest D that reveals
// its kind and a mechanism, the leading mechanism among equals, the fallback otherwise), the FIT
// bands, and the checks that keep both files honest.
#include "engine/kb/rating_knowledge.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

using namespace engine::kb;
namespace fs = std::filesystem;

// The cases below depend on these ratings and on the order of the mechanisms: cycling and gas both
// rate 4 for open but differ in their first mechanism, eol lists kinds without mechanisms, and
// system lists neither and is the fallback with 9.
constexpr const char* LIBRARY = R"(prevention:
  - {id: sulfur_spec, text: {en: Anti-sulfur part, ja: 耐硫化品}, mechanisms: [sulfur_corrosion]}
  - {id: joint_rules, text: {en: Joint rules, ja: 接合規則}, mechanisms: [solder_fatigue]}
  - {id: review, text: {en: Design review, ja: 設計審査}, fallback: true}
detection:
  - {id: cycling, name: {en: Thermal cycling, ja: 温度サイクル}, kinds: [open, intermittent], mechanisms: [solder_fatigue, sulfur_corrosion],
     detection: 4, maturity: m, opportunity: o, reason: {en: "D={d}: cycling", ja: "検出度{d}"}}
  - {id: gas, name: {en: Gas test, ja: ガス試験}, kinds: [open], mechanisms: [sulfur_corrosion],
     detection: 4, maturity: m, opportunity: o, reason: {en: "D={d}: gas", ja: "検出度{d}"}}
  - {id: degradation, name: {en: Drift read-outs, ja: 特性測定}, kinds: [drift_high], mechanisms: [eos, solder_fatigue],
     detection: 2, maturity: m, opportunity: o, reason: {en: "D={d}: drift", ja: "検出度{d}"}}
  - {id: fuse_curve, name: {en: Fuse curve, ja: 溶断特性}, kinds: [open, protection_loss], mechanisms: [eos], classes: [fuse],
     detection: 3, maturity: m, opportunity: o, reason: {en: "D={d}: fuse", ja: "検出度{d}"}}
  - {id: eol, name: {en: End of line, ja: 出荷検査}, kinds: [open, short, drift_high],
     detection: 7, maturity: m, opportunity: o, reason: {en: "D={d}: eol", ja: "検出度{d}"}}
  - {id: system, name: {en: System test, ja: システム試験}, detection: 9, maturity: m, opportunity: o,
     reason: {en: "D={d}: latent", ja: "検出度{d}"}, fallback: true}
)";

struct Dir {
  fwtest::TempDir dir;
  Dir(const std::string& rel, const std::string& text) { fwtest::write_text(dir.path() / rel, text); }
  fs::path path() const { return dir.path(); }
};

// Holds the kinds and mechanisms that LIBRARY uses, so that it checks without problems.
// supply_fuse is absent, which the test of circuit functions relies on.
ModeVocabulary vocabulary() {
  ModeVocabulary v;
  v.kinds = {"open", "short", "intermittent", "drift_high", "protection_loss"};
  v.mechanisms = {"solder_fatigue", "sulfur_corrosion", "eos"};
  v.functions = {"general"};
  return v;
}

TEST(ControlLibrary, BestDetectionIsTheLowestRatingThatRevealsTheMode) {
  const Dir d("controls/library.yaml", LIBRARY);
  const ControlLibrary lib = load_control_library({d.path()});
  EXPECT_TRUE(check_control_library(lib, vocabulary()).empty());
  struct Case {
    const char* what;
    std::string kind;
    std::vector<std::string> mechanisms;
    std::string control;
    std::string part_class = "";
  };
  // For open with sulfur_corrosion, cycling and gas tie at 4; gas wins because sulfur_corrosion is
  // its first mechanism and only the second of cycling. With two mechanisms the first in the list
  // leads, so swapping them swaps the result. For drift_high with solder_fatigue, degradation wins
  // with 2 although that is its second mechanism. With sulfur_corrosion, degradation does not aim
  // at it and cycling and gas do not reveal the kind, which leaves eol with 7.
  const Case cases[] = {
      {"a class-bound control for its class", "protection_loss", {"eos"}, "fuse_curve", "fuse"},
      {"a class-bound control not for another class", "protection_loss", {"eos"}, "system", "tvs"},
      {"the control whose first target is the mechanism", "open", {"sulfur_corrosion"}, "gas"},
      {"the leading mechanism wins a tie", "open", {"solder_fatigue", "sulfur_corrosion"}, "cycling"},
      {"the leading mechanism wins a tie, other order", "open", {"sulfur_corrosion", "solder_fatigue"}, "gas"},
      {"a lower rating beats the aimed test", "drift_high", {"solder_fatigue"}, "degradation"},
      {"a kind-only control when no aimed one reveals it", "short", {"eos"}, "eol"},
      {"the kind must match, not only the mechanism", "drift_high", {"sulfur_corrosion"}, "eol"},
      {"latent mode: only the fallback", "protection_loss", {"solder_fatigue"}, "system"},
  };
  for (const auto& c : cases) {
    const DetectionControl* got = lib.best_detection(c.kind, c.mechanisms, c.part_class);
    ASSERT_NE(got, nullptr) << c.what;
    EXPECT_EQ(got->id, c.control) << c.what;
  }
  // With no mechanism and no class given, the fallback is still returned, not null.
  EXPECT_EQ(lib.best_detection("protection_loss", {})->detection, 9);
}

TEST(ControlLibrary, ControlsLimitedToCircuitFunctionsRevealOnlyTheirParts) {
  const Dir d("controls/library.yaml", R"(prevention:
  - {id: review, text: {en: Design review, ja: 設計審査}, fallback: true}
detection:
  - {id: load_dump, name: {en: Load dump, ja: ロードダンプ}, kinds: [open], mechanisms: [eos], functions: [supply_fuse, input_filter],
     detection: 4, maturity: m, opportunity: o, reason: {en: "D={d}: dump", ja: "検出度{d}"}}
  - {id: eol, name: {en: End of line, ja: 出荷検査}, kinds: [open],
     detection: 7, maturity: m, opportunity: o, reason: {en: "D={d}: eol", ja: "検出度{d}"}}
  - {id: system, name: {en: System test, ja: システム試験}, detection: 9, maturity: m, opportunity: o,
     reason: {en: "D={d}: latent", ja: "検出度{d}"}, fallback: true}
)");
  const ControlLibrary lib = load_control_library({d.path()});
  struct Case {
    const char* what;
    std::vector<std::string> functions;
    std::string control;
  };
  // load_dump rates 4 and eol 7, so load_dump wins wherever it is admitted. bus_termination alone
  // is not among its functions, and eol is the next best. An empty list lifts the limit instead of
  // shutting the control out.
  const Case cases[] = {
      {"a part of a listed function", {"supply_fuse"}, "load_dump"},
      {"any of the part's functions is enough", {"bus_termination", "input_filter"}, "load_dump"},
      {"a part of another function gets the next control", {"bus_termination"}, "eol"},
      {"a part placed in no function is not limited", {}, "load_dump"},
  };
  for (const auto& c : cases) {
    const DetectionControl* got = lib.best_detection("open", {"eos"}, "resistor", c.functions);
    ASSERT_NE(got, nullptr) << c.what;
    EXPECT_EQ(got->id, c.control) << c.what;
  }
  // The checker knows the circuit functions of the vocabulary.
  ModeVocabulary v = vocabulary();
  // Captures v by reference, so the second call checks against the functions assigned in between.
  auto messages = [&] {
    std::string all;
    for (const auto& p : check_control_library(lib, v)) all += p.message + "\n";
    return all;
  };
  EXPECT_NE(messages().find("control 'load_dump': unknown circuit function 'supply_fuse'"), std::string::npos);
  v.functions = {"supply_fuse", "input_filter"};
  EXPECT_EQ(messages(), "");
}

TEST(ControlLibrary, PreventionFollowsTheLeadingMechanism) {
  const Dir d("controls/library.yaml", LIBRARY);
  const ControlLibrary lib = load_control_library({d.path()});
  EXPECT_EQ(lib.prevention_for("open", {"sulfur_corrosion", "solder_fatigue"})->id, "sulfur_spec");
  // No prevention entry lists eos, so the search goes on to solder_fatigue; with eos alone it ends
  // at the fallback, review.
  EXPECT_EQ(lib.prevention_for("open", {"eos", "solder_fatigue"})->id, "joint_rules");
  EXPECT_EQ(lib.prevention_for("open", {"eos"})->id, "review");
}

TEST(ControlLibrary, OverlayReplacesByIdAndCheckerFindsFaults) {
  const Dir base("controls/library.yaml", LIBRARY);
  // The overlay holds one control and no prevention section, so the rest has to come from the
  // base.
  const Dir overlay("controls/library.yaml", R"(detection:
  - {id: gas, name: {en: Gas test, ja: ガス試験}, kinds: [open], mechanisms: [sulfur_corrosion],
     detection: 2, maturity: m, opportunity: o, reason: {en: "D={d}", ja: "検出度{d}"}}
)");
  const ControlLibrary lib = load_control_library({base.path(), overlay.path()});
  // Still the six controls of LIBRARY, so the new gas took the place of the old one.
  EXPECT_EQ(lib.detection.size(), 6u);
  // With the base alone these arguments gave cycling through the tie at 4. gas now rates 2 and
  // wins before the order of mechanisms matters.
  EXPECT_EQ(lib.best_detection("open", {"solder_fatigue", "sulfur_corrosion"})->id, "gas");

  struct Case {
    const char* what;
    std::string from, to, expected;
  };
  // The pattern for the unknown mechanism runs on into the next entry, which ties it to
  // sulfur_spec. In the last row joint_rules turns into a fallback beside review, which makes two.
  const Case cases[] = {
      {"unknown kind", "kinds: [open, intermittent]", "kinds: [open, melted]", "unknown kind 'melted'"},
      {"unknown mechanism", "mechanisms: [sulfur_corrosion]}\n  - {id: joint", "mechanisms: [rust]}\n  - {id: joint",
       "unknown mechanism 'rust'"},
      {"English in Japanese", "ja: ガス試験", "ja: Gas test", "is not Japanese"},
      {"two fallbacks", "{id: joint_rules, text: {en: Joint rules, ja: 接合規則}, mechanisms: [solder_fatigue]}",
       "{id: joint_rules, text: {en: Joint rules, ja: 接合規則}, fallback: true}", "exactly one fallback, not 2"},
  };
  for (const auto& c : cases) {
    std::string text = LIBRARY;
    const auto at = text.find(c.from);
    // Must end the test when the pattern is absent: replace at npos would throw std::out_of_range.
    ASSERT_NE(at, std::string::npos) << c.what;
    text.replace(at, c.from.size(), c.to);
    const Dir d("controls/library.yaml", text);
    bool found = false;
    for (const auto& p : check_control_library(load_control_library({d.path()}), vocabulary()))
      found = found || p.message.find(c.expected) != std::string::npos;
    EXPECT_TRUE(found) << c.what;
  }
  // A rating outside the scale is a schema error with its line.
  std::string bad = LIBRARY;
  bad.replace(bad.find("detection: 2,"), 13, "detection: 11,");
  const Dir d("controls/library.yaml", bad);
  try {
    load_control_library({d.path()});
    ADD_FAILURE() << "loaded";
  } catch (const KnowledgeError& e) {
    EXPECT_NE(std::string(e.what()).find("library.yaml:11:"), std::string::npos) << e.what();
  }
}

// Cabin is the one profile listed by name, so another name falls back to the temperature offset
// and the default environment. The empty grade of electromechanical is an entry in its own right.
constexpr const char* SCALE = R"(operating_hours: 8000
operating_temperature:
  offset_from_profile_max_c: -30
  profiles: {Cabin: 55}
environment:
  Cabin: {low: 1.5, medium: 2, high: 3}
  default: {low: 2, medium: 3, high: 4}
bands:
  - {occurrence: 2, min_fit: 0, basis: a}
  - {occurrence: 3, min_fit: 1.25, basis: b}
  - {occurrence: 4, min_fit: 12.5, basis: c}
qualification:
  groups: {passive: AEC-Q200, ic: AEC-Q100, electromechanical: ""}
  classes: {tvs: AEC-Q101}
  patterns: ['AEC-?Q']
reason:
  sentence: {en: "O={occurrence}", ja: "発生度{occurrence}"}
  stress_known: {en: k, ja: 既知}
  stress_reference: {en: r, ja: 基準}
  stress_none: {en: n, ja: なし}
  qualified: {en: q, ja: 認定}
  not_stated: {en: s, ja: 記載なし}
  no_rate: {en: x, ja: 故障率なし}
)";

TEST(OccurrenceScale, BandsTemperatureEnvironmentAndGrades) {
  const Dir d("ratings/occurrence.yaml", SCALE);
  const OccurrenceScale s = load_occurrence_scale({d.path()});
  struct Band {
    double fit;
    int occurrence;
  };
  // A lower bound belongs to its band: 1.2499 gives 2 and 1.25 gives 3. The last band has no upper
  // end, so 1e6 still gives 4.
  for (const Band& b : {Band{0.0, 2}, Band{1.2499, 2}, Band{1.25, 3}, Band{12.4, 3}, Band{12.5, 4}, Band{1e6, 4}})
    EXPECT_EQ(s.occurrence_for(b.fit), b.occurrence) << b.fit;
  EXPECT_EQ(s.operating_temperature("Cabin", 85), 55);
  EXPECT_EQ(s.operating_temperature("Engine Compartment", 125), 95);  // not listed: upper ambient - 30
  EXPECT_EQ(s.environment_factor("Cabin", "high"), 3);
  EXPECT_EQ(s.environment_factor("Door", "low"), 2);  // not listed: the default profile
  // Sets the class name and the group, the two keys under which SCALE lists grades; the other
  // fields keep their defaults.
  auto part_class = [](std::string name, std::string group) {
    PartClass c;
    c.name = std::move(name);
    c.group = std::move(group);
    return c;
  };
  const PartClass tvs = part_class("tvs", "protection"), resistor = part_class("resistor", "passive"),
                  connector = part_class("connector", "electromechanical");
  EXPECT_EQ(s.grade_for(tvs), "AEC-Q101");  // the class overrides its group
  EXPECT_EQ(s.grade_for(resistor), "AEC-Q200");
  // The group is listed with an empty grade, so the answer is an empty text and not an error.
  EXPECT_EQ(s.grade_for(connector), "");
}

TEST(OccurrenceScale, RejectsBandsThatDoNotRise) {
  std::string text = SCALE;
  text.replace(text.find("min_fit: 12.5"), 13, "min_fit: 1.00");
  const Dir d("ratings/occurrence.yaml", text);
  try {
    load_occurrence_scale({d.path()});
    ADD_FAILURE() << "loaded";
  } catch (const KnowledgeError& e) {
    EXPECT_NE(std::string(e.what()).find("occurrence.yaml:11:"), std::string::npos) << e.what();
  }
  const fwtest::TempDir empty;
  // A missing ratings/occurrence.yaml is an error, not an empty scale.
  EXPECT_THROW(load_occurrence_scale({empty.path()}), KnowledgeError);
}

}  // namespace
