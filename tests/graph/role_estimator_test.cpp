/*
 * Checks which role, confidence, sub-role and reason the estimator gives a component, judging by
 * its reference letters, value, library id and nets. The estimator works on a whole graph and
 * returns one entry per component, so most checks build a graph and pick out one reference with
 * role_of. A table covers the rules for parts standing alone; the later tests cover what needs
 * several parts at once: neighbours, output order and texts shared between parts.
 */
#include "engine/graph/role_estimator.h"

#include <gtest/gtest.h>

#include "tests/graph/test_graph.h"

namespace {

using namespace engine::graph;
using engine::models::ComponentRole;
using engine::models::Confidence;
using engine::models::RoleEstimation;
using graphtest::TestGraph;

// Runs the estimation for the whole graph on each call and returns the first entry with this
// reference. If there is none, the test is marked as failed but goes on with an empty estimate,
// because a fatal assertion cannot be used in a function that returns a value.
RoleEstimation role_of(const TestGraph& t, const std::string& ref) {
  for (const auto& r : estimate_roles(t.g))
    if (r.reference == ref) return r;
  ADD_FAILURE() << "no estimate for " << ref;
  return {};
}

struct Case {
  std::string ref, value, lib;
  std::vector<std::string> nets;
  ComponentRole role;
  Confidence confidence;
  std::string sub_role;
  std::string reason;  // checked when not empty
};

// Each case is a component alone on its nets, except where a neighbour matters (see below).
TEST(RoleEstimator, RulesInOrder) {
  using R = ComponentRole;
  using C = Confidence;
  // Neighbouring rows often differ in one input to show what decides. R1 and R2 both join +3V3 to
  // a signal, but SDA is a known I2C line and raises the confidence to HIGH, while BTN leaves it
  // at MEDIUM. R5 touches both supply and ground, so it is neither pull-up nor pull-down.
  // Capacitors go from decoupling (supply and ground) through bypass (a power net without that
  // pair) to filter (no power net).
  const Case cases[] = {
      {"U1", "AMS1117-3.3", "Regulator_Linear:AMS1117-3.3", {"VIN", "GND", "+3V3"}, R::POWER, C::HIGH, "Power.Input",
       "Identified as voltage regulator from lib_id 'regulator_linear:ams1117-3.3'"},
      {"U5", "TPS54331", "", {"+12V", "+5V"}, R::POWER, C::HIGH, "Power.Regulation", ""},
      // A regulator keyword in the value wins over the reference letters.
      {"C9", "boost", "", {"A"}, R::POWER, C::HIGH, "Power.Regulation", ""},
      {"Y1", "8MHz", "Device:Crystal", {"OSC_IN", "OSC_OUT"}, R::CLOCK, C::HIGH, "Signal.Clock",
       "Crystal oscillator identified as clock source"},
      {"J1", "USB", "Connector:USB_B_Micro", {"VBUS", "GND"}, R::COMMUNICATION, C::HIGH, "Signal.Data", ""},
      {"J2", "SWD", "Connector_Generic:Conn_01x04", {"SWDIO", "SWCLK", "GND"}, R::DEBUG, C::MEDIUM, "Signal.Control", ""},
      {"J3", "PWR", "", {"VIN", "GND"}, R::SIGNAL, C::MEDIUM, "Power.Input", "Connector for power input/output"},
      {"J4", "PWR", "", {"GND", "VCC"}, R::SIGNAL, C::MEDIUM, "Power.Distribution", ""},
      {"J5", "IO", "", {"CAN_H", "X"}, R::SIGNAL, C::MEDIUM, "Signal.Data", "Generic connector for signal I/O"},
      // A J-prefixed controller name is still a connector.
      {"J6", "STM32", "", {"X"}, R::SIGNAL, C::MEDIUM, "Signal.Data", "Generic connector for signal I/O"},
      {"U2", "STM32F103C8T6", "", {"PA0"}, R::SIGNAL, C::HIGH, "Signal.Control", ""},
      // "microcontroller" is a signal-analysis keyword only.
      {"U3", "microcontroller", "", {"PA0"}, R::OTHER, C::LOW, "", "Role could not be determined for U3 ()"},
      {"D3", "LED_green", "", {"A"}, R::INDICATOR, C::HIGH, "Signal.Data", ""},
      {"SW1", "", "", {"NRST", "GND"}, R::RESET, C::HIGH, "Signal.Control", ""},
      {"SW2", "", "Switch:SW_Push", {"BTN", "GND"}, R::SIGNAL, C::MEDIUM, "Signal.Control", "Push switch for user input"},
      {"D4", "SMBJ24A", "", {"+24V", "GND"}, R::PROTECTION, C::HIGH, "Protection.Clamping", ""},
      {"F1", "2A", "", {"VIN", "X"}, R::PROTECTION, C::HIGH, "Protection.Overcurrent", ""},
      {"C1", "100nF", "Device:C", {"+3V3", "GND"}, R::DECOUPLING, C::HIGH, "Power.Decoupling",
       "Capacitor between +3V3 and GND: decoupling"},
      {"C2", "10uF", "", {"+5V", "VBUS"}, R::BYPASS, C::MEDIUM, "Power.Distribution", ""},
      {"C3", "1nF", "", {"SIG_A", "SIG_B"}, R::FILTER, C::MEDIUM, "Signal.Data", ""},
      // Ground-only capacitor: a ground net is a power net.
      {"C4", "1nF", "", {"GND", "SIG"}, R::BYPASS, C::MEDIUM, "Power.Distribution", ""},
      {"R1", "4k7", "", {"+3V3", "SDA"}, R::PULL_UP, C::HIGH, "Signal.Data", "Resistor between +3V3 and I2C line: pull-up"},
      {"R2", "10k", "", {"+3V3", "BTN"}, R::PULL_UP, C::MEDIUM, "Signal.Data", "Resistor connected to +3V3: likely pull-up"},
      {"R3", "10k", "", {"GND", "BTN"}, R::PULL_DOWN, C::MEDIUM, "Signal.Data", "Resistor connected to GND: likely pull-down"},
      {"R5", "10k", "", {"+3V3", "GND"}, R::SIGNAL, C::LOW, "Signal.Data", "Resistor role unclear from topology alone"},
      {"R6", "100", "", {"NRST_IN", "X"}, R::RESET, C::MEDIUM, "Signal.Control", ""},
      {"R7", "33", "", {"SPI_CLK", "X"}, R::SIGNAL, C::LOW, "Signal.Clock", ""},
      {"R8", "0", "", {}, R::SIGNAL, C::LOW, "Signal.Data", ""},
      {"D1", "1N4148", "", {"+5V", "X"}, R::PROTECTION, C::MEDIUM, "Protection.Clamping", ""},
      {"D2", "1N4148", "", {"A", "B"}, R::SIGNAL, C::LOW, "Signal.Data", "Diode function unclear from topology alone"},
      {"NT1", "", "", {"GND", "AGND"}, R::OTHER, C::MEDIUM, "", ""},
      {"FB1", "600R", "Device:Ferrite_Bead", {"+5V", "X"}, R::OTHER, C::LOW, "",
       "Role could not be determined for FB1 (device:ferrite_bead)"},
  };
  for (const auto& c : cases) {
    // A fresh graph per case keeps the parts of other rows from becoming neighbours.
    TestGraph t;
    // The component is added before its pins, so R8, which has no nets, still has a node to
    // estimate.
    t.comp(c.ref, c.value, c.lib);
    int n = 1;
    for (const auto& net : c.nets) t.pin(c.ref, net, "", std::to_string(n++));
    const RoleEstimation r = role_of(t, c.ref);
    EXPECT_EQ(r.role, c.role) << c.ref << ": " << r.reason;
    EXPECT_EQ(r.confidence, c.confidence) << c.ref;
    EXPECT_EQ(r.sub_role, c.sub_role) << c.ref;
    if (!c.reason.empty()) {
      // Reasons show the library id in lower case, whatever its spelling in the table, while
      // references and net names keep theirs.
      EXPECT_EQ(r.reason, c.reason) << c.ref;
    }
  }
}

TEST(RoleEstimator, CurrentLimitResistorNextToAnLed) {
  TestGraph t;
  t.on("R4", {"LED_A", "MCU_PIN"}, "330").on("D5", {"LED_A", "GND"}, "green", "Device:LED");
  t.on("R9", {"MCU_PIN", "OTHER"}, "1k");  // reaches the LED only through R4: not next to it
  const auto r4 = role_of(t, "R4");
  EXPECT_EQ(r4.role, ComponentRole::SIGNAL);
  EXPECT_EQ(r4.confidence, Confidence::HIGH);
  EXPECT_EQ(r4.reason, "Current limiting resistor for LED");
  // A resistor that matches no rule is SIGNAL too, like R8 in the table, so the role could not
  // tell the two apart; LOW instead of HIGH shows that the LED rule did not apply to R9.
  EXPECT_EQ(role_of(t, "R9").confidence, Confidence::LOW);
  // The value "green" does not say LED; the library id does.
  EXPECT_EQ(role_of(t, "D5").role, ComponentRole::INDICATOR);
}

TEST(RoleEstimator, OneEstimatePerComponentInGraphOrder) {
  TestGraph t;
  // The graph has four nodes, but the net GND gets no estimate. X1 has no pins and still gets one.
  t.net("GND").on("U1", {"GND"}, "STM32").on("C1", {"GND"}).comp("X1");
  const auto roles = estimate_roles(t.g);
  ASSERT_EQ(roles.size(), 3u);
  // U1 before C1 shows the order of adding; sorting by reference would put C1 first.
  EXPECT_EQ(roles[0].reference, "U1");
  EXPECT_EQ(roles[1].reference, "C1");
  EXPECT_EQ(roles[2].reference, "X1");
  EXPECT_EQ(roles[2].reason, "Role could not be determined for X1 ()");
}

}  // namespace

