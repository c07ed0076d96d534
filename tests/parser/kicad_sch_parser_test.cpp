/*
 * Reads KiCad schematic sheets and checks what comes out: components with their pins, nets, wires,
 * labels, power symbols and sub-sheets. Inline tests compose items with placed, wire and label,
 * wrap them in one sheet with read, and look up results with net_named and pin_of. Other tests
 * take fixture files or, where installed, the KiCad demos, some of which are compared with their
 * boards. Many expectations index straight into the result vectors, so the order of the output is
 * tested too.
 */
#include "engine/parser/kicad_sch_parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/exceptions.h"
#include "engine/parser/kicad_design_parser.h"
#include "tests/parser/board_agreement.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using namespace engine::parser;
using engine::models::SchematicData;


namespace {

const fs::path DEMOS = "/usr/share/kicad/demos";
const fs::path FIXTURES = fs::path(FW_FIXTURES_DIR) / "parser" / "kicad";

// Inline library definitions for small schematics written in the tests.
const char* LIB_R =
    "(symbol \"Device:R\" (property \"Reference\" \"R\" (at 0 0 0)) (symbol \"R_0_1\" (rectangle (start -1 -2) (end 1 2)))"
    " (symbol \"R_1_1\" (pin passive line (at 0 3.81 270) (length 1.27) (name \"~\") (number \"1\"))"
    " (pin passive line (at 0 -3.81 90) (length 1.27) (name \"~\") (number \"2\"))))";
// The pin has length 0 and sits at the symbol's origin, so a power symbol connects exactly at the
// point where it is placed. LIB_5V is built the same way.
const char* LIB_GND =
    "(symbol \"power:GND\" (power) (symbol \"GND_1_1\" (pin power_in line (at 0 0 270) (length 0) hide (name \"GND\") (number \"1\"))))";
const char* LIB_5V =
    "(symbol \"power:+5V\" (power) (symbol \"+5V_1_1\" (pin power_in line (at 0 0 90) (length 0) hide (name \"+5V\") (number \"1\"))))";

// Library y runs up while sheet y runs down, so Device:R at angle 0 has pin 1 at y - 3.81 and pin
// 2 at y + 3.81; tests place their wires by this. A reference starting with '#' marks a power
// symbol, and its Value becomes the part of lib_id after the colon, as that value names the net:
// "power:+5V" gives "+5V".
std::string placed(const std::string& lib_id, const std::string& ref, double x, double y, int angle = 0,
                   const std::string& extra = "") {
  char at[96];
  std::snprintf(at, sizeof at, "(at %.10g %.10g %d)", x, y, angle);
  return "(symbol (lib_id \"" + lib_id + "\") " + at + " (unit 1) " + extra + " (property \"Reference\" \"" + ref +
         "\" (at 0 0 0)) (property \"Value\" \"" + (ref[0] == '#' ? lib_id.substr(lib_id.find(':') + 1) : "v") +
         "\" (at 0 0 0)))";
}
std::string wire(double x1, double y1, double x2, double y2) {
  char buf[128];
  // Ten significant digits keep 100.00001 apart from 100; the default six would print both as 100,
  // and the rounding test would then check nothing.
  std::snprintf(buf, sizeof buf, "(wire (pts (xy %.10g %.10g) (xy %.10g %.10g)) (stroke (width 0)))", x1, y1, x2, y2);
  return buf;
}
std::string label(const std::string& kind, const std::string& name, double x, double y) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " (at %.10g %.10g 0))", x, y);
  return "(" + kind + " \"" + name + "\"" + buf;
}
// Items follow the library section in the order given, and tests rely on that order. A test that
// passes its own libs replaces all three default symbols.
SchematicData read(const std::vector<std::string>& items, const std::string& libs = std::string(LIB_R) + LIB_GND + LIB_5V) {
  std::string text = "(kicad_sch (version 20231120) (generator \"eeschema\") (lib_symbols " + libs + ")";
  for (const auto& i : items) text += "\n" + i;
  return parse_kicad_sch_text(text + ")");
}

