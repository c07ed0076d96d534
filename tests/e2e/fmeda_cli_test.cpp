// The FMEDA from the command line: a safety goal and an ASIL give the FMEDA sheet and the metrics
// in the report; a goal naming an end effect the product does not have, or an ASIL that does not
// exist, is refused before anything is written.
#include <gtest/gtest.h>

#include "engine/xlsx/xlsx.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

class FmedaCli : public ::testing::Test {
 protected:
  fwtest::TempDir work;
  fwtest::RunResult generate(std::vector<std::string> extra) {
    const fs::path ex = fwtest::source_dir() / "examples/body_controller";
    std::vector<std::string> argv = {(fwtest::bin_dir() / "faultweave").string(), "generate",
                                     (ex / "body_controller.kicad_sch").string(), "--bom",
                                     (ex / "body_controller_bom.csv").string(), "--product-type", "body_controller",
                                     "-o", "book.xlsx", "--report", "book.md"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return fwtest::run(argv, "", {{{"HOME", work.path().string()}}, work.path()}, std::chrono::seconds(120));
  }
};

TEST_F(FmedaCli, GoalAndAsilGiveTheSheetAndTheMetrics) {
  auto r = generate({"--safety-goal", "No blocking of the vehicle CAN bus=bus_blocked", "--asil", "B"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto names = engine::xlsx::Workbook::open(work / "book.xlsx").sheet_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "FMEDA"), names.end());
  const std::string report = fwtest::read_text(work / "book.md");
  EXPECT_NE(report.find("No blocking of the vehicle CAN bus"), std::string::npos);
  EXPECT_NE(report.find("| SPFM |"), std::string::npos);

  // Without a goal, the same run writes the workbook it always wrote.
  r = generate({"--fresh"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto plain = engine::xlsx::Workbook::open(work / "book.xlsx").sheet_names();
  EXPECT_EQ(std::find(plain.begin(), plain.end(), "FMEDA"), plain.end());
  EXPECT_EQ(plain.size() + 1, names.size());
  EXPECT_EQ(fwtest::read_text(work / "book.md").find("| SPFM |"), std::string::npos);
}

TEST_F(FmedaCli, UnknownEndEffectOrAsilIsRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--safety-goal", "Goal=no_such_effect"}, "no_such_effect"},
      {{"--safety-goal", "no end effects"}, "TEXT=end_effect_id"},
      {{"--safety-goal", "Goal=bus_blocked", "--asil", "E"}, "asil"},
  };
  for (const auto& c : cases) {
    const auto r = generate(c.args);
    EXPECT_NE(r.exit_code, 0) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(work / "book.xlsx")) << c.says;
  }
}

}  // namespace
