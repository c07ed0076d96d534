// The parts package: loading (schema errors name file and line), overlays, the checker, and the
// matcher's decisions, each on a small package written by the test.
#include "engine/kb/part_knowledge.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/support.h"

namespace {

using namespace engine::kb;
namespace fs = std::filesystem;

constexpr const char* CLASSES = R"(classes:
  - {name: resistor, group: passive, label: {en: Resistor, ja: 抵抗器}, fmea_type: Chip Resistor}
  - {name: resistor_shunt, group: passive, label: {en: Shunt, ja: シャント抵抗}, fmea_type: Chip Resistor}
  - {name: capacitor_ceramic, group: passive, label: {en: Ceramic capacitor, ja: セラミックコンデンサ}, fmea_type: Ceramic Capacitor}
  - {name: can_transceiver, group: interface, label: {en: CAN transceiver, ja: CANトランシーバ}, fmea_type: Transceiver IC}
  - {name: mechanical, group: mechanical, label: {en: Mechanical, ja: 機構部品}}
  - {name: ic_other, group: ic, label: {en: Other IC, ja: その他のIC}, fmea_type: Digital IC}
  - {name: other, group: other, label: {en: Other, ja: その他}}
)";

// Confidence settles which rule wins when several match, so the tests depend on these values:
// can.family 0.95 over can.pins 0.8, and shunt.context 0.9 over res.symbol 0.85.
constexpr const char* RULES = R"(rules:
  - {id: can.family, class: can_transceiver, confidence: 0.95, part_number: '^TJA10[45][0-9]'}
  - {id: can.pins, class: can_transceiver, confidence: 0.8, pins: [CANH, CANL]}
  - {id: res.symbol, class: resistor, confidence: 0.85, part_number: '^R$'}
  - {id: shunt.context, class: resistor_shunt, confidence: 0.9, reference: [R], context: sub_ohm_current_path}
  - {id: cap.footprint, class: capacitor_ceramic, confidence: 0.86, footprint: 'C_(Disc|0603)'}
  - {id: tp.both, class: mechanical, confidence: 0.9, reference: [TP], footprint: '^TestPoint:'}
)";

// \1 inserts the captured group as the package: ":C_0603_1608Metric" matches the chip pattern and
// gives 0603. The raw string keeps the backslash as written.
constexpr const char* PACKAGES = R"(packages:
  - {id: chip, footprint: '(?:^|:)[A-Za-z]+_([0-9]{4})_[0-9]{4}Metric', package: '\1', mounting: SMD}
  - {id: disc, footprint: 'C_Disc', package: disc, mounting: THT}
)";

// mlcc asks for mounting SMD, which facts() does not set; it comes from the matching entry in
// packages.yaml, so the package has to be settled before the technology.
constexpr const char* TECHNOLOGIES = R"(technologies:
  - {id: disc, class: capacitor_ceramic, technology: disc, footprint: 'C_Disc'}
  - {id: mlcc, class: capacitor_ceramic, technology: mlcc, mounting: SMD}
)";

constexpr const char* FALLBACK = R"(fallback:
  - {reference: U, class: ic_other, confidence: 0.3}
)";

struct Package {
  fwtest::TempDir dir;
  explicit Package(std::map<std::string, std::string> files = {}) {
    std::map<std::string, std::string> all{{"classes.yaml", CLASSES},   {"rules.yaml", RULES},
                                           {"packages.yaml", PACKAGES}, {"technologies.yaml", TECHNOLOGIES},
                                           {"fallback.yaml", FALLBACK}};
    for (auto& [name, text] : files) all[name] = text;
    fs::create_directories(dir.path() / "parts");
    for (auto& [name, text] : all)
      if (!text.empty()) fwtest::write_text(dir.path() / "parts" / name, text);
  }
  fs::path path() const { return dir.path(); }
};

// Sets four text fields and leaves the others at their defaults, so an MPN, pin names or a circuit
// test take part only where a test adds them. The callers here pass string literals, which live as
// long as the program, so it does not matter whether PartFacts copies or views them.
PartFacts facts(std::string_view letters, std::string_view value, std::string_view footprint = "",
                std::string_view lib_id = "") {
  PartFacts f;
  f.letters = letters;
  f.value = value;
  f.footprint = footprint;
  f.lib_id = lib_id;
  return f;
}

