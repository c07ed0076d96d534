// A run in one language writes its workbook and report in that language: every filled text cell
// of every sheet of a Japanese workbook holds Japanese unless it is something that stays as it is
// (a reference, a part number or package code, a number or date, a rule id, an AP letter, a file
// name or hash); an English workbook holds no Japanese at all. Both boards below are real example
// projects, so every sheet, list and table of the workbook is filled.
#include <re2/re2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/excel/dfmea_writer.h"
#include "engine/excel/row_identity.h"
#include "engine/pipeline/pipeline.h"
#include "engine/util/text.h"
#include "engine/xlsx/xlsx.h"
#include "tests/support/support.h"

namespace {

using namespace engine;
namespace fs = std::filesystem;

// Texts that read the same in both languages. Full matches.
const std::vector<std::string>& language_free_patterns() {
  static const std::vector<std::string> patterns = {
      R"([A-Z]{1,4}\d+[A-Z]?)",                         // reference: R12, FID3
      R"([A-Z]{1,4}\d+[A-Z]? \([^()]*\))",              // reference with its value: C8 (22uF 10V)
      R"(H|M|L|S|O|D|#|S \\ O)",                      // AP and rating letters, rank column
      R"(\d+ [HML])",                                   // a risk-matrix cell: rows and highest AP
      R"([A-Z]{2,5}( \([a-z_]+\))?)",                  // an acronym (AP, LED), with a class id
      R"([0-9.,:%/ +\-]+)",                             // numbers, dates, times
      R"(sha256:[0-9a-f]{64}(; sha256:[0-9a-f]{64})*)",  // input hashes of the change log
      R"([^ ;]+\.(kicad_sch|kicad_pro|csv|net|xml|xlsx)(; [^ ;]+\.(kicad_sch|kicad_pro|csv|net|xml|xlsx))*)",
      R"([a-z0-9_]+(\.[a-z0-9_]+)+|unrecognised)",     // rule ids of the part recogniser
      R"((SMD|THT)( [A-Z0-9][A-Za-z0-9_\-.]*| mm)*)",   // mounting and package code: SMD SOIC-8
      R"(Faultweave|faultweave:row-key|faultweave:draft)",
  };
  return patterns;
}

bool language_free(const std::string& text) {
  static const std::vector<std::unique_ptr<RE2>> compiled = [] {
    std::vector<std::unique_ptr<RE2>> out;
    for (const auto& p : language_free_patterns()) out.push_back(std::make_unique<RE2>(p));
    return out;
  }();
  const std::string trimmed = util::strip(text);
  for (const auto& re : compiled)
    if (RE2::FullMatch(trimmed, *re)) return true;
  return false;
}

// Hiragana, katakana, CJK ideographs and symbols, full-width forms.
bool has_japanese(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    std::size_t n = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      n = 2;
    }
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    if ((cp >= 0x3000 && cp <= 0x30FF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xFF00 && cp <= 0xFFEF)) return true;
  }
  return false;
}

struct Board {
  const char* name;
  const char* schematic;
  const char* bom;
};
constexpr Board BOARDS[] = {
    {"body_controller", "examples/body_controller/body_controller.kicad_sch",
     "examples/body_controller/body_controller_bom.csv"},
    {"can_sensor_node", "examples/can_sensor_node/can_sensor_node.kicad_sch", ""},
};

struct Drafted {
  models::DFMEADocument doc;
  fs::path workbook;
  std::string report;
};

Drafted generate(const fwtest::TempDir& dir, const Board& board, const std::string& lang) {
  pipeline::PipelineConfig config;
  config.schematic_path = (fwtest::source_dir() / board.schematic).string();
  if (*board.bom != '\0') config.bom_path = (fwtest::source_dir() / board.bom).string();
  config.output_path = (dir / (std::string(board.name) + "_" + lang + ".xlsx")).string();
  config.report_path = (dir / (std::string(board.name) + "_" + lang + ".md")).string();
  config.output_language = lang;
  pipeline::PipelineResult result = pipeline::run_pipeline(config);
  if (!result.success) throw std::runtime_error(result.error);
  return {*result.document, config.output_path, fwtest::read_text(config.report_path)};
}

struct Judged {
  int filled = 0;       // text cells with something in them
  int judged = 0;       // of those, the ones this check owns
  int foreign = 0;      // judged cells in the wrong language
  int quoted = 0;       // texts shown with an apostrophe before a formula-like start
  std::vector<std::string> samples;
};