// Returns the first net of that name, or null. One sheet may hold several nets of the same name,
// so there can be others. The pointer goes into d and is good for as long as d is.
const engine::models::Net* net_named(const SchematicData& d, const std::string& name) {
  for (const auto& n : d.nets)
    if (n.name == name) return &n;
  return nullptr;
}
// Unit 0 accepts whichever matching unit comes first. Parts drawn as several units repeat their
// reference, and common pins occur in more than one of them, so a test that cares which unit it
// reads has to pass the number. An unknown pin throws, which fails the test. The reference points
// into d.
const engine::models::Pin& pin_of(const SchematicData& d, const std::string& ref, const std::string& number,
                                  int unit = 0) {
  for (const auto& c : d.components)
    if (c.reference == ref && (unit == 0 || c.unit == unit))
      for (const auto& p : c.pins)
        if (p.number == number) return p;
  throw std::runtime_error("no pin " + ref + "." + number);
}
using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string error_of(const std::string& text) {
  try {
    parse_kicad_sch_text(text);
  } catch (const KicadSchParseError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(KicadSchFixtures, RotatedAndMirroredResistorsMeetTheirWires) {
  SchematicData d = parse_kicad_sch(FIXTURES / "rotated_resistors.kicad_sch");
  EXPECT_EQ(d.version, "20231120");
  EXPECT_EQ(d.generator, "eeschema");
  ASSERT_EQ(d.components.size(), 7u);
  for (const auto& c : d.components) {
    SCOPED_TRACE(c.reference);
    ASSERT_EQ(c.pins.size(), 2u);
    // The fixture's net names are built from the pin they should meet: reference, "_P", pin
    // number. A wrong turn or mirror that swaps the two ends therefore gives the other pin's name.
    for (const auto& p : c.pins) EXPECT_EQ(p.connected_net, c.reference + "_P" + p.number);
  }
  EXPECT_EQ(d.components[1].rotation, 90.0);
  EXPECT_EQ(d.components[0].footprint, "Resistor_SMD:R_0603_1608Metric");
  // Pin positions stay as the library stores them.
  EXPECT_EQ(d.components[1].pins[0].position, (engine::models::Point{0, 3.81}));
}

TEST(KicadSchFixtures, EachUnitOfADualOpAmpCarriesOnlyItsOwnPins) {
  SchematicData d = parse_kicad_sch(FIXTURES / "dual_opamp.kicad_sch");
  ASSERT_EQ(d.components.size(), 3u);
  auto numbers = [](const engine::models::Component& c) {
    std::vector<std::string> out;
    for (const auto& p : c.pins) out.push_back(p.number);
    return out;
  };
  // The three units are three components that share the reference U1. Their pins are not sorted by
  // number, and the supply pins 8 and 4 belong to the third unit alone.
  EXPECT_EQ(numbers(d.components[0]), (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_EQ(numbers(d.components[1]), (std::vector<std::string>{"5", "6", "7"}));
  EXPECT_EQ(numbers(d.components[2]), (std::vector<std::string>{"8", "4"}));
  for (const auto& c : d.components) EXPECT_EQ(c.reference, "U1");
  EXPECT_EQ(net_named(d, "OUT_A")->pins, (Pairs{{"U1", "1"}}));
  EXPECT_EQ(net_named(d, "OUT_B")->pins, (Pairs{{"U1", "7"}}));
  EXPECT_EQ(net_named(d, "SENSE_A")->pins, (Pairs{{"U1", "3"}}));
  EXPECT_EQ(net_named(d, "SENSE_B")->pins, (Pairs{{"U1", "5"}}));
  EXPECT_EQ(pin_of(d, "U1", "8").connected_net, "+5V");
  EXPECT_EQ(pin_of(d, "U1", "4").connected_net, "GND");
  EXPECT_EQ(pin_of(d, "U1", "2").connected_net, std::nullopt);
}

TEST(KicadSchFixtures, LabelsPinsAndWireEndsOnWireMiddlesJoinThatWire) {
  SchematicData d = parse_kicad_sch(FIXTURES / "wire_middles.kicad_sch");
  const auto* mid = net_named(d, "MID");
  ASSERT_NE(mid, nullptr);
  EXPECT_EQ(mid->pins, (Pairs{{"R1", "1"}, {"R2", "1"}, {"R3", "1"}, {"R4", "1"}}));
  EXPECT_EQ(mid->wire_segments.size(), 2u);
  // The crossing wire has no end on the horizontal one: its own net, of R5's pin alone, which
  // KiCad names "unconnected" after that pin.
  EXPECT_EQ(pin_of(d, "R5", "2").connected_net, std::nullopt);
  ASSERT_EQ(d.nets.size(), 2u);
  EXPECT_EQ(d.nets[1].name, "unconnected-(R5-Pad2)");
  EXPECT_EQ(d.nets[1].pins, (Pairs{{"R5", "2"}}));
}

TEST(KicadSchFixtures, HiddenPowerPinsJoinTheNetOfTheirName) {
  SchematicData d = parse_kicad_sch(FIXTURES / "hidden_power_gate.kicad_sch");
  ASSERT_EQ(d.components.size(), 3u);
  // Both gates carry the supply pins 14 and 7, so each unit is asked for by number; without it
  // pin_of would look at the first unit both times.
  for (int unit : {1, 2}) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(pin_of(d, "U1", "14", unit).connected_net, "VCC");
    EXPECT_EQ(pin_of(d, "U1", "7", unit).connected_net, "GND");
    EXPECT_EQ(pin_of(d, "U1", "7", unit).pin_type, engine::models::PinType::POWER_IN);
  }
  EXPECT_EQ(pin_of(d, "C1", "1").connected_net, "VCC");
  EXPECT_EQ(pin_of(d, "C1", "2").connected_net, "GND");
  EXPECT_EQ(pin_of(d, "U1", "3").connected_net, "NAND_Y1");
  // Gate 1's input B is wired to gate 2's input A.
  bool found = false;
  for (const auto& n : d.nets)
    if (n.pins == Pairs{{"U1", "2"}, {"U1", "4"}}) found = true;
  EXPECT_TRUE(found);
}

TEST(KicadSchFixtures, PowerFlagMarksButNeverNamesANet) {
  SchematicData d = parse_kicad_sch(FIXTURES / "pwr_flag.kicad_sch");
  EXPECT_EQ(d.power_flags.size(), 6u);
  EXPECT_EQ(d.power_flags[1].name, "PWR_FLAG");  // still listed as a power symbol
  EXPECT_EQ(pin_of(d, "C1", "2").connected_net, "GND");
  EXPECT_EQ(pin_of(d, "C1", "1").connected_net, "+12V");
  EXPECT_EQ(pin_of(d, "C2", "1").connected_net, "VBAT_IN");
  EXPECT_EQ(pin_of(d, "C2", "2").connected_net, "GND");
  EXPECT_EQ(net_named(d, "PWR_FLAG"), nullptr);
}

TEST(KicadSchNets, NamingPrecedence) {
  // +5V symbol and a label SDA on one wire; local and global labels on another; two power
  // symbols on a third.
  SchematicData d = read({wire(0, 0, 10, 0), placed("power:+5V", "#PWR1", 0, 0), label("label", "SDA", 10, 0),
                          wire(0, 20, 10, 20), label("global_label", "G", 0, 20), label("label", "L", 10, 20),
                          wire(0, 40, 10, 40), placed("power:GND", "#PWR2", 0, 40), placed("power:+5V", "#PWR3", 10, 40)});
  // Nets come out in the order of their wires here. The third one shows the text order at work:
  // '+' sorts before 'G', so +5V beats GND.
  ASSERT_EQ(d.nets.size(), 3u);
  EXPECT_EQ(d.nets[0].name, "+5V");
  EXPECT_EQ(d.nets[1].name, "G");    // a global label outranks a local one
  EXPECT_EQ(d.nets[2].name, "+5V");  // equal ranks: the lower text
  // Labels are grouped by type, local before global, so L comes before G although G stands earlier
  // in the sheet.
  EXPECT_EQ(d.labels[0].name, "SDA");
  EXPECT_EQ(d.labels[1].name, "L");
  EXPECT_EQ(d.labels[2].label_type, "global");
}

// Two drivers at the ends of one wire: the net takes the better-ranked name whichever comes
// first in the file; equal ranks take the lower text.
TEST(KicadSchNets, DriverRanksDecideTheName) {
  struct Case {
    std::string first, second, expected;
  };
  // Splits "kind:name" at the first colon and builds what drives the net: a power symbol for the
  // kind power, otherwise a label node of that kind. The x is 0 or 10, an end of the wire, and
  // also gives the symbol its own reference, #PWR0 or #PWR10.
  auto driver = [](const std::string& d, double x) {
    const std::string kind = d.substr(0, d.find(':')), name = d.substr(d.find(':') + 1);
    if (kind == "power") return placed("power:" + name, "#PWR" + std::to_string(static_cast<int>(x)), x, 0);
    return label(kind, name, x, 0);
  };
  // The ranks run global label, power symbol, local label, hierarchical label. In two rows the
  // winner is the later text, Z over GND and L over H, so rank and not sorting must decide them.
  // The last two rows pair equal ranks, where the lower text wins.
  const Case cases[] = {
      {"label:L", "global_label:G", "G"},        {"global_label:G", "label:L", "G"},
      {"label:L", "power:GND", "GND"},           {"power:GND", "global_label:Z", "Z"},
      {"hierarchical_label:H", "label:L", "L"},  {"hierarchical_label:H", "power:+5V", "+5V"},
      {"label:B", "label:A", "A"},               {"power:GND", "power:+5V", "+5V"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " + " + c.second);
    SchematicData d = read({wire(0, 0, 10, 0), driver(c.first, 0), driver(c.second, 10)});
    ASSERT_EQ(d.nets.size(), 1u);
    EXPECT_EQ(d.nets[0].name, c.expected);
  }
}

TEST(KicadSchNets, UnnamedNetsTakeTheirPinsNameAndSameNamesStayApart) {
  // The wire at y = 20 holds neither a pin nor a name: no net.
  SchematicData d = read({wire(0, 0, 10, 0), wire(0, 10, 10, 10), label("label", "SDA", 0, 10), wire(0, 20, 10, 20),
                          wire(0, 30, 10, 30), label("label", "SDA", 10, 30),
                          placed("Device:R", "R1", 0, -3.81)});  // R1 pin 2 at (0, 0)
  ASSERT_EQ(d.nets.size(), 3u);
  EXPECT_EQ(d.nets[0].name, "unconnected-(R1-Pad2)");
  EXPECT_EQ(d.nets[0].pins, (Pairs{{"R1", "2"}}));
  EXPECT_EQ(d.nets[1].name, "SDA");
  EXPECT_EQ(d.nets[2].name, "SDA");
  // The made-up name stands in the net list while the pin's own connected_net stays empty. So an
  // empty connected_net does not mean that the pin is missing from d.nets.
  EXPECT_EQ(pin_of(d, "R1", "2").connected_net, std::nullopt);
  EXPECT_EQ(pin_of(d, "R1", "1").connected_net, std::nullopt);  // touches nothing: on no net
}

TEST(KicadSchNets, PointsCompareAfterRoundingToFourDecimals) {
  // 100.00001 rounds to 100.0000 at four decimals, so the two wires meet, and the label at the far
  // end of the second names the net of both.
  SchematicData d = read({wire(100.00001, 0, 110, 0), wire(100.0, 0, 100, 10), label("label", "A", 100, 10)});
  ASSERT_EQ(d.nets.size(), 1u);
  EXPECT_EQ(d.nets[0].wire_segments.size(), 2u);
  EXPECT_EQ(d.wires[0].start.x, 100.00001);  // records keep the coordinates as read
}

TEST(KicadSchNets, PowerSymbolOnAPinEndWithoutAWire) {
  // R1 at (50, 50) has pin 2 at y = 50 + 3.81 = 53.81, just where the GND symbol is placed. The
  // power symbol names the net but is neither a component nor one of the net's pins.
  SchematicData d = read({placed("Device:R", "R1", 50, 50), placed("power:GND", "#PWR1", 50, 53.81)});
  ASSERT_EQ(d.nets.size(), 1u);
  EXPECT_EQ(d.nets[0].name, "GND");
  EXPECT_EQ(d.nets[0].pins, (Pairs{{"R1", "2"}}));
  EXPECT_TRUE(d.nets[0].wire_segments.empty());
  EXPECT_EQ(d.power_flags.size(), 1u);
  EXPECT_EQ(d.components.size(), 1u);
}

TEST(KicadSchNets, PinsTouchingEachOtherConnect) {
  // R2 rotated so that its pin 1 lands on R1's pin 2, with no wire between them.
  SchematicData d = read({placed("Device:R", "R1", 50, 50), placed("Device:R", "R2", 50, 57.62)});
  // R1's pin 2 is at 50 + 3.81 = 53.81 and R2's pin 1, with R2 at angle 0, at 57.62 - 3.81 =
  // 53.81, so they share a point.
  ASSERT_EQ(d.nets.size(), 1u);
  EXPECT_EQ(d.nets[0].pins, (Pairs{{"R1", "2"}, {"R2", "1"}}));
}

TEST(KicadSchNets, BuildSheetNetsIsUsableOnItsOwn) {
  std::vector<engine::models::Component> comps(1);
  comps[0].reference = "J1";
  comps[0].pins = {{"1", "A"}, {"2", "VDD", engine::models::PinType::POWER_IN}};
  // The points run parallel to the components and their pins: points[0][1] belongs to
  // comps[0].pins[1]. Pin 1 lies on the middle of the wire from 0 to 10, and pin 2 at (40, 40)
  // touches nothing.
  std::vector<std::vector<engine::models::Point>> points = {{{5, 0}, {40, 40}}};
  std::vector<engine::models::Wire> wires = {{{0, 0}, {10, 0}}};
  std::vector<PowerSymbolPoint> power = {{"PWR_FLAG", {0, 0}, true}};
  // The pair {0, 1} gives component index 0 and pin index 1, the VDD pin, which gets a net by its
  // own name. The flag at (0, 0) touches the wire but leaves the naming to J1's pin 1. The call
  // also writes connected_net back into comps, as the last check shows.
  auto nets = build_sheet_nets(comps, points, wires, {}, power, {{0, 1}});
  ASSERT_EQ(nets.size(), 2u);
  EXPECT_EQ(nets[0].name, "unconnected-(J1-A-Pad1)");
  EXPECT_EQ(nets[0].pins, (Pairs{{"J1", "1"}}));
  EXPECT_EQ(nets[1].name, "VDD");
  EXPECT_EQ(comps[0].pins[1].connected_net, "VDD");
}

TEST(KicadSchNets, SymbolTransform) {
  using engine::models::Point;
  // The point is turned first and mirrored after. For (1, 2) on a symbol at (10, 20), y is flipped
  // to give the offset (1, -2) and so (11, 18). A turn of 90 makes the offset (-2, -1), giving (8,
  // 19); mirror x then negates the vertical part, giving (8, 21). Angles wrap, so -90 equals 270
  // and 450 equals 90.
  struct Case {
    double angle;
    const char* mirror;
    Point expected;
  } cases[] = {{0, "", {11, 18}},   {90, "", {8, 19}},   {180, "", {9, 22}},  {270, "", {12, 21}},
               {0, "x", {11, 22}},  {0, "y", {9, 18}},   {90, "x", {8, 21}},  {90, "y", {12, 19}},
               {-90, "", {12, 21}}, {450, "", {8, 19}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.angle) + c.mirror);
    Point p = symbol_to_sheet({1, 2}, {10, 20}, c.angle, c.mirror);
    EXPECT_NEAR(p.x, c.expected.x, 1e-9);
    EXPECT_NEAR(p.y, c.expected.y, 1e-9);
  }
}

TEST(KicadSchComponents, PropertiesUnitsAndFallbacks) {
  SchematicData d = read({
      "(symbol (lib_id \"Device:R\") (at 1 2 90) (unit 2) (property \"Reference\" \"R9\" (at 0 0 0))"
      " (property \"Value\" \"4k7\") (property \"Value\" \"4k7 1%\") (property \"Footprint\" \"R_0603\")"
      " (property \"Datasheet\" \"~\") (property \"Short\") (pin \"1\" (uuid \"x\")))",
      "(symbol (lib_id \"Device:R\") (at x 2 90) (unit two) (property \"Reference\" \"R10\"))",
      "(symbol (lib_id \"Device:R\") (at 3 y 90) (property \"Reference\" \"R11\"))",
      "(symbol (lib_id \"Device:R\") (property \"Reference\" \"\"))",
      "(symbol (at 0 0 0) (property \"Reference\" \"R12\"))",
      "(symbol (lib_id \"Missing:Part\") (at 5 5 0) (property \"Reference\" \"U7\") (property \"Value\" \"X\"))",
  });
  // Six symbols go in and four come out: the one with an empty reference and the one without a
  // lib_id are dropped, while U7 stays although its library symbol is not defined.
  ASSERT_EQ(d.components.size(), 4u);
  const auto& r9 = d.components[0];
  EXPECT_EQ(r9.reference, "R9");
  EXPECT_EQ(r9.value, "4k7 1%");
  EXPECT_EQ(r9.footprint, "R_0603");
  EXPECT_EQ(r9.lib_id, "Device:R");
  EXPECT_EQ(r9.position, (engine::models::Point{1, 2}));
  EXPECT_EQ(r9.rotation, 90.0);
  EXPECT_EQ(r9.unit, 2);
  // These are Reference, Value, Footprint and Datasheet: the repeated Value counts once, with its
  // later text, and Short has no value and is left out.
  EXPECT_EQ(r9.properties.size(), 4u);
  EXPECT_EQ(r9.properties.at("Datasheet"), "~");
  EXPECT_EQ(r9.sheet_path, "/");
  // Unit 2 of a one-unit part carries only the common pins: Device:R has none in unit 0.
  EXPECT_TRUE(r9.pins.empty());
  // A bad number in (at ...) also sets those after it to their defaults: "x 2 90" gives (0, 0) and
  // no rotation, while "3 y 90" of R11 keeps the 3.
  EXPECT_EQ(d.components[1].position, (engine::models::Point{0, 0}));
  EXPECT_EQ(d.components[1].rotation, 0.0);
  EXPECT_EQ(d.components[1].unit, 1);
  EXPECT_EQ(d.components[1].pins.size(), 2u);
  EXPECT_EQ(d.components[2].position, (engine::models::Point{3, 0}));
  EXPECT_EQ(d.components[2].rotation, 0.0);
  EXPECT_EQ(d.components[3].reference, "U7");
  EXPECT_TRUE(d.components[3].pins.empty());
}

TEST(KicadSchComponents, BodyStyleLibNameAndKicad9HiddenPins) {
  // Sub-symbol names end in unit and body style. Q_1_1 and Q_1_2 draw the same pin at x = -5 and x
  // = -7, so the label a pin meets tells which style was read. Q_0_0 holds the pins common to
  // units and styles.
  const std::string lib =
      "(symbol \"My:Q\" (symbol \"Q_1_1\" (pin input line (at -5 0 0) (name \"A\") (number \"1\")))"
      " (symbol \"Q_1_2\" (pin input line (at -7 0 0) (name \"A\") (number \"1\")))"
      " (symbol \"Q_0_0\" (pin power_in line (at 0 5 270) (hide yes) (name \"VDD\") (number \"9\"))"
      " (pin power_in line (at 0 -5 90) (hide no) (name \"VSS\") (number \"8\"))))"
      "(symbol \"Q_edited\" (symbol \"Q_edited_1_1\" (pin output line (at 3 0 180) (name \"Y\") (number \"2\"))))";
  SchematicData d = read({"(symbol (lib_id \"My:Q\") (at 0 0 0) (body_style 2) (property \"Reference\" \"U1\"))",
                          "(symbol (lib_id \"My:Q\") (at 50 0 0) (convert 2) (property \"Reference\" \"U2\"))",
                          "(symbol (lib_id \"My:Q\") (at 100 0 0) (property \"Reference\" \"U3\"))",
                          "(symbol (lib_name \"Q_edited\") (lib_id \"My:Q\") (at 0 50 0) (property \"Reference\" \"U4\"))",
                          label("label", "IN2", -7, 0), label("label", "IN3", 43, 0), label("label", "IN1", 95, 0)},
                         lib);
  // U1 at 0 meets IN2 at -7, U2 at 50 meets IN3 at 43 and U3 at 100 meets IN1 at 95. The older
  // convert thus picks style 2 as body_style does, and with neither given style 1 is used.
  ASSERT_EQ(d.components.size(), 4u);
  EXPECT_EQ(pin_of(d, "U1", "1").connected_net, "IN2");
  EXPECT_EQ(pin_of(d, "U2", "1").connected_net, "IN3");
  EXPECT_EQ(pin_of(d, "U3", "1").connected_net, "IN1");
  EXPECT_EQ(pin_of(d, "U1", "9").connected_net, "VDD");      // (hide yes)
  EXPECT_EQ(pin_of(d, "U1", "8").connected_net, std::nullopt);  // (hide no) is a visible pin
  // lib_name chooses which library definition supplies the pins, while lib_id is still reported as
  // it was written.
  ASSERT_EQ(d.components[3].pins.size(), 1u);
  EXPECT_EQ(d.components[3].pins[0].name, "Y");
  EXPECT_EQ(d.components[3].lib_id, "My:Q");
}

// Values KiCad never writes as lists still read as their text, and an empty body style falls
// back to the older `convert`.
TEST(KicadSchComponents, OddlyWrittenSymbolFields) {
  const std::string lib =
      "(symbol \"My:Q\" (symbol \"Q_1_1\" (pin input line (at -5 0 0) (name \"A\") (number \"1\")))"
      " (symbol \"Q_1_2\" (pin input line (at -7 0 0) (name \"A\") (number \"1\"))))"
      "(symbol \"(My Q)\" (symbol \"W_1_1\" (pin output line (at 3 0 180) (name \"Y\") (number \"2\"))))";
  struct Case {
    std::string symbol;
    std::string lib_id;
    int unit;
    std::size_t pins;
    std::optional<std::string> net;  // of the first pin
  };
  // A list is used by its written text, so (My Q) finds the symbol of exactly that name. A
  // lib_name that matches no definition falls back to lib_id. The text "(1)" is no number and
  // leaves unit 1, and "(y)" is no mirror, so the pin stays at x = -5 and meets IN1. Of two lib_id
  // entries the first counts.
  const std::vector<Case> cases = {
      {"(lib_id (My Q)) (at 0 0 0)", "(My Q)", 1, 1, std::nullopt},
      {"(lib_id \"My:Q\") (lib_name (Other)) (at 0 0 0)", "My:Q", 1, 1, "IN1"},
      {"(lib_id \"My:Q\") (at 0 0 0) (body_style \"\") (convert 2)", "My:Q", 1, 1, "IN2"},
      {"(lib_id \"My:Q\") (at 0 0 0) (unit (1)) (mirror (y))", "My:Q", 1, 1, "IN1"},
      {"(lib_id \"My:Q\") (lib_id \"Other:Q\") (uuid (a b)) (at 0 0 0)", "My:Q", 1, 1, "IN1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    SchematicData d = read({"(symbol " + c.symbol + " (property \"Reference\" \"U1\"))", label("label", "IN1", -5, 0),
                            label("label", "IN2", -7, 0)},
                           lib);
    ASSERT_EQ(d.components.size(), 1u);
    EXPECT_EQ(d.components[0].lib_id, c.lib_id);
    EXPECT_EQ(d.components[0].unit, c.unit);
    ASSERT_EQ(d.components[0].pins.size(), c.pins);
    EXPECT_EQ(d.components[0].pins[0].connected_net, c.net);
  }
}

TEST(KicadSchReader, LibrarySymbolsPowerSymbolsWiresLabelsAndSheets) {
  // Device:R is defined a second time with one pin instead of two. VBAT carries power as a bare
  // word instead of a (power) list and must still be taken as a power symbol.
  const std::string libs = std::string(LIB_R) + LIB_GND +
                           "(symbol \"Device:R\" (symbol \"R_1_1\" (pin passive line (at 0 1 270) (name \"~\") (number \"1\"))))"
                           "(symbol \"power:VBAT\" power)";
  SchematicData d = read(
      {placed("power:GND", "#PWR1", 1, 1),
       "(symbol (lib_id \"power:GND\") (at 2 2 0) (property \"Reference\" \"#PWR2\") (property \"Value\" \"\"))",
       "(symbol (lib_id \"power:VBAT\") (at 3 3 0) (property \"Reference\" \"#PWR3\") (property \"Value\" \"BATT\"))",
       "(wire (pts (xy 0 0)))", "(wire (pts (xy 0 0) (xy nan 1)))", "(wire (stroke 1))", wire(5, 5, 6, 6),
       "(bus (pts (xy 0 0) (xy 9 9)))", "(hierarchical_label \"H\" (at 7 7 0))", label("global_label", "G", 8, 8),
       label("label", "L", 9, 9), "(label)",
       "(sheet (at 10 20) (size 30 x) (property \"Sheetname\" \"Power\") (property \"Sheetfile\" \"power.kicad_sch\")"
       " (pin \"VIN\" input (at 10 25 180)) (pin \"odd\"))",
       "(sheet (at 1 2) (size 3 4) (property \"Sheet name\" \"Old\" (id 0)) (property \"Sheet file\" \"old.kicad_sch\" (id 1)))"},
      libs);
  ASSERT_EQ(d.lib_symbols.size(), 3u);
  EXPECT_EQ(d.lib_symbols.begin()->first, "Device:R");
  EXPECT_EQ(find_nodes(d.lib_symbols.at("Device:R"), "pin").size(), 1u);  // the later definition won
  ASSERT_EQ(d.power_flags.size(), 3u);
  EXPECT_EQ(d.power_flags[0].name, "GND");
  EXPECT_EQ(d.power_flags[1].name, "GND");  // empty Value: the lib_id after its colon
  EXPECT_EQ(d.power_flags[2].name, "BATT");
  EXPECT_TRUE(d.components.empty());
  // Wires with a single point, with nan as a coordinate or without points are dropped, and a bus
  // is not a wire.
  ASSERT_EQ(d.wires.size(), 1u);
  EXPECT_EQ(d.wires[0], (engine::models::Wire{{5, 5}, {6, 6}}));
  // The sheet writes its labels as hierarchical, global, local; the result groups them the other
  // way round. The empty label node is dropped.
  ASSERT_EQ(d.labels.size(), 3u);
  EXPECT_EQ(d.labels[0].label_type, "local");
  EXPECT_EQ(d.labels[1].label_type, "global");
  EXPECT_EQ(d.labels[2].label_type, "hierarchical");
  ASSERT_EQ(d.hierarchical_sheets.size(), 2u);
  const auto& s = d.hierarchical_sheets[0];
  EXPECT_EQ(s.name, "Power");
  EXPECT_EQ(s.filename, "power.kicad_sch");
  EXPECT_EQ(s.position, (engine::models::Point{10, 20}));
  // The unreadable height becomes 0 and the width is kept. In the next check the sheet pin "odd",
  // which has no direction, is left out.
  EXPECT_EQ(s.size, (std::pair<double, double>{30, 0}));
  EXPECT_EQ(s.sheet_pins, (Pairs{{"VIN", "input"}}));
  EXPECT_EQ(d.hierarchical_sheets[1].name, "Old");
  EXPECT_EQ(d.hierarchical_sheets[1].filename, "old.kicad_sch");
}

// Wires count wherever they stand, in document order, whichever way the sheet is read: from
// text, from a file or from a tree. A sheet whose only "wire" words head root wires is read
// without searching every subtree; a nested wire, or the word in a text, must not change that.
TEST(KicadSchReader, WiresAnywhereInDocumentOrderFromTextFileAndTree) {
  using engine::models::Wire;
  const std::string head = "(kicad_sch (version 20231120) (lib_symbols)\n";
  struct Case {
    const char* name;
    std::string body;
    std::vector<Wire> expected;
  } cases[] = {
      {"root wires only", wire(0, 0, 1, 0) + wire(1, 0, 1, 1), {{{0, 0}, {1, 0}}, {{1, 0}, {1, 1}}}},
      {"nested before a root wire",
       "(group (wire (pts (xy 5 5) (xy 6 5))))" + wire(0, 0, 1, 0),
       {{{5, 5}, {6, 5}}, {{0, 0}, {1, 0}}}},
      {"nested twice", "(a (b (wire (pts (xy 2 2) (xy 3 2))) (wire (pts (xy 3 2) (xy 3 3)))))",
       {{{2, 2}, {3, 2}}, {{3, 2}, {3, 3}}}},
      {"a wire inside a wire", "(wire (pts (xy 0 0) (xy 1 0)) (wire (pts (xy 7 7) (xy 8 7))))",
       {{{0, 0}, {1, 0}}, {{7, 7}, {8, 7}}}},
      {"the word in a text", "(text \"wire harness\")" + wire(0, 0, 1, 0), {{{0, 0}, {1, 0}}}},
      {"a quoted head", "(x (\"wire\" (pts (xy 4 4) (xy 4 5))))", {{{4, 4}, {4, 5}}}},
  };
  fwtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = head + c.body + ")";
    EXPECT_EQ(parse_kicad_sch_text(text).wires, c.expected);
    EXPECT_EQ(parse_kicad_sch_tree(parse_sexp(text)).wires, c.expected);
    // This entry point takes the tree together with the number of times the word occurs in its
    // text, since the tree is handed over without that text.
    EXPECT_EQ(read_sheet_contents(parse_sexp(text), nullptr, wire_mentions(text)).data.wires, c.expected);
    const fs::path file = dir / "sheet.kicad_sch";
    fwtest::write_text(file, text);
    EXPECT_EQ(parse_kicad_sch(file).wires, c.expected);
    EXPECT_EQ(parse_kicad_design(file).wires, c.expected);
  }
}

TEST(KicadSchErrors, MalformedInputGivesTheReaderError) {
  // Columns count from 1 and point just past the end when the text stops short: the 24 characters
  // of the second row give column 25. Of 5000 opening parentheses, the 513th is the first beyond
  // the limit. The garbage row passes its length explicitly, because a plain C string would end at
  // its first zero byte.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "S-expression parse error: Empty input (line 1, column 1)"},
      {"(kicad_sch (version 2023", "S-expression parse error: Unclosed parenthesis (line 1, column 25)"},
      {"(kicad_sch (title \"abc", "S-expression parse error: Unterminated quoted string (line 1, column 23)"},
      {")", "S-expression parse error: Unexpected ')' (line 1, column 1)"},
      {std::string(5000, '('), "S-expression parse error: Nesting too deep (more than 512 levels) (line 1, column 513)"},
      {"(kicad_pcb (version 20211014))", "Not a valid kicad_sch file: missing 'kicad_sch' root"},
      {"\xEF\xBB\xBF(kicad_sch (version 20231120))", "Not a valid kicad_sch file: missing 'kicad_sch' root"},
      {"EESchema Schematic File Version 4\nLIBS:power\n$EndSCHEMATC\n",
       "Not a valid kicad_sch file: missing 'kicad_sch' root"},
      {"()", "Not a valid kicad_sch file: missing 'kicad_sch' root"},
      {"((kicad_sch))", "Not a valid kicad_sch file: missing 'kicad_sch' root"},
      {std::string("\x00\x01\xff\xfe garbage", 13), "Not a valid kicad_sch file: missing 'kicad_sch' root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(error_of(c.text), c.message);
  }
}

TEST(KicadSchErrors, KeepsTheSexpErrorAsCause) {
  try {
    parse_kicad_sch_text("(kicad_sch");
    FAIL() << "no error";
  } catch (const KicadSchParseError& e) {
    try {
      std::rethrow_if_nested(e);
      FAIL() << "no cause";
    } catch (const SexpParseError& cause) {
      // The position is an offset counted from 0, here the length of "(kicad_sch"; as a column it
      // would read 11.
      EXPECT_EQ(cause.position, 10);
      EXPECT_EQ(cause.message(), "Unclosed parenthesis");
    }
  }
}

TEST(KicadSchErrors, FilesMissingOrUndecodable) {
  fwtest::TempDir dir;
  try {
    parse_kicad_sch(dir / "nope.kicad_sch");
    FAIL() << "no error";
  } catch (const engine::FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "File not found: " + (dir / "nope.kicad_sch").string());
  }
  fwtest::write_text(dir / "latin1.kicad_sch", "(kicad_sch (title \"R\xE9sistance\"))");
  // 0xE9 begins a multi-byte sequence in UTF-8 but is followed by a plain s, so the text cannot be
  // decoded. That has its own exception type, apart from the parse error an empty file gives
  // below.
  EXPECT_THROW(parse_kicad_sch(dir / "latin1.kicad_sch"), TextDecodeError);
  fwtest::write_text(dir / "empty.kicad_sch", "");
  EXPECT_THROW(parse_kicad_sch(dir / "empty.kicad_sch"), KicadSchParseError);
  fwtest::write_text(dir / "crlf.kicad_sch", "(kicad_sch\r\n (version 20211123)\r\n (generator eeschema))\r\n");
  EXPECT_EQ(parse_kicad_sch(dir / "crlf.kicad_sch").version, "20211123");
}

TEST(KicadSchDemos, ReadsEveryDemoSchematic) {
  if (!fs::exists(DEMOS)) GTEST_SKIP() << "kicad-demos is not installed (apt-get install kicad-demos)";
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(DEMOS)) {
    if (entry.path().extension() != ".kicad_sch") continue;
    SCOPED_TRACE(entry.path().string());
    SchematicData d = parse_kicad_sch(entry.path());
    EXPECT_FALSE(d.version.empty());
    // A root sheet may hold nothing but sub-sheets, so either list may be empty, though not both.
    EXPECT_FALSE(d.components.empty() && d.hierarchical_sheets.empty());
    ++files;
  }
  EXPECT_GT(files, 20u);
}

