// The FMEDA from the command line: a safety goal and an ASIL give the FMEDA sheet and the metrics
// in the report; a goal naming an end effect the product does not have, or an ASIL that does not
// exist, is refused before anything is written.
#include <gtest/gtest.h>

#include "engine/util/text.h"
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

// The reviewer on the FMEDA sheet, with openpyxl: lowers the coverage of the first covered row,
// credits a mechanism on the first single-point row, and saves in place as Excel would. Prints
// the two rows' keys.
constexpr const char* REVIEW_FMEDA = R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["FMEDA"]
covered = single = None
for r in range(1, ws.max_row + 1):
    key = ws.cell(row=r, column=18).value
    if not key or key.startswith("faultweave:"):
        continue
    if covered is None and (ws.cell(row=r, column=12).value or 0) > 0:
        covered = r
    if single is None and ws.cell(row=r, column=9).value == 1 and not ws.cell(row=r, column=12).value:
        single = r
ws.cell(row=covered, column=12).value = 60
ws.cell(row=single, column=11).value = "Output read back by the MCU"
ws.cell(row=single, column=12).value = 90
wb.save(sys.argv[1])
print(ws.cell(row=covered, column=18).value)
print(ws.cell(row=single, column=18).value)
)";

TEST_F(FmedaCli, ReviewersMechanismEditsHoldAcrossRegeneration) {
  const std::vector<std::string> goal = {"--safety-goal", "No blocking of the vehicle CAN bus=bus_blocked", "--asil", "B"};
  ASSERT_EQ(generate(goal).exit_code, 0);
  const auto edit = fwtest::run({"/usr/bin/python3", "-c", REVIEW_FMEDA, (work / "book.xlsx").string()});
  ASSERT_EQ(edit.exit_code, 0) << edit.err;
  const auto keys = engine::util::split(engine::util::strip(edit.out), "\n");
  ASSERT_EQ(keys.size(), 2u) << edit.out;

  // The row of a key: its mechanism, coverage, class, SPF and RF as the engine wrote them.
  struct Row {
    std::string mechanism, cls;
    double dc = -1, spf = -1, rf = -1;
  };
  auto row_of = [&](const std::string& key) {
    const auto book = engine::xlsx::Workbook::open(work / "book.xlsx");
    const auto* ws = book.find_sheet("FMEDA");
    Row out;
    for (int r = 1; ws && r <= ws->max_row(); ++r)
      if (ws->text(r, 18) == key)
        out = {ws->text(r, 11), ws->text(r, 10), ws->cell(r, 12).number, ws->cell(r, 13).number, ws->cell(r, 14).number};
    return out;
  };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("regeneration " + std::to_string(run + 1));
    const auto r = generate(goal);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Row covered = row_of(std::string(keys[0]));
    EXPECT_EQ(covered.dc, 60);
    EXPECT_EQ(covered.cls, "Residual");
    EXPECT_GT(covered.rf, 0);
    const Row single = row_of(std::string(keys[1]));
    EXPECT_EQ(single.mechanism, "Output read back by the MCU");
    EXPECT_EQ(single.dc, 90);
    EXPECT_EQ(single.cls, "Residual") << "the credited mechanism makes the single-point fault residual";
    EXPECT_EQ(single.spf, 0);
  }
  // Drafted afresh, the sheet shows the draft again.
  ASSERT_EQ(generate([&] {
              auto a = goal;
              a.push_back("--fresh");
              return a;
            }())
                .exit_code,
            0);
  EXPECT_EQ(row_of(std::string(keys[1])).cls, "Single-point");
  EXPECT_NE(row_of(std::string(keys[0])).dc, 60);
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
