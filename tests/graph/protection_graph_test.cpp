/*
 * Checks the two results of one analysis: paths for the protection devices found, and gaps for
 * nets that should have one but do not. Device paths come before reverse diode paths, and power
 * input gaps before USB gaps, so the tests can address entries by index. One part may appear in
 * both kinds of path, and a net that a device covers gives no gap.
 */
#include "engine/graph/protection_graph.h"

#include <gtest/gtest.h>

#include "tests/graph/test_graph.h"

namespace {

using namespace engine::graph;
using graphtest::TestGraph;
using Keys = std::vector<std::string>;

TEST(ProtectionPaths, TvsOnVbusAlsoCountsAsReverseDiode) {
  TestGraph t;
  t.on("J1", {"VBUS", "GND"}, "USB_B_Micro", "Connector:USB_B_Micro");
  t.on("D1", {"VBUS", "GND"}, "SMBJ5.0A", "Device:D_TVS");
  t.on("U1", {"VBUS", "GND"}, "AMS1117-3.3").on("C1", {"VBUS", "GND"}).on("C2", {"VBUS"});
  const auto [paths, gaps] = analyze_protection_paths(t.g);
  ASSERT_EQ(paths.size(), 2u);
  // C2 is on VBUS as well but is the fourth part beside D1; the path names three at most.
  EXPECT_EQ(paths[0].description, "D1(SMBJ5.0A, tvs) protects VBUS \u2192 J1, U1, C1");
  EXPECT_EQ(paths[0].nodes, (Keys{"comp:D1", "net:VBUS", "comp:J1", "comp:U1", "comp:C1"}));
  EXPECT_EQ(paths[0].start_node, "D1");
  EXPECT_EQ(paths[0].end_node, "VBUS");
  EXPECT_EQ(paths[0].protected_net, "VBUS");
  EXPECT_EQ(paths[1].description, "D1 (reverse protection diode) on VBUS");
  // The reverse path lists all nets of the diode, GND included, while protected_net holds just the
  // supply.
  EXPECT_EQ(paths[1].nodes, (Keys{"comp:D1", "net:VBUS", "net:GND"}));
  EXPECT_EQ(paths[1].protected_net, "VBUS");
  EXPECT_TRUE(gaps.empty());
}

TEST(ProtectionPaths, DeviceKinds) {
  struct Case {
    std::string ref, value, lib;
    std::string net;
    std::string description;  // empty: no device path
  };
  // GND and VSS give no device path, but AGND does. FB1 shows that a reference starting with F
  // does not make a fuse.
  const Case cases[] = {
      {"F1", "500mA", "", "+12V", "F1(500mA, fuse) protects +12V \u2192 R1"},
      {"F2", "1812L050", "Device:Polyfuse", "+12V", "F2(1812L050, fuse) protects +12V \u2192 R1"},
      {"FB1", "600R", "Device:Ferrite_Bead", "+12V", ""},
      // esd is a keyword of the "tvs" type.
      {"Z1", "ESD9B5.0ST5G", "", "AGND", "Z1(ESD9B5.0ST5G, tvs) protects AGND \u2192 R1"},
      {"Z2", "SMAJ24A", "", "GND", ""},
      {"Z3", "BAT54S", "", "SIG", "Z3(BAT54S, diode_protection) protects SIG \u2192 R1"},
      {"Z4", "PESD", "", "VSS", ""},
  };
  for (const auto& c : cases) {
    TestGraph t;
    t.on(c.ref, {c.net}, c.value, c.lib).on("R1", {c.net});
    const auto result = analyze_protection_paths(t.g);
    if (c.description.empty()) {
      EXPECT_TRUE(result.paths.empty()) << c.ref;
    } else {
      ASSERT_EQ(result.paths.size(), 1u) << c.ref;
      EXPECT_EQ(result.paths[0].description, c.description);
    }
  }
}

TEST(ProtectionPaths, ReverseDiodeTakesTheLastExpectedNetAndSkipsLeds) {
  TestGraph t;
  // Both VIN and +12V are expected supply nets; the later one, +12V, names the reverse path. The
  // device paths come one per net, so three precede it at indexes 0 to 2.
  t.on("D2", {"VIN", "Net-(D2-A)", "+12V"}, "SS34", "Diode:SS34");
  t.on("D5", {"+5V", "GND"}, "green", "Device:LED");
  // D5 is known as an LED by its library id, D6 by its value alone.
  t.on("D6", {"+5V", "GND"}, "LED_red", "");
  const auto [paths, gaps] = analyze_protection_paths(t.g);
  // SS34 device paths for VIN, Net-(D2-A), +12V, then the reverse path on +12V. No LED path.
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[3].description, "D2 (reverse protection diode) on +12V");
  EXPECT_EQ(paths[3].nodes, (Keys{"comp:D2", "net:VIN", "net:Net-(D2-A)", "net:+12V"}));
  // +5V carries only LEDs: a gap.
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].net_name, "+5V");
}

TEST(ProtectionGaps, PowerInputsThenUsbLines) {
  TestGraph t;
  t.on("J1", {"usb_dp", "USB_DM", "VBUS", "GND", "VDC", "+12V", "D+"});
  // U1 stands on D+ only, so usb_dp and USB_DM remain gaps although they share the connector J1
  // with it.
  t.on("U1", {"D+"}, "USBLC6-2SC6", "Power_Protection:USBLC6-2SC6_ESD");
  const auto [paths, gaps] = analyze_protection_paths(t.g);
  ASSERT_EQ(gaps.size(), 4u);
  EXPECT_EQ(gaps[0].net_name, "VBUS");
  EXPECT_EQ(gaps[0].expected_protection, "TVS or fuse");
  EXPECT_EQ(gaps[0].reason, "Power input rail 'VBUS' has no detected protection device");
  EXPECT_EQ(gaps[1].net_name, "+12V");  // VDC is not a power net: no gap
  // J1 meets usb_dp before VBUS, yet the USB lines come after the supplies. Matching ignores case,
  // and the gap keeps the net's own spelling.
  EXPECT_EQ(gaps[2].net_name, "usb_dp");
  EXPECT_EQ(gaps[2].expected_protection, "ESD protection");
  EXPECT_EQ(gaps[2].reason, "USB data line 'usb_dp' has no detected ESD protection");
  EXPECT_EQ(gaps[3].net_name, "USB_DM");
}

// Nets of local and hierarchical labels carry their sheet path: the expected nets are found by the
// name itself, and the gap names the net as the user sees it.
TEST(ProtectionGaps, NamesWithASheetPath) {
  TestGraph t;
  // VINX must give no gap: the part after the last slash has to match as a whole, not just begin
  // with VIN.
  t.on("J1", {"/Input/VIN", "/USB_DP", "GND", "/Input/VINX"});
  const auto [paths, gaps] = analyze_protection_paths(t.g);
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].net_name, "/Input/VIN");
  EXPECT_EQ(gaps[0].reason, "Power input rail '/Input/VIN' has no detected protection device");
  EXPECT_EQ(gaps[1].net_name, "/USB_DP");
  EXPECT_EQ(gaps[1].expected_protection, "ESD protection");
}

}  // namespace
