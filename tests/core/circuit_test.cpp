/*
 * Builds circuit records in memory and checks them as plain values: what a record holds when just
 * its leading fields are given, when two records count as equal, and how pin types turn into text
 * and back. Nothing is read from disk, and the tests rely on no order between them.
 */
#include "engine/models/circuit.h"

#include <gtest/gtest.h>

namespace {

using namespace engine::models;

TEST(CircuitRecords, ComponentDefaults) {
  Component c{"R1", "10k"};
  EXPECT_EQ(c.lib_id, "");
  EXPECT_EQ(c.footprint, "");
  // The parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(c.position, (Point{0.0, 0.0}));
  EXPECT_EQ(c.rotation, 0.0);
  EXPECT_EQ(c.unit, 1);
  EXPECT_TRUE(c.pins.empty());
  EXPECT_TRUE(c.properties.empty());
  EXPECT_EQ(c.sheet_path, "/");
}

TEST(CircuitRecords, SequencesAreNotShared) {
  Component a{"R1", "10k"};
  Component b{"R2", "10k"};
  a.pins.push_back(Pin{"1", "~"});
  EXPECT_EQ(a.pins.size(), 1u);
  EXPECT_TRUE(b.pins.empty());
}

TEST(CircuitRecords, PinDefaults) {
  Pin p{"1", "VCC"};
  EXPECT_EQ(p.pin_type, PinType::UNKNOWN);
  EXPECT_FALSE(p.connected_net.has_value());
}

TEST(CircuitRecords, NetEqualityIsFieldWise) {
  Net a{"GND", {{"R1", "1"}, {"C1", "2"}}};
  Net b{"GND", {{"R1", "1"}, {"C1", "2"}}};
  EXPECT_EQ(a, b);
  b.wire_segments.push_back(Wire{{0, 0}, {1, 0}});
  EXPECT_NE(a, b);
}

TEST(CircuitRecords, PropertiesKeepInsertionOrderAndCompareAsMaps) {
  Component a{"U1", "MCU"};
  a.properties["Datasheet"] = "x.pdf";
  a.properties["Description"] = "micro";
  Component b{"U1", "MCU"};
  b.properties["Description"] = "micro";
  b.properties["Datasheet"] = "x.pdf";
  // The two were filled in opposite order, so equality looks at keys and values, not at position.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.properties.begin()->first, "Datasheet");
  b.properties["Datasheet"] = "y.pdf";
  EXPECT_NE(a, b);
}

TEST(CircuitRecords, PinTypeTextsRoundTrip) {
  const std::pair<PinType, const char*> table[] = {
      {PinType::INPUT, "input"},           {PinType::OUTPUT, "output"},
      {PinType::BIDIRECTIONAL, "bidirectional"}, {PinType::TRI_STATE, "tri_state"},
      {PinType::PASSIVE, "passive"},       {PinType::FREE, "free"},
      {PinType::UNSPECIFIED, "unspecified"}, {PinType::POWER_IN, "power_in"},
      {PinType::POWER_OUT, "power_out"},   {PinType::OPEN_COLLECTOR, "open_collector"},
      {PinType::OPEN_EMITTER, "open_emitter"}, {PinType::NO_CONNECT, "no_connect"},
      {PinType::UNKNOWN, "unknown"},
  };
  // One table drives both directions, so a text changed in the writer but not in the parser fails
  // here.
  for (const auto& [type, text] : table) {
    EXPECT_EQ(to_string(type), text);
    EXPECT_EQ(parse_pin_type(text), type);
  }
  // Matching is by exact case, and an unknown text gives no value instead of PinType::UNKNOWN.
  EXPECT_FALSE(parse_pin_type("Input").has_value());
}

TEST(CircuitRecords, BomEntryDefaults) {
  BomEntry e{"C1"};
  EXPECT_EQ(e.quantity, 1);
  EXPECT_EQ(e.value, "");
  EXPECT_TRUE(e.extra_fields.empty());
}

}  // namespace
