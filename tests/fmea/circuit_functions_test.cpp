// Circuit functions, effect chains, severities, groups and protection gaps, on small boards of
// their own and a small knowledge package written by the test (its texts are the test's own).
#include "engine/fmea/circuit_functions.h"

#include <gtest/gtest.h>

#include "engine/fmea/effect_chain.h"
#include "engine/paths.h"
#include "tests/fmea/board.h"
#include "tests/support/support.h"

namespace {

using namespace engine;
namespace fs = std::filesystem;

// Matching rules for the test boards. Names with @ in peer_pins point into pin_groups, so
// "@feedback" stands for the pin name FB. More than one net pattern can fit a part: R2 on FB and
// GND satisfies the nets of both fb_bottom and fb_top, and the tests expect the narrower one,
// listed first. class_defaults names the function of classes such as mcu that no rule covers. The
// check test edits rules[0] and rules[1] by position, so keep the two feedback rules at the head.
constexpr const char* RULES = R"(pin_groups:
  regulator_input: [VIN]
  regulator_output: [VOUT]
  regulator_switch: [SW]
  feedback: [FB]
  bus_pins: [CANH, CANL]
  mode: [STB]
rules:
  - {id: fb_bottom, function: feedback_divider, variant: bottom, classes: [resistor],
     nets: [{peer_classes: [switching_regulator], peer_pins: ["@feedback"]}, {ground: true}]}
  - {id: fb_top, function: feedback_divider, variant: top, classes: [resistor],
     nets: [{peer_classes: [switching_regulator], peer_pins: ["@feedback"]}]}
  - {id: term, function: bus_termination, classes: [resistor],
     nets: [{peer_classes: [can_transceiver], peer_pins: [CANH]}, {peer_classes: [can_transceiver], peer_pins: [CANL]}]}
  - {id: mode, function: transceiver_mode_select, classes: [resistor],
     nets: [{peer_classes: [can_transceiver], peer_pins: ["@mode"]}]}
  - {id: esd, function: esd_protection, classes: [tvs], nets: [{power: false, ground: false, peer_classes: [can_transceiver]}]}
  - {id: tvs, function: transient_protection, classes: [tvs], nets: [{power: true}, {ground: true}]}
  - {id: rp, function: reverse_polarity_protection, classes: [diode], nets: [{power: true}, {power: true}]}
  - {id: fuse, function: supply_fuse, classes: [fuse]}
  - {id: inductor, function: power_inductor, classes: [inductor],
     nets: [{peer_classes: [switching_regulator], peer_pins: ["@regulator_switch"]}]}
  - {id: decoupling, function: decoupling_capacitor, classes: [capacitor_ceramic], nets: [{power: true}, {ground: true}]}
  - {id: supply_pin, function: supply_input, classes: [connector], more: true, nets: [{power: true, regulated: false}]}
  - {id: bus_pin, function: communication_interface, classes: [connector], more: true,
     nets: [{power: false, ground: false, peer_classes: [can_transceiver, tvs]}]}
  - {id: driver, function: gate_drive, classes: [gate_driver],
     nets: [{peer_classes: [mosfet, igbt], peer_pins: [G], peer_via_resistor: true}]}
  - {id: gate_r, function: gate_drive, classes: [resistor], nets: [{peer_classes: [mosfet, igbt], peer_pins: [G]}]}
  - {id: rp_fet, function: reverse_polarity_protection, classes: [mosfet],
     nets: [{power: true}, {power: true}, {power: false, ground: false}]}
  - {id: injector, function: injector_driver, classes: [mosfet], nets: [{connector: true}, {ground: true}]}
class_defaults:
  igbt: ignition_driver
  switching_regulator: voltage_regulation
  mcu: processing
  can_transceiver: bus_transceiver
  connector: connector_interface
)";

// An end value is either an end-effect id such as minor or a walk marked with @. "@out_rail" goes
// to what the fed rail supplies, "@owner" to the part served, and "@peer:kind" to a part on the
// pin's signal net, with otherwise as the id used when no peer has that kind. A function's loss is
// what such a walk arrives at; the loss of voltage_regulation is itself a walk, so chains can pass
// through several stages. The check test edits functions[0].effects[0], so feedback_divider has to
// stay first.
constexpr const char* FUNCTIONS = R"(functions:
  - id: feedback_divider
    block: {en: "blk {owner}", ja: "ブロック{owner}"}
    requirement: {en: "req {owner} {out_v}", ja: "要求{owner}"}
    group: none
    effects:
      - {kinds: [open], variant: top, next: {en: "OVER {out_rail} {in_rail}", ja: "過電圧"}, end: "@out_rail"}
      - {kinds: [open], variant: bottom, next: {en: "UNDER {out_rail}", ja: "低電圧"}, end: "@out_rail"}
      - {kinds: [default], next: {en: "DRIFT", ja: "ずれ"}, end: minor}
  - id: voltage_regulation
    block: {en: "blk {refs}", ja: "ブロック"}
    requirement: {en: "req {in_v} {out_v} {loads}", ja: "要求"}
    loss: "@out_rail"
    effects: [{kinds: [default], next: {en: "LOST {out_rail}", ja: "喪失"}, end: "@out_rail"}]
  - id: processing
    block: {en: "blk", ja: "ブロック"}
    requirement: {en: "req", ja: "要求"}
    loss: ecu_loss
    group: none
    effects:
      - {kinds: [output_high], next: {en: "PIN HIGH", ja: "High固着"}, end: "@peer:output_high", otherwise: ecu_loss}
      - {kinds: [output_low], next: {en: "PIN LOW", ja: "Low固着"}, end: "@peer:stuck_off", otherwise: ecu_loss}
  - id: bus_transceiver
    block: {en: "blk", ja: "ブロック"}
    requirement: {en: "req {bus}", ja: "要求"}
    loss: bus_loss
    group: none
    effects: [{kinds: [output_high], next: {en: "HELD", ja: "保持"}, end: bus_loss}]
  - id: bus_termination
    block: {en: "blk {owner}", ja: "ブロック"}
    requirement: {en: "req {nets} {value}", ja: "要求"}
    effects: [{kinds: [default], next: {en: "REFLECT", ja: "反射"}, end: "@owner"}]
    action: {en: "check {refs} {value} {nets}", ja: "確認"}
  - {id: transceiver_mode_select, block: {en: b, ja: b}, requirement: {en: r, ja: r}}
  - {id: esd_protection, block: {en: b, ja: b}, requirement: {en: r, ja: r}}
  - {id: transient_protection, block: {en: b, ja: b}, requirement: {en: r, ja: r}}
  - id: reverse_polarity_protection
    block: {en: b, ja: b}
    requirement: {en: r, ja: r}
    loss: "@out_rail"
    effects: [{kinds: [short], next: {en: "REVERSE {out_rail}", ja: "逆電圧"}, end: "@out_rail"}]
  - {id: supply_fuse, block: {en: b, ja: b}, requirement: {en: r, ja: r}, loss: "@out_rail"}
  - {id: power_inductor, block: {en: b, ja: b}, requirement: {en: r, ja: r}}
  - id: decoupling_capacitor
    block: {en: "blk {rail}", ja: "ブロック"}
    requirement: {en: "req {rail}", ja: "要求"}
    effects: [{kinds: [short], local: {en: "FN SHORT {refs}", ja: "機能短絡"}, next: {en: "RAIL SHORT {rail}", ja: "短絡"}, end: "@rail"}]
  - {id: supply_input, block: {en: b, ja: b}, requirement: {en: r, ja: r}, group: none}
  - {id: communication_interface, block: {en: b, ja: b}, requirement: {en: r, ja: r}, group: none}
  - {id: connector_interface, block: {en: b, ja: b}, requirement: {en: r, ja: r}, group: value}
  - {id: gate_drive, block: {en: b, ja: b}, requirement: {en: r, ja: r}, group: value}
  - {id: injector_driver, block: {en: b, ja: b}, requirement: {en: r, ja: r}, group: none, loss: ecu_loss}
  - {id: ignition_driver, block: {en: b, ja: b}, requirement: {en: r, ja: r}, group: none, loss: ecu_loss}
  - {id: general, block: {en: b, ja: b}, requirement: {en: r, ja: r}}
