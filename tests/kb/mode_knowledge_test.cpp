// The per-class mode files: schema errors name file and line, the checker finds what the schema
// cannot (unknown words, shares that do not add up, missing rates), overlays replace a class's
// file, and the choice of a part's modes follows share, threshold, contexts, not_in and the bound.
#include "engine/kb/mode_knowledge.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

using namespace engine::kb;
namespace fs = std::filesystem;

// The tests tell these three apart: resistor has a mode file, capacitor_ceramic has an fmea_type
// but no mode file, and mechanical has no fmea_type.
constexpr const char* CLASSES = R"(classes:
  - {name: resistor, group: passive, label: {en: Resistor, ja: 抵抗器}, fmea_type: Chip Resistor}
  - {name: capacitor_ceramic, group: passive, label: {en: Ceramic capacitor, ja: セラミックコンデンサ}, fmea_type: Ceramic Capacitor}
  - {name: mechanical, group: mechanical, label: {en: Mechanical, ja: 機構部品}}
)";

// Both resistor technologies need a share in every mode and a rate; the checker tests take one or
// the other away and expect metal_film_axial to be named.
constexpr const char* TECHNOLOGIES = R"(technologies:
  - {id: chip, class: resistor, technology: thick_film_chip, mounting: SMD}
  - {id: axial, class: resistor, technology: metal_film_axial, mounting: THT}
)";

// The words a mode file may use for kinds, mechanisms and circuit functions. The checker tests
// swap in melted, gremlins and warp_drive, which must stay absent here or those cases find no
// problem.
constexpr const char* VOCABULARY = R"(kinds:
  - {id: open}
  - {id: short}
  - {id: drift_high}
mechanisms:
  - {id: sulfur_corrosion}
  - {id: solder_fatigue}
  - {id: eos}
functions:
  - {id: current_shunt}
  - {id: feedback_divider}
  - {id: gpio_pull}
)";

// Open 60/70, drift 30/20, short 10/10 (chip/axial); short matters in a feedback divider and
// never on a GPIO pull.
constexpr const char* RESISTOR = R"(class: resistor
rates:
  - {technology: default, fit: 0.5, reference_temperature_c: 40, activation_energy_ev: 0.15, stress: power,
     reference_stress_ratio: 0.5, stress_exponent: 2, environment_sensitivity: medium, source: {en: "engineering judgement", ja: "技術的判断"}}
modes:
  - id: open
    kind: open
    type: no_function
    name: {en: Open circuit, ja: オープン}
    shares: {thick_film_chip: 60, metal_film_axial: 70}
    share_source: engineering judgement
    mechanisms:
      - {id: sulfur_corrosion, technologies: [thick_film_chip], text: {en: Sulfur corrosion, ja: 硫化腐食}, conditions: {en: Sulfur-bearing air, ja: 硫黄雰囲気}}
      - {id: solder_fatigue, text: {en: Solder joint fatigue, ja: はんだ疲労}, conditions: {en: Thermal cycling, ja: 温度サイクル}}
    causes:
      - {category: environment, text: {en: Standard part in a sulfur-laden location, ja: 硫黄雰囲気に標準品を使用}}
    local_effect: {en: Path open, ja: 経路が開放}
  - id: drift
    kind: drift_high
    type: degraded_function
    name: {en: Resistance drift, ja: 抵抗値変化}
    shares: {thick_film_chip: 30, metal_film_axial: 20}
    share_source: engineering judgement
    mechanisms:
      - {id: eos, text: {en: Overload, ja: 過負荷}, conditions: {en: Pulse load, ja: パルス負荷}}
    causes:
      - {category: design, text: {en: Pulse rating not checked, ja: パルス耐量未確認}}
    local_effect: {en: Value high, ja: 抵抗値が増加}
  - id: short
    kind: short
    type: unintended_function
    name: {en: Short circuit, ja: 短絡}
    shares: {thick_film_chip: 10, metal_film_axial: 10}
    share_source: engineering judgement
    mechanisms:
      - {id: eos, text: {en: Overstress, ja: 過電気ストレス}, conditions: {en: Surge, ja: サージ}}
    causes:
      - {category: design, text: {en: No surge margin, ja: サージ余裕なし}}
    local_effect: {en: Terminals joined, ja: 端子間短絡}
    contexts: [feedback_divider]
    not_in: [gpio_pull]
)";

// The threshold lies between the chip shares 10 and 30, so short falls below it and drift stays
// above. With require_every_class false, capacitor_ceramic may lack a mode file and the unchanged
// package still checks without problems.
constexpr const char* SETTINGS = "relevance_threshold_percent: 15\nrequire_every_class: false\n";

