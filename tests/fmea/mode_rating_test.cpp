// Rows from per-class modes: occurrence follows the rate under the profile's stresses through the
// scale's bands, the reason names only a grade the class can carry and the part states, and the
// detection rating is the chosen control's, the same wherever the control and mode meet.
#include "engine/fmea/mode_rating.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/support.h"

namespace {

using namespace engine;
using namespace engine::fmea;
namespace fs = std::filesystem;

// The class file and the control library below refer to these kind and mechanism ids, so an id
// renamed here has to be renamed there too.
constexpr const char* VOCABULARY = R"(kinds: [{id: open}, {id: short}, {id: protection_loss}]
mechanisms: [{id: sulfur_corrosion}, {id: solder_fatigue}, {id: surge_overload}]
functions: [{id: general}]
)";

// One class with a temperature- and power-dependent rate, one mode per kind.
constexpr const char* RESISTOR = R"(class: resistor
rates:
  - {technology: default, fit: 10, reference_temperature_c: 40, activation_energy_ev: 0.7, stress: power,
     reference_stress_ratio: 0.5, stress_exponent: 2, environment_sensitivity: high, source: "engineering judgement"}
modes:
  - id: open
    kind: open
    type: no_function
    name: {en: Open circuit, ja: オープン}
    shares: {default: 50}
    share_source: engineering judgement
    mechanisms:
      - {id: sulfur_corrosion, text: {en: Sulfur corrosion, ja: 硫化腐食}, conditions: {en: Sulfur-bearing air, ja: 硫黄雰囲気}}
      - {id: solder_fatigue, text: {en: Solder fatigue, ja: はんだ疲労}, conditions: {en: ESD-safe area, ja: 温度サイクル}}
    causes:
      - {category: environment, text: {en: Standard part near rubber, ja: ゴム近傍に標準品}}
    local_effect: {en: Path open, ja: 経路が開放}
  - id: latent
    kind: protection_loss
    type: no_function
    name: {en: Protection lost, ja: 保護機能喪失}
    shares: {default: 50}
    share_source: engineering judgement
    mechanisms:
      - {id: surge_overload, text: {en: Surge, ja: サージ}}
    causes:
      - {category: design, text: {en: Undersized, ja: 定格不足}}
    local_effect: {en: No clamp, ja: クランプなし}
)";

// Both aimed detection controls fit the open mode, which lists sulfur corrosion and solder
// fatigue, and their ratings of 3 and 4 show which one was chosen. The fallbacks name no kinds or
// mechanisms and are what remains when nothing aimed fits.
constexpr const char* LIBRARY = R"(prevention:
  - {id: sulfur_spec, text: {en: Anti-sulfur part, ja: 耐硫化品}, mechanisms: [sulfur_corrosion]}
  - {id: review, text: {en: Design review, ja: 設計審査}, fallback: true}
detection:
  - {id: gas, name: {en: Gas test, ja: ガス試験}, kinds: [open], mechanisms: [sulfur_corrosion], detection: 3,
     maturity: m, opportunity: o, reason: {en: "D={d}: the {control} reveals it.", ja: "検出度{d}：{control}"}}
  - {id: cycling, name: {en: Cycling, ja: 温度サイクル}, kinds: [open], mechanisms: [solder_fatigue], detection: 4,
     maturity: m, opportunity: o, reason: {en: "D={d}: cycling.", ja: "検出度{d}"}}
  - {id: system, name: {en: System test, ja: システム試験}, detection: 9, maturity: m, opportunity: o,
     reason: {en: "D={d}: the {control} is not aimed at it.", ja: "検出度{d}"}, fallback: true}
)";

// A band covers the rates between its min_fit and the next one's: 10 FIT lies between 1.25 and
// 12.5 and gives 3, 40 FIT gives 4, and rates above 62.5 give 5. The rated pattern needs a space,
// comma, slash or text edge on both sides of the voltage. The net pattern captures the digits
// after the V as decimals, so +3V3 reads as 3.3.
constexpr const char* SCALE = R"(operating_hours: 8000
operating_temperature: {offset_from_profile_max_c: -30, profiles: {Cabin: 40, Hot: 80}}
operating_voltage:
  rated: '(?:^|[\s,/])([0-9]+(?:\.[0-9]+)?) ?V(?:[\s,/]|$)'
  net: '(?:^|[^0-9A-Za-z.])\+?([0-9]+)V([0-9]*)(?:[^0-9A-Za-z]|$)'
  battery_nets: '^/?(KL30|VBAT)'
  battery_voltage_v: 14
environment:
  Cabin: {low: 1, medium: 1, high: 2}
  default: {low: 1, medium: 1, high: 1}