kinds:
  - {kind: open, local: {en: "OPEN {refs}", ja: "開放{refs}"}, next: {en: n, ja: n}, end: minor, action: {en: a, ja: a}}
  - {kind: short, local: {en: "SHORT {refs}", ja: "短絡{refs}"}, next: {en: n, ja: n}, end: minor, action: {en: a, ja: a}}
)";

// Each wording is short and distinct, so that an assertion can tell from the finished string which
// template produced it. The reason template turns severity 7 with ECU LOST into "S7 from ECU LOST
// on line7". The stages give the display words for missing protection functions, which is why the
// gap text reads "fuse, rp" and not the function ids.
constexpr const char* SEVERITY = R"(lines:
  - {severity: 10, text: {en: "line10", ja: "線10"}}
  - {severity: 9, text: {en: "line9", ja: "線9"}}
  - {severity: 7, text: {en: "line7", ja: "線7"}}
  - {severity: 6, text: {en: "line6", ja: "線6"}}
  - {severity: 3, text: {en: "line3", ja: "線3"}}
reason: {en: "S{severity} from {end_effect} on {line}", ja: "{end_effect}{line}S{severity}"}
texts:
  served_circuit: {en: "served", ja: "接続先"}
  supply_rail: {en: "rail", ja: "電源"}
  rail_loads: {en: "loads", ja: "負荷"}
  characteristic: {en: "char {value}", ja: "特性"}
  characteristic_rated: {en: "rated", ja: "定格"}
gaps:
  supply_entry: {en: "GAP {entry} to {target} without {missing}", ja: "欠落"}
  bus_esd: {en: "ESD GAP {entry} to {target}", ja: "欠落"}
  stages:
    supply_fuse: {en: fuse, ja: ヒューズ}
    reverse_polarity_protection: {en: rp, ja: 逆接}
    transient_protection: {en: tvs, ja: サージ}
)";

// The base table: every end-effect id used by the function texts above is defined here. Among the
// loads of +3V3 the severities 7 for ecu_loss and 6 for bus_loss differ on purpose, so that a test
// can see which load was taken as the worst.
constexpr const char* GENERIC = R"(product: generic
function: {en: "product fn", ja: "製品機能"}
end_effects:
  - {id: ecu_loss, text: {en: "ECU LOST", ja: "ECU停止"}, severity: 7}
  - {id: bus_loss, text: {en: "BUS LOST", ja: "通信途絶"}, severity: 6}
  - {id: minor, text: {en: "MINOR", ja: "軽微"}, severity: 3}
  - {id: function_degraded, text: {en: "DEGRADED", ja: "低下"}, severity: 3}
)";

// Holds only what differs from the generic table. ecu_loss gets new text, severity 9 and the
// safety flag, while minor is absent here and still resolves to the generic MINOR with 3. The
// signals entry swaps minor for ecu_loss on a net whose name contains crank; the tests reach it
// with the upper-case net CRANK_FB, so the match has to ignore case.
constexpr const char* ENGINE = R"(product: engine
end_effects:
  - {id: ecu_loss, text: {en: "ENGINE STALL", ja: "エンスト"}, severity: 9, safety: true}
signals:
  - {words: [crank], replace: {minor: ecu_loss}}
)";

