// Refines what a component is and where it sits: switching, linear or charge-pump regulator;
// ceramic, electrolytic or tantalum capacitor; the circuit context of a capacitor, resistor or
// connector; and a circuit-pattern name. Works on the circuit graph through node keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/graph/circuit_graph.h"

namespace engine::graph {

struct TopologyContext {
  std::optional<std::string> regulator_type;       // "Buck", "LDO", "ChargePump", "Regulator"
  std::optional<std::string> capacitor_subtype;    // "MLCC", "Electrolytic", "Tantalum"
  std::string circuit_pattern;                     // left empty by classify_component
  std::optional<std::string> component_type_name;  // a knowledge-base component type name
  // Capacitors: "decoupling", "bulk", "timing", "feedback", "coupling"; resistors: "pull_up",
  // "pull_down", "voltage_divider", "current_sense", "termination", "current_limit";
  // connectors: "power_input", "signal_io", "communication_bus"; or empty.
  std::string context;
  bool operator==(const TopologyContext&) const = default;
};

TopologyContext classify_component(const CircuitGraph& graph, std::string_view node_key, std::string_view reference,
                                   std::string_view value, std::string_view lib_id, std::string_view footprint = {},
                                   std::string_view bom_manufacturer = {}, std::string_view bom_part_number = {},
                                   std::string_view bom_description = {});

// "Buck", "LDO", "ChargePump" or "Regulator".
std::string classify_regulator(std::string_view lib_id, std::string_view value, const CircuitGraph& graph,
                               std::string_view node_key);

// "MLCC", "Electrolytic" or "Tantalum".
std::string classify_capacitor(std::string_view value, std::string_view footprint,
                               std::string_view bom_manufacturer = {}, std::string_view bom_part_number = {},
                               std::string_view bom_description = {});

// Capacitance in microfarads from a value text ("100nF" -> 0.1, "2u2" -> 2, "100" -> 0.0001 as
// picofarads); nullopt when the text does not start with a digit.
std::optional<double> parse_capacitance_uf(std::string_view value);

std::string classify_capacitor_context(const CircuitGraph& graph, std::string_view node_key,
                                       std::string_view reference, std::string_view lib_id);
std::string classify_resistor_context(const CircuitGraph& graph, std::string_view node_key,
                                      std::string_view reference, std::string_view value, std::string_view lib_id);
std::string classify_connector_context(const CircuitGraph& graph, std::string_view node_key,
                                       std::string_view reference, std::string_view lib_id);

// "can_bus", "crystal_oscillator", "esd_protection", "decoupling", "pull_up", "pull_down",
// "power_regulator" or empty; `role` is a ComponentRole text ("Decoupling", "PullUp", ...).
std::string classify_circuit_pattern(const CircuitGraph& graph, std::string_view node_key, std::string_view role);

}  // namespace engine::graph
