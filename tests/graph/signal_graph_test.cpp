#include "engine/graph/signal_graph.h"

#include <gtest/gtest.h>

#include "tests/graph/test_graph.h"

namespace {

using namespace engine::graph;
using graphtest::TestGraph;
using Keys = std::vector<std::string>;

TEST(BusType, TypeOrderThenPinBeforeNet) {
  struct Case {
    const char* pin;
    const char* net;
    const char* bus;
  };
  const Case cases[] = {
      {"PB7", "I2C1_SDA", "I2C"}, {"SDA_CS", "", "SPI"},  {"PA9", "uart_tx", "UART"}, {"", "CANH", "CAN"},
      {"PA11", "USB_DM", "USB"},  {"SWDIO", "Net-(U1-SWDIO)", "JTAG"}, {"PA0", "Net-(U1-PA0)", ""},  {"tx", "SDA", "I2C"},
      // SPI before UART whatever the pin says: the net holds CS.
      {"TXD", "LCD_CS", "SPI"},
      // CAN before UART: a CAN controller's lines hold TX and RX too.
      {"PA12", "CAN_TX", "CAN"}, {"RXD", "CAN_RXD", "CAN"}, {"TXD", "TXD", "UART"}, {"PA10", "USART1_RX", "UART"},
      // A label's net carries its sheet path; the bus is read from the name itself.
      {"", "/Comms/CANH", "CAN"}, {"PA11", "/USB_DM", "USB"}, {"", "/SPI Flash/MISO", "SPI"},
  };
  for (const auto& c : cases) EXPECT_EQ(bus_type_of(c.pin, c.net), c.bus) << c.pin << " / " << c.net;
}

TEST(SignalPaths, ControllerNetsToOtherComponents) {
  TestGraph t;
  t.comp("U1", "STM32F103", "MCU_ST_STM32F1:STM32F103C8Tx");
  t.pin("U1", "I2C1_SDA", "PB7", "43").pin("U1", "+3V3", "VDD", "1").pin("U1", "GND", "VSS", "8");
  t.pin("U1", "Net-(U1-PA0)", "PA0", "10").pin("U1", "LONELY", "PA1", "11");
  t.on("U3", {"I2C1_SDA", "GND"}, "24LC256").on("R5", {"I2C1_SDA", "+3V3"}, "4k7");
  t.on("R6", {"I2C1_SDA"}, "4k7").on("TP1", {"I2C1_SDA"});
  t.on("D1", {"Net-(U1-PA0)"});
  const auto paths = analyze_signal_paths(t.g);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].description, "[I2C] U1.PB7 \u2192 I2C1_SDA \u2192 U3(24LC256), R5(4k7), R6(4k7)");
  EXPECT_EQ(paths[0].nodes, (Keys{"comp:U1", "net:I2C1_SDA", "comp:U3", "comp:R5", "comp:R6"}));
  EXPECT_EQ(paths[0].start_node, "U1.PB7");
  EXPECT_EQ(paths[0].end_node, "U3, R5, R6");
  EXPECT_EQ(paths[0].bus_type, "I2C");
  EXPECT_EQ(paths[0].path_type, engine::models::PathType::SIGNAL);
  // No bus pattern: no bracket; a destination without value is its reference alone.
  EXPECT_EQ(paths[1].description, "U1.PA0 \u2192 Net-(U1-PA0) \u2192 D1");
  EXPECT_EQ(paths[1].bus_type, "");
}

TEST(SignalPaths, TransceiverPathsNeedABusAndMayEndOnTheNet) {
  TestGraph t;
  t.comp("U2", "TJA1050", "Interface_CAN_LIN:TJA1050");
  t.pin("U2", "CANH", "CANH", "7").pin("U2", "CANL", "CANL", "6").pin("U2", "Net-(U2-S)", "S", "8");
  t.pin("U2", "CAN_TXD", "TXD", "1").pin("U2", "+5V", "VCC", "3");
  t.comp("U1", "STM32F103").pin("U1", "CAN_TXD", "PA12", "33");
  const auto paths = analyze_signal_paths(t.g);
  // Controller first (U1 on CAN_TXD), then the transceiver's nets with a bus.
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[0].start_node, "U1.PA12");
  EXPECT_EQ(paths[1].description, "[CAN] U2.CANH \u2192 CANH");
  EXPECT_EQ(paths[1].end_node, "CANH");
  EXPECT_EQ(paths[1].nodes, (Keys{"comp:U2", "net:CANH"}));
  EXPECT_EQ(paths[2].bus_type, "CAN");
  // The logic side on a CAN_TX net is CAN, not the serial port its TXD pin name suggests.
  EXPECT_EQ(paths[3].description, "[CAN] U2.TXD \u2192 CAN_TXD");
  EXPECT_EQ(paths[3].end_node, "U1");
}

TEST(SignalPaths, ControllerThatIsAlsoATransceiverGivesControllerPathsOnly) {
  TestGraph t;
  t.comp("U1", "STM32F405", "MCU:STM32F405_can_transceiver").pin("U1", "CANH", "CANH");
  const auto paths = analyze_signal_paths(t.g);
  EXPECT_TRUE(paths.empty());  // no other component on CANH: no controller path either
}

}  // namespace