namespace {

using fwtest::Agreement;
using fwtest::board_pad_nets;
using fwtest::compare_with_board;

// The design parser's tests define a DemoCase with different members; the unnamed namespace keeps
// the two types apart should both be linked into one program. The target is the least share of
// counted pins that must agree with the board, from 0 to 1.
struct DemoCase {
  const char* schematic;
  const char* board;
  double target;
};

}  // namespace

// Real single-sheet designs from Debian's kicad-demos: our nets must put pins where the board's
// copper puts their pads.
TEST(KicadSchDemos, PinNetsAgreeWithBoardPads) {
  if (!fs::exists(DEMOS)) GTEST_SKIP() << "kicad-demos is not installed (apt-get install kicad-demos)";
  const DemoCase cases[] = {
      {"ecc83/ecc83-pp.kicad_sch", "ecc83/ecc83-pp.kicad_pcb", 0.99},
      {"interf_u/interf_u.kicad_sch", "interf_u/interf_u.kicad_pcb", 0.99},
      {"stickhub/StickHub.kicad_sch", "stickhub/StickHub.kicad_pcb", 0.99},
      {"test_xil_95108/carte_test.kicad_sch", "test_xil_95108/carte_test.kicad_pcb", 0.98},
      {"sonde xilinx/sonde xilinx.kicad_sch", "sonde xilinx/sonde xilinx.kicad_pcb", 0.99},
      {"custom_pads_test/custom_pads_test.kicad_sch", "custom_pads_test/custom_pads_test.kicad_pcb", 0.99},
  };
  for (const DemoCase& c : cases) {
    SCOPED_TRACE(c.schematic);
    SchematicData sch = parse_kicad_sch(DEMOS / c.schematic);
    Agreement a = compare_with_board(sch, board_pad_nets(DEMOS / c.board));
    std::printf("[ agreement ] %-45s %zu/%zu pins = %.2f%%\n", c.schematic, a.agreeing, a.counted, 100.0 * a.ratio());
    // With no pins counted the ratio would say nothing about the nets, so at least one comparison
    // is demanded.
    EXPECT_GT(a.counted, 0u);
    std::string detail;
    for (const auto& m : a.mismatches) detail += m + "\n";
    EXPECT_GE(a.ratio(), c.target) << detail;
  }
}