// Fixture that writes the YAML texts above to a temporary package, loads it once and shares the
// result among its tests. Tests treat the loaded knowledge as read-only; one that needs to change
// it works on a copy, since an edit would otherwise leak into whichever test runs next.
class CircuitFunctionsTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The files must be on disk before the load, and
  // their folder and file names are part of the package layout: the product tables are named
  // generic.yaml and engine.yaml, matching the product names passed to effect_chain.
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder, which matters because the teardown deletes the whole tree.
    dir_ = new fs::path(fs::temp_directory_path() / ("fw_circuit_" + std::to_string(::getpid())));
    fwtest::write_text(*dir_ / "functions" / "rules.yaml", RULES);
    fwtest::write_text(*dir_ / "functions" / "functions.yaml", FUNCTIONS);
    fwtest::write_text(*dir_ / "end_effects" / "severity_table.yaml", SEVERITY);
    fwtest::write_text(*dir_ / "end_effects" / "generic.yaml", GENERIC);
    fwtest::write_text(*dir_ / "end_effects" / "engine.yaml", ENGINE);
    knowledge_ = new kb::CircuitKnowledge(kb::load_circuit_knowledge({*dir_}));
  }
  // The folder is removed while dir_ still points to a valid path; deleting the pointer first
  // would leave remove_all reading freed memory.
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete knowledge_;
    delete dir_;
  }

  // A supply entry J1 (fuse F1, series diode D1, TVS D2) feeding buck U1 with its feedback
  // divider R1/R2 and inductor L1 to +3V3; the MCU U2 and transceiver U3 on +3V3 with three
  // 100 nF decoupling capacitors, a 1 uF one and a 100 nF one on VIN; CAN termination R5 and
  // mode resistor R6; the bus leaves on J2. `bypass` adds J3 feeding VIN directly; `esd` adds D4.
  static fmeatest::Board board(bool bypass, bool esd) {
    // Nets and pin names are parallel lists: the first net belongs to the first pin name, and so
    // on. Parts given without pin names can be matched only by their nets; their pins are numbered
    // from 1, as the expected gap text "J3 pin 1 (VIN)" shows.
    fmeatest::Board b;
    // The supply path is VBAT, F1, VBAT_F, D1, VIN, then U1, SW, L1 and +3V3. Many expected values
    // in the tests depend on exactly these net names: the voltage 3.3 V is stated nowhere but in
    // the name +3V3, and VBAT_F and VIN count as supplies through supply().
    b.part("J1", "Conn", "", {"VBAT", "GND"})
        .part("F1", "2A", "", {"VBAT", "VBAT_F"})
        .part("D1", "SS34", "", {"VBAT_F", "VIN"})
        .part("D2", "SMBJ24A", "", {"VIN", "GND"})
        .part("U1", "BUCK", "", {"VIN", "SW", "FB", "GND"}, {"VIN", "SW", "FB", "GND"})
        .part("L1", "10uH", "", {"SW", "+3V3"})
        .part("R1", "100k", "", {"+3V3", "FB"})
        .part("R2", "31.6k", "", {"FB", "GND"})
        .part("U2", "MCU", "", {"+3V3", "GND", "TX", "RX"}, {"VDD", "VSS", "PA12", "PA11"})
        .part("U3", "CANXCVR", "", {"+3V3", "GND", "TX", "RX", "CANH", "CANL", "STB"},
              {"VCC", "GND", "TXD", "RXD", "CANH", "CANL", "STB"})
        .part("C1", "100nF", "", {"+3V3", "GND"})
        .part("C2", "100nF", "", {"+3V3", "GND"})
        .part("C3", "100nF", "", {"+3V3", "GND"})
        .part("C4", "1uF", "", {"+3V3", "GND"})
        .part("C5", "100nF", "", {"VIN", "GND"})
        .part("R5", "120", "", {"CANH", "CANL"})
        .part("R6", "10k", "", {"STB", "GND"})
        .part("J2", "Conn", "", {"CANH", "CANL"});
    // J3 enters behind F1 and D1, so its current passes neither of them, while D2 still sits on
    // the same net VIN.
    if (bypass) b.part("J3", "Aux", "", {"VIN", "GND"});
    if (esd) b.part("D4", "ESD", "", {"CANH", "CANL", "GND"});
    return b;
  }

  // Stands in for the classification step by deriving a class from the reference. It knows the
  // parts of board() and others that follow the same letters; a reference such as Q1 or D5 makes
  // by_letter.at throw std::out_of_range, so boards with other parts bring their own class list.
  static std::vector<models::PartClassification> classes(const fmeatest::Board& b) {
    static const std::map<std::string, std::string> by_letter = {
        {"J", "connector"}, {"F", "fuse"}, {"L", "inductor"}, {"R", "resistor"}, {"C", "capacitor_ceramic"}};
    std::vector<models::PartClassification> out;
    for (const auto& n : b.g.nodes()) {
      const std::string& ref = n.attributes.reference;
      // Graph nodes without a reference are not parts and get no class; without this skip the
      // lookup by first letter would fail on an empty string.
      if (ref.empty()) continue;
      std::string cls;
      // Diodes and ICs are told apart by their full reference because the letter alone is
      // ambiguous: D1 is a series diode, while D2 and D4 are TVS parts.
      if (ref == "D1") cls = "diode";
      else if (ref == "D2" || ref == "D4") cls = "tvs";
      else if (ref == "U1") cls = "switching_regulator";
      else if (ref == "U2") cls = "mcu";
      else if (ref == "U3") cls = "can_transceiver";
      else cls = by_letter.at(ref.substr(0, 1));
      out.push_back({.reference = ref, .part_class = cls});
    }
    return out;
  }

  // The package's supply-net names beyond the engine's own power nets.
  static bool supply(std::string_view net) { return net.starts_with("VBAT") || net == "VIN"; }

  // Raw pointers owned by the suite: set in SetUpTestSuite, freed in TearDownTestSuite, and valid
  // only between the two.
  static inline fs::path* dir_ = nullptr;
  static inline kb::CircuitKnowledge* knowledge_ = nullptr;
};