// A knowledge package on disk. The parts files, which the checker compares the modes against, are
// fixed; the files under modes/ can be varied through the constructor.
struct Package {
  fwtest::TempDir dir;
  // Keys are file names under modes/. A default name such as resistor.yaml gets the new text, a
  // new name such as potato.yaml is written beside the defaults, and an empty text leaves that
  // file out.
  explicit Package(std::map<std::string, std::string> modes = {}) {
    fwtest::write_text(dir.path() / "parts" / "classes.yaml", CLASSES);
    fwtest::write_text(dir.path() / "parts" / "technologies.yaml", TECHNOLOGIES);
    std::map<std::string, std::string> all{
        {"vocabulary.yaml", VOCABULARY}, {"settings.yaml", SETTINGS}, {"resistor.yaml", RESISTOR}};
    for (auto& [name, text] : modes) all[name] = text;
    for (auto& [name, text] : all)
      if (!text.empty()) fwtest::write_text(dir.path() / "modes" / name, text);
  }
  fs::path path() const { return dir.path(); }
};

// Changes the first occurrence only, so the pattern must be long enough to pick its place:
// "thick_film_chip: 60," occurs once, a bare "thick_film_chip" several times. If the pattern is
// absent, the text comes back unchanged and the test is marked failed, so a case cannot pass
// unnoticed on an edit that never happened.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Renders each problem as "file:line: message", without the directory, so the temporary path does
// not matter. The loader gets no problem list here, so a schema error is thrown as KnowledgeError
// instead of appearing in the result; the packages passed in must satisfy the schema.
std::vector<std::string> messages(const Package& pkg) {
  const PartKnowledge parts = load_part_knowledge({pkg.path()});
  std::vector<std::string> out;
  for (const auto& p : check_mode_knowledge(load_mode_knowledge({pkg.path()}), parts))
    out.push_back(fs::path(p.file).filename().string() + ":" + std::to_string(p.line) + ": " + p.message);
  return out;
}

bool any_contains(const std::vector<std::string>& list, const std::string& needle) {
  for (const auto& s : list)
    if (s.find(needle) != std::string::npos) return true;
  return false;
}

TEST(ModeKnowledge, LoadsTheShippedShapeAndChecksClean) {
  const Package pkg;
  const ModeKnowledge k = load_mode_knowledge({pkg.path()});
  // vocabulary.yaml and settings.yaml lie in the same folder but do not count as classes.
  ASSERT_EQ(k.classes.size(), 1u);
  const ClassModes& r = k.classes.front();
  EXPECT_EQ(r.part_class, "resistor");
  ASSERT_EQ(r.modes.size(), 3u);
  EXPECT_EQ(r.modes[0].share_for("metal_film_axial"), 70);
  EXPECT_EQ(r.modes[0].share_for("unknown_tech"), 0);  // no default share: not a mode of it
  EXPECT_EQ(r.modes[0].mechanisms_for("metal_film_axial").size(), 1u);  // sulfur is chip-only
  // solder_fatigue lists no technologies and so holds for both; sulfur_corrosion is the second one
  // for the chip.
  EXPECT_EQ(r.modes[0].mechanisms_for("thick_film_chip").size(), 2u);
  ASSERT_NE(r.rate_for("thick_film_chip"), nullptr);
  // No rate names thick_film_chip, so the default entry answers for it.
  EXPECT_EQ(r.rate_for("thick_film_chip")->technology, "default");
  EXPECT_EQ(k.settings.relevance_threshold_percent, 15);
  EXPECT_TRUE(messages(pkg).empty()) << ::testing::PrintToString(messages(pkg));
}

