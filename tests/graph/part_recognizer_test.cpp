// Part recognition over whole designs: every part of seven KiCad demo designs, the bundled
// example boards and an automotive ECU fixture, labelled by hand, against the shipped rules; and
// the circuit context a rule can ask for.
#include "engine/graph/part_recognizer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/graph/graph_builder.h"
#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/kicad_design_parser.h"
#include "engine/parser/netlist_parser.h"
#include "engine/util/csv.h"
#include "tests/graph/test_graph.h"
#include "tests/support/support.h"

namespace {

using namespace engine::graph;
namespace fs = std::filesystem;

// Reference -> class. Two forms: the fixtures' "Reference,Class" lists (lines starting "# " are
// comments), and the example boards' parts lists, whose header names a Class column among others.
std::map<std::string, std::string> read_labels(const fs::path& path) {
  // Keyed by reference, so when a list names a reference twice the later row wins.
  std::map<std::string, std::string> out;
  const std::string text = fwtest::read_text(path);
  engine::util::CsvReader csv(text);
  std::vector<std::string> row;
  // These defaults fit the two-column form and stay in force for any column the header does not
  // name.
  std::size_t ref_col = 0, class_col = 1;
  bool header = true;
  while (csv.next(row)) {
    // rfind with position 0 tests only the start of the field. The space after '#' matters: "#
    // note" is a comment line, while "#PWR01" passes here and is dropped further down by its
    // reference.
    if (row.empty() || (row.size() == 1 && row[0].empty()) || row[0].rfind("# ", 0) == 0) continue;
    // The first row that is neither blank nor a comment is always taken as the header, so comments
    // may stand above it, but a list without a header would lose its first part.
    if (header) {
      header = false;
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (row[i] == "Reference") ref_col = i;
        if (row[i] == "Class") class_col = i;
      }
      continue;
    }
    // KiCad places no part whose reference starts with '#' (power symbols, logos): nothing to compare.
    if (row.size() <= std::max(ref_col, class_col) || row[ref_col].rfind('#', 0) == 0) continue;
    out[row[ref_col]] = row[class_col];
  }
  return out;
}

// A design fills either the schematic or the BOM and netlist pair. The loader looks only at
// whether the schematic path is empty, so a schematic wins if both are given.
struct Design {
  const char* name;
  fs::path labels;
  fs::path schematic;  // type A, or
  fs::path bom, netlist;  // type B
};

CircuitGraph load(const Design& d) {
  if (!d.schematic.empty()) return build_circuit_graph(engine::parser::parse_kicad_design(d.schematic));
  return build_circuit_graph_type_b(engine::parser::parse_bom_csv(d.bom), engine::parser::parse_netlist(d.netlist));
}

