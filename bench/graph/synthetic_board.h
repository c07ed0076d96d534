// A synthetic control board for the graph benchmarks: 5,000 components and 8,000 nets, with
// MCUs of 200 pins, power rails that feed thousands of parts (GND, +3V3) and the usual mix of
// regulators, CAN transceivers, decoupling, pull-ups, series resistors, LEDs and connectors.
// Delivered both as type A (schematic records) and type B (BOM and netlist records).
#pragma once

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/models/circuit.h"
#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/netlist_parser.h"

namespace fwbench {

// Describes a board as plain parts and nets and turns it into the records of either input type.
// make_synthetic_board lays down a fixed set of parts, then adds connectors until the net count is
// met and filler resistors until the part count is, in that order because connectors add to both
// counts. Each net is registered at its first use, so nets holds no duplicates and has every name
// a pin refers to. The three conversion methods only read the finished board; bom() and netlist()
// together make up the type B input.
struct SyntheticPin {
  std::string number;
  std::string name;
  std::string net;
};
struct SyntheticPart {
  std::string reference;
  std::string value;
  std::string lib_id;
  std::vector<SyntheticPin> pins;
};

struct SyntheticBoard {
  std::vector<SyntheticPart> parts;
  std::vector<std::string> nets;  // in order of first use

  engine::models::SchematicData schematic() const;
  engine::parser::BOMParseResult bom() const;
  engine::parser::NetlistParseResult netlist() const;
};

inline SyntheticBoard make_synthetic_board(std::size_t component_target = 5000, std::size_t net_target = 8000) {
  SyntheticBoard b;
  std::unordered_map<std::string, bool> known;
  auto use = [&](const std::string& net) -> const std::string& {
    if (known.emplace(net, true).second) b.nets.push_back(net);
    return net;
  };
  // The returned reference points into b.parts and may dangle once the next part makes the vector
  // grow, so a caller has to add all pins of one part before it starts another.
  auto part = [&](std::string ref, std::string value, std::string lib) -> SyntheticPart& {
    b.parts.push_back({std::move(ref), std::move(value), std::move(lib), {}});
    return b.parts.back();
  };
  auto pin = [&](SyntheticPart& p, std::string name, const std::string& net) {
    p.pins.push_back({std::to_string(p.pins.size() + 1), std::move(name), use(net)});
  };
  auto two = [&](std::string ref, std::string value, std::string lib, const std::string& a, const std::string& c) {
    auto& p = part(std::move(ref), std::move(value), std::move(lib));
    pin(p, "", a);
    pin(p, "", c);
  };
  std::size_t r = 0, c = 0, d = 0, u = 0;
  // Counters run on across groups with the same prefix: the MCUs take U1 to U20, the regulators
  // U21 to U30 and the CAN transceivers U31 to U80.
  auto next = [](const char* prefix, std::size_t& n) { return prefix + std::to_string(++n); };

  for (const char* rail : {"GND", "+3V3", "+5V", "+12V", "VIN", "VBUS", "AGND", "VBAT"}) use(rail);

  // 20 MCUs, 200 pins each: 10 VSS, 10 VDD, 180 I/O nets named like real buses.
  const char* bus_names[] = {"I2C{}_SDA", "I2C{}_SCL", "SPI{}_MOSI", "SPI{}_MISO", "SPI{}_SCK", "UART{}_TX",
                             "UART{}_RX", "GPIO{}",    "ADC{}",      "PWM{}",      "Net-{}",    "CAN{}_TXD"};
  // Holds all 3,600 I/O nets in order. The groups of passives below each take their own range by
  // position: pull-ups 0 to 799, series resistors 800 to 1799, LED resistors 1800 to 1999,
  // pull-downs 2000 to 2199, crystals 2200 to 2219.
  std::vector<std::string> mcu_nets;
  for (int m = 0; m < 20; ++m) {
    auto& p = part(next("U", u), "STM32F407VGT6", "MCU_ST_STM32F4:STM32F407VGTx");
    for (int i = 0; i < 10; ++i) pin(p, "VSS", "GND");
    for (int i = 0; i < 10; ++i) pin(p, "VDD", "+3V3");
    for (int i = 0; i < 180; ++i) {
      std::string name = bus_names[i % 12];
      // The number runs on through all MCUs, which keeps the names unique: m = 1 and i = 3 give
      // SPI183_MISO.
      name.replace(name.find("{}"), 2, std::to_string(m * 180 + i));
      mcu_nets.push_back(name);
      pin(p, "P" + std::to_string(i), name);
    }
  }
  // 10 switching regulators and their inductors.
  for (int i = 0; i < 10; ++i) {
    auto& p = part(next("U", u), "LM2596S-5", "Regulator_Switching:LM2596S-5");
    pin(p, "VIN", "+12V");
    pin(p, "GND", "GND");
    pin(p, "OUT", "SW" + std::to_string(i));
    // Even regulators feed +3V3 and odd ones +5V. The inductor below has to use the same test so
    // that feedback and output share a rail.
    pin(p, "FB", i % 2 ? "+5V" : "+3V3");
    two("L" + std::to_string(i + 1), "33uH", "Device:L", "SW" + std::to_string(i), i % 2 ? "+5V" : "+3V3");
  }
  // 50 CAN transceivers on their own bus pairs, driven from MCU nets, each with a TVS.
  for (int i = 0; i < 50; ++i) {
    auto& p = part(next("U", u), "TJA1050", "Interface_CAN_LIN:TJA1050");
    // Every twelfth net from position 11 on is a CAN one, since the 180 I/O nets per MCU are a
    // multiple of the 12 names. The last, i = 49, takes position 599, CAN599_TXD.
    pin(p, "TXD", mcu_nets[static_cast<std::size_t>(i * 12 + 11)]);
    pin(p, "GND", "GND");
    pin(p, "VCC", "+5V");
    pin(p, "CANH", "CANH" + std::to_string(i));
    pin(p, "CANL", "CANL" + std::to_string(i));
    two(next("D", d), "PESD2CAN", "Diode:ESD_CAN", "CANH" + std::to_string(i), "CANL" + std::to_string(i));
    two(next("D", d), "SMBJ24A", "Diode:SMBJ24A", "CANH" + std::to_string(i), "GND");
  }
  // Decoupling and bulk capacitors: the big fan-in of GND and +3V3.
  for (int i = 0; i < 1000; ++i) two(next("C", c), "100nF", "Device:C", "+3V3", "GND");
  for (int i = 0; i < 300; ++i) two(next("C", c), "10uF", "Device:C", "+5V", "GND");
  // Pull-ups, series resistors (each to a new net), LEDs with their resistors, pull-downs.
  for (int i = 0; i < 800; ++i) two(next("R", r), "4k7", "Device:R", "+3V3", mcu_nets[static_cast<std::size_t>(i)]);
  for (int i = 0; i < 1000; ++i)
    two(next("R", r), "33", "Device:R", mcu_nets[static_cast<std::size_t>(800 + i)], "OUT" + std::to_string(i));
  for (int i = 0; i < 200; ++i) {
    two(next("R", r), "330", "Device:R", mcu_nets[static_cast<std::size_t>(1800 + i)], "LED_A" + std::to_string(i));
    two(next("D", d), "green", "LED:LED_0603", "LED_A" + std::to_string(i), "GND");
  }
  for (int i = 0; i < 200; ++i) two(next("R", r), "10k", "Device:R", "GND", mcu_nets[static_cast<std::size_t>(2000 + i)]);
  for (int i = 0; i < 200; ++i) two(next("C", c), "1nF", "Device:C", "OUT" + std::to_string(i), "FILT" + std::to_string(i));
  for (int i = 0; i < 20; ++i) two("Y" + std::to_string(i + 1), "8MHz", "Device:Crystal", mcu_nets[static_cast<std::size_t>(2200 + i)], "GND");
  for (int i = 0; i < 10; ++i) two("F" + std::to_string(i + 1), "2A", "Device:Fuse", "VBAT", "+12V");
  for (int i = 0; i < 10; ++i) two(next("D", d), "SS34", "Diode:SS34", "VIN", "+12V");

  // Connectors of 40 pins take the nets still missing; then resistors between signal nets fill
  // the component count.
  std::size_t j = 0, k = 0;
  // The parts above use 5,118 nets, so with a target of 8,000 the remaining 2,882 take 73
  // connectors, the last with two harness pins. The GND pin on each adds no net.
  while (b.nets.size() < net_target) {
    auto& p = part(next("J", j), "Conn_01x40", "Connector_Generic:Conn_01x40");
    for (int i = 0; i < 40 && b.nets.size() < net_target; ++i) pin(p, "", "HARNESS" + std::to_string(k++));
    pin(p, "", "GND");
  }
  std::size_t s = 0;
  // With the default targets 4,203 parts stand at this point, so 797 fillers follow. They join
  // only nets that exist already, which keeps the net count at its target.
  while (b.parts.size() < component_target) {
    two(next("R", r), "1k", "Device:R", mcu_nets[s % mcu_nets.size()], "OUT" + std::to_string(s % 1000));
    ++s;
  }
  // The loops above only add, so a target below what the fixed parts already use, such as 4,000
  // parts or 5,000 nets, ends in this exception.
  if (b.parts.size() != component_target || b.nets.size() != net_target)
    throw std::logic_error("synthetic board: targets not met");
  return b;
}

inline engine::models::SchematicData SyntheticBoard::schematic() const {
  engine::models::SchematicData sch;
  std::unordered_map<std::string, std::size_t> net_index;
  for (const auto& n : nets) {
    // Positions match those in nets, so a pin finds its net record without a search. at() below
    // would throw for a name that is not in nets.
    net_index.emplace(n, sch.nets.size());
    sch.nets.push_back({.name = n});
  }
  for (const auto& p : parts) {
    engine::models::Component comp{.reference = p.reference, .value = p.value, .lib_id = p.lib_id};
    for (const auto& pin : p.pins) {
      comp.pins.push_back({.number = pin.number, .name = pin.name});
      sch.nets[net_index.at(pin.net)].pins.emplace_back(p.reference, pin.number);
    }
    sch.components.push_back(std::move(comp));
  }
  return sch;
}

inline engine::parser::BOMParseResult SyntheticBoard::bom() const {
  engine::parser::BOMParseResult out;
  // These lines carry neither pins nor library ids, so for type B the connections come from
  // netlist() alone.
  for (const auto& p : parts) out.components.push_back({.reference = p.reference, .value = p.value});
  return out;
}

inline engine::parser::NetlistParseResult SyntheticBoard::netlist() const {
  engine::parser::NetlistParseResult out;
  for (const auto& p : parts)
    for (const auto& pin : p.pins)
      out.connections.push_back({.net_name = pin.net, .reference = p.reference, .pin = pin.number, .pin_name = pin.name});
  // Works on the collected connections, so it has to come after the loops.
  engine::parser::group_connections(out);
  return out;
}

}  // namespace fwbench
