#include "engine/parser/kicad_design_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

namespace {

using NetMap = std::map<std::string, std::set<std::string>>;  // net name -> "REF.PIN"

NetMap nets_of(const SchematicData& d) {
  NetMap out;
  for (const Net& n : d.nets)
    for (const auto& [ref, pin] : n.pins) out[n.name].insert(ref + "." + pin);
  return out;
}

std::string design_error(const fs::path& root) {
  try {
    parse_kicad_design(root);
  } catch (const engine::SchematicParseError& e) {
    return e.what();
  }
  return "(no SchematicParseError)";
}

class KicadDesignFixtures : public ::testing::TestWithParam<const char*> {};

}  // namespace

// The same board drawn in KiCad 8 (references in each symbol's instances) and KiCad 6 (references
// in the root's symbol_instances) reads into the same components and nets.
TEST_P(KicadDesignFixtures, ReadsEverySheetInstanceWithItsOwnReferencesAndNets) {
  SchematicData d = parse_kicad_design(FIXTURES / GetParam() / "board.kicad_sch");
  std::set<std::pair<std::string, std::string>> comps;
  for (const Component& c : d.components) comps.emplace(c.reference, c.sheet_path);
  const std::set<std::pair<std::string, std::string>> want_comps = {
      {"R1", "/"},         {"R2", "/"},         {"R101", "/ChanA/"}, {"R102", "/ChanA/"},
      {"R201", "/ChanB/"}, {"R202", "/ChanB/"}, {"R301", "/Power/"}};
  EXPECT_EQ(comps, want_comps);
  EXPECT_EQ(d.components.size(), 7u);

  const NetMap want = {
      {"+5V", {"R1.1", "R301.1"}},           // power symbols join across sheets
      {"/MID", {"R1.2", "R101.1"}},          // root local label; hierarchical IN of ChanA joins it
      {"/ChanA/MID", {"R101.2", "R102.1"}},  // two MID labels join within their instance only
      {"/ChanB/MID", {"R201.2", "R202.1"}},
      {"/ChanB/IN", {"R2.1", "R201.1"}},  // named by the hierarchical label under the sheet pin
      {"GND", {"R102.2", "R202.2"}},
      {"EN", {"R2.2", "R301.2"}},  // global label across sheets
  };
  EXPECT_EQ(nets_of(d), want);

  // Each pin is listed once (a net drawn in several places is several records of one name), and
  // pins carry the design's net names.
  std::set<std::string> listed;
  for (const Net& n : d.nets)
    for (const auto& [ref, pin] : n.pins) EXPECT_TRUE(listed.insert(ref + "." + pin).second) << ref << "." << pin;
  for (const Component& c : d.components) {
    for (const auto& pin : c.pins) {
      ASSERT_TRUE(pin.connected_net.has_value()) << c.reference << "." << pin.number;
      EXPECT_TRUE(want.at(*pin.connected_net).count(c.reference + "." + pin.number)) << *pin.connected_net;
    }
  }
  EXPECT_EQ(d.hierarchical_sheets.size(), 3u);
  EXPECT_TRUE(d.lib_symbols.contains("Device:R"));
}

INSTANTIATE_TEST_SUITE_P(Kicad8AndKicad6, KicadDesignFixtures, ::testing::Values("kicad8", "kicad6"));