TEST(ModeKnowledge, SchemaErrorsNameFileAndLine) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
    int line;
  };
  const Case cases[] = {
      {"unknown key", replaced(RESISTOR, "    local_effect: {en: Path open", "    colour: red\n    local_effect: {en: Path open"),
       "unknown key 'colour'", 17},
      {"missing share_source", replaced(RESISTOR, "    share_source: engineering judgement\n    mechanisms:\n      - {id: sulfur", "    mechanisms:\n      - {id: sulfur"),
       "missing 'share_source'", 6},
      {"text without Japanese", replaced(RESISTOR, "{en: Open circuit, ja: オープン}", "{en: Open circuit}"), "missing 'ja'", 9},
      {"share not a number", replaced(RESISTOR, "thick_film_chip: 60,", "thick_film_chip: many,"), "must be a percentage", 10},
      {"bad type", replaced(RESISTOR, "type: no_function", "type: broken"), "'type' must be one of", 8},
      {"stress without its ratio", replaced(RESISTOR, "reference_stress_ratio: 0.5, ", ""), "missing 'reference_stress_ratio'", 3},
      {"class named unlike its file", replaced(RESISTOR, "class: resistor", "class: capacitor_ceramic"),
       "must be named capacitor_ceramic.yaml", 1},
  };
  for (const auto& c : cases) {
    const Package pkg(std::map<std::string, std::string>{{"resistor.yaml", c.text}});
    try {
      load_mode_knowledge({pkg.path()});
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const KnowledgeError& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find("resistor.yaml:" + std::to_string(c.line) + ":"), std::string::npos) << c.what << ": " << m;
      EXPECT_NE(m.find(c.message), std::string::npos) << c.what << ": " << m;
    }
    // The checker goes on past a broken file and reports it with the others.
    std::vector<Problem> problems;
    // Given a problem list, the loader records the error there instead of throwing. One edit must
    // give exactly one problem, so a broken file may not set off follow-up errors.
    load_mode_knowledge({pkg.path()}, &problems);
    EXPECT_EQ(problems.size(), 1u) << c.what;
  }
}

