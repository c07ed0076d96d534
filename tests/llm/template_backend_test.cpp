/*
 * Pins down the exact output of the template backend: filled descriptions, the three ratings with
 * their reasons and confidence, and the control and action texts in English and Japanese. Most
 * tests walk a table of cases and compare against literal expected values, so a change of wording
 * or of matching order in the backend has to be repeated here. Severity and confidence are checked
 * twice, through the static helper and through estimate_sod, which shows that the public path
 * gives the helper's result. The last tests load control texts from a YAML file written on the
 * spot and hand them to the backend. The tests share no state and can run in any order.
 */
#include "engine/llm/template_backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/exceptions.h"
#include "engine/util/text.h"
#include "tests/support/support.h"

namespace {

using namespace engine::llm;
using engine::models::ComponentRole;
using engine::models::Confidence;

// ---------------------------------------------------------------- descriptions

TEST(TemplateDescription, FillsNamedFieldsOrFallsBackToPlainReplacement) {
  TemplateBackend backend;
  // The context is a list of name and value pairs whose order matters once the fallback runs.
  struct Case {
    std::string tmpl;
    DescriptionContext context;
    std::string expected;
  };
  // Two paths are covered. With all fields known, the template is parsed once, so "{{{ref}}}"
  // becomes a literal brace, U1 and a literal brace. With a field missing, each context entry is
  // replaced in turn: "{ref} {missing}" first becomes "{value} {missing}" and then "10k
  // {missing}". Were value handled before ref, the result would stay "{value} {missing}".
  const Case cases[] = {
      {"Provide signal path for {ref}", {{"ref", "U1"}, {"value", "STM32"}}, "Provide signal path for U1"},
      {"{ref} ({value})", {{"ref", "C3"}, {"value", "100n"}}, "C3 (100n)"},
      {"Provide signal path for {ref}", {{"value", "STM32"}}, "Provide signal path for {ref}"},
      // Doubled braces are literal when all fields are known ...
      {"{{{ref}}} set {{a}}", {{"ref", "U1"}}, "{U1} set {a}"},
      // ... and stay doubled when the fallback runs.
      {"{ref} {{a}} {missing}", {{"ref", "U1"}}, "U1 {{a}} {missing}"},
      // The fallback replaces in context order: a value that looks like a later key is filled too.
      {"{ref} {missing}", {{"ref", "{value}"}, {"value", "10k"}}, "10k {missing}"},
      // A value is never read as a template when all fields are known.
      {"{ref}", {{"ref", "{value}"}, {"value", "10k"}}, "{value}"},
      {"no fields", {}, "no fields"},
      {"", {{"ref", "U1"}}, ""},
      {"{ref}の電源供給", {{"ref", "U2"}}, "U2の電源供給"},
  };
  for (const auto& c : cases) EXPECT_EQ(backend.generate_description(c.tmpl, c.context), c.expected) << c.tmpl;
}

// A missing field is tolerated, but broken syntax is not: it must surface as ProcessingError and
// not slip into the plain replacement fallback.
TEST(TemplateDescription, MalformedTemplateReachesTheCaller) {
  TemplateBackend backend;
  // The four forms are an unclosed field, a lone closing brace, a field without a name and a
  // conversion suffix. The context knows ref, so the syntax alone causes the error.
  for (std::string tmpl : {"Supply {ref", "Supply } for {ref}", "Pin {} of {ref}", "{ref!x}"})
    EXPECT_THROW(backend.generate_description(tmpl, {{"ref", "U1"}}), engine::ProcessingError) << tmpl;
}

// ---------------------------------------------------------------- estimate_sod

TEST(TemplateSeverity, EffectTableOrderRoleFloorsAndSafety) {
  // Severity starts from the first table entry found in the effect, whatever its letter case, or
  // from 5 when none is found. Role and safety then act as floors.
  struct Case {
    std::string effect;
    ComponentRole role;
    bool safety;
    int expected;
  };
  // Floors raise a rating and never lower it. "Cosmetic discoloration" rates 2, becomes 7 for a
  // power or protection part and 8 when safety-relevant, while "Total system failure" stays 9 with
  // both floors in force. The first row holds two phrases, system failure (9) and power loss (8),
  // and takes the 9.
  const Case cases[] = {
      {"Total system failure and power loss", ComponentRole::SIGNAL, false, 9},
      {"SYSTEM SHUTDOWN of the ECU", ComponentRole::OTHER, false, 9},
      {"Power loss on 3V3 rail", ComponentRole::OTHER, false, 8},
      {"CAN communication failure", ComponentRole::OTHER, false, 7},
      {"Signal degradation at ADC input", ComponentRole::OTHER, false, 6},
      // "performance degradation" (5) comes before "intermittent operation" (6) in the table.
      {"Performance degradation with intermittent operation", ComponentRole::OTHER, false, 5},
      {"Intermittent operation under vibration", ComponentRole::OTHER, false, 6},
      {"Reduced reliability over life", ComponentRole::OTHER, false, 4},
      {"Cosmetic discoloration", ComponentRole::OTHER, false, 2},
      {"Unknown consequence", ComponentRole::OTHER, false, 5},
      {"", ComponentRole::SIGNAL, false, 5},
      {"Cosmetic discoloration", ComponentRole::POWER, false, 7},
      {"Cosmetic discoloration", ComponentRole::PROTECTION, false, 7},
      {"Cosmetic discoloration", ComponentRole::DECOUPLING, false, 2},
      {"Cosmetic discoloration", ComponentRole::OTHER, true, 8},
      {"Unknown consequence", ComponentRole::PROTECTION, true, 8},
      {"Total system failure", ComponentRole::POWER, true, 9},
  };
  for (const auto& c : cases) {
    // The same expectation is applied to the helper and to the full estimate, so a difference
    // between the two shows up as a failure of just one of them.
    EXPECT_EQ(TemplateBackend::_estimate_severity(c.effect, c.role, c.safety), c.expected) << c.effect;
    EXPECT_EQ(TemplateBackend().estimate_sod("m", c.effect, "", "X1", c.role, "", 5, 5, 1.0, c.safety).severity,
              c.expected)
        << c.effect;
  }
}

// Occurrence is base times modifier, rounded to the nearest whole number with ties going to the
// even one, then limited to 1 to 10.
TEST(TemplateOccurrence, ScaledRoundedHalfEvenAndClamped) {
  struct Case {
    int base;
    double modifier;
    int expected;
  };
  // The ties tell this rounding from the usual half-up: 5 x 0.5 = 2.5 gives 2, 3 x 1.5 = 4.5 gives
  // 4 and 5 x 1.3 = 6.5 gives 6, where half-up would give 3, 5 and 7. Clamping comes after
  // rounding: 1 x 0.5 rounds to 0 and is lifted to 1, and 5 x 3.0 = 15 is cut to 10.
  const Case cases[] = {
      {5, 0.5, 2}, {5, 0.7, 4}, {5, 3.0, 10},  {0, 1.0, 1},  {7, 1.0, 7},  {3, 1.5, 4},
      {5, 1.3, 6}, {4, 1.2, 5}, {12, 1.0, 10}, {-2, 1.0, 1}, {9, 0.85, 8}, {1, 0.5, 1},
  };
  TemplateBackend backend;
  for (const auto& c : cases)
    EXPECT_EQ(
        backend.estimate_sod("m", "e", "", "X1", ComponentRole::OTHER, "", c.base, 5, c.modifier, false).occurrence,
        c.expected)
        << c.base << " x " << c.modifier;
}

// The ratings are limited to 1 to 10, but the reason texts quote the base values as they were
// passed in, so a reader can see an out-of-range input.
TEST(TemplateDetection, BaseClampedAndPrintedUnclamped) {
  TemplateBackend backend;
  // Base occurrence 14 and base detection 0 lie outside the range on opposite sides, so one call
  // covers the upper limit of one rating and the lower limit of the other.
  auto est = backend.estimate_sod("Short Circuit", "e", "", "C1", ComponentRole::OTHER, "", 14, 0, 1.0, false);
  EXPECT_EQ(est.detection, 1);
  EXPECT_EQ(est.occurrence, 10);
  EXPECT_EQ(est.detection_why, "Base detection rating 0 for Short Circuit based on standard test methods");
  EXPECT_EQ(est.occurrence_why, "Base occurrence rating 14 with environmental modifier 1.0");
  // The upper limit of detection needs its own call: 11 comes back as 10.
  est = backend.estimate_sod("Short Circuit", "e", "", "C1", ComponentRole::OTHER, "", 4, 11, 1.0, false);
  EXPECT_EQ(est.detection, 10);
}

// Lists the expected confidence role by role. A role that moves to another level must be changed
// here as well.
TEST(TemplateConfidence, ByRoleAlone) {
  struct Case {
    ComponentRole role;
    Confidence expected;
  };
  const Case cases[] = {
      {ComponentRole::POWER, Confidence::HIGH},       {ComponentRole::PROTECTION, Confidence::HIGH},
      {ComponentRole::CLOCK, Confidence::HIGH},       {ComponentRole::DECOUPLING, Confidence::HIGH},
      {ComponentRole::SIGNAL, Confidence::MEDIUM},    {ComponentRole::COMMUNICATION, Confidence::MEDIUM},
      {ComponentRole::INDICATOR, Confidence::MEDIUM}, {ComponentRole::RESET, Confidence::MEDIUM},
      {ComponentRole::FILTER, Confidence::LOW},       {ComponentRole::PULL_UP, Confidence::LOW},
      {ComponentRole::PULL_DOWN, Confidence::LOW},    {ComponentRole::BYPASS, Confidence::LOW},
      {ComponentRole::DEBUG, Confidence::LOW},        {ComponentRole::IO_EXPANSION, Confidence::LOW},
      {ComponentRole::OTHER, Confidence::LOW},
  };
  TemplateBackend backend;
  for (const auto& c : cases) {
    // The helper also takes the base occurrence, but the result must not depend on it; low, middle
    // and high values show this.
    for (int base_occurrence : {1, 5, 10})
      EXPECT_EQ(TemplateBackend::_determine_confidence(c.role, base_occurrence), c.expected) << to_string(c.role);
    EXPECT_EQ(backend.estimate_sod("m", "e", "", "X1", c.role, "", 5, 5, 1.0, false).confidence, c.expected)
        << to_string(c.role);
  }
}

// The severity reason is built in a fixed order: safety, then the role for power and protection
// parts, then the effect, joined by semicolons. Other roles add no part of their own.
TEST(TemplateWhy, EnglishAndJapaneseTexts) {
  struct Case {
    std::string language;
    std::string mode;
    std::string effect;
    ComponentRole role;
    bool safety;
    int base_o, base_d;
    double modifier;
    std::string severity_why, occurrence_why, detection_why;
  };
  // The modifier is printed in short form but keeps one decimal, as in 1.0 and 0.85. The Japanese
  // text keeps the role name in English ("Power系部品"), and an empty effect still leaves its label
  // with a trailing space. The language "JA" is not taken as Japanese and gives English text.
  const Case cases[] = {
      {"en", "Short Circuit", "Total system failure and power loss", ComponentRole::SIGNAL, false, 5, 6, 1.0,
       "S=9 because effect: Total system failure and power loss",
       "Base occurrence rating 5 with environmental modifier 1.0",
       "Base detection rating 6 for Short Circuit based on standard test methods"},
      {"en", "Open Circuit", "No output", ComponentRole::POWER, true, 4, 3, 1.2,
       "S=8 because Safety-relevant failure; Power component; effect: No output",
       "Base occurrence rating 4 with environmental modifier 1.2",
       "Base detection rating 3 for Open Circuit based on standard test methods"},
      {"en", "Drift", "Offset", ComponentRole::PROTECTION, false, 6, 4, 0.85,
       "S=7 because Protection component; effect: Offset", "Base occurrence rating 6 with environmental modifier 0.85",
       "Base detection rating 4 for Drift based on standard test methods"},
      {"ja", "短絡", "電源喪失", ComponentRole::POWER, true, 5, 6, 1.5,
       "S=8: 安全関連故障; Power系部品; 影響: 電源喪失", "基本発生度5、環境修正係数1.5",
       "短絡の基本検出度6、標準試験方法に基づく"},
      {"ja", "オープン", "", ComponentRole::SIGNAL, false, 3, 2, 2.0, "S=5: 影響: ", "基本発生度3、環境修正係数2.0",
       "オープンの基本検出度2、標準試験方法に基づく"},
      {"JA", "Open", "x", ComponentRole::OTHER, false, 3, 2, 1.0, "S=5 because effect: x",
       "Base occurrence rating 3 with environmental modifier 1.0",
       "Base detection rating 2 for Open based on standard test methods"},
  };
  for (const auto& c : cases) {
    // The cause and the component description are filled with real-looking text that must not turn
    // up in any of the three reasons.
    auto est = TemplateBackend(c.language)
                   .estimate_sod(c.mode, c.effect, "cause", "C1", c.role, "C1 (100n) as x", c.base_o, c.base_d,
                                 c.modifier, c.safety);
    EXPECT_EQ(est.severity_why, c.severity_why) << c.language << " " << c.mode;
    EXPECT_EQ(est.occurrence_why, c.occurrence_why) << c.language << " " << c.mode;
    EXPECT_EQ(est.detection_why, c.detection_why) << c.language << " " << c.mode;
  }
}

// Only the effect is shortened, not the whole reason: the prefix comes on top of the 80
// characters, and no ellipsis marks the cut.
TEST(TemplateWhy, EffectCutAtEightyCodePoints) {
  const std::string long_en(81, 'e');
  auto why = TemplateBackend("en")._severity_why(long_en, 8, ComponentRole::PROTECTION, true);
  EXPECT_EQ(why, "S=8 because Safety-relevant failure; Protection component; effect: " + std::string(80, 'e'));
  // Exactly 80 characters is still within the limit and passes through whole.
  EXPECT_EQ(TemplateBackend("en")._severity_why(std::string(80, 'e'), 5, ComponentRole::OTHER, false),
            "S=5 because effect: " + std::string(80, 'e'));

  std::string long_ja;
  // Each of these characters takes three bytes in UTF-8. A cut at 80 bytes would keep 26
  // characters and two bytes of the next; counting code points keeps 80 characters, or 240 bytes.
  for (int i = 0; i < 85; ++i) long_ja += "故";
  auto ja = TemplateBackend("ja").estimate_sod("m", long_ja, "", "X1", ComponentRole::OTHER, "", 5, 5, 1.0, false);
  std::string cut;
  for (int i = 0; i < 80; ++i) cut += "故";
  EXPECT_EQ(ja.severity_why, "S=5: 影響: " + cut);
  // Guards against a cut inside a character, which would leave invalid text for whatever reads the
  // reason later.
  EXPECT_TRUE(engine::util::is_valid_utf8(ja.severity_why));
}

// ---------------------------------------------------------------- controls and actions

TEST(TemplateCategory, FirstRuleHitDecides) {
  // Rule order decides when a type fits several categories. "Buck Converter IC" is a Regulator and
  // "TVS Diode" is Protection, although an IC or a diode alone is Active. "IC Socket" is Active,
  // while "USB Socket" reaches the Connector rule. Matching works on parts of words: "Electric
  // Motor" is Active through the "ic" in "Electric", and "Ceramic Capacitor" avoids the same fate
  // because Capacitor is tried earlier.
  const std::pair<std::string, std::string> cases[] = {
      {"LDO Regulator", "Regulator"},
      {"DCDC Converter", "Regulator"},
      {"Buck Converter IC", "Regulator"},
      {"TVS Diode", "Protection"},
      {"ESD Protection IC", "Protection"},
      {"Fuse", "Protection"},
      {"PTC Resettable Fuse", "Protection"},
      {"Crystal", "Clock"},
      {"Crystal Oscillator", "Clock"},
      {"Ceramic Capacitor", "Capacitor"},
      {"Electrolytic Capacitor", "Capacitor"},
      {"Chip Resistor", "Passive"},
      {"Power Inductor", "Passive"},
      {"Logic IC", "Active"},
      {"MCU", "Active"},
      {"N-channel MOSFET", "Active"},
      {"Bipolar Transistor", "Active"},
      {"Schottky Diode", "Active"},
      {"Pin Header", "Connector"},
      {"Board Connector", "Connector"},
      {"IC Socket", "Active"},
      {"USB Socket", "Connector"},
      {"LED", "default"},
      {"Ferrite Bead", "default"},
      {"", "default"},
      {"Electric Motor", "Active"},
  };
  for (const auto& [type, category] : cases) EXPECT_EQ(TemplateBackend::_guess_category(type), category) << type;
}

// One type stands for each category, with LED for the default text. Some texts name the component
// type and others, such as the connector one, leave it out.
TEST(TemplatePrevention, TextPerCategoryInBothLanguages) {
  struct Case {
    std::string type;
    std::string en, ja;
  };
  const Case cases[] = {
      {"Chip Resistor",
       "Worst-case circuit analysis of Chip Resistor (temperature, tolerance, aging); component derating analysis per "
       "AEC-Q guidelines",
       "Chip Resistorのワーストケース回路解析（温度、公差、エージング）; "
       "AEC-Qガイドラインに基づくディレーティング解析"},
      {"MCU",
       "Worst-case circuit analysis of MCU operating conditions; thermal simulation/FEA; derating analysis per "
       "manufacturer curves",
       "MCUの動作条件ワーストケース解析; 熱シミュレーション/FEA; メーカーカーブに基づくディレーティング解析"},
      {"Pin Header",
       "Connector derating analysis; vibration profile review per ISO 16750; thermal cycling design validation",
       "コネクタのディレーティング解析; ISO 16750に基づく振動プロファイルレビュー; 温度サイクル設計検証"},
      {"LDO Regulator",
       "Worst-case output voltage analysis over temperature/load range; SPICE simulation of transient response; load "
       "dump analysis per ISO 7637",
       "温度/負荷範囲にわたる出力電圧ワーストケース解析; 過渡応答のSPICEシミュレーション; ISO "
       "7637に基づくロードダンプ解析"},
      {"Ceramic Capacitor",
       "DC bias derating analysis per manufacturer curves; worst-case ripple current calculation at max temperature",
       "メーカーカーブに基づくDCバイアスディレーティング解析; 最高温度でのワーストケースリプル電流計算"},
      {"TVS Diode", "ESD/EMC design validation per ISO 10605/ISO 11452; worst-case transient energy analysis",
       "ISO 10605/ISO 11452に基づくESD/EMC設計検証; ワーストケース過渡エネルギー解析"},
      {"Crystal",
       "SPICE simulation of oscillator start-up and stability; frequency stability analysis over temperature range",
       "発振器の起動安定性SPICEシミュレーション; 温度範囲にわたる周波数安定性解析"},
      {"LED", "Design review and worst-case circuit analysis for LED; component derating analysis per AEC-Q guidelines",
       "LEDの設計レビューおよびワーストケース回路解析; AEC-Qガイドラインに基づくディレーティング解析"},
  };
  for (const auto& c : cases) {
    // The role is OTHER throughout, so the text can follow from the type alone. The failure mode
    // differs between the two languages but does not appear in either text.
    EXPECT_EQ(TemplateBackend("en").generate_prevention_control("Short Circuit", "cause", c.type, ComponentRole::OTHER),
              c.en);
    EXPECT_EQ(TemplateBackend("ja").generate_prevention_control("短絡", "cause", c.type, ComponentRole::OTHER), c.ja);
  }
}

// Each row but the last reaches its own text through the failure mode; "Cracking" matches no key
// and gets the default text.
TEST(TemplateDetectionControl, KeyPerFailureModeInBothLanguages) {
  struct Case {
    std::string mode;
    std::string en, ja;
  };
  const Case cases[] = {
      {"Short Circuit",
       "System-level functional test under max load; design margin test at extreme temperature (-40/+125C)",
       "最大負荷条件でのシステムレベル機能テスト; 極端温度（-40/+125℃）での設計マージンテスト"},
      {"Open Circuit", "System-level functional test of signal path; design margin test at min supply voltage",
       "信号経路のシステムレベル機能テスト; 最低電源電圧での設計マージンテスト"},
      {"Capacitance Loss",
       "Output ripple measurement under max load; design margin test at high temperature with DC bias derating",
       "最大負荷での出力リプル測定; DCバイアスディレーティング考慮した高温設計マージンテスト"},
      {"ESR Increase", "Output ripple measurement under pulsed load; HALT/HASS accelerated life test",
       "パルス負荷での出力リプル測定; HALT/HASS加速寿命試験"},
      {"Resistance Drift",
       "System-level functional test with parameter monitoring; design margin test over temperature range",
       "パラメータ監視付きシステムレベル機能テスト; 温度範囲にわたる設計マージンテスト"},
      {"Frequency Drift",
       "Frequency stability measurement over temperature range; signal integrity test (jitter, eye diagram)",
       "温度範囲にわたる周波数安定性測定; 信号品質テスト（ジッタ、アイダイアグラム）"},
      {"Output Voltage Drift",
       "Output voltage margin test at -40C/+85C/+125C under min/max load; power-up/down sequence verification",
       "-40℃/+85℃/+125℃、最小/最大負荷での出力電圧マージンテスト; 電源ON/OFFシーケンス検証"},
      {"Oscillation", "Output ripple and stability measurement; Bode plot / loop gain margin analysis",
       "出力リプルおよび安定性測定; ボード線図/ループゲインマージン解析"},
      {"Latch-up",
       "System-level functional test with ESD/EOS stress per IEC 61000-4-2; power supply transient test per ISO 7637",
       "IEC 61000-4-2に基づくESD/EOSストレスでのシステムレベル機能テスト; ISO 7637に基づく電源過渡テスト"},
      {"ESD Damage",
       "ESD qualification test per ISO 10605 / IEC 61000-4-2; design margin test at elevated stress levels",
       "ISO 10605 / IEC 61000-4-2に基づくESD適格性テスト; 強化ストレスレベルでの設計マージンテスト"},
      {"Cracking", "System-level functional test; design margin test at extreme operating conditions",
       "システムレベル機能テスト; 極端動作条件での設計マージンテスト"},
  };
  for (const auto& c : cases) {
    // Effect and component type are dummies, as the text depends on neither of them in these
    // cases.
    EXPECT_EQ(TemplateBackend("en").generate_detection_control(c.mode, "e", "t", ComponentRole::OTHER), c.en) << c.mode;
    EXPECT_EQ(TemplateBackend("ja").generate_detection_control(c.mode, "e", "t", ComponentRole::OTHER), c.ja) << c.mode;
  }
}

TEST(TemplateDetectionControl, KeyOrderAndCaseAndJapaneseNames) {
  TemplateBackend backend;
  // Comparing with the text of a known mode keeps the wording out of this test, so it checks the
  // choice of key and nothing else.
  auto text = [&](const std::string& mode) {
    return backend.generate_detection_control(mode, "", "", ComponentRole::OTHER);
  };
  // Earlier keys win over later ones in the same name.
  EXPECT_EQ(text("ESD-induced short circuit"), text("Short Circuit"));
  // This name holds both "voltage" and "latch", and the voltage key is tried first. The next check
  // does the same for latch over esd.
  EXPECT_EQ(text("Voltage latch"), text("Output Voltage Drift"));
  EXPECT_EQ(text("latch-up after esd"), text("Latch-up"));
  // Letter case in the failure mode makes no difference.
  EXPECT_EQ(text("OPEN CIRCUIT"), text("Open Circuit"));
  // Japanese names hold none of the English keys.
  EXPECT_EQ(text("短絡"), text("Cracking"));
  // An empty mode is valid input and falls to the default text, not to an error or an empty
  // string.
  EXPECT_EQ(text(""), text("Cracking"));
}

// Only the exact priorities "H" and "M" yield an action here. An empty string means that no action
// is recommended, and it is also the answer to "L", an empty priority, the lower-case "h" and the
// longer "HM".
TEST(TemplateAction, TextPerPriorityInBothLanguages) {
  struct Case {
    std::string language, priority, expected;
  };
  // The H texts use the component type to suggest an alternative part, while the M texts name just
  // the part and the failure mode. The failure mode is inserted untranslated, so it stays English
  // in the Japanese rows.
  const Case cases[] = {
      {"en", "H",
       "Perform detailed failure analysis for Short Circuit of C1. Consider alternative Ceramic Capacitor with higher "
       "reliability rating. Add redundancy or protection circuit if feasible."},
      {"en", "M",
       "Review design margins for C1 against Short Circuit. Verify component derating and operating conditions."},
      {"ja", "H",
       "C1のShort Circuitに対する詳細故障解析を実施。より高信頼性のCeramic "
       "Capacitorへの代替を検討。可能であれば冗長化または保護回路の追加。"},
      {"ja", "M", "C1のShort Circuitに対する設計マージンをレビュー。部品ディレーティングおよび動作条件を確認。"},
      {"en", "L", ""},
      {"ja", "L", ""},
      {"en", "", ""},
      {"en", "h", ""},
      {"en", "HM", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TemplateBackend(c.language)
                  .generate_recommended_action("Short Circuit", "effect", c.priority, "C1", "Ceramic Capacitor"),
              c.expected)
        << c.language << " '" << c.priority << "'";
}

TEST(TemplateAction, ValuesAreInsertedVerbatim) {
  // A value that looks like a field is not filled again, and braces in values survive.
  auto text = TemplateBackend("en").generate_recommended_action("{component_ref} mode {x}", "", "M", "U{1}", "IC");
  // Filling one field after another could turn the inserted "{component_ref}" into "U{1}". The
  // field in the failure mode must survive as plain text, as must "{x}", which names no field at
  // all.
  EXPECT_EQ(text,
            "Review design margins for U{1} against {component_ref} mode {x}. Verify component derating and "
            "operating conditions.");
}

// The language is compared as a whole and with its case, so "JA" and "ja-JP" count as not
// Japanese. The backend still reports the string it was given, even an empty one, and does not
// normalize it to "en".
TEST(TemplateBackendState, OnlyLowerCaseJaIsJapanese) {
  const std::pair<std::string, bool> cases[] = {
      {"ja", true}, {"en", false}, {"JA", false}, {"", false}, {"ja-JP", false}};
  for (const auto& [language, japanese] : cases) {
    TemplateBackend backend(language);
    EXPECT_EQ(backend.is_japanese(), japanese) << language;
    EXPECT_EQ(backend.output_language(), language);
  }
  EXPECT_EQ(TemplateBackend().output_language(), "en");
}

}  // namespace

namespace {

// The control texts come from the package's controls file; a site may word its own.
TEST(ControlTexts, BackendUsesTheTextsOfItsPackage) {
  fwtest::TempDir dir;
  const auto file = dir / "controls.yaml";
  // The texts are worded unlike the built-in ones, so a match proves that they came from this
  // file. The Japanese entries put the field at the start, which shows that each language has its
  // own template. There is deliberately no entry for priority M.
  fwtest::write_text(file, R"(prevention:
  - {key: Capacitor, en: "Cap review of {component_type}", ja: "{component_type}のコンデンサレビュー"}
  - {key: default, en: "Generic review", ja: "一般レビュー"}
detection:
  - {key: crack, en: "Flex test", ja: "たわみ試験"}
  - {key: default, en: "Bench test", ja: "ベンチ試験"}
actions:
  - {key: H, en: "Act on {component_ref}", ja: "{component_ref}を対策"}
categories:
  - {category: Capacitor, keywords: [capacitor]}
)");
  const auto texts = engine::llm::load_control_texts(file);
  // One loaded set serves both backends; the language only selects which wording of an entry is
  // used.
  const engine::llm::TemplateBackend en("en", texts), ja("ja", texts);
  using engine::models::ComponentRole;
  EXPECT_EQ(en.generate_prevention_control("x", "y", "Ceramic Capacitor", ComponentRole::OTHER),
            "Cap review of Ceramic Capacitor");
  EXPECT_EQ(ja.generate_prevention_control("x", "y", "Ceramic Capacitor", ComponentRole::OTHER),
            "Ceramic Capacitorのコンデンサレビュー");
  // The file's sole category rule looks for "capacitor", so a MOSFET gets the default prevention
  // text.
  EXPECT_EQ(en.generate_prevention_control("x", "y", "MOSFET", ComponentRole::OTHER), "Generic review");
  // The key "crack" is found inside "Cracking" despite the capital letter. "Open" in the next
  // check has a key among the built-in texts but none in this file, so it falls to the file's
  // default.
  EXPECT_EQ(en.generate_detection_control("Flex Cracking", "", "", ComponentRole::OTHER), "Flex test");
  EXPECT_EQ(en.generate_detection_control("Open", "", "", ComponentRole::OTHER), "Bench test");
  EXPECT_EQ(en.generate_recommended_action("m", "e", "H", "C7", "t"), "Act on C7");
  // A priority without an entry gives an empty action; the built-in text for M does not step in.
  EXPECT_EQ(en.generate_recommended_action("m", "e", "M", "C7", "t"), "");
}

TEST(ControlTexts, DamagedFileFailsNamingIt) {
  // The cases are YAML that does not parse, a default entry without its Japanese text beside an
  // empty detection list, a prevention list without a default entry, and a file that lacks most
  // sections.
  const char* cases[] = {
      "prevention: [\n",
      "prevention:\n  - {key: default, en: a}\ndetection: []\nactions: []\ncategories: []\n",
      "prevention:\n  - {key: x, en: a, ja: b}\ndetection:\n  - {key: default, en: a, ja: b}\nactions: []\ncategories: []\n",
      "detection: []\n",
  };
  for (const char* text : cases) {
    // Adds the YAML text to any failure message, since the checks below do not say which case was
    // running.
    SCOPED_TRACE(text);
    fwtest::TempDir dir;
    fwtest::write_text(dir / "controls.yaml", text);
    // Caught by hand and not with EXPECT_THROW because the message has to be inspected too. An
    // exception of another type is not caught here and fails the test.
    try {
      engine::llm::load_control_texts(dir / "controls.yaml");
      // Reached only if loading succeeded. The failure is recorded without stopping, so the
      // remaining cases still run.
      ADD_FAILURE() << "loaded";
    } catch (const engine::ProcessingError& e) {
      // The message must contain the full path, so that a user can tell which controls file to
      // repair.
      EXPECT_NE(std::string(e.what()).find((dir / "controls.yaml").string()), std::string::npos) << e.what();
    }
  }
  // A file that does not exist is reported with the same exception type as a damaged one, so
  // callers need one handler for both.
  EXPECT_THROW(engine::llm::load_control_texts("/nonexistent/controls.yaml"), engine::ProcessingError);
}

}  // namespace
