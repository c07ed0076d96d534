#include "engine/graph/signal_graph.h"

#include <array>

#include "engine/graph/detail/facts.h"
#include "engine/graph/graph_builder.h"
#include "engine/graph/vocabulary.h"
#include "engine/util/text.h"

namespace engine::graph {

namespace {

using detail::contains_any;

// Communication transceivers, by substring of the lower-case library id only.
constexpr detail::Keywords<7> TRANSCEIVER_KEYWORDS{{"transceiver", "can_", "lin_",  "rs485",
                                                                  "rs232",       "uart_", "max3"}};

struct BusPatterns {
  std::string_view bus;
  detail::Keywords<8> patterns;
};
// In this order: a name holding CS or SS is SPI even when it also names an I2C line. CAN goes
// before UART: every CAN_TX or CAN_RX holds TX or RX, so after UART those names could never be CAN,
// and a CAN controller's lines and its transceiver would be drafted as a serial port.
constexpr std::array<BusPatterns, 6> BUS_PATTERNS = {{
    {"SPI", {{"SCK", "MOSI", "MISO", "CS", "SS", "SPI_CLK", "SPI_MOSI", "SPI_MISO"}}},
    {"I2C", {{"SDA", "SCL", "I2C_SDA", "I2C_SCL"}}},
    {"CAN", {{"CANH", "CANL", "CAN_TX", "CAN_RX"}}},
    {"UART", {{"TX", "RX", "TXD", "RXD", "UART_TX", "UART_RX"}}},
    {"USB", {{"D+", "D-", "DP", "DM", "USB_DP", "USB_DM"}}},
    {"JTAG", {{"TMS", "TCK", "TDI", "TDO", "SWDIO", "SWCLK", "SWD"}}},
}};

constexpr std::size_t MAX_DESTINATIONS = 3;

bool is_controller(const detail::NodeFacts& f) {
  return contains_any(f.lib_text(), CONTROLLER_KEYWORDS) || contains_any(f.value_text(), CONTROLLER_KEYWORDS);
}

std::string_view bus_type_upper(detail::Text pin, detail::Text net) {
  for (const auto& bus : BUS_PATTERNS) {
    if (contains_any(pin, bus.patterns) || contains_any(net, bus.patterns)) return bus.bus;
  }
  return {};
}

}  // namespace

std::string bus_type_of(std::string_view pin_name, std::string_view net_name) {
  return std::string(bus_type_upper(util::to_upper(pin_name), util::to_upper(net_own_name(net_name))));
}

std::vector<models::PathResult> analyze_signal_paths(const CircuitGraph& g) {
  const auto& facts = detail::node_facts(g);
  const std::string arrow = " " + std::string(ARROW) + " ";
  std::vector<models::PathResult> paths;

  // One connection: source component, net, pin, bus and the first destinations; the
  // description is left to the caller.
  auto make_path = [&](NodeIndex src, const Adjacent& a, std::string_view bus, const detail::FewNodes& dests) {
    const auto& attrs = g.node(src).attributes;
    const std::string& pin = g.edge(a.edge).attributes.pin_name;
    models::PathResult path{.path_type = models::PathType::SIGNAL};
    path.nodes.reserve(2 + dests.size());
    path.nodes.push_back(g.node(src).key);
    path.nodes.push_back(g.node(a.node).key);
    for (NodeIndex d : dests) {
      path.nodes.push_back(g.node(d).key);
      if (!path.end_node.empty()) path.end_node += ", ";
      path.end_node += g.node(d).attributes.reference;
    }
    path.start_node.reserve(attrs.reference.size() + 1 + pin.size());
    path.start_node += attrs.reference;
    path.start_node += '.';
    path.start_node += pin;
    path.bus_type = bus;
    return path;
  };
  auto bus_prefix = [](std::string& out, std::string_view bus) {
    if (bus.empty()) return;
    out += '[';
    out += bus;
    out += "] ";
  };

  // Both tests read only the lib and value texts: made once per component kind.
  detail::KindMemo controller(g);
  detail::KindMemo transceiver(g);
  auto transceiver_lib = [](const detail::NodeFacts& f) { return contains_any(f.lib_text(), TRANSCEIVER_KEYWORDS); };

  for (NodeIndex c = 0; c < g.node_count(); ++c) {
    if (!facts[c].is_component || !controller(facts[c], is_controller)) continue;
    detail::for_each_net(g, c, [&](const Adjacent& a) {
      if (facts[a.node].power_name) return;
      const auto dests = detail::other_components(g, a.node, c, MAX_DESTINATIONS);
      if (dests.empty()) return;
      const std::string_view bus =
          bus_type_upper(util::to_upper(g.edge(a.edge).attributes.pin_name), facts[a.node].name_text());
      models::PathResult path = make_path(c, a, bus, dests);
      std::string& text = path.description;
      text.reserve(64);
      bus_prefix(text, bus);
      text += path.start_node;
      text += arrow;
      text += g.node(a.node).attributes.net_name;
      text += arrow;
      bool first = true;
      for (NodeIndex d : dests) {
        const auto& da = g.node(d).attributes;
        if (!first) text += ", ";
        first = false;
        text += da.reference;
        if (!da.value.empty()) {
          text += '(';
          text += da.value;
          text += ')';
        }
      }
      paths.push_back(std::move(path));
    });
  }

  for (NodeIndex t = 0; t < g.node_count(); ++t) {
    if (!facts[t].is_component || controller(facts[t], is_controller) || !transceiver(facts[t], transceiver_lib))
      continue;
    detail::for_each_net(g, t, [&](const Adjacent& a) {
      if (facts[a.node].power_name) return;
      const std::string_view bus =
          bus_type_upper(util::to_upper(g.edge(a.edge).attributes.pin_name), facts[a.node].name_text());
      if (bus.empty()) return;
      const auto dests = detail::other_components(g, a.node, t, MAX_DESTINATIONS);
      models::PathResult path = make_path(t, a, bus, dests);
      const std::string& net = g.node(a.node).attributes.net_name;
      bus_prefix(path.description, bus);
      path.description += path.start_node;
      path.description += arrow;
      path.description += net;
      if (dests.empty()) path.end_node = net;
      paths.push_back(std::move(path));
    });
  }
  return paths;
}

}  // namespace engine::graph
