// What each part does in its block, found from the nets around it by the rules of the knowledge
// package (functions/rules.yaml): its circuit functions (the ids of data/schema/modes.md), the part
// it serves, its rail and the rail it supplies, the related parts; the groups of parts that are
// equivalent in the circuit; the supply entries and bus lines whose protection is missing; and the
// end effect a failure reaches by following the circuit (what a rail feeds, downstream only).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/graph/circuit_graph.h"
#include "engine/kb/circuit_knowledge.h"
#include "engine/models/graph.h"

namespace engine::fmea {

struct PartFunction {
  std::string reference;
  std::string part_class;
  std::string value;
  std::vector<std::string> functions;  // circuit-function ids, the deciding one first
  std::string rule;                    // the rule that decided, or "class_default.<class>"
  std::string variant;                 // the deciding rule's variant ("top", "bottom"), or empty
  std::string owner;                   // the part it serves (the regulator of a feedback resistor)
  std::string rail;                    // the supply rail it sits on (ground excluded)
  std::string output_rail;             // what it supplies: a regulator's output, a series part's far side
  std::string input_rail;              // a regulator's or series part's supply side
  std::vector<std::string> nets;       // every net it touches but ground, in pin order
  std::vector<std::string> related;    // the other parts on the net that decided the rule
  std::vector<std::pair<std::string, std::string>> pins;  // (net, pin name) in pin order
};

// A supply entry, bus line or clamp whose protection the topology shows to be missing.
struct ProtectionGap {
  std::string kind;                  // "supply_entry", "bus_esd"
  std::string entry;                 // the connector (and pin) or net where it starts
  std::string target;                // the part it reaches unprotected
  std::vector<std::string> missing;  // stage functions missing (supply entry)
  std::vector<std::string> nets;     // nets concerned
};

class CircuitFunctions {
 public:
  // `classes` are the recognised classes by reference; `is_supply_net` is the package's test for
  // supply nets beyond the engine's own power-net names (nullptr: none).
  CircuitFunctions(const graph::CircuitGraph& graph, const std::vector<models::PartClassification>& classes,
                   const kb::CircuitKnowledge& knowledge,
                   std::function<bool(std::string_view)> is_supply_net = nullptr);

  // nullptr for a reference that is not a fitted part of the graph.
  const PartFunction* of(std::string_view reference) const;
  // The part's circuit-function ids, most specific first; empty for an unknown reference.
  std::vector<std::string> functions_of(std::string_view reference) const;

  // The references of the parts a rail supplies: the parts on it whose function is a load, the
  // regulators it feeds among them; never the regulator or series part that supplies it.
  std::vector<std::string> rail_loads(std::string_view rail, std::string_view except = {}) const;
  // The same with every series part of the supply (fuse, series diode, filter) replaced by the
  // loads of the rail it feeds: what a reader calls the rail's loads.
  std::vector<std::string> downstream_loads(std::string_view rail, std::string_view except = {}) const;
  // The worst end effect (highest severity) a walk or an end-effect id reaches from the part, for
  // the product type; nullptr when none resolves.
  const kb::EndEffect* resolve_end(std::string_view end, const PartFunction& part, std::string_view product) const;

  // The parts equivalent to this one (same class, value and function on the same nets), in graph
  // order, the part itself included; the first of them leads the group.
  const std::vector<std::string>& group_of(std::string_view reference) const;

  const std::vector<ProtectionGap>& gaps() const { return gaps_; }
  // The part that makes the rail (a regulator or series part whose output it is); nullptr if none.
  const PartFunction* source_of(std::string_view rail) const;
  const kb::CircuitKnowledge& knowledge() const { return k_; }

 private:
  void recognise(const graph::CircuitGraph& g, const std::vector<models::PartClassification>& classes);
  void find_rails(const graph::CircuitGraph& g);
  void find_groups();
  void find_gaps(const graph::CircuitGraph& g);
  const kb::EndEffect* resolve(std::string_view end, const PartFunction& part, std::string_view product,
                               int depth) const;

  const kb::CircuitKnowledge& k_;
  std::function<bool(std::string_view)> is_supply_;
  std::vector<PartFunction> parts_;                 // graph order
  std::map<std::string, std::size_t, std::less<>> by_ref_;
  std::map<std::string, std::vector<std::string>, std::less<>> net_parts_;  // net -> references on it
  std::map<std::string, bool, std::less<>> net_power_, net_ground_;
  std::map<std::string, std::vector<std::string>, std::less<>> groups_;     // reference -> group
  std::map<std::string, std::vector<std::pair<std::string, std::string>>, std::less<>> pins_;  // ref -> (net, pin)
  std::map<std::string, std::vector<std::string>, std::less<>> pin_numbers_;  // ref -> pin numbers, same order
  std::vector<std::pair<std::string, std::string>> pins_for_net(const std::string& net) const;  // (ref, pin)
  std::vector<ProtectionGap> gaps_;
};

// The voltage a rail's name states ("+3V3" -> "3.3 V", "5V0" -> "5 V", "VBAT_12V" -> "12 V");
// empty when the name states none.
std::string rail_voltage(std::string_view net_name);

// A value in ohms or farads ("100k", "4.7uF", "22 nF", "0R05"); nullopt when it has none.
std::optional<double> component_value(std::string_view part_class, std::string_view value);

}  // namespace engine::fmea
