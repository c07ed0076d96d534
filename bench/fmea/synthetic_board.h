// A synthetic control board for the DFMEA benchmarks: `blocks` copies of one ECU block (MCU with
// crystal and load capacitors, LDO, buck with inductor, CAN transceiver with termination, TVS,
// connectors, decoupling, pull-ups, series and sense resistors), 50 components each, all on
// shared +12V/+5V/+3.3V rails and one GND net, so the rails carry hundreds of loads.
#pragma once

#include <string>

#include "engine/graph/circuit_graph.h"
#include "engine/graph/graph_builder.h"

namespace fmeabench {

// Builds a circuit graph by repeating one fixed block of parts and joining each part to its nets
// by name. synthetic_board makes the names, and add_part turns each call into one component node
// plus one edge per listed net, creating a net node at its first mention. Signal names carry the
// block number and rail names do not, so blocks meet only at the rails. The order of nets in a
// call sets the pin numbers, counting from 1.
inline void add_part(engine::graph::CircuitGraph& g, const std::string& ref, const std::string& value,
                     const std::string& lib_id, std::initializer_list<std::string> nets) {
  using namespace engine::graph;
  g.add_node(component_key(ref), {.node_type = "component", .reference = ref, .value = value, .lib_id = lib_id});
  int pin = 1;
  for (const auto& net : nets) {
    const std::string key = net_key(net);
    if (!g.has_node(key)) g.add_node(key, {.node_type = "net", .net_name = net, .is_power = is_power_net(net)});
    g.add_edge(component_key(ref), key, {std::to_string(pin++), "", net});
  }
}

inline engine::graph::CircuitGraph synthetic_board(int blocks) {
  engine::graph::CircuitGraph g;
  for (int b = 0; b < blocks; ++b) {
    const std::string n = std::to_string(b);
    // A hundred numbers are set aside per block, so U3 of block 2 becomes U203. An index must stay
    // below 100 or references of neighbouring blocks would collide; the highest used here is 23.
    auto ref = [&](const char* p, int i) { return std::string(p) + std::to_string(b * 100 + i); };
    const std::string sda = "SDA_" + n, scl = "SCL_" + n, tx = "CAN_TX_" + n, rx = "CAN_RX_" + n;
    const std::string canh = "CANH_" + n, canl = "CANL_" + n, oscin = "OSC_IN_" + n, oscout = "OSC_OUT_" + n;
    const std::string sw = "SW_" + n, fb = "FB_" + n, vin = "VIN_" + n;
    add_part(g, ref("U", 1), "STM32F103", "MCU_ST_STM32F1:STM32F103C8Tx",
             {"+3.3V", "GND", oscin, oscout, tx, rx, sda, scl, "ADC_" + n, "PWM_" + n});
    add_part(g, ref("U", 2), "AMS1117-3.3", "Regulator_Linear:AMS1117-3.3", {"+5V", "+3.3V", "GND"});
    add_part(g, ref("U", 3), "LM2596S-5", "Regulator_Switching:LM2596S-5", {vin, sw, "+5V", fb, "GND"});
    add_part(g, ref("U", 4), "TJA1050", "Interface_CAN_LIN:TJA1050", {"+5V", "GND", tx, rx, canh, canl});
    add_part(g, ref("U", 5), "24LC256", "Memory_EEPROM:24LC256", {"+3.3V", "GND", sda, scl});
    add_part(g, ref("Y", 1), "8MHz", "Device:Crystal", {oscin, oscout});
    add_part(g, ref("L", 1), "33uH", "Device:L", {sw, "+5V"});
    add_part(g, ref("D", 1), "SS34", "Diode:SS34_Schottky", {"+12V", vin});
    add_part(g, ref("D", 2), "SMBJ24A", "Diode_TVS:SMBJ24A", {vin, "GND"});
    add_part(g, ref("J", 1), "Conn_01x04", "Connector:Conn_01x04", {"+12V", "GND", canh, canl});
    add_part(g, ref("J", 2), "Conn_01x02", "Connector:Screw_Terminal_01x02", {"PWM_" + n, "GND"});
    add_part(g, ref("R", 1), "120", "Device:R", {canh, canl});
    add_part(g, ref("R", 2), "4k7", "Device:R", {"+3.3V", sda});
    add_part(g, ref("R", 3), "4k7", "Device:R", {"+3.3V", scl});
    add_part(g, ref("R", 4), "10k", "Device:R", {"+5V", fb});
    add_part(g, ref("R", 5), "3k3", "Device:R", {fb, "GND"});
    add_part(g, ref("R", 6), "0R05", "Device:R", {"ISENSE_" + n, "GND"});
    add_part(g, ref("C", 1), "22pF", "Device:C", {oscin, "GND"});
    add_part(g, ref("C", 2), "22pF", "Device:C", {oscout, "GND"});
    // Declared outside the loop because its end value, 23, numbers the bulk capacitor added last.
    int c = 3;
    // Odd numbers go to +3.3V and even ones to +5V, so C3 to C22 put ten on each rail and twenty
    // on GND.
    for (; c < 23; ++c) add_part(g, ref("C", c), "100nF", "Device:C", {c % 2 ? "+3.3V" : "+5V", "GND"});
    // R7 to R16 all hang on the block's one ADC net, while each far end gets a net of its own with
    // a single pin, such as IN7_0.
    for (int r = 7; r < 17; ++r) add_part(g, ref("R", r), "1k", "Device:R", {"ADC_" + n, "IN" + std::to_string(r) + "_" + n});
    add_part(g, ref("C", c), "470uF", "Device:C_Polarized", {"+12V", "GND"});
  }
  return g;
}

}  // namespace fmeabench