TEST(ModeKnowledge, CheckerFindsWhatTheSchemaCannot) {
  struct Case {
    const char* what;
    std::string file, text;
    std::string expected;
  };
  // These edits must keep the file valid for the loader, or messages() would throw. In the share
  // case the chip sum becomes 60 + 25 + 10 = 95. Renaming the default rate to thick_film_chip
  // leaves metal_film_axial without one. A rate source given as plain text counts for both
  // languages, hence the complaint about its Japanese text. potato.yaml agrees with its class
  // name, so it gets past the file-name rule and fails on the class vocabulary.
  const Case cases[] = {
      {"unknown kind", "resistor.yaml", replaced(RESISTOR, "kind: drift_high", "kind: melted"), "unknown kind 'melted'"},
      {"unknown mechanism", "resistor.yaml", replaced(RESISTOR, "{id: eos, text: {en: Overload", "{id: gremlins, text: {en: Overload"),
       "unknown mechanism 'gremlins'"},
      {"unknown function", "resistor.yaml", replaced(RESISTOR, "contexts: [feedback_divider]", "contexts: [warp_drive]"),
       "unknown circuit function 'warp_drive'"},
      {"shares off 100", "resistor.yaml", replaced(RESISTOR, "{thick_film_chip: 30, metal_film_axial: 20}", "{thick_film_chip: 25, metal_film_axial: 20}"),
       "shares of technology 'thick_film_chip' sum to 95"},
      {"technology missing in one mode", "resistor.yaml",
       replaced(RESISTOR, "{thick_film_chip: 10, metal_film_axial: 10}", "{thick_film_chip: 10}"),
       "no share for technology 'metal_film_axial'"},
      {"technology of another class", "resistor.yaml",
       replaced(RESISTOR, "technologies: [thick_film_chip], text", "technologies: [mlcc], text"),
       "technology 'mlcc' is not a technology of class 'resistor'"},
      {"rate for one technology only", "resistor.yaml", replaced(RESISTOR, "technology: default, fit", "technology: thick_film_chip, fit"),
       "no rate for technology 'metal_film_axial'"},
      {"English in the Japanese text", "resistor.yaml", replaced(RESISTOR, "ja: 抵抗値が増加", "ja: Value high"), "is not Japanese"},
      {"rate source in English only", "resistor.yaml",
       replaced(RESISTOR, "source: {en: \"engineering judgement\", ja: \"技術的判断\"}", "source: \"engineering judgement\""),
       "source of the rate for technology 'default': the Japanese text 'engineering judgement' is not Japanese"},
      {"class not in the vocabulary", "potato.yaml", replaced(RESISTOR, "class: resistor", "class: potato"), "'potato' is not a class"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> files{{c.file, c.text}};
    const Package pkg(files);
    const auto m = messages(pkg);
    // One edit may raise further problems; the expected one has to be among them.
    EXPECT_TRUE(any_contains(m, c.expected)) << c.what << ": " << ::testing::PrintToString(m);
    // Every problem points into a file and line.
    for (const auto& s : m) EXPECT_EQ(s.find(":0:"), std::string::npos) << c.what << ": " << s;
  }
}

TEST(ModeKnowledge, EveryDraftedClassNeedsAFileOnlyWhenTheSettingsSaySo) {
  const Package relaxed;
  EXPECT_FALSE(any_contains(messages(relaxed), "has no modes/"));
  // Only settings.yaml differs from the relaxed package, so a new problem comes from
  // require_every_class.
  const Package strict(std::map<std::string, std::string>{{"settings.yaml", "relevance_threshold_percent: 15\nrequire_every_class: true\n"}});
  const auto m = messages(strict);
  EXPECT_TRUE(any_contains(m, "class 'capacitor_ceramic' is drafted but has no modes/capacitor_ceramic.yaml"))
      << ::testing::PrintToString(m);
  EXPECT_FALSE(any_contains(m, "'resistor' is drafted"));
  EXPECT_FALSE(any_contains(m, "'mechanical' is drafted"));  // not drafted: no file needed
}

TEST(ModeKnowledge, OverlayReplacesAClassFileAndSettings) {
  const Package base;
  fwtest::TempDir overlay;
  // The axial shares move from 70/20/10 to 80/10/10 and still add up to 100.
  fwtest::write_text(overlay.path() / "modes" / "resistor.yaml",
                     replaced(replaced(replaced(RESISTOR, "metal_film_axial: 70}", "metal_film_axial: 80}"),
                                       "metal_film_axial: 20}", "metal_film_axial: 10}"),
                              "\n  - id: short", "\n  - id: short2"));
  fwtest::write_text(overlay.path() / "modes" / "settings.yaml", "relevance_threshold_percent: 5\n");
  // Order matters: the base comes first and a later directory overrides it.
  const ModeKnowledge k = load_mode_knowledge({base.path(), overlay.path()});
  ASSERT_EQ(k.classes.size(), 1u);
  EXPECT_EQ(k.classes[0].modes[0].share_for("metal_film_axial"), 80);
  EXPECT_NE(k.classes[0].find_mode("short2"), nullptr);
  // A class file is replaced whole; if modes were merged by id, short would survive beside short2.
  EXPECT_EQ(k.classes[0].find_mode("short"), nullptr);
  EXPECT_EQ(k.settings.relevance_threshold_percent, 5);
  EXPECT_FALSE(k.settings.require_every_class);  // kept from the base
}

TEST(ModeSelection, ShareThresholdContextsNotInAndBound) {
  const Package pkg;
  const ModeKnowledge k = load_mode_knowledge({pkg.path()});
  // r refers to data held by k, so k has to stay alive while r is in use.
  const ClassModes& r = *k.find("resistor");
  struct Case {
    const char* what;
    std::string technology;
    std::vector<std::string> functions;
    double threshold;
    std::size_t bound;
    std::vector<std::string> expected;  // mode ids, in order
  };
  // Shares are 60/30/10 for the chip and 70/20/10 for the axial part. At threshold 15 the 10 of
  // short drops out; at 10 it stays, so an equal share is kept. feedback_divider is among the
  // contexts of short and brings it back at 15, while gpio_pull in not_in removes it even at
  // threshold 0. wirewound has share 0 in every mode and gets nothing, although 0 would reach a
  // threshold of 0.
  const Case cases[] = {
      {"threshold drops the small share", "thick_film_chip", {}, 15, 5, {"open", "drift"}},
      {"threshold reached exactly keeps it", "thick_film_chip", {}, 10, 5, {"open", "drift", "short"}},
      {"context brings a small share back", "thick_film_chip", {"feedback_divider"}, 15, 5, {"open", "drift", "short"}},
      {"not_in drops it even with its context", "thick_film_chip", {"feedback_divider", "gpio_pull"}, 0, 5, {"open", "drift"}},
      {"largest share first, then the bound", "metal_film_axial", {}, 0, 2, {"open", "drift"}},
      {"unknown technology has no share", "wirewound", {}, 0, 5, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& s : select_modes(r, c.technology, c.functions, c.threshold, c.bound)) got.push_back(s.mode->id);
    EXPECT_EQ(got, c.expected) << c.what;
  }
  const auto chosen = select_modes(r, "thick_film_chip", {"feedback_divider"}, 15, 5);
  ASSERT_EQ(chosen.size(), 3u);
  // short has 10, below 15, and is here through its context. open passes on its share of 60, so
  // its flag stays false although the part has the same function.
  EXPECT_TRUE(chosen[2].by_context);
  EXPECT_FALSE(chosen[0].by_context);
  EXPECT_EQ(chosen[0].share, 60);
}

}  // namespace