TEST(PartRecognition, AgreesWithHandLabelsOnRealDesigns) {
  const fs::path demos = "/usr/share/kicad/demos";
  const fs::path fixtures = fwtest::fixtures_dir() / "parts";
  const fs::path label_dir = fixtures / "labels";
  const fs::path examples = fwtest::source_dir() / "examples";
  const fs::path body = examples / "body_controller";
  // The body controller appears twice with the same label file, once from its BOM and netlist and
  // once from its schematic, so both ways of reading it are held to the same classes.
  const Design designs[] = {
      {"pic_programmer", label_dir / "pic_programmer.csv", demos / "pic_programmer/pic_programmer.kicad_sch", {}, {}},
      {"kit_dev_coldfire", label_dir / "kit_dev_coldfire.csv",
       demos / "kit-dev-coldfire-xilinx_5213/kit-dev-coldfire-xilinx_5213.kicad_sch", {}, {}},
      {"video", label_dir / "video.csv", demos / "video/video.kicad_sch", {}, {}},
      {"interf_u", label_dir / "interf_u.csv", demos / "interf_u/interf_u.kicad_sch", {}, {}},
      {"stickhub", label_dir / "stickhub.csv", demos / "stickhub/StickHub.kicad_sch", {}, {}},
      {"complex_hierarchy", label_dir / "complex_hierarchy.csv", demos / "complex_hierarchy/complex_hierarchy.kicad_sch",
       {}, {}},
      {"ecc83_pp", label_dir / "ecc83_pp.csv", demos / "ecc83/ecc83-pp.kicad_sch", {}, {}},
      {"body_controller", label_dir / "body_controller.csv", {}, body / "typeb_bom.csv", body / "typeb_netlist.csv"},
      {"body_controller_sch", label_dir / "body_controller.csv", body / "body_controller.kicad_sch", {}, {}},
      {"automotive_ecu", fixtures / "automotive_ecu_labels.csv", {}, fixtures / "automotive_ecu_bom.csv",
       fixtures / "automotive_ecu_netlist.csv"},
      {"bms_board", examples / "bms_board/parts.csv", examples / "bms_board/bms_board.kicad_sch", {}, {}},
      {"engine_ecu", examples / "engine_ecu/parts.csv", examples / "engine_ecu/engine_ecu.kicad_sch", {}, {}},
      {"can_sensor_node", examples / "can_sensor_node/parts.csv", examples / "can_sensor_node/can_sensor_node.kicad_sch",
       {}, {}},
  };
  for (const Design& d : designs) {
    SCOPED_TRACE(d.name);
    const std::string name = d.name;
    const auto labels = read_labels(d.labels);
    // Catches a label file that was read as nearly empty. Being fatal, it ends the whole test, so
    // the designs after this one are not checked.
    ASSERT_GT(labels.size(), 10u);
    const CircuitGraph g = load(d);
    const auto parts = recognise_parts(g);
    std::size_t agree = 0;
    std::ostringstream misses;
    for (const auto& p : parts) {
      auto it = labels.find(p.reference);
      // An unlabelled part is an error in the label list and not a disagreement, so it stops the
      // test instead of lowering the score.
      ASSERT_NE(it, labels.end()) << p.reference << " has no label";
      // A part the reader marks not fitted is not fitted, whatever it would be.
      const NodeAttributes* a = g.attributes("comp:" + p.reference);
      const std::string expected = a && a->not_fitted ? "not_fitted" : it->second;
      if (p.part_class == expected)
        ++agree;
      else
        misses << " " << p.reference << ":" << p.part_class << "(" << p.rule << ")!=" << expected;
    }
    // The loop above requires a label for every part; this is the reverse check, that every label
    // belongs to a part. Together they make the two sets of references equal, so parts lost in
    // reading cannot raise the agreement unnoticed.
    std::set<std::string> placed;
    for (const auto& p : parts) placed.insert(p.reference);
    for (const auto& [ref, cls] : labels) EXPECT_TRUE(placed.count(ref)) << ref << " (" << cls << ") is not placed";
    const double agreement = static_cast<double>(agree) / static_cast<double>(parts.size());
    // The share is taken per design, so small designs get no slack: with 33 parts one miss gives
    // 32/33, about 0.9697, and fails, while with 34 parts 33/34, about 0.9706, passes. With no
    // parts at all the quotient is not a number and the comparison fails.
    EXPECT_GE(agreement, 0.97) << misses.str();
    // The design name in the key keeps one design from overwriting another's figure. The check
    // before it is not fatal, so the figure is recorded for a failing design as well.
    RecordProperty(name + "_agreement", std::to_string(agreement));
  }
}

