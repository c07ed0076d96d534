#include "engine/fmea/effect_analyzer/end_effect_mapper.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

using namespace engine::fmea::effect_analyzer;

TEST(EndEffectMapper, LevelOneRulesInOrder) {
  EndEffectMapper m;
  struct Case {
    const char* effect;
    const char* expected;
  } cases[] = {
      {"Power loss to +3.3V loads", "Loss of 3.3V logic supply, MCU malfunction likely"},
      {"Output voltage drops on VCC_5V", "Loss of 5V sensor/transceiver supply"},
      {"Battery voltage not reaching regulator", "Loss of main vehicle battery supply to ECU"},
      {"Output voltage out of tolerance", "Power supply loss to U7, dependent circuits non-functional"},
      // 3v also occurs in 13v: a plain substring test.
      {"Voltage on 13V line", "Loss of 3.3V logic supply, MCU malfunction likely"},
      {"CAN communication lost",
       "Loss of CAN bus communication, inability to receive/transmit vehicle network messages"},
      // "can" inside "cannot" still counts.
      {"Node cannot start, loss of sync",
       "Loss of CAN bus communication, inability to receive/transmit vehicle network messages"},
      {"Clock signal absent", "System clock absent, MCU unable to execute program code, complete loss of ECU function"},
      {"MCU malfunction", "MCU enters reset or undefined state, firmware execution halted or erratic"},
      {"Signal loss on line", "Loss of signal communication to/from U7"},
      {"Increased power supply noise", "Increased power supply noise, potential ADC errors and clock jitter"},
      {"Protection device becomes ineffective",
       "Loss of watchdog/protection function, undetected system hangs possible"},
      {"System function failure", "ECU function loss related to ldo_regulator: System function failure"},
      {"Reduced transient immunity", "ECU function degradation: Reduced transient immunity"},
  };
  for (const auto& c : cases) EXPECT_EQ(m.map_to_level_1(c.effect, "U7", "ldo_regulator"), c.expected) << c.effect;
}

TEST(EndEffectMapper, LevelTwoOnlyWithExplicitMapping) {
  EndEffectMapper m;
  EXPECT_EQ(m.map_to_level_2("Loss of CAN bus communication, inability to receive/transmit vehicle network messages", "U3"),
            "Loss of vehicle network communication, may affect subsystem coordination and command authority");
  EXPECT_EQ(m.map_to_level_2(m.map_to_level_1("Clock signal absent", "Y1", "crystal_oscillator"), "Y1"),
            "Complete ECU failure, loss of all controlled functions");
  EXPECT_EQ(m.map_to_level_2("Loss of watchdog/protection function, undetected system hangs possible", "D1"),
            "Undetected system hang in ECU may lead to erratic command outputs");
  EXPECT_FALSE(m.map_to_level_2(m.map_to_level_1("Output voltage out of tolerance", "U1", "ldo_regulator"), "U1"));
  auto [l0, l1, l2] = m.get_effect_chain("Reduced transient immunity", "D2", "esd_protection");
  EXPECT_EQ(l0, "Reduced transient immunity");
  EXPECT_EQ(l1, "ECU function degradation: Reduced transient immunity");
  EXPECT_EQ(l2, "");
}

TEST(EndEffectMapper, ReferenceTablesBuiltInOrFromFile) {
  EndEffectMapper builtin;
  EXPECT_EQ(builtin.ecu_functions().at("communication").at("CAN"), "Vehicle CAN bus communication");
  EXPECT_EQ(builtin.vehicle_functions().at("Clock_loss"), "System clock absent, processor unable to execute code");

  fwtest::TempDir dir;
  fwtest::write_text(dir / "map.yaml", "ecu_functions:\n  power_rails:\n    VBAT: Battery input\n");
  EndEffectMapper from_file(dir / "map.yaml");
  EXPECT_EQ(from_file.ecu_functions().at("power_rails").at("VBAT"), "Battery input");
  EXPECT_TRUE(from_file.vehicle_functions().empty());

  fwtest::write_text(dir / "bad.yaml", "ecu_functions: [1, 2\n");
  EndEffectMapper fallback(dir / "bad.yaml");
  EXPECT_EQ(fallback.ecu_functions().size(), 3u);
  EXPECT_EQ(fallback.vehicle_functions().size(), 4u);
}

}  // namespace