// A file without sub-sheets reads as the single-sheet reader reads it, with KiCad's net names: the
// same parts, the same nets by their pins, and a net of its own for each pin that touches nothing.
TEST(KicadDesign, SingleSheetFilesReadAsTheSheetReaderReadsThem) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(FW_FIXTURES_DIR) / "parser" / "kicad"))
    if (e.path().extension() == ".kicad_sch") files.push_back(e.path());
  for (const char* demo : {"ecc83/ecc83-pp.kicad_sch", "interf_u/interf_u.kicad_sch", "stickhub/StickHub.kicad_sch"})
    if (fs::exists(DEMOS / demo)) files.push_back(DEMOS / demo);
  ASSERT_GE(files.size(), 5u);
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.string());
    const SchematicData design = parse_kicad_design(f);
    const SchematicData sheet = parse_kicad_sch(f);
    ASSERT_EQ(design.components.size(), sheet.components.size());
    for (std::size_t i = 0; i < sheet.components.size(); ++i) {
      EXPECT_EQ(design.components[i].reference, sheet.components[i].reference);
      EXPECT_EQ(design.components[i].pins.size(), sheet.components[i].pins.size());
    }
    EXPECT_EQ(design.wires, sheet.wires);
    EXPECT_EQ(design.labels, sheet.labels);
    // Nets by name on both sides (same-named nets are one); the design's others hold one pin each.
    std::set<std::set<std::string>> sheet_groups;
    for (const auto& [name, pins] : nets_of(sheet)) sheet_groups.insert(pins);
    std::set<std::set<std::string>> design_groups;
    for (const auto& [name, pins] : nets_of(design)) {
      if (sheet_groups.count(pins)) {
        design_groups.insert(pins);
        continue;
      }
      EXPECT_EQ(pins.size(), 1u) << name;
      EXPECT_TRUE(name.rfind("Net-(", 0) == 0 || name.rfind("unconnected-(", 0) == 0) << name;
    }
    EXPECT_EQ(design_groups, sheet_groups);
  }
}

TEST(KicadDesign, BrokenHierarchiesNameTheSheetFile) {
  const fs::path broken = FIXTURES / "broken";
  struct Case {
    const char* root;
    std::vector<std::string> parts;  // all must appear in the message
  };
  const Case cases[] = {
      {"missing.kicad_sch", {"Sheet file not found: ", "absent.kicad_sch", "sheet \"Gone\"", "missing.kicad_sch"}},
      {"self.kicad_sch", {"Sheet includes itself: ", "self.kicad_sch", "sheet \"Again\""}},
      {"cycle_a.kicad_sch", {"Sheet includes itself: ", "cycle_a.kicad_sch", "sheet \"A\" in ", "cycle_b.kicad_sch"}},
      // Read as a file it would never end.
      {"device.kicad_sch", {"Sheet file is not a regular file: ", "/dev/zero", "sheet \"Endless\"", "device.kicad_sch"}},
  };
  for (const Case& c : cases) {
    std::string message = design_error(broken / c.root);
    for (const std::string& part : c.parts) EXPECT_NE(message.find(part), std::string::npos) << message;
  }

  // A pipe would block the read for as long as nobody writes to it.
  {
    fwtest::TempDir fifo_dir;
    ASSERT_EQ(::mkfifo((fifo_dir / "pipe.kicad_sch").c_str(), 0600), 0);
    fwtest::write_text(fifo_dir / "root.kicad_sch",
                       "(kicad_sch (version 20231120) (sheet (at 0 0) (size 5 5) (uuid \"u\") "
                       "(property \"Sheetname\" \"P\") (property \"Sheetfile\" \"pipe.kicad_sch\")))");
    EXPECT_NE(design_error(fifo_dir / "root.kicad_sch").find("Sheet file is not a regular file: "), std::string::npos);
  }

  // An unreadable sub-sheet fails with the reader's reason; so does a sheet naming no file.
  fwtest::TempDir dir;
  for (const char* name : {"board.kicad_sch", "channel.kicad_sch"})
    fs::copy_file(FIXTURES / "kicad8" / name, dir / name);
  fs::create_directories(dir / "sub");
  fwtest::write_text(dir / "sub" / "power.kicad_sch", "(kicad_sch (version 20231120)");
  std::string message = design_error(dir / "board.kicad_sch");
  EXPECT_NE(message.find("Failed to parse sheet file: "), std::string::npos) << message;
  EXPECT_NE(message.find("power.kicad_sch"), std::string::npos) << message;
  EXPECT_NE(message.find("Unclosed parenthesis"), std::string::npos) << message;
  fwtest::write_text(dir / "sub" / "power.kicad_sch", "(kicad_pcb (version 20231120))");
  EXPECT_NE(design_error(dir / "board.kicad_sch").find("missing 'kicad_sch' root"), std::string::npos);
  fwtest::write_text(
      dir / "noname.kicad_sch",
      "(kicad_sch (version 20231120) (sheet (at 0 0) (size 5 5) (uuid \"u\") (property \"Sheetname\" \"X\")))");
  EXPECT_NE(design_error(dir / "noname.kicad_sch").find("Sheet \"X\" in "), std::string::npos);
  EXPECT_NE(design_error(dir / "noname.kicad_sch").find("names no sheet file"), std::string::npos);

  // The root itself fails as the single-sheet reader does.
  EXPECT_THROW(parse_kicad_design(dir / "nothing.kicad_sch"), engine::FileNotFoundError);
  fwtest::write_text(dir / "bad.kicad_sch", "(kicad_sch");
  EXPECT_THROW(parse_kicad_design(dir / "bad.kicad_sch"), KicadSchParseError);
}