profile_names_ja: {Cabin: 車室内}
bands:
  - {occurrence: 2, min_fit: 0, basis: a}
  - {occurrence: 3, min_fit: 1.25, basis: b}
  - {occurrence: 4, min_fit: 12.5, basis: c}
  - {occurrence: 5, min_fit: 62.5, basis: d}
qualification:
  groups: {passive: AEC-Q200, ic: AEC-Q100, electromechanical: ""}
  patterns: ['AEC-?Q ?(100|101|200)', '\bautomotive\b']
reason:
  sentence: {en: "O={occurrence} at {fit} FIT, {stress}; {qualification}.", ja: "発生度{occurrence}、{profile}、{qualification}"}
  stress_known: {en: "ratio {ratio}", ja: 既知}
  stress_reference: {en: "reference {reference_ratio}", ja: 基準}
  stress_none: {en: none, ja: なし}
  qualified: {en: "qualified to {grade}", ja: "{grade}認定"}
  not_stated: {en: "no grade stated", ja: 記載なし}
  no_grade: {en: "no grade applies", ja: 該当なし}
  no_rate: {en: "no rate for {technology}", ja: 故障率なし}
)";

// Writes the four texts to disk in the folder layout the loaders read, then loads them. Each test
// builds its own copy, so no test can disturb another.
struct Knowledge {
  // Declared first, so the directory exists before anything is loaded and is destroyed after the
  // knowledge members.
  fwtest::TempDir dir;
  kb::ModeKnowledge modes;
  kb::RatingKnowledge ratings;
  Knowledge() {
    fwtest::write_text(dir.path() / "modes" / "vocabulary.yaml", VOCABULARY);
    fwtest::write_text(dir.path() / "modes" / "resistor.yaml", RESISTOR);
    fwtest::write_text(dir.path() / "controls" / "library.yaml", LIBRARY);
    fwtest::write_text(dir.path() / "ratings" / "occurrence.yaml", SCALE);
    // The loads must follow the writes, since they read the files from disk. Each takes a list of
    // directories, here just the one.
    modes = kb::load_mode_knowledge({dir.path()});
    ratings.controls = kb::load_control_library({dir.path()});
    ratings.occurrence = kb::load_occurrence_scale({dir.path()});
  }
  // Relies on the class id in RESISTOR being "resistor", as the lookup result is dereferenced
  // directly.
  const kb::ClassModes& resistor() const { return *modes.find("resistor"); }
};

// Sets just the two fields these tests vary. The group is what the qualification groups in SCALE
// map to a grade; the other fields keep their defaults.
kb::PartClass part_class(std::string name, std::string group) {
  kb::PartClass c;
  c.name = std::move(name);
  c.group = std::move(group);
  return c;
}

// The starting point is the class rate of 10 FIT times the mode's 50 % share, so 5 FIT. The rows
// then apply the environment, the stress ratio and the temperature, and the result has to land in
// a different band each time.
TEST(ModeRating, OccurrenceFollowsTheRateUnderTheProfile) {
  const Knowledge k;
  const kb::ClassMode& open = *k.resistor().find_mode("open");
  const kb::PartClass resistor = part_class("resistor", "passive");
  // An empty ratio means the part's stress is unknown; the rate then stays at the reference ratio
  // and no stress factor applies.
  struct Case {
    const char* what;
    std::string profile;
    std::optional<double> ratio;
    double fit;
    int occurrence;
  };
  // 10 FIT x 50 %; Cabin: 40 °C = reference, environment x2 (high); Hot: 80 °C, Arrhenius at
  // 0.7 eV gives x~13.9, default environment x1; ratio 1.0 against 0.5 with n = 2 gives x4.
  const double arrhenius = std::exp(0.7 / 8.617333262e-5 * (1.0 / 313.15 - 1.0 / 353.15));
  // In numbers: 5 x 2 = 10 FIT in the cabin, 10 x (1.0 / 0.5)^2 = 40 FIT with the known ratio, and
  // 5 x about 18.9, so about 94 FIT, for the hot profile, which is past the last band's limit of
  // 62.5.
  const Case cases[] = {
      {"reference conditions but the environment", "Cabin", std::nullopt, 10.0, 3},
      {"stress ratio of the part", "Cabin", 1.0, 40.0, 4},
      {"hot profile", "Hot", std::nullopt, 5.0 * arrhenius, 5},
  };
  for (const auto& c : cases) {
    PartRatingFacts part{"resistor", "thick_film_chip", "10k", "", "", {}, c.ratio};
    // Both profiles have their own operating temperature in SCALE, so the 85 passed with them
    // plays no part in the expected rates.
    const OccurrenceRating o = rate_occurrence(k.resistor(), open, part, resistor, {c.profile, 85}, k.ratings.occurrence, "en");
    // The tolerance is relative, one part in a million, so it is equally strict for small and
    // large rates.
    EXPECT_NEAR(o.fit, c.fit, c.fit * 1e-6) << c.what;
    EXPECT_EQ(o.occurrence, c.occurrence) << c.what;
    // rfind with position 0 is a prefix test: the sentence must open with the rating, not just
    // contain it somewhere.
    EXPECT_EQ(o.why.rfind("O=" + std::to_string(c.occurrence) + " at ", 0), 0u) << c.what << ": " << o.why;
    // A known ratio and an assumed one use different phrases, so the reason shows whether the
    // part's own stress was used.
    EXPECT_NE(o.why.find(c.ratio ? "ratio 1" : "reference 0.5"), std::string::npos) << c.what << ": " << o.why;
    // The same rating in Japanese, with the profile's Japanese name where the package gives one.
    const OccurrenceRating ja = rate_occurrence(k.resistor(), open, part, resistor, {c.profile, 85}, k.ratings.occurrence, "ja");
    EXPECT_EQ(ja.occurrence, o.occurrence) << c.what;
    // Hot has no entry in profile_names_ja, so its plain name must appear in the Japanese
    // sentence.
    EXPECT_NE(ja.why.find(c.profile == "Cabin" ? "車室内" : "Hot"), std::string::npos) << c.what << ": " << ja.why;
  }
}