TEST(PartRecognition, SubOhmResistorCarryingSupplyCurrentIsAShunt) {
  // Fields from a BOM without an MPN: only the value and the circuit say what R1 and R3 are.
  fwtest::TempDir dir;
  // The values cover several ways of writing a small resistance: in 0R01 the R stands for the
  // decimal point, giving 0.01 ohm, while 0.05 and 0.1 are bare numbers.
  fwtest::write_text(dir / "bom.csv",
                     "Reference,Value,Footprint\nR1,0R01,Resistor_SMD:R_2512_6332Metric\n"
                     "R2,10k,Resistor_SMD:R_0603_1608Metric\nR3,0.05,Resistor_SMD:R_1206_3216Metric\n"
                     "R4,0R,Resistor_SMD:R_0603_1608Metric\nR5,0.1,Resistor_SMD:R_0603_1608Metric\n");
  // R1 links VBAT to VBAT_S and R3 links LOAD_RTN to GND. R5 is sub-ohm as well but lies between A
  // and B, so value alone would not separate it from the shunts.
  fwtest::write_text(dir / "net.csv",
                     "Net,Reference,Pin\nVBAT,R1,1\nVBAT_S,R1,2\nVBAT_S,R2,1\nSENSE,R2,2\n"
                     "LOAD_RTN,R3,1\nGND,R3,2\n+5V,R4,1\nX,R4,2\nA,R5,1\nB,R5,2\n");
  const CircuitGraph g = build_circuit_graph_type_b(engine::parser::parse_bom_csv(dir / "bom.csv"),
                                                    engine::parser::parse_netlist(dir / "net.csv"));
  std::map<std::string, std::string> got;
  // Looking up a reference that was not recognised at all yields an empty class below, which fails
  // the comparison instead of crashing.
  for (const auto& p : recognise_parts(g)) got[p.reference] = p.part_class;
  EXPECT_EQ(got["R1"], "resistor_shunt");  // in series with the supply
  EXPECT_EQ(got["R3"], "resistor_shunt");  // in the ground return
  EXPECT_EQ(got["R2"], "resistor");
  EXPECT_EQ(got["R4"], "resistor");  // a zero-ohm link
  EXPECT_EQ(got["R5"], "resistor");  // sub-ohm but between two signals
}

TEST(PartRecognition, EveryComponentGetsOneClassInGraphOrder) {
  graphtest::TestGraph t;
  // The three parts stand for a part known by its value, a test point, and a value that no rule
  // knows.
  t.on("U1", {"CANH", "CANL"}, "TJA1051T/3").on("TP1", {"CANH"}, "TP").on("Q9", {"CANL"}, "mystery");
  const auto parts = recognise_parts(t.g);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].reference, "U1");
  EXPECT_EQ(parts[0].part_class, "can_transceiver");
  EXPECT_TRUE(parts[0].recognised);
  EXPECT_EQ(parts[1].part_class, "mechanical");
  // An unknown part still gets its entry, flagged as not recognised and with a reason, so callers
  // can count on one result per component.
  EXPECT_FALSE(parts[2].recognised);
  EXPECT_FALSE(parts[2].reason.empty());
}

}  // namespace

namespace {

TEST(PartRecognition, ClassGivesTheRoleOnlyWhereTheCircuitRulesFoundNone) {
  using engine::models::ComponentRole;
  graphtest::TestGraph t;
  t.on("U1", {"CANH", "CANL"}, "TJA1051T/3").on("U2", {"+3V3", "GND"}, "ZX9000").on("C1", {"+3V3", "GND"}, "100n");
  // One matcher is held and passed to both steps, so the classes and the roles derived from them
  // come from the same set of rules.
  const auto matcher = engine::kb::active_part_matcher();
  const auto classes = recognise_parts(t.g, *matcher);
  // Hand-written input in graph order: two parts for which the circuit rules found no role, and
  // C1, which already has one.
  std::vector<engine::models::RoleEstimation> roles = {
      {"U1", ComponentRole::OTHER, engine::models::Confidence::LOW, "none", ""},
      {"U2", ComponentRole::OTHER, engine::models::Confidence::LOW, "none", ""},
      {"C1", ComponentRole::DECOUPLING, engine::models::Confidence::HIGH, "decoupling", "Power.Decoupling"}};
  // Changes the list in place. U1 has the role OTHER and a recognised class, so it takes the role
  // of that class, with MEDIUM confidence and a reason that names the class.
  apply_class_roles(roles, classes, *matcher);
  EXPECT_EQ(roles[0].role, ComponentRole::COMMUNICATION);
  EXPECT_EQ(roles[0].confidence, engine::models::Confidence::MEDIUM);
  EXPECT_NE(roles[0].reason.find("CAN transceiver"), std::string::npos) << roles[0].reason;
  EXPECT_EQ(roles[1].role, ComponentRole::OTHER);  // only a guess from its letters: left alone
  EXPECT_EQ(roles[2].role, ComponentRole::DECOUPLING);
  // The unchanged reason shows that C1's entry was left alone, and not rewritten with the same
  // role.
  EXPECT_EQ(roles[2].reason, "decoupling");
}

}  // namespace