namespace {

const char* LIBS =
    "(lib_symbols (symbol \"Device:R\" (symbol \"R_1_1\" (pin passive line (at 0 3.81 270) (name \"~\") (number \"1\"))"
    " (pin passive line (at 0 -3.81 90) (name \"~\") (number \"2\")))))";

// A sub-sheet with one resistor per bus member: pin 1 on a local label <prefix><k>, its bus
// label at the sheet's edge.
std::string bus_child(const std::string& prefix, const std::string& ref) {
  std::string s = "(kicad_sch (version 20231120) (uuid \"c-" + prefix + "\") " + LIBS;
  for (int k = 0; k < 2; ++k) {
    std::string x = std::to_string(20 + 10 * k);
    s += " (symbol (lib_id \"Device:R\") (at " + x + " 50 0) (unit 1) (uuid \"" + prefix + std::to_string(k) +
         "\") (property \"Reference\" \"" + ref + std::to_string(k) + "\"))";
    s += " (label \"" + prefix + std::to_string(k) + "\" (at " + x + " 46.19 0))";
  }
  return s + " (hierarchical_label \"" + prefix + "[0..1]\" (shape input) (at 5 5 0)))";
}

}  // namespace

// A bus between two sheet pins of different names carries member k to member k; a bus label names
// its members within the sheet.
TEST(KicadDesign, BusesCarryTheirMembersAcrossSheets) {
  fwtest::TempDir dir;
  fwtest::write_text(dir / "d.kicad_sch", bus_child("D", "RD"));
  fwtest::write_text(dir / "q.kicad_sch", bus_child("Q", "RQ"));
  fwtest::write_text(
      dir / "root.kicad_sch",
      std::string("(kicad_sch (version 20231120) (uuid \"r\") ") + LIBS +
          " (bus (pts (xy 30 10) (xy 60 10)))"
          " (sheet (at 10 5) (size 20 10) (uuid \"sd\") (property \"Sheetname\" \"DS\")"
          "  (property \"Sheetfile\" \"d.kicad_sch\") (pin \"D[0..1]\" input (at 30 10 0)))"
          " (sheet (at 60 5) (size 20 10) (uuid \"sq\") (property \"Sheetname\" \"QS\")"
          "  (property \"Sheetfile\" \"q.kicad_sch\") (pin \"Q[0..1]\" input (at 60 10 180)))"
          // R9 sits on the root's member B1 of a separate bus labelled B[0..1].
          " (symbol (lib_id \"Device:R\") (at 100 50 0) (unit 1) (uuid \"r9\") (property \"Reference\" \"R9\"))"
          " (label \"B1\" (at 100 46.19 0)) (bus (pts (xy 60 10) (xy 60 30))) (label \"B[0..1]\" (at 60 20 0))"
          ")");
  NetMap nets = nets_of(parse_kicad_design(dir / "root.kicad_sch"));
  std::set<std::set<std::string>> groups;
  for (const auto& [name, pins] : nets) groups.insert(pins);
  const std::set<std::set<std::string>> want = {{"RD0.1", "RQ0.1"}, {"RD1.1", "RQ1.1", "R9.1"}};
  for (const auto& g : want) EXPECT_TRUE(groups.count(g)) << *g.begin();
}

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
