// What the knowledge package says about circuits: the rules that find a part's circuit function
// from the nets around it (functions/rules.yaml), each function's block, requirement and effect
// texts per mode kind (functions/functions.yaml), the end effects and severities of each product
// type (end_effects/<product>.yaml) with the severity table they rest on
// (end_effects/severity_table.yaml). Overlay folders replace entries by id.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kb/part_knowledge.h"

namespace engine::kb {

// One net of a part that a rule asks for. Every given test must hold on that net.
struct NetCondition {
  std::optional<bool> ground;  // the net is (not) a ground net
  std::optional<bool> power;   // the net is (not) a supply rail (ground excluded)
  std::optional<bool> regulated;  // the net is (not) a rail a regulator of the board makes
  bool connector = false;      // a connector pin is on the net
  std::vector<std::string> peer_classes;  // another part of one of these classes is on the net
  std::vector<std::string> peer_pins;     // ... on a pin of one of these names (upper case; "X*": prefix)
  std::vector<std::string> with_classes;  // yet another part (not the peer) of one of these classes is on the net
  bool peer_via_resistor = false;         // the peer may also sit one series resistor away (a gate or filter resistor)
};

struct FunctionRule {
  std::string id;
  std::string function;  // a circuit-function id
  std::vector<std::string> classes;
  // Each condition is met by a different net of the part, in any order.
  std::vector<NetCondition> nets;
  std::optional<double> min_value, max_value;  // the part's value in ohms or farads
  // A rule that matched ends the search unless `more` is set (connectors carry several functions).
  bool more = false;
  // The part's position in its function (a divider's "top" or "bottom"): effects may differ by it.
  std::string variant;
  Origin origin;
};

// The effect of a mode kind on one function. `end` is an end-effect id or a walk of the circuit:
// "@rail" (the worst end effect of the loads on the part's rail), "@out_rail" (on the rail the
// part supplies, downstream only), "@owner" (the loss of the part it serves), "@peer" (the loss
// of the other parts on its signal net).
struct KindEffect {
  std::vector<std::string> kinds;  // mode kinds, or "default"
  std::string variant;             // only for parts of this variant; empty: any
  LocalText local, next, action;   // local may be empty: the kind's own text is used
  std::string end;
  std::string otherwise;           // the end effect when the walk of `end` finds none; empty: the kind's
  Origin origin;
};

struct CircuitFunction {
  std::string id;
  LocalText block;        // the structure element the function belongs to
  LocalText requirement;  // the function stated as a requirement
  // The end effect when this function is lost (what a supply or signal loss does through this
  // part); empty: the part is no load of its rail.
  std::string loss;
  // How equivalent parts are grouped into one row: "nets" (same nets), "value" (same class and
  // value anywhere, e.g. general-purpose headers), "none".
  std::string group = "nets";
  std::vector<KindEffect> effects;
  LocalText action;  // the function's recommended action when the effect gives none
  Origin origin;
};

// Per mode kind: the local effect on the part's pins and what it does when no function says more.
struct KindText {
  std::string kind;
  LocalText local, next, action;
  std::string end;
  Origin origin;
};

struct EndEffect {
  std::string id;
  LocalText text;
  int severity = 0;
  bool safety = false;  // endangers safety or breaks a regulation
  Origin origin;
};

// Signals a product cannot run without: a part on a net whose name holds one of the words (upper
// case, anywhere in the name) reaches the replacing end effect instead of the usual one (a lost
// crank signal stalls the engine where another lost reading takes a substitute value).
struct SignalEnd {
  std::vector<std::string> words;
  std::map<std::string, std::string> replace;  // end-effect id -> end-effect id
  Origin origin;
};

struct ProductType {
  std::string id;
  LocalText label;
  LocalText function;  // what the product does for the vehicle: the function of the top block
  std::vector<EndEffect> effects;
  std::vector<SignalEnd> signals;
  std::vector<std::string> files;
};

struct SeverityLine {
  int severity = 0;
  LocalText text;
};

struct CircuitKnowledge {
  std::vector<FunctionRule> rules;
  std::map<std::string, std::string> class_defaults;  // class -> function when no rule matched
  // Named lists of pin names (upper case; "X*": prefix): regulator input, output and switch pins,
  // bus pins. A rule's peer_pins entry "@name" stands for the list.
  std::map<std::string, std::vector<std::string>> pin_groups;
  std::vector<CircuitFunction> functions;
  std::vector<KindText> kinds;
  std::map<std::string, ProductType> products;  // by id; "generic" always present
  std::vector<SeverityLine> severity_lines;
  LocalText severity_reason;  // {severity}, {end_effect}, {line}
  LocalText gap_texts[3];     // supply entry, bus ESD, clamp above rating: {entry}, {missing}, {target}, {nets}
  std::map<std::string, LocalText> stage_names;
  // Named sentence templates of the drafts (characteristic, gap actions ...), from severity_table.yaml.
  std::map<std::string, LocalText> texts;  // supply_fuse, reverse_polarity_protection, transient_protection
  std::vector<std::string> files;

  // A pin name (any case, "~{RST}" read as "RST") against a list of names and "@group"s.
  bool pin_matches(std::string_view pin_name, const std::vector<std::string>& names) const;
  const CircuitFunction* find_function(std::string_view id) const;
  const KindText* find_kind(std::string_view kind) const;
  // The product's end effect, else the generic table's; nullptr when neither has it.
  const EndEffect* end_effect(std::string_view product, std::string_view id) const;
  const SeverityLine* severity_line(int severity) const;
  // The end effect replacing `end_id` for a part on one of `net_names` by the product's signals;
  // nullptr when no signal of the product names one of the nets.
  const EndEffect* signal_end(std::string_view product, std::string_view end_id,
                              const std::vector<std::string>& net_names) const;
};

// The circuit-function ids and mode kinds of data/schema/modes.md.
extern const std::vector<std::string_view> CIRCUIT_FUNCTION_IDS;
extern const std::vector<std::string_view> MODE_KINDS;
bool is_circuit_function(std::string_view id);
bool is_mode_kind(std::string_view kind);

// Reads functions/ and end_effects/ of each directory (the base first, then overlays).
// Throws KnowledgeError naming file and line on a file that breaks the schema.
CircuitKnowledge load_circuit_knowledge(const std::vector<std::filesystem::path>& package_dirs);

// References that do not resolve: unknown functions, classes, kinds and end effects; end effects
// whose severity is outside 1-10; severity lines missing; effect ids that a product needs but the
// generic table lacks.
std::vector<Problem> check_circuit_knowledge(const CircuitKnowledge& knowledge, const PartKnowledge& parts);

// The package the engine runs with (the data directory plus the overlays of set_overlay_dirs).
std::shared_ptr<const CircuitKnowledge> active_circuit_knowledge();

}  // namespace engine::kb