namespace {

// Parts that share library id and value, met in turns with different reference letters and
// with texts that differ only in case: each gets the rule of its own letters and texts.
TEST(RoleEstimator, SharedTextsWithDifferentLetters) {
  using R = ComponentRole;
  // If an answer were reused by library id and value alone, J1 would get R1's pull-up. The
  // spellings custom:part and 10K become equal to the others once case is ignored, so C1 and C2
  // test the same risk. D1 and D2 share letter and library id, and only the word LED in the value
  // separates them.
  TestGraph t;
  t.on("R1", {"+3V3", "SIG1"}, "10k", "Custom:Part")
      .on("J1", {"SIG2", "SIG3"}, "10k", "Custom:Part")
      .on("R2", {"GND", "SIG4"}, "10k", "Custom:Part")
      .on("Y1", {"SIG5", "GND"}, "10k", "Custom:Part")
      .on("C1", {"+3V3", "GND"}, "10k", "custom:part")
      .on("X1", {"SIG6"}, "10k", "Custom:Part")
      .on("C2", {"+5V", "GND"}, "10K", "Custom:Part")
      .on("D1", {"SIG7"}, "green LED", "Custom:Part")
      .on("D2", {"SIG8"}, "green", "Custom:Part");
  // Listed in the order of adding, because the loop compares by index. R1 and R2 share letter and
  // texts and differ through their nets, +3V3 against GND.
  const std::vector<std::pair<std::string, R>> expected = {
      {"R1", R::PULL_UP}, {"J1", R::SIGNAL}, {"R2", R::PULL_DOWN}, {"Y1", R::CLOCK},     {"C1", R::DECOUPLING},
      {"X1", R::OTHER},   {"C2", R::DECOUPLING}, {"D1", R::INDICATOR}, {"D2", R::SIGNAL}};
  const auto roles = estimate_roles(t.g);
  // Stops the test on a wrong count, which keeps roles[i] and roles[5] within range.
  ASSERT_EQ(roles.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(roles[i].reference, expected[i].first);
    EXPECT_EQ(roles[i].role, expected[i].second) << expected[i].first << ": " << roles[i].reason;
  }
  EXPECT_EQ(roles[5].reason, "Role could not be determined for X1 (custom:part)");
}

}  // namespace
