// The FMEDA sheet's formulas as LibreOffice computes them: a small board's rows written with
// deliberately stale stored results, recalculated by soffice, read back and checked cell by cell
// against the figures worked out by hand, and the metrics against a recomputation from the rows.
#include <gtest/gtest.h>

#include <map>

#include "engine/excel/dfmea_writer.h"
#include "engine/xlsx/xlsx.h"
#include "tests/support/support.h"

namespace {

using namespace engine;
namespace fs = std::filesystem;
using models::FaultClass;

models::FmedaRow row(const std::string& ref, const std::string& id, double part_fit, double share, bool violates,
                     FaultClass cls, double dc) {
  models::FmedaRow r;
  r.mode.reference = ref;
  r.mode.part_class = ref == "U1" ? "smart_switch" : "mcu";
  r.mode.mode_id = r.mode.mode_name = id;
  r.mode.part_fit = part_fit;
  r.mode.share_percent = share;
  r.mode.rate_source = "handbook";
  r.violates = violates;
  r.fault_class = cls;
  r.dc_percent = dc;
  // Every computed figure left at 0: only the formulas can give the right values.
  return r;
}

models::DFMEADocument small_board_doc() {
  models::DFMEADocument doc;
  models::FmedaResult f;
  f.lifetime_hours = 10000;
  f.targets = {"B", 0.90, 0.60, 100};
  models::FmedaGoalResult g;
  g.goal = {"No unintended activation of the load", {"load_stuck_on"}};
  g.rows = {row("U1", "stuck_on", 50, 40, true, FaultClass::RESIDUAL, 90),
            row("U1", "stuck_off", 50, 30, false, FaultClass::SAFE, 0),
            row("U1", "sense_error", 50, 30, false, FaultClass::MULTIPLE_POINT_LATENT, 0),
            row("U2", "output_stuck_high", 100, 50, true, FaultClass::SINGLE_POINT, 0),
            row("U2", "functional_loss", 100, 50, false, FaultClass::SAFE, 0)};
  f.goals = {g};
  doc.fmeda = f;
  return doc;
}

class FmedaSheet : public ::testing::Test {
 protected:
  fwtest::TempDir work;
  const xlsx::Worksheet* sheet = nullptr;
  std::optional<xlsx::Workbook> book;