// Checks how a part's nets decide its function, the part it serves and its place between rails. U1
// and U2 have no rule of their own and get their function from class_defaults.
TEST_F(CircuitFunctionsTest, FunctionsOwnersAndRailsFromTheNets) {
  const auto b = board(false, true);
  const fmea::CircuitFunctions cf(b.g, classes(b), *knowledge_, supply);
  struct Case {
    const char* ref;
    const char* function;
    const char* owner;
    const char* variant;
  };
  // An empty owner means the part serves a rail and not one particular part, as with F1, D1, D2
  // and C1. R1 and R2 share the function and the owner U1; only the variant keeps them apart, and
  // the effect texts for an open resistor depend on it.
  for (const Case& c : {Case{"R1", "feedback_divider", "U1", "top"}, Case{"R2", "feedback_divider", "U1", "bottom"},
                        Case{"R5", "bus_termination", "U3", ""}, Case{"R6", "transceiver_mode_select", "U3", ""},
                        Case{"D1", "reverse_polarity_protection", "", ""}, Case{"D2", "transient_protection", "", ""},
                        Case{"D4", "esd_protection", "U3", ""}, Case{"F1", "supply_fuse", "", ""},
                        Case{"L1", "power_inductor", "U1", ""}, Case{"C1", "decoupling_capacitor", "", ""},
                        Case{"U1", "voltage_regulation", "", ""}, Case{"U2", "processing", "", ""}}) {
    SCOPED_TRACE(c.ref);
    const fmea::PartFunction* p = cf.of(c.ref);
    // A fatal check, because the lines below dereference the pointer and a null here would crash
    // the whole test run.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->functions.front(), c.function);
    EXPECT_EQ(p->owner, c.owner);
    EXPECT_EQ(p->variant, c.variant);
  }
  // The buck makes +3V3 behind its inductor from VIN; the series parts feed away from the connector.
  EXPECT_EQ(cf.of("U1")->input_rail, "VIN");
  // The net on the switch pin is SW, so the output rail has to be found on the other side of L1.
  EXPECT_EQ(cf.of("U1")->output_rail, "+3V3");
  EXPECT_EQ(cf.of("D1")->input_rail, "VBAT_F");
  EXPECT_EQ(cf.of("D1")->output_rail, "VIN");
  // R2 touches only FB and GND, so its output rail has to come through the circuit it belongs to.
  // The text "UNDER {out_rail}" for an open bottom resistor needs this value.
  EXPECT_EQ(cf.of("R2")->output_rail, "+3V3");
  // A connector carries every function its pins have; the supply pin comes first.
  EXPECT_EQ(cf.functions_of("J1"), (std::vector<std::string>{"supply_input"}));
  // The class default connector_interface is not added once a rule has matched: J2 lists its bus
  // function alone. An unknown reference gives an empty list, not an error.
  EXPECT_EQ(cf.functions_of("J2"), (std::vector<std::string>{"communication_interface"}));
  EXPECT_TRUE(cf.functions_of("nothing").empty());
  // The regulator's loads are downstream only; the rail's source is never its load.
  EXPECT_EQ(cf.rail_loads("+3V3"), (std::vector<std::string>{"U2", "U3"}));
  // The walk from VBAT passes F1 and D1 to VIN and ends at the regulator. U2 and U3 hang on the
  // rail that U1 makes, so they count as loads of +3V3 and not of VBAT.
  EXPECT_EQ(cf.downstream_loads("VBAT"), (std::vector<std::string>{"U1"}));
}

// Traces one failure from the part to the product. For R1 open the walk reaches +3V3 with U2
// (ecu_loss, 7) and U3 (bus_loss, 6); the higher one wins, giving ECU LOST with 7. With the engine
// table the same ecu_loss reads ENGINE STALL with 9, while the next-higher text stays the same
// because it describes the circuit and not the product.
TEST_F(CircuitFunctionsTest, EffectChainsFollowTheCircuitAndTheProductSetsSeverity) {
  const auto b = board(false, true);
  const fmea::CircuitFunctions cf(b.g, classes(b), *knowledge_, supply);
  struct Case {
    const char* ref;
    const char* kind;
    const char* product;
    const char* next;
    const char* end;
    int severity;
  };
  // The drift rows have no entry under kinds; they are answered by the default effect of the
  // feedback divider. D1 takes two walks: its short goes to VIN, where U1's loss points on to
  // +3V3, and there the loss of U2 ends the chain.
  for (const Case& c : {
           // Top resistor open: full duty, +3V3 toward VIN; the worst load of +3V3 is the MCU.
           Case{"R1", "open", "generic", "OVER +3V3 VIN", "ECU LOST", 7},
           Case{"R2", "open", "generic", "UNDER +3V3", "ECU LOST", 7},
           Case{"R1", "drift", "generic", "DRIFT", "MINOR", 3},
           // The product's table decides the severity of the same end effect.
           Case{"R1", "open", "engine", "OVER +3V3 VIN", "ENGINE STALL", 9},
           // Termination: the end effect of the transceiver it serves.
           Case{"R5", "open", "generic", "REFLECT", "BUS LOST", 6},
           // A decoupling short takes down the rail and the worst of its loads.
           Case{"C1", "short", "generic", "RAIL SHORT +3V3", "ECU LOST", 7},
           // Series diode short: followed through the buck to the MCU.
           Case{"D1", "short", "engine", "REVERSE VIN", "ENGINE STALL", 9},
           // An MCU pin stuck acts on the part on its signal net as that part's own stuck mode;
           // where no peer names the kind, the controller's own end effect.
           Case{"U2", "output_high", "generic", "PIN HIGH", "BUS LOST", 6},
           Case{"U2", "output_low", "generic", "PIN LOW", "ECU LOST", 7},
       }) {
    SCOPED_TRACE(std::string(c.ref) + " " + c.kind + " " + c.product);
    // The empty braces stand for no group, so the texts name this one part; a list of references
    // there makes a grouped row.
    const fmea::EffectChain chain = fmea::effect_chain(cf, *cf.of(c.ref), {}, c.kind, c.product, "en");
    EXPECT_EQ(chain.next_higher, c.next);
    EXPECT_EQ(chain.end, c.end);
    EXPECT_EQ(chain.severity, c.severity);
    // Checks the front of the reason, for example "S7 from ECU LOST on line", and leaves out which
    // severity line was chosen. The full reason is printed on failure.
    EXPECT_NE(chain.severity_reason.find(std::string("S") + std::to_string(c.severity) + " from " + c.end + " on line"),
              std::string::npos)
        << chain.severity_reason;
  }
  // The local effect comes from the kind, in the draft's language.
  EXPECT_EQ(fmea::effect_chain(cf, *cf.of("R1"), {}, "open", "generic", "ja").local, "開放R1");
  // The flag comes from the engine table's ecu_loss entry; the generic entry for the same id does
  // not carry it.
  EXPECT_TRUE(fmea::effect_chain(cf, *cf.of("R1"), {}, "open", "engine", "en").safety);
  // The function's action names the part, its value and nets.
  EXPECT_EQ(fmea::effect_chain(cf, *cf.of("R5"), {}, "open", "generic", "en").action, "check R5 120 Ω CANH/CANL");  // a bare resistance is in ohms
}

