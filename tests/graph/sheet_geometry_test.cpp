// The graph of a hierarchical design: every sheet instance keeps its own coordinates, nets carry
// KiCad's names, and what is no fitted part stays out of the rows and the paths. Checked on a
// fixture of our own and against the board files of Debian's kicad-demos.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/graph/graph_builder.h"
#include "engine/parser/kicad_design_parser.h"
#include "engine/parser/kicad_sch_parser.h"
#include "tests/parser/board_agreement.h"

namespace fs = std::filesystem;
using engine::graph::build_circuit_graph;
using engine::graph::build_net_merge_map;
using engine::graph::CircuitGraph;
using engine::models::SchematicData;

namespace {

const fs::path DEMOS = "/usr/share/kicad/demos";
const fs::path GEOMETRY = fs::path(FW_FIXTURES_DIR) / "parser" / "kicad_hier" / "geometry" / "root.kicad_sch";

using Keys = std::vector<std::string>;

std::set<std::string> neighbours(const CircuitGraph& g, const std::string& key, const char* kind) {
  auto list = engine::graph::get_neighbors_of_type(g, key, kind);
  return {list.begin(), list.end()};
}

// The fixture: sheet Sig has R1 on a wire labelled SIG whose end lies at (100, 50); sheet Pwr has a
// GND symbol at (100, 50); chan.kicad_sch is used twice (A: R101, B: R201), each with a local
// label MID; on the root a DNP resistor R9 stands in series between R8 and R7, a logo and a test
// mark carry '#' references, and a level shifter U5 has two stacked hidden NC pins.
class SheetGeometry : public ::testing::Test {
 protected:
  void SetUp() override {
    sch = engine::parser::parse_kicad_design(GEOMETRY);
    graph = build_circuit_graph(sch);
  }
  SchematicData sch;
  CircuitGraph graph;
};

TEST_F(SheetGeometry, APowerSymbolOnAnotherSheetRenamesNothing) {
  // Before, the GND symbol of Pwr renamed SIG (same x, y on another sheet) to GND.
  EXPECT_EQ(neighbours(graph, "net:/Sig/SIG", "component"), (std::set<std::string>{"comp:R1"}));
  EXPECT_EQ(neighbours(graph, "net:GND", "component"), (std::set<std::string>{"comp:R2", "comp:R101", "comp:R201"}));
  for (const auto& [from, to] : build_net_merge_map(sch)) EXPECT_EQ(from, to);
  // Drawn items keep their sheet instance.
  std::set<std::string> wire_sheets, label_sheets;
  for (const auto& w : sch.wires) wire_sheets.insert(w.sheet_path);
  for (const auto& l : sch.labels) label_sheets.insert(l.sheet_path);
  EXPECT_EQ(wire_sheets, (std::set<std::string>{"/Sig/", "/Pwr/", "/A/", "/B/"}));
  EXPECT_EQ(label_sheets, (std::set<std::string>{"/", "/Sig/", "/A/", "/B/"}));
}

TEST_F(SheetGeometry, ASheetUsedTwiceHasNetsOfItsOwnPerInstance) {
  EXPECT_EQ(neighbours(graph, "net:/A/MID", "component"), (std::set<std::string>{"comp:R101"}));
  EXPECT_EQ(neighbours(graph, "net:/B/MID", "component"), (std::set<std::string>{"comp:R201"}));
  EXPECT_FALSE(graph.find("net:MID"));
}

TEST_F(SheetGeometry, NetsAreNamedAsKicadNamesThem) {
  std::map<std::string, std::set<std::string>> nets;
  for (const auto& n : sch.nets)
    for (const auto& [ref, pin] : n.pins) nets[n.name].insert(ref + "." + pin);
  const std::map<std::string, std::set<std::string>> want = {
      {"/CAN_H", {"U5.1"}},    // a local label on the root
      {"/Sig/SIG", {"R1.1"}},  // a local label on a sub-sheet
      {"/A/MID", {"R101.1"}},
      {"/B/MID", {"R201.1"}},
      {"GND", {"R2.2", "R101.2", "R201.2"}},  // power nets bare
      {"Net-(#G1-Pad1)", {"R8.1"}},           // named after the preferred pin, the mark's
      {"Net-(R8-Pad2)", {"R8.2", "R9.1"}},    // R9 keeps its place; the graph gives it no edges
      {"Net-(R7-Pad1)", {"R7.1", "R9.2"}},
      {"unconnected-(R7-Pad2)", {"R7.2"}},  // pins alone: "unconnected", by pin name when it has one
      {"unconnected-(U5-B-Pad2)", {"U5.2"}},
      {"unconnected-(R1-Pad2)", {"R1.2"}},
      {"unconnected-(R2-Pad1)", {"R2.1"}},
  };
  EXPECT_EQ(nets, want);
  // No numbered names ("Net-0") anywhere: every net is named by a driver or after a pin.
  for (const auto& n : sch.nets) EXPECT_TRUE(n.name.rfind("Net-(", 0) == 0 || n.name.find("Net-") == std::string::npos) << n.name;
}

TEST_F(SheetGeometry, StackedNoConnectPinsFormNoNet) {
  for (const auto& n : sch.nets)
    for (const auto& [ref, pin] : n.pins) EXPECT_FALSE(ref == "U5" && (pin == "3" || pin == "4")) << n.name;
  EXPECT_EQ(neighbours(graph, "comp:U5", "net"), (std::set<std::string>{"net:/CAN_H", "net:unconnected-(U5-B-Pad2)"}));
}

TEST_F(SheetGeometry, HashReferencesAreNoPartsAndNotFittedPartsAreOpens) {
  std::vector<std::string> refs;
  for (const auto& c : sch.components) refs.push_back(c.reference);
  EXPECT_EQ(refs, (Keys{"R8", "R9", "R7", "U5", "R1", "R2", "R101", "R201"}));
  EXPECT_FALSE(graph.find("comp:#LOGO1"));
  EXPECT_FALSE(graph.find("comp:#G1"));

  // R9 keeps its node, marked with the reason, but nothing passes through it: R8 and R7 are apart.
  const auto* r9 = graph.attributes("comp:R9");
  ASSERT_NE(r9, nullptr);
  EXPECT_TRUE(r9->not_fitted);
  EXPECT_EQ(r9->not_fitted_reason, "marked DNP (do not populate)");
  EXPECT_TRUE(graph.adjacent(*graph.find("comp:R9")).empty());
  const auto mates = engine::graph::get_connected_components(graph, "comp:R8");
  EXPECT_EQ(std::find(mates.begin(), mates.end(), "comp:R7"), mates.end());
  EXPECT_FALSE(graph.attributes("comp:R8")->not_fitted);
}

TEST(NotFittedFlags, EveryKindOfFlagGivesItsReason) {
  struct Case {
    const char* flags;
    const char* reason;  // empty: fitted
  };
  const Case cases[] = {
      {"(in_bom yes) (on_board yes) (dnp no)", ""},
      {"(in_bom yes) (on_board yes) (dnp yes)", "marked DNP (do not populate)"},
      {"(in_bom yes) (on_board no)", "excluded from the board"},
      {"(in_bom no) (on_board yes)", "excluded from the BOM"},
      {"(exclude_from_board yes)", "excluded from the board"},
      {"(in_bom no) (on_board no) (dnp yes)",
       "marked DNP (do not populate); excluded from the board; excluded from the BOM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const std::string text = std::string(
                                 "(kicad_sch (version 20231120) (lib_symbols (symbol \"Device:R\" (symbol \"R_1_1\""
                                 " (pin passive line (at 0 3.81 270) (length 1.27) (name \"~\") (number \"1\")))))"
                                 " (symbol (lib_id \"Device:R\") (at 10 10 0) (unit 1) ") +
                             c.flags + " (property \"Reference\" \"R1\") (property \"Value\" \"1k\")))";
    const SchematicData d = engine::parser::parse_kicad_sch_text(text);
    ASSERT_EQ(d.components.size(), 1u);
    EXPECT_EQ(d.components[0].not_fitted, *c.reason != '\0');
    EXPECT_EQ(d.components[0].not_fitted_reason, c.reason);
  }
}

// Every kicad-demos design that ships a board: the graph's nets (under their merged names, as
// analyze prints them) against the board's pads, pin by pin, and their names.
TEST(KicadDemoBoards, GraphNetsAndNamesAgreeWithTheBoard) {
  if (!fs::exists(DEMOS)) GTEST_SKIP() << "kicad-demos is not installed (apt-get install kicad-demos)";
  struct Demo {
    const char* schematic;
    const char* board;
    double unnamed_at_least = 0.95;
  };
  const Demo demos[] = {
      {"complex_hierarchy/complex_hierarchy.kicad_sch", "complex_hierarchy/complex_hierarchy.kicad_pcb"},
      {"flat_hierarchy/flat_hierarchy.kicad_sch", "flat_hierarchy/flat_hierarchy.kicad_pcb"},
      {"pic_programmer/pic_programmer.kicad_sch", "pic_programmer/pic_programmer.kicad_pcb"},
      {"ecc83/ecc83-pp.kicad_sch", "ecc83/ecc83-pp.kicad_pcb"},
      {"ecc83/ecc83-pp_v2.kicad_sch", "ecc83/ecc83-pp_v2.kicad_pcb"},
      {"video/video.kicad_sch", "video/video.kicad_pcb"},
      {"kit-dev-coldfire-xilinx_5213/kit-dev-coldfire-xilinx_5213.kicad_sch",
       "kit-dev-coldfire-xilinx_5213/kit-dev-coldfire-xilinx_5213.kicad_pcb"},
      // Its board was written by a KiCad 6 pre-release (board format 20210722) that named pins
      // under a no-connect marker "Net-(...)"; KiCad 6.0 on calls them "unconnected-(...)", as
      // the other boards of 20211014 do.
      {"interf_u/interf_u.kicad_sch", "interf_u/interf_u.kicad_pcb", 0.25},
      {"stickhub/StickHub.kicad_sch", "stickhub/StickHub.kicad_pcb"},
      {"test_xil_95108/carte_test.kicad_sch", "test_xil_95108/carte_test.kicad_pcb"},
      {"sonde xilinx/sonde xilinx.kicad_sch", "sonde xilinx/sonde xilinx.kicad_pcb"},
      {"custom_pads_test/custom_pads_test.kicad_sch", "custom_pads_test/custom_pads_test.kicad_pcb"},
      {"test_pads_inside_pads/test_pads_inside_pads.kicad_sch",
       "test_pads_inside_pads/test_pads_inside_pads.kicad_pcb"},
  };
  for (const Demo& d : demos) {
    SCOPED_TRACE(d.schematic);
    if (!fs::exists(DEMOS / d.schematic) || !fs::exists(DEMOS / d.board)) continue;
    const SchematicData sch = engine::parser::parse_kicad_design(DEMOS / d.schematic);
    const auto pins = fwtest::graph_pin_nets(sch, build_net_merge_map(sch));
    const fwtest::NameAgreement a =
        fwtest::compare_names_with_board(sch, pins, fwtest::board_pad_nets(DEMOS / d.board));
    std::printf(
        "[ graph agreement ] %-66s pins %zu/%zu = %.2f%%, names: labelled/power %zu/%zu = %.2f%%, "
        "unnamed %zu/%zu = %.2f%%\n",
        d.schematic, a.mates.agreeing, a.mates.counted, 100.0 * a.mates.ratio(), a.named_agreeing, a.named,
        100.0 * a.named_ratio(), a.unnamed_agreeing, a.unnamed, 100.0 * a.unnamed_ratio());
    std::string detail;
    for (const auto& m : a.mismatches) detail += m + "\n";
    for (const auto& m : a.mates.mismatches) detail += "mates: " + m + "\n";
    EXPECT_GE(a.mates.ratio(), 0.99) << detail;
    EXPECT_GE(a.named_ratio(), 0.99) << detail;
    EXPECT_GE(a.unnamed_ratio(), d.unnamed_at_least) << detail;
  }
}

}  // namespace