// The class group decides which grade can be named, and the part's texts decide only whether it is
// named. A Q100 stated on a passive therefore yields AEC-Q200, and the connector gets no grade
// whatever its description says.
TEST(ModeRating, GradeOnlyWhenStatedAndPossibleForTheClass) {
  const Knowledge k;
  const kb::ClassMode& open = *k.resistor().find_mode("open");
  struct Case {
    const char* what;
    kb::PartClass part_class;
    std::string value, mpn, description;
    std::string expected;
  };
  // The statement appears in the description in some rows and in the part number in another.
  // "Automotive" with a capital has to match the lower-case pattern, so matching must ignore case.
  const Case cases[] = {
      {"stated in the description", part_class("resistor", "passive"), "10k", "", "Thick film, AEC-Q200", "qualified to AEC-Q200"},
      {"a stated Q100 on a passive still names the passive grade", part_class("resistor", "passive"), "", "X AEC-Q100", "",
       "qualified to AEC-Q200"},
      {"an IC says automotive", part_class("mcu", "ic"), "", "", "Automotive MCU", "qualified to AEC-Q100"},
      {"nothing stated", part_class("resistor", "passive"), "10k", "RC0603", "Thick film", "no grade stated"},
      {"class without a grade, even when stated", part_class("connector", "electromechanical"), "", "", "AEC-Q200 header",
       "no grade applies"},
  };
  for (const auto& c : cases) {
    PartRatingFacts part{c.part_class.name, "", c.value, c.mpn, c.description, {}, std::nullopt};
    // The mode data stays the resistor's even for the mcu and the connector rows. Only the class
    // passed on its own changes, which isolates its effect on the grade.
    const OccurrenceRating o =
        rate_occurrence(k.resistor(), open, part, c.part_class, {"Cabin", 85}, k.ratings.occurrence, "en");
    EXPECT_NE(o.why.find(c.expected), std::string::npos) << c.what << ": " << o.why;
    // Finding the expected phrase is not enough, because the sentence could name a second grade as
    // well. Rows that expect no grade check all three names; the others skip the one they expect.
    for (const char* other : {"AEC-Q100", "AEC-Q101", "AEC-Q200"}) {
      if (c.expected.find(other) == std::string::npos) {
        EXPECT_EQ(o.why.find(other), std::string::npos) << c.what << ": " << o.why;
      }
    }
  }
}

// The ratio is the highest voltage known from the net names divided by the rated voltage found in
// the value or description. If either is missing there is no ratio at all, rather than a zero that
// would look like an unstressed part.
TEST(ModeRating, VoltageStressFromTheRatingAndTheNetNames) {
  const Knowledge k;
  struct Case {
    const char* what;
    std::string value, description;
    std::vector<std::string> nets;
    std::optional<double> ratio;
  };
  // The ratios are 3.3 / 10, 5 / 25, 12 / 50 and 14 / 50, the last using the battery voltage from
  // SCALE because KL30 carries no number. In LM1117-3.3V a hyphen precedes the number, which the
  // rated pattern does not accept.
  const Case cases[] = {
      {"rating in the value, 3V3 rail", "100n 10V", "", {"/+3V3", "GND"}, 0.33},
      {"rating in the description", "22u", "Tantalum 22 uF 25 V, output", {"/5V_REG", "GND"}, 0.2},
      {"the highest net across the part", "1u 50V", "", {"+5V", "/12V0", "GND"}, 0.24},
      {"a battery net by name", "100n 50V", "", {"/KL30", "GND"}, 0.28},
      {"no rating stated", "100n", "X7R 0603", {"+3V3", "GND"}, std::nullopt},
      {"no net voltage known", "100n 50V", "", {"/SENSE", "GND"}, std::nullopt},
      {"a voltage inside a part number is not a rating", "LM1117-3.3V", "", {"+5V", "GND"}, std::nullopt},
  };
  for (const auto& c : cases) {
    PartRatingFacts part{"capacitor_ceramic", "mlcc", c.value, "", c.description, c.nets, std::nullopt};
    const auto ratio = voltage_stress_ratio(part, k.ratings.occurrence);
    // A mismatch ends the test here, so the comparison below dereferences the expected ratio only
    // when both sides have one.
    ASSERT_EQ(ratio.has_value(), c.ratio.has_value()) << c.what;
    if (ratio) {
      EXPECT_NEAR(*ratio, *c.ratio, 1e-9) << c.what;
    }
  }
}