// A pin stuck high reaches the part it drives through a series resistor, not through a pull-up
// to a supply.
TEST_F(CircuitFunctionsTest, PinStuckHighReachesThePartBehindASeriesResistor) {
  struct Case {
    const char* between;  // what joins the MCU pin to the transceiver's TXD
    const char* end;
  };
  for (const Case& c : {Case{"series", "BUS LOST"}, Case{"pull_up", "ECU LOST"}}) {
    SCOPED_TRACE(c.between);
    fmeatest::Board b;
    b.part("U2", "MCU", "", {"+3V3", "GND", "PIN"}, {"VDD", "VSS", "PA1"});
    // With R7 in series, PIN and TX are different nets, so the peer is found only by stepping
    // across the resistor. U3 then answers output_high with its own bus_loss.
    if (std::string(c.between) == "series") {
      b.part("R7", "1k", "", {"PIN", "TX"});
    } else {
      // Here R7 and R8 also form a path from PIN to TX, but it runs over +3V3. If the search
      // crossed a supply net, everything on that rail would count as driven by the pin; the
      // expected result is the fallback ecu_loss.
      b.part("R7", "10k", "", {"PIN", "+3V3"});
      b.part("R8", "10k", "", {"+3V3", "TX"});
    }
    b.part("U3", "CANXCVR", "", {"+3V3", "GND", "TX"}, {"VCC", "GND", "TXD"});
    const fmea::CircuitFunctions cf(b.g, classes(b), *knowledge_, supply);
    EXPECT_EQ(fmea::effect_chain(cf, *cf.of("U2"), {}, "output_high", "generic", "en").end, c.end);
  }
}

TEST_F(CircuitFunctionsTest, RequirementsCarryTheCircuitValues) {
  const auto b = board(false, true);
  const fmea::CircuitFunctions cf(b.g, classes(b), *knowledge_, supply);
  const fmea::CircuitRowTexts reg = fmea::describe_part(cf, *cf.of("U1"), {}, "generic", "en");
  // Shows how the placeholders are filled. The name VIN states no voltage, so {in_v} is the bare
  // net name, while +3V3 gives "3.3 V (+3V3)"; {loads} lists the parts of rail_loads joined by
  // commas.
  EXPECT_EQ(reg.function_focus, "req VIN 3.3 V (+3V3) U2, U3");
  EXPECT_EQ(reg.function_higher, "product fn");  // nothing above the regulator but the product
  const fmea::CircuitRowTexts fb = fmea::describe_part(cf, *cf.of("R1"), {}, "generic", "en");
  EXPECT_EQ(fb.block, "blk U1");
  EXPECT_EQ(fb.function_focus, "req U1 3.3 V (+3V3)");
  // Ties two rows together: what the regulator must do is what the divider works for, so a change
  // in the regulator's requirement text must show up in both.
  EXPECT_EQ(fb.function_higher, reg.function_focus);  // the regulator's requirement is the block's
  // The characteristic keeps the value as written on the part, 100k, with no unit added.
  EXPECT_EQ(fb.function_lower, "char 100k");
  EXPECT_EQ(fmea::describe_part(cf, *cf.of("U3"), {}, "generic", "en").function_focus, "req CANH/CANL");
}

// Parts are equivalent when function, value and the circuit they serve agree. C1 to C3 are 100nF
// on +3V3; C4 fails on the value and C5, on VIN, fails on the rail.
TEST_F(CircuitFunctionsTest, EquivalentPartsShareOneGroup) {
  const auto b = board(false, true);
  const fmea::CircuitFunctions cf(b.g, classes(b), *knowledge_, supply);
  const std::vector<std::string> three{"C1", "C2", "C3"};
  // Each member returns the full list in the same order, so a caller may ask for any of them and
  // get the same row.
  for (const char* ref : {"C1", "C2", "C3"}) EXPECT_EQ(cf.group_of(ref), three) << ref;
  EXPECT_EQ(cf.group_of("C4"), (std::vector<std::string>{"C4"}));  // another value
  EXPECT_EQ(cf.group_of("C5"), (std::vector<std::string>{"C5"}));  // another rail
  // The feedback divider has group: none. R1 and R2 also fail in different directions, one over
  // and one under voltage, so a shared row would hide that.
  EXPECT_EQ(cf.group_of("R1"), (std::vector<std::string>{"R1"}));  // a divider's resistors stay apart
  // A grouped row names every part and keeps the requirement of the group.
  const fmea::CircuitRowTexts t = fmea::describe_part(cf, *cf.of("C1"), three, "generic", "en");
  EXPECT_EQ(t.focus, "C1, C2, C3 (100nF)");
}

// Each supply entry and each bus line is checked for the protection between connector and target.
// Without D4 there are two equal entries because CANH and CANL leave on J2 as separate pins and
// each is reported.
TEST_F(CircuitFunctionsTest, ProtectionGapsComeFromTheTopology) {
  struct Case {
    bool bypass, esd;
    std::vector<std::string> gaps;  // kind:target:missing...
  };
  for (const Case& c : {Case{false, true, {}},
                        Case{true, true, {"supply_entry:U1:supply_fuse,reverse_polarity_protection"}},
                        Case{false, false, {"bus_esd:U3:esd_protection", "bus_esd:U3:esd_protection"}}}) {
    SCOPED_TRACE(std::to_string(c.bypass) + std::to_string(c.esd));
    const auto b = board(c.bypass, c.esd);
    const fmea::CircuitFunctions cf(b.g, classes(b), *knowledge_, supply);
    std::vector<std::string> got;
    for (const auto& g : cf.gaps()) {
      std::string s = g.kind + ":" + g.target + ":";
      // Joins the missing stages with commas and none before the first, so J3 gives
      // "supply_entry:U1:supply_fuse,reverse_polarity_protection". The order of the stages is part
      // of the comparison.
      for (std::size_t i = 0; i < g.missing.size(); ++i) s += (i ? "," : "") + g.missing[i];
      got.push_back(s);
    }
    // The TVS on VIN does protect the bypassing entry: only the fuse and the series diode are missing.
    EXPECT_EQ(got, c.gaps);
  }
  const auto b = board(true, true);
  const fmea::CircuitFunctions cf(b.g, classes(b), *knowledge_, supply);
  // Fatal, since the next line reads element 0 of the list. J1 adds no gap of its own, as its path
  // runs through F1 and D1.
  ASSERT_EQ(cf.gaps().size(), 1u);
  EXPECT_EQ(fmea::gap_action(cf, cf.gaps()[0], "en"), "GAP J3 pin 1 (VIN) to U1 without fuse, rp");
}

