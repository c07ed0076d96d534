#include "engine/fmea/effect_analyzer/end_effect_mapper.h"

#include <gtest/gtest.h>

#include "engine/exceptions.h"
#include "tests/support/support.h"

namespace {

using namespace engine::fmea::effect_analyzer;

// A small rules file of our own: first match wins, every group must hit, the last level-1 rule
// meets everything.
constexpr const char* RULES = R"(level_1:
  - when: [[power loss, voltage], [3v]]
    text: {en: "LOGIC SUPPLY LOST", ja: "ロジック電源喪失"}
  - when: [[power loss, voltage]]
    text: {en: "SUPPLY LOST AT {ref}", ja: "{ref}電源喪失"}
  - when: [[can], [communication, loss]]
    text: {en: "BUS LOST", ja: "通信喪失"}
  - when: [[loss, failure]]
    text: {en: "LOSS IN {topology}: {effect}", ja: "{topology}喪失: {effect}"}
  - text: {en: "DEGRADED: {effect}", ja: "低下: {effect}"}
level_2:
  - when: [[bus lost]]
    text: {en: "VEHICLE NETWORK LOST", ja: "車両通信喪失"}
)";

class EndEffectMapperTest : public ::testing::Test {
 protected:
  fwtest::TempDir dir;
  std::filesystem::path write(const char* text) {
    fwtest::write_text(dir / "levels.yaml", text);
    return dir / "levels.yaml";
  }
};

TEST_F(EndEffectMapperTest, LevelOneRulesInOrder) {
  const EndEffectMapper m(write(RULES));
  struct Case {
    const char* effect;
    const char* expected;
  } cases[] = {
      {"Power loss to +3.3V loads", "LOGIC SUPPLY LOST"},
      // A plain substring test, ignoring case: 3v also occurs in 13V.
      {"Voltage on 13V line", "LOGIC SUPPLY LOST"},
      // Only one group hit: the next rule.
      {"Output voltage out of tolerance", "SUPPLY LOST AT U7"},
      // Every group must hit: "can" inside "cannot" counts, with "loss".
      {"Node cannot start, loss of sync", "BUS LOST"},
      {"CAN frame corrupted", "DEGRADED: CAN frame corrupted"},
      {"System function failure", "LOSS IN ldo_regulator: System function failure"},
      // A value that looks like a field is inserted as it is.
      {"Drift of {ref}", "DEGRADED: Drift of {ref}"},
  };
  for (const auto& c : cases) EXPECT_EQ(m.map_to_level_1(c.effect, "U7", "ldo_regulator"), c.expected) << c.effect;
}

TEST_F(EndEffectMapperTest, LevelTwoOnlyWithAnExplicitRule) {
  const EndEffectMapper m(write(RULES));
  EXPECT_EQ(m.map_to_level_2(m.map_to_level_1("CAN communication lost", "U3", "can_transceiver"), "U3"),
            "VEHICLE NETWORK LOST");
  EXPECT_FALSE(m.map_to_level_2(m.map_to_level_1("Output voltage out of tolerance", "U1", "ldo_regulator"), "U1"));
  auto [l0, l1, l2] = m.get_effect_chain("Reduced transient immunity", "D2", "esd_protection");
  EXPECT_EQ(l0, "Reduced transient immunity");
  EXPECT_EQ(l1, "DEGRADED: Reduced transient immunity");
  EXPECT_EQ(l2, "");
}

// There are no built-in rules: a missing or damaged file is an error that names it.
TEST_F(EndEffectMapperTest, MissingOrDamagedFileFailsNamingIt) {
  struct Case {
    const char* text;  // nullptr: no file
    const char* says;
  } cases[] = {
      {nullptr, "cannot be read"},
      {"level_1: [ {when: [[a]]", "not valid YAML"},
      {"level_2: []\n", "missing 'level_1'"},
      {"level_1:\n  - {when: [[a]], text: {en: A, ja: A}}\nlevel_2: []\n", "must end with an entry without 'when'"},
      {"level_1:\n  - {text: {en: A}}\nlevel_2: []\n", "missing 'ja'"},
      {"level_1:\n  - {when: [a], text: {en: A, ja: A}}\n  - {text: {en: B, ja: B}}\nlevel_2: []\n",
       "must be a list of words"},
      {"level_1:\n  - {text: {en: A, ja: A}, severity: 3}\nlevel_2: []\n", "unknown key 'severity'"},
  };
  for (const auto& c : cases) {
    const std::filesystem::path file = dir / "levels.yaml";
    std::filesystem::remove(file);
    if (c.text) write(c.text);
    try {
      EndEffectMapper m(file);
      ADD_FAILURE() << "accepted: " << (c.text ? c.text : "(no file)");
    } catch (const engine::ProcessingError& e) {
      EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(EndEffectMapperPackage, TheInstalledRulesLoad) {
  const EndEffectMapper& m = get_end_effect_mapper();
  ASSERT_FALSE(m.level_1().empty());
  EXPECT_TRUE(m.level_1().back().when.empty());
  for (const auto& r : m.level_1()) EXPECT_FALSE(r.text.ja.empty()) << r.origin.line;
}

}  // namespace
