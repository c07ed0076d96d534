// Signal paths that leave a microcontroller or a communication transceiver, with the bus each
// connection belongs to (SPI, I2C, UART, CAN, USB, JTAG).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/graph/circuit_graph.h"
#include "engine/models/graph.h"

namespace engine::graph {

// All controller paths first, then all transceiver paths.
std::vector<models::PathResult> analyze_signal_paths(const CircuitGraph& graph);

// The bus of a connection from its pin name and net name (any case); empty when none matches.
// Bus types are tried in order, the pin name before the net name within each.
std::string bus_type_of(std::string_view pin_name, std::string_view net_name);

}  // namespace engine::graph
