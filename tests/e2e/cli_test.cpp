// The batch command line on the example board.
#include <gtest/gtest.h>

#include "engine/util/json.h"
#include "tests/support/support.h"

namespace {

using engine::ordered_json;
namespace fs = std::filesystem;

fs::path example(const std::string& name) { return fwtest::source_dir() / "examples/body_controller" / name; }

class Cli : public ::testing::Test {
 protected:
  fwtest::TempDir work;
  fwtest::RunResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), (fwtest::bin_dir() / "faultweave").string());
    return fwtest::run(args, "", {{{"HOME", work.path().string()}}, work.path()}, std::chrono::seconds(120));
  }
};

TEST_F(Cli, GenerateTypeAWithReport) {
  auto r = cli({"generate", example("body_controller.kicad_sch").string(), "--bom",
                example("body_controller_bom.csv").string(), "-o", "out/x.xlsx", "--report", "out/x.md"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(work / "out/x.xlsx"));
  EXPECT_TRUE(fs::exists(work / "out/x.md"));
  EXPECT_NE(r.out.find("rows for 52 components (AP H/M/L: "), std::string::npos) << r.out;
  // Not a terminal: plain progress lines.
  EXPECT_NE(r.err.find("[ 10%] Parsing schematic..."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[100%] Done!"), std::string::npos);
}

TEST_F(Cli, GenerateTypeBDefaultOutputName) {
  // The workbook goes beside the BOM, named after it.
  fs::create_directories(work / "in");
  fs::copy_file(example("typeb_bom.csv"), work / "in/typeb_bom.csv");
  fs::copy_file(example("typeb_netlist.csv"), work / "in/typeb_netlist.csv");
  auto r = cli({"generate", "--bom-csv", "in/typeb_bom.csv", "--netlist", "in/typeb_netlist.csv", "--lang", "ja"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(work / "in/typeb_bom-dfmea.xlsx")) << r.out;
}

TEST_F(Cli, UsageErrorsAndFailures) {
  EXPECT_EQ(cli({}).exit_code, 2);
  EXPECT_EQ(cli({"generate"}).exit_code, 2);
  EXPECT_EQ(cli({"generate", "--bom-csv", example("typeb_bom.csv").string()}).exit_code, 2);
  EXPECT_EQ(cli({"generate", example("body_controller.kicad_sch").string(), "--lang", "de"}).exit_code, 2);
  EXPECT_EQ(cli({"generate", "/no/such.kicad_sch"}).exit_code, 2);
  fwtest::write_text(work / "bad.kicad_sch", "(kicad_sch (lib_symbols");
  auto failed = cli({"generate", (work / "bad.kicad_sch").string()});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.err.find("Schematic parse error: Failed to parse schematic: "), std::string::npos) << failed.err;
  auto help = cli({"generate", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--bom-csv"), std::string::npos);
}

TEST_F(Cli, AnalyzeJsonShowsEveryPinOfEachNet) {
  auto r = cli({"analyze", example("body_controller.kicad_sch").string(), "--format", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto j = ordered_json::parse(r.out);
  EXPECT_EQ(j["components"].size(), 52u);
  std::map<std::string, std::set<std::string>> nets;
  for (const auto& n : j["nets"])
    for (const auto& p : n["pins"]) nets[n["name"]].insert(p[0].get<std::string>() + "." + p[1].get<std::string>());
  // U6 ties four of its pins to ground: all four are listed.
  for (const char* pin : {"U6.1", "U6.2", "U6.3", "U6.4", "U6.7", "U3.23", "U3.35", "U3.47", "U3.8"})
    EXPECT_TRUE(nets["GND"].count(pin)) << pin;
  EXPECT_EQ(nets["CAN_H"], (std::set<std::string>{"J1.3", "U4.7", "R10.1", "D3.1"}));
  EXPECT_EQ(nets["BUCK_FB"], (std::set<std::string>{"U1.4", "R2.2", "R3.1"}));
  const auto& u3 = *std::find_if(j["components"].begin(), j["components"].end(),
                                 [](const ordered_json& c) { return c["reference"] == "U3"; });
  EXPECT_EQ(u3["sheet_path"], "/");
  bool found = false;
  for (const auto& p : u3["pins"])
    if (p["number"] == "46") {
      EXPECT_EQ(p["net"], "CAN_TX");
      found = true;
    }
  EXPECT_TRUE(found);

  auto text = cli({"analyze", "--bom-csv", example("typeb_bom.csv").string(), "--netlist",
                   example("typeb_netlist.csv").string()});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("Input type B: 52 components"), std::string::npos) << text.out.substr(0, 200);
}

}  // namespace