  // Writes the workbook and returns it as LibreOffice saves it after recalculating.
  void recalculated(const models::DFMEADocument& doc, const std::string& lang) {
    const fs::path out = work / "fmeda.xlsx";
    excel::write_dfmea_excel(doc, out, std::nullopt, std::nullopt, std::nullopt, lang);
    fs::create_directories(work / "lo");
    // A profile of its own that recalculates every formula on load (the default keeps the stored
    // results, which this test leaves stale on purpose), as Excel does for this workbook.
    fs::create_directories(work / "lo-profile" / "user");
    fwtest::write_text(work / "lo-profile" / "user" / "registrymodifications.xcu",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
                       "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
                       "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\"><prop oor:name=\"OOXMLRecalcMode\" "
                       "oor:op=\"fuse\"><value>0</value></prop></item>\n"
                       "</oor:items>\n");
    auto c = fwtest::run({"/usr/bin/soffice", "-env:UserInstallation=file://" + (work / "lo-profile").string(),
                          "--headless", "--convert-to", "xlsx", "--outdir", (work / "lo").string(), out.string()},
                         "", {{{"HOME", work.path().string()}}, work.path()}, std::chrono::seconds(300));
    ASSERT_EQ(c.exit_code, 0) << c.err;
    book = xlsx::Workbook::open(work / "lo" / "fmeda.xlsx");
    sheet = book->find_sheet("FMEDA");
    ASSERT_NE(sheet, nullptr);
  }
  double num(int r, int c) const { return sheet->cell(r, c).number; }
};

TEST_F(FmedaSheet, LibreOfficeComputesTheHandWorkedFigures) {
  if (!fs::exists("/usr/bin/soffice")) GTEST_SKIP() << "soffice is not installed: the formulas are not recalculated";
  ASSERT_NO_FATAL_FAILURE(recalculated(small_board_doc(), "en"));
  int head = 0;
  for (int r = 1; r <= sheet->max_row() && !head; ++r)
    if (sheet->text(r, 1) == "Ref") head = r;
  ASSERT_GT(head, 0);
  // Columns (1-based): G mode λ, I violates, J class, L DC, M SPF, N RF, O MPF detected, Q MPF latent.
  struct Expected {
    const char* ref;
    double mode_fit, spf, rf, detected, latent;
    const char* cls;
  };
  const Expected table[] = {{"U1", 20, 0, 2, 18, 0, "Residual"},
                            {"U1", 15, 0, 0, 0, 0, "Safe"},
                            {"U1", 15, 0, 0, 0, 15, "Multiple-point, latent"},
                            {"U2", 50, 50, 0, 0, 0, "Single-point"},
                            {"U2", 50, 0, 0, 0, 0, "Safe"}};
  double total = 0, spf = 0, rf = 0, latent = 0, detected = 0;
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const int r = head + 1 + static_cast<int>(i);
    SCOPED_TRACE("row " + std::to_string(r));
    EXPECT_EQ(sheet->text(r, 1), table[i].ref);
    EXPECT_NEAR(num(r, 7), table[i].mode_fit, 1e-9);
    EXPECT_NEAR(num(r, 13), table[i].spf, 1e-9);
    EXPECT_NEAR(num(r, 14), table[i].rf, 1e-9);
    EXPECT_NEAR(num(r, 15), table[i].detected, 1e-9);
    EXPECT_NEAR(num(r, 17), table[i].latent, 1e-9);
    EXPECT_EQ(sheet->text(r, 10), table[i].cls);
    EXPECT_TRUE(sheet->cell(r, 14).formula.has_value());
    total += num(r, 7);
    spf += num(r, 13);
    rf += num(r, 14);
    detected += num(r, 15);
    latent += num(r, 17);
  }
  // The summary: label in A, value in E, target in F, verdict in G.
  std::map<std::string, int> at;
  for (int r = head + 6; r <= sheet->max_row(); ++r) at[sheet->text(r, 1)] = r;
  ASSERT_TRUE(at.count("SPFM") && at.count("LFM") && at.count("PMHF estimate (FIT)"));
  EXPECT_NEAR(num(at["Σλ safety-related (FIT)"], 5), 150, 1e-9);
  EXPECT_NEAR(num(at["SPFM"], 5), 1 - (spf + rf) / total, 1e-9);
  EXPECT_NEAR(num(at["SPFM"], 5), 1 - 52.0 / 150.0, 1e-9);
  EXPECT_NEAR(num(at["LFM"], 5), 1 - latent / (total - spf - rf), 1e-9);
  EXPECT_NEAR(num(at["LFM"], 5), 1 - 15.0 / 98.0, 1e-9);
  EXPECT_NEAR(num(at["PMHF estimate (FIT)"], 5), spf + rf + 0.5 * latent * detected * 10000 * 1e-9, 1e-9);
  EXPECT_NEAR(num(at["PMHF estimate (FIT)"], 5), 52.00135, 1e-9);
  // ASIL B: SPFM 65 % < 90 % and LFM 84.7 % ≥ 60 %; PMHF 52 FIT < 100 FIT.
  EXPECT_EQ(sheet->text(at["SPFM"], 7), "not met");
  EXPECT_EQ(sheet->text(at["LFM"], 7), "met");
  EXPECT_EQ(sheet->text(at["PMHF estimate (FIT)"], 7), "met");
}

TEST_F(FmedaSheet, JapaneseSheetAndNoSheetWithoutGoals) {
  if (!fs::exists("/usr/bin/soffice")) GTEST_SKIP() << "soffice is not installed";
  ASSERT_NO_FATAL_FAILURE(recalculated(small_board_doc(), "ja"));
  bool residual = false;
  for (int r = 1; r <= sheet->max_row(); ++r) residual = residual || sheet->text(r, 10) == "残余故障";
  EXPECT_TRUE(residual);

  // Without an FMEDA the workbook has the sheets it always had.
  const fs::path plain = work / "plain.xlsx";
  excel::write_dfmea_excel(models::DFMEADocument{}, plain, std::nullopt, std::nullopt, std::nullopt, "en");
  const auto names = xlsx::Workbook::open(plain).sheet_names();
  EXPECT_EQ(std::find(names.begin(), names.end(), "FMEDA"), names.end());
  EXPECT_EQ(names.size(), 7u);
}

}  // namespace