TEST(PartMatcher, DecidesByConditionsConfidenceAndFallback) {
  const Package pkg;
  const PartMatcher m(load_part_knowledge({pkg.path()}));

  // A part-number family in the MPN, in the value, or as the library symbol's name.
  PartFacts f = facts("U", "CAN");
  // TJA1051 fits '^TJA10[45][0-9]', and the suffix does no harm as the pattern has no end anchor.
  // The value CAN does not match, so the MPN must decide.
  f.mpn = "TJA1051T/3/1J";
  EXPECT_EQ(m.recognise(f).part_class, "can_transceiver");
  EXPECT_EQ(m.recognise(facts("U", "tja1042")).rule, "can.family");  // case-insensitive
  // The pattern is anchored with ^, so it can match only once the library name and colon are cut
  // off.
  EXPECT_EQ(m.recognise(facts("U", "x", "", "Interface_CAN_LIN:TJA1057")).part_class, "can_transceiver");

  // Pin names decide when nothing names the part; the family outranks them when both match.
  PartFacts pins = facts("U", "XYZ");
  // A variable of its own, so the pin names stay alive through both recognise calls. The extra pin
  // TXD and the lower-case canh do not stop can.pins.
  std::vector<std::string_view> names{"TXD", "canh", "CANL"};
  pins.pin_names = names;
  EXPECT_EQ(m.recognise(pins).rule, "can.pins");
  pins.value = "TJA1044";
  EXPECT_EQ(m.recognise(pins).rule, "can.family");

  // Every condition must hold: TP letters without the footprint are not enough.
  EXPECT_EQ(m.recognise(facts("TP", "TP", "TestPoint:TestPoint_Pad_D1.0mm")).part_class, "mechanical");
  EXPECT_NE(m.recognise(facts("TP", "TP", "Connector:Pad")).part_class, "mechanical");

  // No rule: the reference letters give a low-confidence guess, reported as not recognised.
  const Recognition guess = m.recognise(facts("U", "ZX9000"));
  // ZX9000 fits no part-number pattern, and U has a fallback with confidence 0.3. The class is
  // filled in all the same, so a caller has to look at recognised to tell a guess from a match.
  EXPECT_EQ(guess.part_class, "ic_other");
  EXPECT_FALSE(guess.recognised);
  EXPECT_EQ(guess.rule, "fallback.U");
  EXPECT_LT(guess.confidence, 0.5);
  EXPECT_NE(guess.reason.find("reference letters"), std::string::npos);
  const Recognition unknown = m.recognise(facts("ZZ", "thing"));
  EXPECT_EQ(unknown.part_class, "other");
  EXPECT_EQ(unknown.rule, "unrecognised");
  EXPECT_FALSE(unknown.recognised);
}

TEST(PartMatcher, TechnologyPackageContextAndNotFitted) {
  const Package pkg;
  const PartMatcher m(load_part_knowledge({pkg.path()}));

  // The pattern C_(Disc|0603) is not anchored and finds C_Disc after the library name. The disc
  // entries of packages.yaml and technologies.yaml match the same footprint and supply package,
  // mounting and technology.
  const Recognition disc = m.recognise(facts("C", "4n7", "Capacitor_THT:C_Disc_D5.0mm_W2.5mm_P5.00mm"));
  EXPECT_EQ(disc.part_class, "capacitor_ceramic");
  EXPECT_EQ(disc.technology, "disc");
  EXPECT_EQ(disc.package, "disc");
  EXPECT_EQ(disc.mounting, "THT");
  const Recognition chip = m.recognise(facts("C", "100n", "Capacitor_SMD:C_0603_1608Metric"));
  EXPECT_EQ(chip.technology, "mlcc");
  EXPECT_EQ(chip.package, "0603");
  EXPECT_EQ(chip.mounting, "SMD");

  // A circuit test is asked only of the graph; without an answer such a rule never matches.
  PartFacts r = facts("R", "R");
  // No context function is set, so shunt.context cannot match although the letter R fits, and
  // res.symbol decides.
  EXPECT_EQ(m.recognise(r).part_class, "resistor");
  int asked = 0;
  // Plays the circuit graph and says yes to one test name. Now both resistor rules match and 0.9
  // beats 0.85.
  r.context = [&](std::string_view test) {
    ++asked;
    return test == "sub_ohm_current_path";
  };
  EXPECT_EQ(m.recognise(r).part_class, "resistor_shunt");
  EXPECT_GT(asked, 0);

  // A part marked not fitted is not fitted whatever it is.
  PartFacts dnp = facts("U", "TJA1051");
  dnp.not_fitted = true;
  dnp.not_fitted_reason = "DNP field set";
  const Recognition nf = m.recognise(dnp);
  EXPECT_EQ(nf.part_class, "not_fitted");
  EXPECT_EQ(nf.reason, "DNP field set");
}

