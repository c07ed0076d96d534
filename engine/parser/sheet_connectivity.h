// Connectivity of one schematic sheet: which points of wires, labels, power symbols, sheet pins
// and part pins form one net, and the name each net takes. The work runs in named phases (wires,
// wire ends on wires, drivers, ports, pins, pins touching pins, hidden power pins, nets), and
// which driver names a net is written down once, in the driver ranks below, for the sheet and
// for a whole design alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/models/circuit.h"

namespace engine::parser {

// What may name a net, best first, as KiCad ranks drivers: a global label, then a power symbol
// or hidden power-input pin, then a local label, then a hierarchical label. A net no driver names
// is named after its pins.
enum DriverRank : int { GLOBAL_LABEL = 0, POWER_PIN = 1, LOCAL_LABEL = 2, HIER_LABEL = 3 };

// The rank of a label of the given type ("global", "local", "hierarchical").
DriverRank label_driver_rank(std::string_view label_type);

// A name a driver offers its net. Among equal ranks the higher sheet wins (for names that carry
// a sheet path; 0 otherwise), then the lower text.
struct NameCandidate {
  int rank = 0;
  std::size_t depth = 0;
  std::string name;
  bool better_than(const NameCandidate& o) const {
    if (rank != o.rank) return rank < o.rank;
    if (depth != o.depth) return depth < o.depth;
    return name < o.name;
  }
};

// A placed power symbol as connectivity sees it. A power-flag marker (a power symbol whose only
// pin drives power out, such as power:PWR_FLAG) only marks its net as driven: it joins points
// but never names a net.
struct PowerSymbolPoint {
  std::string name;
  models::Point position;
  bool is_flag_marker = false;
  std::string pin_name;  // its library pin's name (KiCad 6 joined power nets by it)
};

// What gave a sheet net its name: the power symbol, label or hidden power pin (as an index into
// the lists given to connect_sheet), or nothing for an unnamed net.
struct NetNameSource {
  enum class Kind { NONE, POWER, LABEL, HIDDEN_PIN };
  Kind kind = Kind::NONE;
  std::size_t index = 0;
  bool operator==(const NetNameSource&) const = default;
};

// Connectivity of one sheet with, for each thing placed on it, the net it landed on, so that a
// design reader can join sheets. NO_NET marks a pin on no net.
struct SheetConnectivity {
  static constexpr std::size_t NO_NET = static_cast<std::size_t>(-1);
  std::vector<models::Net> nets;
  std::vector<NetNameSource> name_sources;         // per net
  std::vector<std::size_t> label_nets;             // per label
  std::vector<std::size_t> power_symbol_nets;      // per power symbol
  std::vector<std::size_t> port_nets;              // per port
  std::vector<std::vector<std::size_t>> pin_nets;  // per component, per pin
  // Per net, the (component, pin) pairs of its `pins`, in the same order.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> net_members;
};

// Connectivity of one sheet: groups the points of wires, power symbols, labels and pins and
// returns the nets in group creation order, setting each pin's connected_net. Points join when
// they coincide after rounding to four decimals, or when one lies anywhere on a wire segment.
// Hidden power-input pins (listed in `hidden_power_pins` as (component index, pin index)) join
// the net named by the pin's name. Pin positions must already be sheet points (see
// `symbol_to_sheet`). `ports` (the pins of sub-sheet symbols) join like labels but name nothing.
// Pins of electrical type no-connect join nothing, not even each other. A net takes the name of
// its best driver by the ranks above (power-flag markers name nothing); a net that no power
// symbol, label or hidden power pin names is named after one of its pins as KiCad does
// (`pin_net_name`); `unit_counts` (per component, empty for all 1) gives the unit letter.
SheetConnectivity connect_sheet(std::vector<models::Component>& components,
                                const std::vector<std::vector<models::Point>>& pin_points,
                                const std::vector<models::Wire>& wires, const std::vector<models::Label>& labels,
                                const std::vector<PowerSymbolPoint>& power_symbols,
                                const std::vector<std::pair<std::size_t, std::size_t>>& hidden_power_pins,
                                const std::vector<models::Point>& ports = {}, const std::vector<int>& unit_counts = {},
                                bool pin_names_in_net_names = true);

// KiCad's name for a net that only pins drive, as pin `pin` of `comp` (placed as `reference`,
// of a symbol with `unit_count` units) offers it: "Net-(R1-Pad2)", "Net-(U1A-SDA)", or, for a net
// of that pin alone, "unconnected-(U1-NC-Pad5)". A pin whose name repeats on the part adds its pad.
// Without `pin_names` (KiCad 6 files) the name is always "Net-(<ref>-Pad<n>)".
std::string pin_net_name(const models::Component& comp, std::size_t pin, std::string_view reference, int unit_count,
                         bool unconnected, bool pin_names = true);

// A label's text as it stands in a net name: "/" separates sheets there, so KiCad writes "{slash}".
std::string label_net_text(std::string_view text);

// Whether KiCad prefers pin net name `a` to `b`: a name without "-Pad" first, then the lower text.
bool preferred_pin_net_name(std::string_view a, std::string_view b);

// connect_sheet's nets alone.
std::vector<models::Net> build_sheet_nets(std::vector<models::Component>& components,
                                          const std::vector<std::vector<models::Point>>& pin_points,
                                          const std::vector<models::Wire>& wires,
                                          const std::vector<models::Label>& labels,
                                          const std::vector<PowerSymbolPoint>& power_symbols,
                                          const std::vector<std::pair<std::size_t, std::size_t>>& hidden_power_pins);

}  // namespace engine::parser
