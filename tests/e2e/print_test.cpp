// The example workbook as LibreOffice prints it: converted to PDF with soffice and read back with
// pdftotext (Debian's libreoffice-calc-nogui and poppler-utils), in both languages. Checks the
// page count and layout of every sheet and that no text of the first page is cut.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "engine/util/json.h"
#include "engine/util/text.h"
#include "tests/support/support.h"

namespace {

using engine::ordered_json;
namespace fs = std::filesystem;

fs::path example(const std::string& name) { return fwtest::source_dir() / "examples/body_controller" / name; }

std::string collapse(const std::string& s) { return engine::util::join(engine::util::split_whitespace(s), " "); }
// Without any white space: a wrapped Japanese text has no blank where its lines break.
std::string squeeze(const std::string& s) { return engine::util::join(engine::util::split_whitespace(s), ""); }

class Print : public ::testing::TestWithParam<const char*> {
 protected:
  fwtest::TempDir work;
  fwtest::RunResult run(const std::vector<std::string>& argv, int seconds = 240) {
    return fwtest::run(argv, "", {{{"HOME", work.path().string()}}, work.path()}, std::chrono::seconds(seconds));
  }
  // The text of each page, in content order (a wrapped cell's lines one after the other).
  std::vector<std::string> pages(const fs::path& pdf) {
    auto r = run({"/usr/bin/pdftotext", "-raw", pdf.string(), "-"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto out = engine::util::split(r.out, "\f");
    if (!out.empty() && collapse(out.back()).empty()) out.pop_back();
    return out;
  }
};

TEST_P(Print, ExampleWorkbookPrintsEverySheetLegiblyAndWhole) {
  for (const char* tool : {"/usr/bin/soffice", "/usr/bin/pdftotext"})
    if (!fs::exists(tool))
      GTEST_SKIP() << tool << " is not installed (Debian's libreoffice-calc-nogui and poppler-utils): "
                   << "the printed workbook is not checked";
  const std::string lang = GetParam();
  auto g = run({(fwtest::bin_dir() / "faultweave").string(), "generate", example("body_controller.kicad_sch").string(),
                "--bom", example("body_controller_bom.csv").string(), "-o", "book.xlsx", "--lang", lang, "--product",
                "Body Controller", "--fmea-id", "BC-01"});
  ASSERT_EQ(g.exit_code, 0) << g.err;
  // A profile of its own: soffice instances sharing one refuse to run side by side.
  auto c = run({"/usr/bin/soffice", "-env:UserInstallation=file://" + (work / "lo-profile").string(), "--headless",
                "--convert-to", "pdf", "--outdir", work.path().string(), (work / "book.xlsx").string()},
               300);
  ASSERT_EQ(c.exit_code, 0) << c.err;
  ASSERT_TRUE(fs::exists(work / "book.pdf")) << c.out << c.err;
  const auto text = pages(work / "book.pdf");

  // The first page of each sheet is where its title is; the titles in the output language.
  auto d = run({"/usr/bin/python3", "-c",
                "import json, sys, openpyxl\n"
                "wb = openpyxl.load_workbook(sys.argv[1])\n"
                "ws = wb.worksheets[0]\n"
                "rows = [[c.value if isinstance(c.value, str) else '' for c in r[:11]] for r in ws.iter_rows(min_row=13)]\n"
                "print(json.dumps({'titles': [s['A1'].value for s in wb.worksheets], 'states': [s.sheet_state for s in "
                "wb.worksheets], 'rows': rows}, ensure_ascii=False))",
                (work / "book.xlsx").string()});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  const ordered_json book = ordered_json::parse(d.out);
  std::vector<int> first_page;  // per visible sheet, in order
  for (std::size_t s = 0; s < book["titles"].size(); ++s) {
    if (book["states"][s] != "visible") continue;
    const std::string title = book["titles"][s];
    int found = -1;
    for (std::size_t p = first_page.empty() ? 0 : static_cast<std::size_t>(first_page.back()) + 1; p < text.size(); ++p)
      if (collapse(text[p]).find(title) != std::string::npos) {
        found = static_cast<int>(p);
        break;
      }
    ASSERT_GE(found, 0) << "no page shows " << title;
    first_page.push_back(found);
  }
  ASSERT_EQ(first_page.size(), 6u);
  EXPECT_EQ(first_page[0], 0);
  std::vector<int> counts;
  for (std::size_t i = 0; i < first_page.size(); ++i)
    counts.push_back((i + 1 < first_page.size() ? first_page[i + 1] : static_cast<int>(text.size())) - first_page[i]);
  // Main sheet: three pages for each band of rows, the pages of a band in order (the first shows
  // the failure mode, the second the ratings, the third the actions).
  EXPECT_EQ(counts[0] % 3, 0) << counts[0];
  EXPECT_GT(counts[0], 3);
  // Compared without white space: a failure mode long enough to wrap in its cell breaks where a
  // Japanese text has no blank.
  const std::string fm = squeeze(book["rows"][0][10].get<std::string>());
  EXPECT_NE(squeeze(text[0]).find(fm), std::string::npos) << fm;
  // Summary (counts, chart and matrix; top risks; high-risk items; the part classes, a row for each
  // of the 52 parts), assumptions, checklist, criteria (three scales), AP matrix (ten blocks of 13
  // rows, three to a page).
  EXPECT_LE(counts[1], 6);
  EXPECT_EQ(counts[2], 1);
  EXPECT_EQ(counts[3], 1);
  EXPECT_LE(counts[4], 3);
  EXPECT_EQ(counts[5], 4);

  // No text of the first page is cut: every cell of the data rows it shows is there whole. The
  // rows' one-line cells come row by row in the page's text, so the rows on the page are those
  // whose failure mode is found after the previous row's.
  const std::string page1 = squeeze(text[0]);
  int rows_on_page = 0;
  // The first row's focus element (a one-line cell; the higher-level element may come with the
  // wrapped cells when the row's other cells wrap) marks where the rows begin.
  std::size_t at = page1.find(squeeze(book["rows"][0][1].get<std::string>()));
  for (const auto& row : book["rows"]) {
    const std::string mode = squeeze(row[10].get<std::string>());
    std::size_t found = page1.find(mode, at);
    if (mode.empty() || found == std::string::npos) break;
    at = found + mode.size();
    ++rows_on_page;
    for (const auto& cell : row) {
      std::string t = squeeze(cell.get<std::string>());
      EXPECT_NE(page1.find(t), std::string::npos) << "cut on page 1: " << t;
    }
  }
  EXPECT_GE(rows_on_page, 2);
}

INSTANTIATE_TEST_SUITE_P(Languages, Print, ::testing::Values("en", "ja"));

}  // namespace
