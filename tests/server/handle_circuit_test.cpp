// The service's analyze request shows how each input file was read, as the command line does.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/server/handlers.h"
#include "tests/support/support.h"

namespace {

using namespace engine;
using namespace engine::server;
namespace fs = std::filesystem;

TEST(AnalyzeRequest, ShowsHowEachInputWasRead) {
  fwtest::TempDir home;
  // The scope is built from the folder's path, so the folder has to be declared first. Destruction
  // runs in reverse order, which ends the scope while the folder still exists.
  fwtest::ScopedHome scoped{home.path()};
  const fs::path example = fwtest::source_dir() / "examples" / "body_controller";
  const fs::path fixtures = fwtest::fixtures_dir() / "parser";

  const ordered_json a = handle_analyze(
      ordered_json{{"schematic_path", (example / "body_controller.kicad_sch").string()},
                   {"bom_path", (fixtures / "bom" / "body_controller_grouped.csv").string()}});
  const ordered_json& bom = a["inputs"]["bom"];
  EXPECT_EQ(bom["format"], "CSV");
  EXPECT_EQ(bom["header_row"], 1);
  EXPECT_EQ(bom["columns"]["reference"], "Refs");
  // The two lists look in opposite directions: R99 is a BOM entry the schematic lacks, J3 a
  // schematic part the BOM lacks. Whole arrays are compared, so one extra entry in either fails.
  EXPECT_EQ(bom["not_on_schematic"], ordered_json::array({"R99"}));
  EXPECT_EQ(bom["missing_from_bom"], ordered_json::array({"J3"}));

  // Without a BOM a schematic is the only input, and nothing else is claimed.
  const ordered_json plain =
      handle_analyze(ordered_json{{"schematic_path", (example / "body_controller.kicad_sch").string()}});
  EXPECT_TRUE(plain["inputs"].empty()) << plain["inputs"].dump();

  const ordered_json b = handle_analyze(ordered_json{{"bom_csv_path", (fixtures / "bom" / "japanese_sjis.csv").string()},
                                                      {"netlist_path", (fixtures / "netlist" / "chinese_header.csv").string()}});
  EXPECT_EQ(b["inputs"]["bom"]["encoding"], "Shift_JIS");
  // The file is Shift_JIS, but JSON text is UTF-8, so the heading has to come back converted and
  // not as its original bytes.
  EXPECT_EQ(b["inputs"]["bom"]["columns"]["reference"], "部品記号");
  EXPECT_EQ(b["inputs"]["netlist"]["columns"]["net"], "网络名称");
  EXPECT_GT(b["inputs"]["netlist"]["connections"].get<int>(), 0);
}

}  // namespace