TEST_F(CircuitFunctionsTest, SeriesPartsFeedTheNetAwayFromTheEntry) {
  // A sensor supply fused from +5V out to the harness: the connector is on the fuse's far side.
  fmeatest::Board b;
  // The fuse touches the connector on its output side. Taking the connector's side as the source
  // would turn the direction round; what decides here is that +5V is a supply rail and SENS_SUP is
  // not.
  b.part("J1", "Conn", "", {"VBAT", "GND", "SENS_SUP"})
      .part("F2", "0.1A", "", {"SENS_SUP", "+5V"})
      .part("U2", "MCU", "", {"+5V", "GND"}, {"VDD", "VSS"});
  const std::vector<models::PartClassification> cls{{.reference = "J1", .part_class = "connector"},
                                                    {.reference = "F2", .part_class = "fuse"},
                                                    {.reference = "U2", .part_class = "mcu"}};
  const fmea::CircuitFunctions cf(b.g, cls, *knowledge_, supply);
  EXPECT_EQ(cf.of("F2")->input_rail, "+5V");
  EXPECT_EQ(cf.of("F2")->output_rail, "SENS_SUP");
  // A reverse-polarity MOSFET feeds its far rail from the one at the connector; its gate is no rail.
  fmeatest::Board fet;
  // The gate net is listed first and is not a supply, so a choice by pin order would pick it as a
  // rail. VBAT_PROT counts as a supply through the VBAT prefix.
  fet.part("J1", "Conn", "", {"VBAT", "GND"})
      .part("Q1", "PFET", "", {"GATE", "VBAT", "VBAT_PROT"}, {"G", "D", "S"})
      .part("R1", "10k", "", {"GATE", "GND"})
      .part("U2", "MCU", "", {"VBAT_PROT", "GND"}, {"VDD", "VSS"});
  // Written out by hand because classes() has no entry for the letter Q and would throw.
  const std::vector<models::PartClassification> fet_cls{{.reference = "J1", .part_class = "connector"},
                                                        {.reference = "Q1", .part_class = "mosfet"},
                                                        {.reference = "R1", .part_class = "resistor"},
                                                        {.reference = "U2", .part_class = "mcu"}};
  const fmea::CircuitFunctions cq(fet.g, fet_cls, *knowledge_, supply);
  // Q1 has two supply nets and one net that is neither supply nor ground, which fits rp_fet. The
  // injector rule needs a grounded net, which Q1 lacks.
  EXPECT_EQ(cq.of("Q1")->functions.front(), "reverse_polarity_protection");
  EXPECT_EQ(cq.of("Q1")->input_rail, "VBAT");
  EXPECT_EQ(cq.of("Q1")->output_rail, "VBAT_PROT");
  // Between two rails the side nearer the connector still feeds the other.
  const auto main = board(false, true);
  const fmea::CircuitFunctions cm(main.g, classes(main), *knowledge_, supply);
  EXPECT_EQ(cm.of("F1")->input_rail, "VBAT");
  EXPECT_EQ(cm.of("F1")->output_rail, "VBAT_F");
}

TEST_F(CircuitFunctionsTest, PartsDrivingDifferentKindsOfLoadAreNeverEquivalent) {
  // Two drivers of one type: U4 drives two injector FETs, U5 an ignition IGBT.
  fmeatest::Board b;
  // All three gate resistors have the value 47 and both drivers the same type, so value and
  // function alone cannot separate them. Q1 and Q2 match the injector rule through a connector net
  // and ground; Q3 gets ignition_driver from its class.
  b.part("J1", "Conn", "", {"INJ1", "INJ2", "IGN1", "GND"})
      .part("U4", "UCC27524", "", {"DRV_A", "DRV_B", "GND"}, {"OUTA", "OUTB", "GND"})
      .part("U5", "UCC27524", "", {"DRV_C", "GND"}, {"OUTA", "GND"})
      .part("R1", "47", "", {"DRV_A", "G1"})
      .part("R2", "47", "", {"DRV_B", "G2"})
      .part("R3", "47", "", {"DRV_C", "G3"})
      .part("Q1", "FET", "", {"G1", "INJ1", "GND"}, {"G", "D", "S"})
      .part("Q2", "FET", "", {"G2", "INJ2", "GND"}, {"G", "D", "S"})
      .part("Q3", "IGBT", "", {"G3", "IGN1", "GND"}, {"G", "C", "E"});
  std::vector<models::PartClassification> cls;
  for (const auto& [ref, c] : std::vector<std::pair<const char*, const char*>>{
           {"J1", "connector"}, {"U4", "gate_driver"}, {"U5", "gate_driver"}, {"R1", "resistor"}, {"R2", "resistor"},
           {"R3", "resistor"}, {"Q1", "mosfet"}, {"Q2", "mosfet"}, {"Q3", "igbt"}})
    cls.push_back({.reference = ref, .part_class = c});
  const fmea::CircuitFunctions cf(b.g, cls, *knowledge_, supply);
  struct Case {
    const char* ref;
    std::vector<std::string> group;
  };
  for (const Case& c : {Case{"U4", {"U4"}}, Case{"U5", {"U5"}},
                        // The gate resistors of the two injector channels are one row; the
                        // IGBT's, of the same value, is not.
                        Case{"R1", {"R1", "R2"}}, Case{"R2", {"R1", "R2"}}, Case{"R3", {"R3"}}}) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(cf.group_of(c.ref), c.group);
  }
  // U4 reaches the gates only across R1 and R2, which the driver rule allows with
  // peer_via_resistor. It drives two transistors, and the first of them, Q1, is named as owner.
  EXPECT_EQ(cf.of("U4")->owner, "Q1");
  EXPECT_EQ(cf.of("U5")->owner, "Q3");
}