TEST(PartKnowledge, OverlayReplacesAndAddsEntries) {
  const Package base;
  fwtest::TempDir overlay;
  fs::create_directories(overlay.path() / "parts");
  // The file name differs from rules.yaml, so the replacement must go by the id of the entry and
  // not by file.
  fwtest::write_text(overlay.path() / "parts" / "rules_site.yaml", R"(rules:
  - {id: res.symbol, class: resistor, confidence: 0.5, part_number: '^RES$'}
  - {id: site.can, class: can_transceiver, confidence: 0.97, part_number: '^ACME-CAN'}
)");
  const PartKnowledge k = load_part_knowledge({base.path(), overlay.path()});
  const PartMatcher m(k);
  EXPECT_EQ(m.recognise(facts("U", "ACME-CAN7")).part_class, "can_transceiver");
  EXPECT_EQ(m.recognise(facts("R", "RES")).rule, "res.symbol");
  EXPECT_NE(m.recognise(facts("R", "R")).rule, "res.symbol");  // replaced, not added
  std::size_t with_id = 0;
  for (const auto& r : k.rules) with_id += r.id == "res.symbol";
  EXPECT_EQ(with_id, 1u);
  EXPECT_TRUE(check_part_knowledge(k).empty());

  // An overlay without parts/ changes nothing here.
  fwtest::TempDir empty;
  EXPECT_EQ(load_part_knowledge({base.path(), empty.path()}).rules.size(), 6u);
}