TEST(ModeRating, DetectionIsTheChosenControlsRatingEverywhere) {
  const Knowledge k;
  const kb::ClassMode& open = *k.resistor().find_mode("open");
  const kb::ClassMode& latent = *k.resistor().find_mode("latent");
  // Gas and cycling both match the kind and one mechanism of this mode; the control rated 3 is
  // expected over the one rated 4.
  const ControlRating a = rate_controls(open, "thick_film_chip", k.ratings.controls, "en");
  EXPECT_EQ(a.detection_control->id, "gas");
  EXPECT_EQ(a.detection, 3);
  // The reason is the control's own template with {d} replaced by its rating and {control} by its
  // name in the chosen language.
  EXPECT_EQ(a.why, "D=3: the Gas test reveals it.");
  EXPECT_EQ(a.prevention->id, "sulfur_spec");
  // Language may change the texts but never the choice of control or its rating.
  const ControlRating ja = rate_controls(open, "thick_film_chip", k.ratings.controls, "ja");
  EXPECT_EQ(ja.detection, a.detection);
  EXPECT_EQ(ja.detection_text, "ガス試験");
  // A latent mode no aimed control reveals gets the fallback's high rating.
  const ControlRating l = rate_controls(latent, "thick_film_chip", k.ratings.controls, "en");
  // Gas and cycling are limited to the kind open and to mechanisms this mode does not list, so
  // neither fits a protection_loss caused by surge_overload.
  EXPECT_EQ(l.detection_control->id, "system");
  EXPECT_EQ(l.detection, 9);
  // The anti-sulfur part is tied to sulfur corrosion, so prevention drops to its fallback too,
  // independently of detection.
  EXPECT_EQ(l.prevention->id, "review");
}

// Follows one mode from the class file through the part's mode list and the ranked form to the
// finished row, so a field lost between two steps shows up here.
TEST(ModeRating, PartModesCarryKindShareMechanismsAndCause) {
  const Knowledge k;
  PartRatingFacts part{"resistor", "thick_film_chip", "10k", "", "", {}, std::nullopt};
  // The last argument bounds the list to one mode. Both modes have a 50 % share, so the tie has to
  // be broken the same way on each run.
  const auto modes = modes_for_part(k.modes, k.resistor(), part, {}, 1);
  ASSERT_EQ(modes.size(), 1u);  // the bound: equal shares keep file order
  const models::FailureMode& m = modes.front();
  EXPECT_EQ(m.mode_key, "open");
  EXPECT_EQ(m.kind, "open");
  // The file's no_function is turned into its display form on the way.
  EXPECT_EQ(m.mode_type, "No Function");
  EXPECT_EQ(m.share_percent, 50);
  EXPECT_EQ(m.mechanisms, (std::vector<std::string>{"sulfur_corrosion", "solder_fatigue"}));
  // Mechanisms with their conditions, then causes; an acronym keeps its capitals inside the text.
  EXPECT_EQ(*m.typical_cause,
            "Sulfur corrosion (sulfur-bearing air); Solder fatigue (ESD-safe area). Cause: Standard part near rubber");
  EXPECT_EQ(*m.typical_cause_ja, "硫化腐食（硫黄雰囲気）、はんだ疲労（温度サイクル）。要因：ゴム近傍に標準品");
  // The ranked mode shows the name in the requested language and still carries the English one
  // beside it.
  const models::RankedFailureMode r = ranked_mode(m, 1, "ja");
  EXPECT_EQ(r.mode, "オープン");
  EXPECT_EQ(r.mode_en, "Open circuit");

  // The row must agree with the separate rating tests above: 10 FIT in the cabin gives occurrence
  // 3, and the gas test is the detection control.
  const auto row = rate_class_mode_row(m, part, part_class("resistor", "passive"), {"Cabin", 85}, nullptr, "en",
                                       k.modes, k.ratings);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->detection_control_id, "gas");
  EXPECT_EQ(row->occurrence, 3);
  EXPECT_EQ(row->prevention_control, "Anti-sulfur part");
}

}  // namespace
