// Builds the circuit graph from a KiCad schematic (input type "A", optionally with BOM lines)
// and offers the small queries every analysis uses.
//
// Node order. Type A: all net nodes first, in order of first appearance of their merged names
// over the schematic's nets, then one component node per reference in schematic order.
// Type B: component nodes in BOM order, then the netlist's references that the BOM lacks in
// connection order, then the netlist's nets in its net order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/graph/circuit_graph.h"
#include "engine/models/circuit.h"
#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/netlist_parser.h"

namespace engine::graph {

struct GraphWords;

// Power-net names, with the shipped word lists: GND, gnd, +3V3, -12V, VCC_3V3, AVDD_1V8, GND2,
// 3V3, 5V0. Not VCCIO, VREF, PGND, VDC, SDA, "Net-(R3-Pad1)" or the empty name. A sheet path in
// front is not part of the test: "/Power/VBAT" is a power net. The first form reads the active
// package's lists; the second the given ones (for loops over many nets).
bool is_power_net(std::string_view name);
bool is_power_net(const GraphWords& words, std::string_view name);

// A net's own name, without the sheet path that local and hierarchical labels carry in front
// ("/Power Part/VBAT" is "VBAT"): what analyses that go by a net's name look at. Global and power
// names, and the names KiCad makes from pins, come back whole.
std::string_view net_own_name(std::string_view name);

// The type A graph. Schematic nets of the same merged name become one net node; a power-flag
// marker (PWR_FLAG) names no net. BOM lines, when given, supply footprint, part number and
// manufacturer by exact reference (the later of two lines for one reference wins).
CircuitGraph build_circuit_graph(const models::SchematicData& schematic,
                                 const std::optional<std::vector<models::BomEntry>>& bom = std::nullopt);

// The type B graph: every node carries input_type "B"; nets are taken by name as the netlist
// gives them; BOM components that no connection mentions become nodes without edges.
CircuitGraph build_circuit_graph_type_b(const parser::BOMParseResult& bom, const parser::NetlistParseResult& netlist);

// The net merge map of a type A build: schematic net name -> name under which it enters the graph.
std::vector<std::pair<std::string, std::string>> build_net_merge_map(const models::SchematicData& schematic);

// Keys of the component nodes, of the net nodes, and of the net nodes whose is_power is true,
// each in graph order.
std::vector<std::string> get_component_nodes(const CircuitGraph& graph);
std::vector<std::string> get_net_nodes(const CircuitGraph& graph);
std::vector<std::string> get_power_net_nodes(const CircuitGraph& graph);
// Keys of the node's neighbours whose node_type equals `node_type`, in neighbour order; empty for
// an absent key.
std::vector<std::string> get_neighbors_of_type(const CircuitGraph& graph, std::string_view key,
                                               std::string_view node_type);
// Keys of the other components that share a net with the component: its nets in neighbour order,
// each net's components in neighbour order, each listed once. Empty for an absent key.
std::vector<std::string> get_connected_components(const CircuitGraph& graph, std::string_view component_key);

}  // namespace engine::graph
