#include "engine/parser/kicad_design_parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/exceptions.h"
#include "engine/parser/kicad_sch_parser.h"
#include "tests/parser/board_agreement.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using namespace engine::parser;
using engine::models::Component;
using engine::models::Net;
using engine::models::SchematicData;

namespace {

const fs::path DEMOS = "/usr/share/kicad/demos";
const fs::path FIXTURES = fs::path(FW_FIXTURES_DIR) / "parser" / "kicad_hier";

struct DemoCase {
  const char* schematic;
  const char* board;
};

}  // namespace

// Real hierarchical designs from Debian's kicad-demos, read whole and checked against their boards.
TEST(KicadDesignDemos, ComponentsAndPinNetsAgreeWithTheBoard) {
  if (!fs::exists(DEMOS)) GTEST_SKIP() << "kicad-demos is not installed (apt-get install kicad-demos)";
  const DemoCase cases[] = {
      {"complex_hierarchy/complex_hierarchy.kicad_sch", "complex_hierarchy/complex_hierarchy.kicad_pcb"},
      {"flat_hierarchy/flat_hierarchy.kicad_sch", "flat_hierarchy/flat_hierarchy.kicad_pcb"},
      {"pic_programmer/pic_programmer.kicad_sch", "pic_programmer/pic_programmer.kicad_pcb"},
      {"ecc83/ecc83-pp_v2.kicad_sch", "ecc83/ecc83-pp_v2.kicad_pcb"},
      {"video/video.kicad_sch", "video/video.kicad_pcb"},
      {"kit-dev-coldfire-xilinx_5213/kit-dev-coldfire-xilinx_5213.kicad_sch",
       "kit-dev-coldfire-xilinx_5213/kit-dev-coldfire-xilinx_5213.kicad_pcb"},
  };
  for (const DemoCase& c : cases) {
    SCOPED_TRACE(c.schematic);
    SchematicData sch = parse_kicad_design(DEMOS / c.schematic);
    std::set<std::string> ours;
    // References beginning with '#' are virtual in KiCad (power ports): they never reach a board.
    for (const Component& comp : sch.components)
      if (comp.reference.rfind('#', 0) != 0) ours.insert(comp.reference);
    std::set<std::string> board = fwtest::board_symbol_references(DEMOS / c.board);
    std::string only_ours, only_board;
    for (const auto& r : ours)
      if (!board.count(r)) only_ours += " " + r;
    for (const auto& r : board)
      if (!ours.count(r)) only_board += " " + r;
    fwtest::Agreement a = fwtest::compare_with_board(sch, fwtest::board_pad_nets(DEMOS / c.board));
    std::printf("[ agreement ] %-70s %zu refs (board %zu), %zu/%zu pins = %.2f%%\n", c.schematic, ours.size(),
                board.size(), a.agreeing, a.counted, 100.0 * a.ratio());
    EXPECT_EQ(only_ours, "") << "references only in the schematic";
    EXPECT_EQ(only_board, "") << "references only on the board";
    EXPECT_GT(a.counted, 0u);
    std::string detail;
    for (const auto& m : a.mismatches) detail += m + "\n";
    EXPECT_GE(a.ratio(), 0.98) << detail;
  }
}