TEST_F(CircuitFunctionsTest, TheLocalEffectIsTheFunctionsThenTheModesThenTheKinds) {
  const auto b = board(false, true);
  const fmea::CircuitFunctions cf(b.g, classes(b), *knowledge_, supply);
  // Text of a single failure mode, passed as the last argument of effect_chain. It outranks the
  // general text of the kind but not a text the function itself has for that kind.
  const kb::LocalText own{"Path through the part interrupted", "部品の経路が断たれる"};
  // A present but empty text must act like a null pointer and fall back to "OPEN R1"; otherwise
  // the row would end up with a blank local effect.
  const kb::LocalText none{};
  struct Case {
    const char* ref;
    const char* kind;
    const kb::LocalText* mode_local;
    const char* language;
    const char* local;
  };
  for (const Case& c : {Case{"R1", "open", &own, "en", "Path through the part interrupted"},
                        Case{"R1", "open", &own, "ja", "部品の経路が断たれる"},
                        Case{"R1", "open", nullptr, "en", "OPEN R1"},
                        Case{"R1", "open", &none, "en", "OPEN R1"},
                        // The function's own text for the kind says more than the mode's.
                        Case{"C1", "short", &own, "en", "FN SHORT C1"}}) {
    SCOPED_TRACE(std::string(c.ref) + " " + c.kind + " " + c.language);
    EXPECT_EQ(fmea::effect_chain(cf, *cf.of(c.ref), {}, c.kind, "generic", c.language, c.mode_local).local, c.local);
  }
}

TEST_F(CircuitFunctionsTest, ASignalTheProductRunsOnTakesItsOwnEndEffect) {
  // The same divider drift on a net the engine table names, and on one it does not.
  struct Case {
    const char* fb_net;
    const char* product;
    const char* end;
    int severity;
  };
  for (const Case& c : {Case{"FB", "engine", "MINOR", 3}, Case{"CRANK_FB", "engine", "ENGINE STALL", 9},
                        Case{"CRANK_FB", "generic", "MINOR", 3}}) {
    SCOPED_TRACE(std::string(c.fb_net) + " " + c.product);
    fmeatest::Board b;
    // Only the net name changes between cases. The pin of U1 is still called FB, and since the
    // rule matches pin names, R1 stays the top resistor and its drift starts out as minor each
    // time.
    b.part("J1", "Conn", "", {"VIN", "GND"})
        .part("U1", "BUCK", "", {"VIN", "SW", c.fb_net, "GND"}, {"VIN", "SW", "FB", "GND"})
        .part("L1", "10uH", "", {"SW", "+3V3"})
        .part("R1", "100k", "", {"+3V3", c.fb_net});
    const std::vector<models::PartClassification> cls{{.reference = "J1", .part_class = "connector"},
                                                      {.reference = "U1", .part_class = "switching_regulator"},
                                                      {.reference = "L1", .part_class = "inductor"},
                                                      {.reference = "R1", .part_class = "resistor"}};
    const fmea::CircuitFunctions cf(b.g, cls, *knowledge_, supply);
    // For CRANK_FB the engine table replaces minor by ecu_loss before text and severity are looked
    // up, giving ENGINE STALL with 9. The generic table has no signals, so the same net stays at
    // MINOR with 3.
    const fmea::EffectChain chain = fmea::effect_chain(cf, *cf.of("R1"), {}, "drift", c.product, "en");
    EXPECT_EQ(chain.end, c.end);
    EXPECT_EQ(chain.severity, c.severity);
  }
}

TEST_F(CircuitFunctionsTest, CheckNamesUnknownReferencesWithFileAndLine) {
  // A copy, because the edits below would otherwise break the shared package for the other tests.
  kb::CircuitKnowledge k = *knowledge_;
  // The class names the checker accepts. The list is shorter than the set of classes the rules
  // use, so the assertions look for particular messages and do not expect an empty result.
  kb::PartKnowledge parts;
  for (const char* c : {"resistor", "capacitor_ceramic", "connector", "fuse", "inductor", "diode", "tvs",
                        "switching_regulator", "mcu", "can_transceiver"})
    parts.classes.push_back({.name = c});
  // Drops a message only if it contains both "has no texts" and "mode kind". The test package has
  // texts for the kinds open and short alone, so complaints of that sort are expected and would be
  // noise here.
  auto messages = [&](const kb::CircuitKnowledge& x) {
    std::vector<std::string> out;
    for (const auto& p : kb::check_circuit_knowledge(x, parts))
      if (p.message.find("has no texts") == std::string::npos || p.message.find("mode kind") == std::string::npos)
        out.push_back(p.message);
    return out;
  };
  auto has = [](const std::vector<std::string>& v, const std::string& needle) {
    return std::any_of(v.begin(), v.end(), [&](const std::string& m) { return m.find(needle) != std::string::npos; });
  };
  // Taken before the edits, so it shows what the checker says about the intact package; the
  // negative checks below compare against it.
  const auto base = messages(k);
  EXPECT_FALSE(has(base, "not in the generic table"));
  // Each edit breaks a different reference, in separate places, so that one run shows that the
  // checker carries on after the first problem. The severity 11 is one above the upper limit of
  // 10.
  k.rules[0].function = "made_up";
  k.functions[0].effects[0].end = "no_such_effect";
  k.products["engine"].effects[0].severity = 11;
  k.rules[1].classes = {"unknown_class"};
  for (auto& f : k.functions)
    if (f.id == "processing") {
      f.effects[0].end = "@peer:no_such_kind";
      // otherwise is the last resort when a peer walk finds nothing, so it has to be a plain id;
      // another walk there could end without a result.
      f.effects[1].otherwise = "@owner";
    }
  const auto broken = messages(k);
  EXPECT_TRUE(has(broken, "unknown mode kind in '@peer:no_such_kind'"));
  EXPECT_TRUE(has(broken, "'otherwise' must be an end-effect id, not the walk '@owner'"));
  // output_high has no entry under kinds in the test package, yet a peer reference to it must be
  // accepted, since bus_transceiver has an effect for it.
  EXPECT_FALSE(has(base, "@peer:output_high"));
  EXPECT_TRUE(has(broken, "unknown circuit function 'made_up'"));
  EXPECT_TRUE(has(broken, "end effect 'no_such_effect' is not in the generic table"));
  EXPECT_TRUE(has(broken, "severity of 'ecu_loss' must lie in 1-10"));
  EXPECT_TRUE(has(broken, "unknown class 'unknown_class'"));
  for (const auto& p : kb::check_circuit_knowledge(k, parts))
    if (p.message.find("made_up") != std::string::npos) {
      // The edit replaced only the function name in memory; the position read from the YAML file
      // has to survive so that the message can point to the rule.
      EXPECT_GT(p.line, 0) << p.file;
    }
}

