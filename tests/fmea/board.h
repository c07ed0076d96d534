// Small graphs for the DFMEA tests: a few lines per component, pins in the order given.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "engine/graph/circuit_graph.h"
#include "engine/graph/graph_builder.h"

namespace fmeatest {

struct Board {
  engine::graph::CircuitGraph g;

  // A component with one pin on each net; pins named by `pins` where given.
  Board& part(const std::string& ref, const std::string& value, const std::string& lib_id,
              std::initializer_list<std::string> nets, std::initializer_list<std::string> pins = {}) {
    g.add_node(engine::graph::component_key(ref),
               {.node_type = "component", .reference = ref, .value = value, .lib_id = lib_id});
    auto pin = pins.begin();
    int n = 1;
    for (const auto& net : nets) {
      const std::string key = engine::graph::net_key(net);
      if (!g.has_node(key))
        g.add_node(key, {.node_type = "net", .net_name = net, .is_power = engine::graph::is_power_net(net)});
      const std::string name = pin != pins.end() ? *pin++ : "";
      g.add_edge(engine::graph::component_key(ref), key, {std::to_string(n++), name, net});
    }
    return *this;
  }
};

// A body-control style ECU: 12 V input with reverse-polarity diode and TVS, buck to 5 V, LDO to
// 3.3 V, an MCU with crystal, a CAN transceiver with termination, a USB connector with ESD
// protection, decoupling capacitors and I2C pull-ups.
inline Board realistic_board() {
  Board b;
  b.part("J1", "Conn_01x02", "Connector:Screw_Terminal_01x02", {"VBAT", "GND"})
      .part("D1", "SS34", "Diode:SS34_Schottky", {"VBAT", "VIN_PROT"})
      .part("D2", "SMBJ24A", "Diode_TVS:SMBJ24A", {"VIN_PROT", "GND"})
      .part("U1", "LM2596S-5", "Regulator_Switching:LM2596S-5", {"VIN_PROT", "SW", "+5V", "GND"},
            {"VIN", "OUT", "FB", "GND"})
      .part("L1", "33uH", "Device:L", {"SW", "+5V"})
      .part("C10", "100uF", "Device:C_Polarized", {"+5V", "GND"})
      .part("U2", "AMS1117-3.3", "Regulator_Linear:AMS1117-3.3", {"+5V", "+3.3V", "GND"}, {"VI", "VO", "GND"})
      .part("U3", "STM32F103C8T6", "MCU_ST_STM32F1:STM32F103C8Tx",
            {"+3.3V", "GND", "OSC_IN", "OSC_OUT", "CAN_TX", "CAN_RX", "I2C_SDA", "I2C_SCL", "USB_DP", "USB_DM"},
            {"VDD", "VSS", "PD0", "PD1", "PA12", "PA11", "PB7", "PB6", "PA12", "PA11"})
      .part("C1", "100nF", "Device:C", {"+3.3V", "GND"})
      .part("C2", "100nF", "Device:C", {"+3.3V", "GND"})
      .part("Y1", "8MHz", "Device:Crystal", {"OSC_IN", "OSC_OUT"})
      .part("U4", "TJA1050", "Interface_CAN_LIN:TJA1050", {"+5V", "GND", "CAN_TX", "CAN_RX", "CANH", "CANL"},
            {"VCC", "GND", "TXD", "RXD", "CANH", "CANL"})
      .part("R5", "120", "Device:R", {"CANH", "CANL"})
      .part("J2", "USB_B_Micro", "Connector:USB_B_Micro", {"VBUS", "USB_DP", "USB_DM", "GND"})
      .part("D3", "USBLC6-2SC6", "Power_Protection:USBLC6-2SC6_ESD", {"USB_DP", "USB_DM", "GND"})
      .part("R1", "4k7", "Device:R", {"+3.3V", "I2C_SDA"})
      .part("R2", "4k7", "Device:R", {"+3.3V", "I2C_SCL"})
      .part("U5", "24LC256", "Memory_EEPROM:24LC256", {"+3.3V", "GND", "I2C_SDA", "I2C_SCL"});
  return b;
}

}  // namespace fmeatest