// A large sheet is read on several threads: the root's children in runs joined in order, and
// connectivity's look-ups and nets shared out. Every cell of this sheet has its own nets, so
// each pin's net, and the order of components, wires, labels and power symbols, say whether
// the runs joined right.
TEST(KicadSchLargeSheets, ReadInPartsLikeASmallSheet) {
  const std::string lib_u =
      "(symbol \"Logic:G\" (symbol \"G_1_1\" (pin input line (at -5.08 0 0) (length 2.54) (name \"A\") (number \"1\"))"
      " (pin power_in line (at 0 5.08 270) (length 0) hide (name \"VCC\") (number \"14\"))))";
  const int cells = 1500;
  std::vector<std::string> items;
  for (int i = 0; i < cells; ++i) {
    // Cells lie on a grid 40 wide with a pitch of 50.8, integer division giving the row. The
    // wires, labels and pins of a cell stay between x and x + 20.32 and within 10.16 of y, so
    // neighbouring cells do not touch and each keeps its own nets.
    const double x = (i % 40) * 50.8, y = (i / 40) * 50.8;
    const std::string n = std::to_string(i);
    items.push_back(placed("Device:R", "R" + n, x, y));
    items.push_back(wire(x, y - 3.81, x, y - 10.16));
    items.push_back(label("label", "A" + n, x, y - 7.62));  // on the wire's middle
    items.push_back(wire(x, y + 3.81, x + 10.16, y + 3.81));
    items.push_back(wire(x + 5.08, y + 3.81, x + 5.08, y + 10.16));  // a T-junction
    items.push_back(label(i % 2 == 0 ? "global_label" : "hierarchical_label", (i % 2 == 0 ? "G" : "H") + n, x + 5.08,
                          y + 10.16));
    if (i % 7 == 0) items.push_back(placed("power:GND", "#PWR" + n, x + 10.16, y + 3.81));
    // Pin 1 lies at x + 20.32 - 5.08 = x + 15.24, clear of the wire that ends at x + 10.16, so it
    // meets nothing. The hidden VCC pin gets a net by its name.
    if (i % 5 == 0) items.push_back(placed("Logic:G", "U" + n, x + 20.32, y));
  }
  SchematicData d = read(items, std::string(LIB_R) + LIB_GND + lib_u);

  std::vector<std::string> refs, expected_refs, label_names, expected_labels;
  for (int i = 0; i < cells; ++i) {
    expected_refs.push_back("R" + std::to_string(i));
    if (i % 5 == 0) expected_refs.push_back("U" + std::to_string(i));
  }
  for (const auto& c : d.components) refs.push_back(c.reference);
  EXPECT_EQ(refs, expected_refs);
  for (int i = 0; i < cells; ++i) expected_labels.push_back("A" + std::to_string(i));
  // After the local labels come the global ones of the even cells and then the hierarchical ones
  // of the odd cells.
  for (int i = 0; i < cells; i += 2) expected_labels.push_back("G" + std::to_string(i));
  for (int i = 1; i < cells; i += 2) expected_labels.push_back("H" + std::to_string(i));
  for (const auto& l : d.labels) label_names.push_back(l.name);
  EXPECT_EQ(label_names, expected_labels);
  ASSERT_EQ(d.wires.size(), 3u * cells);
  // Each cell adds three wires, so index 3 * 1234 + 2 is the stem of the T in cell 1234. Its
  // column is 1234 % 40 = 34, which puts x at 34 * 50.8 + 5.08 = 1732.28.
  EXPECT_NEAR(d.wires[3 * 1234 + 2].start.x, (1234 % 40) * 50.8 + 5.08, 1e-9);
  // Multiples of 7 below 1500 run from 0 to 1498, which makes 215, and (1500 + 6) / 7 gives the
  // same. The last one stands in column 1498 % 40 = 18.
  ASSERT_EQ(d.power_flags.size(), static_cast<std::size_t>((cells + 6) / 7));
  EXPECT_NEAR(d.power_flags.back().position.x, ((cells - 1) / 7 * 7 % 40) * 50.8 + 10.16, 1e-9);

  for (int i = 0; i < cells; ++i) {
    SCOPED_TRACE(i);
    const std::string n = std::to_string(i);
    // ASSERT ends the test at the first wrong cell; a bad join could otherwise report thousands.
    ASSERT_EQ(pin_of(d, "R" + n, "1").connected_net, "A" + n);
    // A global label outranks the power symbol, which outranks a hierarchical label.
    const std::string label_net = (i % 2 == 0 ? "G" : "H") + n;
    // Cell 7 is odd and has a power symbol, so GND wins over H7. Cell 14 has one too, but its
    // global G14 ranks higher. Cell 9 has none and keeps H9.
    ASSERT_EQ(pin_of(d, "R" + n, "2").connected_net, i % 7 == 0 && i % 2 != 0 ? "GND" : label_net);
    // A gate adds one net, for VCC; its input pin touches nothing and adds none. With 300 gates
    // the total expected below is 2 * 1500 + 300 = 3300.
    if (i % 5 == 0) {
      ASSERT_EQ(pin_of(d, "U" + n, "14").connected_net, "VCC");
      ASSERT_EQ(pin_of(d, "U" + n, "1").connected_net, std::nullopt);  // alone on its point
    }
  }
  // Per cell: the label's net and the T-junction's net; per gate, its supply pin's own VCC.
  EXPECT_EQ(d.nets.size(), 2u * cells + (cells + 4) / 5);
  const engine::models::Net* a = net_named(d, "A777");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->pins, (Pairs{{"R777", "1"}}));
  EXPECT_EQ(a->wire_segments.size(), 1u);
  // 778 is even and no multiple of 7, so a global label alone names this net. Its two segments are
  // the wire from pin 2 and the stem that starts on that wire's middle.
  const engine::models::Net* h = net_named(d, "G778");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->pins, (Pairs{{"R778", "2"}}));
  EXPECT_EQ(h->wire_segments.size(), 2u);
}