// The shipped rules on a slice of an engine ECU: the LIN master, a split CAN termination, an
// injector channel with active clamp and drain diagnosis, and the chassis bond.
TEST(ShippedCircuitRules, PlaceTheInterfaceClampAndDiagnosisParts) {
  // Loads the package from the data directory and not the texts above, so this test fails when the
  // shipped rules change the placement of these parts.
  const kb::CircuitKnowledge k = kb::load_circuit_knowledge({engine::get_data_dir()});
  fmeatest::Board b;
  // Several parts reach their owner only through a neighbour. D5 meets the LIN line across R26,
  // C29 meets the bus through R22 and R23 (60.4 each, about 121 ohms in series), and D101 and D102
  // form one path from the drain INJ1 to GATE over CLAMP. R103 and R104 divide the drain voltage
  // by 11, so 14 V appears as about 1.3 V on DIAG.
  b.part("J1", "Conn", "", {"VBAT", "GND", "INJ1"})
      .part("U8", "LIN", "", {"VBAT", "GND", "LIN"}, {"VBAT", "GND", "LIN"})
      .part("D5", "1N4148", "", {"LIN_PU", "VBAT"}, {"K", "A"})
      .part("R26", "1k", "", {"LIN_PU", "LIN"})
      .part("C30", "220pF", "", {"LIN", "GND"})
      .part("J2", "Conn", "", {"LIN", "GND"})
      .part("U7", "CAN", "", {"+5V", "GND", "CANH", "CANL"}, {"VCC", "GND", "CANH", "CANL"})
      .part("R22", "60.4", "", {"CANH", "SPLIT"})
      .part("R23", "60.4", "", {"SPLIT", "CANL"})
      .part("C29", "4.7nF", "", {"SPLIT", "GND"})
      .part("Q101", "FET", "", {"GATE", "INJ1", "GND"}, {"G", "D", "S"})
      .part("R102", "10k", "", {"GATE", "GND"})
      .part("D101", "SMBJ51A", "", {"INJ1", "CLAMP"})
      .part("D102", "BAV21W", "", {"CLAMP", "GATE"})
      .part("R103", "100k", "", {"INJ1", "DIAG"})
      .part("R104", "10k", "", {"DIAG", "GND"})
      .part("C101", "10nF", "", {"DIAG", "GND"})
      .part("U3", "MCU", "", {"+3V3", "GND", "DIAG"}, {"VDD", "VSS", "PA1"})
      .part("C3", "4.7nF", "", {"GND", "CHASSIS"})
      .part("H1", "Hole", "", {"CHASSIS"});
  std::vector<models::PartClassification> cls;
  for (const auto& [ref, c] : std::vector<std::pair<const char*, const char*>>{
           {"J1", "connector"}, {"U8", "lin_transceiver"}, {"D5", "diode"}, {"R26", "resistor"},
           {"C30", "capacitor_ceramic"}, {"J2", "connector"}, {"U7", "can_transceiver"}, {"R22", "resistor"},
           {"R23", "resistor"}, {"C29", "capacitor_ceramic"}, {"Q101", "mosfet"}, {"R102", "resistor"},
           {"D101", "tvs"}, {"D102", "diode"}, {"R103", "resistor"}, {"R104", "resistor"},
           {"C101", "capacitor_ceramic"}, {"U3", "mcu"}, {"C3", "capacitor_ceramic"}, {"H1", "mechanical"}})
    cls.push_back({.reference = ref, .part_class = c});
  // Only the VBAT names need help here; +5V and +3V3 are left to the engine's own recognition of
  // power nets.
  const fmea::CircuitFunctions cf(b.g, cls, k, [](std::string_view n) { return n.starts_with("VBAT"); });
  struct Case {
    const char* ref;
    const char* function;
    const char* variant;
    const char* owner;
  };
  // C101 lies across the same two nets as R104 and therefore shares its variant, bottom. The two
  // clamp parts have one function and differ by variant, and the chassis capacitor is owned by the
  // mounting hole H1, the other part on CHASSIS.
  for (const Case& c : {Case{"U8", "lin_interface", "", ""}, Case{"D5", "lin_master_pull_up", "diode", "U8"},
                        Case{"R26", "lin_master_pull_up", "resistor", "U8"}, Case{"C30", "lin_bus_capacitor", "", "U8"},
                        Case{"J2", "lin_connection", "", "U8"}, Case{"R22", "bus_split_termination", "", "U7"},
                        Case{"C29", "bus_split_capacitor", "", "U7"}, Case{"D101", "active_clamp", "zener", "Q101"},
                        Case{"D102", "active_clamp", "blocking", "Q101"},
                        Case{"R103", "drain_sense_divider", "top", "Q101"},
                        Case{"R104", "drain_sense_divider", "bottom", "Q101"},
                        Case{"C101", "drain_sense_divider", "bottom", "Q101"}, Case{"C3", "chassis_capacitor", "", "H1"}}) {
    SCOPED_TRACE(c.ref);
    const fmea::PartFunction* p = cf.of(c.ref);
    ASSERT_NE(p, nullptr);
    // front() on an empty vector is undefined behaviour, so a part without a function must stop
    // the test here.
    ASSERT_FALSE(p->functions.empty());
    EXPECT_EQ(p->functions.front(), c.function);
    EXPECT_EQ(p->variant, c.variant);
    EXPECT_EQ(p->owner, c.owner);
  }
}

TEST(RailVoltage, NamesThatStateAVoltage) {
  struct Case {
    const char* net;
    const char* volts;
  };
  // The letter V can stand for the decimal point or the unit: 3V3 is 3.3 V and 12V is 12 V, and a
  // trailing zero is dropped, so 5V0 gives 5 V. Sheet paths, prefixes and suffixes around the
  // number are ignored. A name without a number gives an empty string, not a guess.
  for (const Case& c : {Case{"+3V3", "3.3 V"}, Case{"5V0", "5 V"}, Case{"/Power/VCC_3V3", "3.3 V"}, Case{"+12V", "12 V"},
                        Case{"VBAT", ""}, Case{"+1V8_A", "1.8 V"}, Case{"GND", ""}})
    EXPECT_EQ(fmea::rail_voltage(c.net), c.volts) << c.net;
}

}  // namespace