TEST(PartKnowledge, DamagedFilesFailNamingFileAndLine) {
  struct Case {
    const char* file;
    const char* text;
    const char* expect;  // in the message
  };
  // '^R(' has an unclosed group, so patterns must be compiled at load time to report it. '{? [k] :
  // v}' is valid YAML whose key is a list, which the schema has to turn down.
  const Case cases[] = {
      {"rules.yaml", "rules:\n  - {id: a, class: resistor, confidence: 0.5, part_number: '^R('}\n", "rules.yaml:2"},
      {"rules.yaml", "rules:\n  - {id: a, class: resistor, confidence: 1.5, value: x}\n", "confidence"},
      {"rules.yaml", "rules:\n  - {id: a, class: resistor, confidence: 0.5}\n", "no condition"},
      {"rules.yaml", "rules:\n  - {id: a, class: resistor, confidence: 0.5, valeu: x}\n", "unknown key 'valeu'"},
      {"rules.yaml", "rules:\n  - {id: a, class: resistor, confidence: 0.5, context: moon_phase}\n", "moon_phase"},
      {"rules.yaml", "rules: [\n", "rules.yaml"},
      {"rules.yaml", "", "rules.yaml:1"},
      {"packages.yaml", "packages:\n  - {id: p, footprint: x, package: y, mounting: SMT}\n", "SMD or THT"},
      {"classes.yaml", "classes:\n  - {name: x, group: g, label: {en: X}}\n", "'ja'"},
      {"notes.yaml", "x: 1\n", "unknown file"},
      {"rules.yaml", "rules:\n  - {? [k] : v}\n", "rules.yaml:2"},
      {"rules.yaml", "rules:\n  - {id: [a], class: mcu, confidence: 0.9, value: x}\n", "'id' must be a text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Files are written directly because Package skips an empty text, and an empty rules.yaml is
    // one of the cases.
    fwtest::TempDir dir;
    fs::create_directories(dir.path() / "parts");
    fwtest::write_text(dir.path() / "parts" / "classes.yaml", CLASSES);
    // Has to come after the good classes.yaml, so that the damaged classes.yaml takes its place.
    fwtest::write_text(dir.path() / "parts" / c.file, c.text);
    try {
      load_part_knowledge({dir.path()});
      ADD_FAILURE() << "loaded";
    } catch (const KnowledgeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
    }
  }
  // The base package must have its parts folder and class vocabulary.
  fwtest::TempDir none;
  EXPECT_THROW(load_part_knowledge({none.path()}), KnowledgeError);
  fs::create_directories(none.path() / "parts");
  // The folder now exists but classes.yaml is still missing, so this second failure has another
  // cause than the first.
  fwtest::write_text(none.path() / "parts" / "rules.yaml", RULES);
  EXPECT_THROW(load_part_knowledge({none.path()}), KnowledgeError);
}

TEST(PartKnowledge, CheckerFindsUnknownClassesDuplicatesAndRulesThatNeverDecide) {
  // Matching ignores case, so '^10k$' and '^10K$' accept the same values and dup.a wins with 0.9
  // against 0.8. The default rules.yaml stays in place, while technologies.yaml is replaced.
  const Package pkg({{"rules_more.yaml", R"(rules:
  - {id: dup.a, class: resistor, confidence: 0.9, value: '^10k$'}
  - {id: dup.b, class: resistor, confidence: 0.8, value: '^10K$'}
  - {id: typo, class: resistr, confidence: 0.8, value: 'x'}
)"},
                     {"technologies.yaml", R"(technologies:
  - {id: t1, class: capacitr, technology: mlcc}
)"}});
  const auto problems = check_part_knowledge(load_part_knowledge({pkg.path()}));
  auto has = [&](const std::string& text, const std::string& file) {
    for (const auto& p : problems)
      if (p.message.find(text) != std::string::npos && p.file.find(file) != std::string::npos && p.line > 0)
        return true;
    return false;
  };
  EXPECT_TRUE(has("'dup.b' can never decide", "rules_more.yaml"));
  EXPECT_TRUE(has("unknown class 'resistr'", "rules_more.yaml"));
  EXPECT_TRUE(has("unknown class 'capacitr'", "technologies.yaml"));
}

TEST(ParseResistance, ValueTexts) {
  struct Case {
    const char* text;
    std::optional<double> ohms;
  };
  // A letter can stand for the decimal point: 4k7 is 4.7 times 1000 and R010 is 0.010. Case
  // matters for m and M, milli against mega, but not for k and K. The 1% after the blank is
  // ignored. "0" gives the value 0.0, which is not the same as no value.
  const Case cases[] = {{"10k", 10e3},  {"4k7", 4.7e3},   {"0R05", 0.05},  {"R010", 0.01}, {"50m", 0.05},
                        {"50mR", 0.05}, {"0.1", 0.1},     {"100mΩ", 0.1}, {"1M", 1e6},    {"10k 1%", 10e3},
                        {"2.2K", 2.2e3}, {"0", 0.0},      {"DNP", std::nullopt}, {"", std::nullopt},
                        {"10uF", std::nullopt}, {"1.2.3", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_resistance(c.text);
    // Must end the test on a mismatch, as c.ohms is dereferenced below.
    ASSERT_EQ(got.has_value(), c.ohms.has_value());
    if (got) {
      // The tolerance is relative above 1 ohm and absolute below it: 4.7e3 allows 4.7e-6, 0.05
      // allows 1e-9.
      EXPECT_NEAR(*got, *c.ohms, 1e-9 * std::max(1.0, *c.ohms));
    }
  }
}

// The shipped package passes its own checker: every class, key and pattern it names exists.
TEST(ShippedPackage, PassesTheChecker) {
  const PartKnowledge k = load_part_knowledge({fwtest::source_dir() / "data"});
  const auto problems = check_part_knowledge(k);
  for (const auto& p : problems) ADD_FAILURE() << p.file << ":" << p.line << ": " << p.message;
  EXPECT_GE(k.classes.size(), 60u);
  const PartMatcher m(k);  // every pattern compiles in the sets
  for (const auto& c : k.classes) {
    EXPECT_FALSE(c.label.ja.empty()) << c.name;
  }
}

}  // namespace