// The count of "wire" in a large text is taken in pieces on several threads: occurrences that
// straddle a cut count once.
TEST(KicadSchLargeSheets, WireMentionsCountedAcrossPieces) {
  std::string text;
  std::size_t expected = 0;
  // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same text on each run.
  std::uint32_t x = 12345;
  while (text.size() < (6u << 20)) {
    x = x * 1103515245u + 12345u;
    // The choice uses higher bits, as the low bits of such a generator repeat after short periods.
    // A "wir" followed by "e" makes a further "wire" that expected does not count, so expected is
    // a lower bound for the plain scan below.
    switch ((x >> 16) % 4) {
      case 0: text += "wire"; ++expected; break;
      case 1: text += "wir"; break;
      case 2: text += "e"; break;
      default: text += "(w"; break;
    }
  }
  std::size_t naive = 0;
  // This single-threaded scan is the reference. Stepping on by one character is enough, since
  // "wire" cannot overlap itself.
  for (std::size_t at = text.find("wire"); at != std::string::npos; at = text.find("wire", at + 1)) ++naive;
  EXPECT_EQ(wire_mentions(text), naive);
  EXPECT_GE(naive, expected);
}

namespace {

// KiCad's names for nets only pins drive, as each pin offers it.
TEST(PinNetNames, KicadRulesForPinNames) {
  using engine::models::Component;
  using engine::models::Pin;
  using engine::models::PinType;
  // Unit 2 gives the letter B. Pins 2 and 3 share the name GND, so their net names need the pad
  // number to differ.
  Component u{.reference = "U1", .value = "X", .unit = 2};
  u.pins = {Pin{.number = "1", .name = "SDA"},      Pin{.number = "2", .name = "GND"},
            Pin{.number = "3", .name = "GND"},      Pin{.number = "4", .name = "~"},
            Pin{.number = "5", .name = "NC", .pin_type = PinType::NO_CONNECT},
            Pin{.number = "6", .name = "D/C"},      Pin{.number = "7", .name = "7"},
            Pin{.number = "8", .name = "RESET N"}};
  // The pin is an index into u.pins and not a pin number, so 3 means pin "4". units is how many
  // units the part has, and alone says that the net holds no other pin.
  struct Case {
    std::size_t pin;
    int units;
    bool alone;
    bool pin_names;
    const char* want;
  };
  const Case cases[] = {
      {0, 1, false, true, "Net-(U1-SDA)"},
      {0, 2, false, true, "Net-(U1B-SDA)"},             // a named pin of a multi-unit part: its unit letter
      {1, 1, false, true, "Net-(U1-GND-Pad2)"},          // the name repeats on the part: its pad too
      {3, 2, false, true, "Net-(U1-Pad4)"},              // no name: the pad, without the unit
      {0, 1, true, true, "unconnected-(U1-SDA-Pad1)"},   // alone on its net
      {4, 1, false, true, "unconnected-(U1-NC-Pad5)"},   // a no-connect pin
      {5, 1, false, true, "Net-(U1-D{slash}C)"},         // "/" separates sheets in net names
      {6, 1, false, true, "Net-(U1-Pad7)"},              // a name equal to the number is no name
      {7, 1, false, true, "Net-(U1-RESET_N)"},
      {0, 2, false, false, "Net-(U1-Pad1)"},             // KiCad 6: pads only
      {0, 1, true, false, "unconnected-(U1-Pad1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(pin_net_name(u, c.pin, "U1", c.units, c.alone, c.pin_names), c.want) << c.want;
  EXPECT_TRUE(preferred_pin_net_name("Net-(U1-SDA)", "Net-(C1-Pad1)"));  // a name without "-Pad" first
  EXPECT_TRUE(preferred_pin_net_name("Net-(C1-Pad1)", "Net-(R1-Pad1)"));  // then the lower text
  // Swapping the arguments must turn the answer round, so the choice does not depend on which name
  // is met first.
  EXPECT_FALSE(preferred_pin_net_name("Net-(R1-Pad1)", "Net-(C1-Pad1)"));
}

}  // namespace