// Every text cell of every sheet: a cell in the other language than `lang` is foreign.
Judged judge_workbook(const Drafted& run, const std::string& lang) {
  xlsx::Workbook wb = xlsx::Workbook::open(run.workbook);
  Judged j;
  for (std::size_t s = 0; s < wb.sheet_count(); ++s) {
    const xlsx::Worksheet& ws = wb.sheet(s);
    const bool main_sheet = ws.text(excel::COLUMN_HEADER_ROW, excel::ROW_KEY_COLUMN) == excel::ROW_KEY_HEADER;
    ws.for_each_cell([&](int row, int col, const xlsx::Cell& cell) {
      if (cell.kind != xlsx::CellKind::TEXT || util::strip(cell.text).empty()) return;
      ++j.filled;
      // A text that starts like a formula is stored as text, never shown behind an apostrophe.
      if (cell.text.size() > 1 && cell.text.front() == '\'' && std::string_view("=+-@").find(cell.text[1]) != std::string_view::npos)
        ++j.quoted;
      if (main_sheet && row >= excel::FIRST_DATA_ROW && col >= excel::ROW_KEY_COLUMN) return;  // hidden identity columns
      ++j.judged;
      const bool wrong = lang == "ja" ? !has_japanese(cell.text) && !language_free(cell.text) : has_japanese(cell.text);
      if (wrong) {
        ++j.foreign;
        if (j.samples.size() < 20) j.samples.push_back(ws.name() + "!" + xlsx::cell_ref(row, col) + ": " + cell.text);
      }
    });
  }
  return j;
}

// The report's own lines and table cells, Markdown marks taken off.
Judged judge_report(const Drafted& run, const std::string& lang) {
  Judged j;
  for (const std::string& line : util::split(run.report, "\n")) {
    std::vector<std::string> parts = line.starts_with("|") ? util::split(line, "|") : std::vector<std::string>{line};
    for (std::string part : parts) {
      part = util::strip(util::replace_all(part, "*", ""));
      while (!part.empty() && (part.front() == '#' || part.front() == '-' || part.front() == ' ')) part.erase(0, 1);
      if (part.empty()) continue;
      ++j.filled;
      ++j.judged;
      const bool wrong = lang == "ja" ? !has_japanese(part) && !language_free(part) : has_japanese(part);
      if (wrong) {
        ++j.foreign;
        if (j.samples.size() < 20) j.samples.push_back(part);
      }
    }
  }
  return j;
}

TEST(OutputLanguage, PatternsTellLanguageFreeTextsFromWords) {
  // The allowlist must not let English words through.
  for (const char* text : {"R12", "C8 (22uF 10V)", "H", "13 M", "LED (led)", "2026-03-14 10:00:00", "SMD SOIC-8", "cap.pn.mlcc",
                           "THT PinHeader_1x04 P1.27 mm", "board.kicad_sch; board_bom.csv"})
    EXPECT_TRUE(language_free(text)) << text;
  for (const char* text : {"Open", "Unreviewed", "Safety-relevant", "Step 1", "Not Done", "Cabin", "SMD test pad",
                           "Decoupling", "Template", "Page 1 of 2"})
    EXPECT_FALSE(language_free(text)) << text;
  EXPECT_TRUE(has_japanese("未着手"));
  EXPECT_TRUE(has_japanese("AP（H）"));
  EXPECT_FALSE(has_japanese("Open (H)"));
}

class OutputLanguageRun : public ::testing::TestWithParam<Board> {};

TEST_P(OutputLanguageRun, JapaneseRunWritesJapaneseThroughout) {
  fwtest::TempDir dir;
  const Drafted run = generate(dir, GetParam(), "ja");
  const Judged sheet = judge_workbook(run, "ja");
  ASSERT_GT(sheet.judged, 500) << "the workbook should be full of texts";
  EXPECT_EQ(sheet.foreign, 0) << [&] {
    std::string out = "cells without Japanese:";
    for (const auto& s : sheet.samples) out += "\n  " + s;
    return out;
  }();
  EXPECT_EQ(sheet.quoted, 0);
  std::cout << GetParam().name << " ja: " << sheet.filled << " text cells, " << sheet.judged
            << " judged, " << sheet.foreign << " without Japanese\n";

  const Judged report = judge_report(run, "ja");
  ASSERT_GT(report.judged, 30);
  EXPECT_EQ(report.foreign, 0) << [&] {
    std::string out = "report parts without Japanese:";
    for (const auto& s : report.samples) out += "\n  " + s;
    return out;
  }();
}

TEST_P(OutputLanguageRun, EnglishRunWritesNoJapanese) {
  fwtest::TempDir dir;
  const Drafted run = generate(dir, GetParam(), "en");
  const Judged sheet = judge_workbook(run, "en");
  ASSERT_GT(sheet.judged, 500);
  EXPECT_EQ(sheet.quoted, 0);
  EXPECT_EQ(sheet.foreign, 0) << [&] {
    std::string out = "cells with Japanese:";
    for (const auto& s : sheet.samples) out += "\n  " + s;
    return out;
  }();
  const Judged report = judge_report(run, "en");
  EXPECT_EQ(report.foreign, 0) << (report.samples.empty() ? "" : report.samples.front());
}

INSTANTIATE_TEST_SUITE_P(Boards, OutputLanguageRun, ::testing::ValuesIn(BOARDS),
                         [](const ::testing::TestParamInfo<Board>& info) { return std::string(info.param.name); });

}  // namespace
