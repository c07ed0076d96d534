// The faultweave lint subcommand, run as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/util/json.h"
#include "tests/support/support.h"

namespace {

// Accepts a subpath as well as a bare file name, so "layouts/review_checks.xlsx" resolves below
// the same lint directory. It returns a string because the result goes straight into an argument
// vector.
std::string fixture(const std::string& name) { return (fwtest::fixtures_dir() / "lint" / name).string(); }

// In Japanese unless the case gives --lang: the wording checked must not follow the machine's locale.
fwtest::RunResult faultweave(std::vector<std::string> args) {
  // The subcommand has to come directly after the program path; the case's own arguments follow
  // it, in the order given.
  std::vector<std::string> argv = {(fwtest::bin_dir() / "faultweave").string(), "lint"};
  // The search looks for a separate element equal to "--lang". A case must therefore pass the
  // option and its value as two strings; "--lang=en" in one string would not be found and "ja"
  // would be appended as well.
  if (std::find(args.begin(), args.end(), "--lang") == args.end()) {
    args.push_back("--lang");
    args.push_back("ja");
  }
  argv.insert(argv.end(), args.begin(), args.end());
  // Each run gets a HOME of its own, so a settings file in the developer's home directory cannot
  // change the outcome. The directory has to outlive the child process, hence a named local and
  // not a temporary.
  fwtest::TempDir home;
  return fwtest::run(argv, "", fwtest::Child::Options{{{"HOME", home.path().string()}}, std::nullopt});
}

}  // namespace

// Pins the three exit codes a script can rely on: 0 when no critical finding is left, 1 when there
// is at least one, 2 when the input or the arguments cannot be used.
TEST(LintCommand, ExitCodesFollowCriticalFindingsAndInputUse) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  fwtest::TempDir dir;
  // R006 is what makes ja_team_dfmea.xlsx critical. With the rule switched off, the same workbook
  // moves from exit code 1 to 0, which ties the code to the findings and not to the file.
  fwtest::write_text(dir / "no_r006.yaml", "rules:\n  R006: false\n");
  const Case cases[] = {
      {{fixture("ja_team_dfmea.xlsx")}, 1},                                              // R006 criticals
      {{fixture("ja_team_dfmea.xlsx"), "--config", (dir / "no_r006.yaml").string()}, 0},  // only warnings left
      {{fixture("no_header.xlsx")}, 2},
      {{fixture("not_a_workbook.xlsx")}, 2},
      {{fixture("missing.xlsx")}, 2},
      {{fixture("en_team_dfmea.xlsx"), "--sheet", "Nope"}, 2},
      {{fixture("ja_team_dfmea.xlsx"), "--config", (dir / "absent.yaml").string()}, 2},
      {{fixture("ja_team_dfmea.xlsx"), "--format", "pdf"}, 2},
  };
  for (const auto& c : cases) {
    auto result = faultweave(c.args);
    // The first case has a single argument, so args[1] may be read only after the size check. Both
    // output streams are added because an unexpected code 2 is explained on standard error.
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "") << "\n"
                                             << result.out << result.err;
  }
}

TEST(LintCommand, TextReportPrintsScoreGradeAndCounts) {
  auto result = faultweave({fixture("ja_team_dfmea.xlsx")});
  // The fragment depends on the fixture's layout: labels in row 7 and four data rows, the same
  // numbers that parser_test.cpp expects for this workbook.
  EXPECT_NE(result.out.find("Sheet: DFMEA (header row 7, 4 rows)"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("issue-001 [warning] R003 row 9"), std::string::npos) << result.out;
  // Looks for the label without a value, so a change in how the score is weighted does not break
  // this test. The counts are pinned exactly: 3 + 6 + 4 = 13 findings.
  EXPECT_NE(result.out.find("Score: "), std::string::npos);
  EXPECT_NE(result.out.find("Critical: 3, Warning: 6, Info: 4"), std::string::npos) << result.out;
  // How the sheet was read: each mapped column with its letter and header.
  EXPECT_NE(result.out.find("  F failure_mode <- \"故障モード (fm)\""), std::string::npos) << result.out;
  // An unusable workbook is reported on standard error. The wording is Japanese because the helper
  // adds "--lang ja" here.
  auto error = faultweave({fixture("no_failure_mode.xlsx")});
  EXPECT_NE(error.err.find("必須列 'failure_mode' が見つかりません。"), std::string::npos) << error.err;
}

TEST(LintCommand, JsonAndMarkdownReportsToFiles) {
  fwtest::TempDir dir;
  auto json_run = faultweave({fixture("en_team_dfmea.xlsx"), "--format", "json", "-o", (dir / "r.json").string()});
  // Exit code 1 means critical findings, not a failed run; the report file must still be written
  // in full, as the checks below show.
  EXPECT_EQ(json_run.exit_code, 1);
  // When the report goes to a file, standard output names the path it was written to.
  EXPECT_NE(json_run.out.find("Report: " + (dir / "r.json").string()), std::string::npos);
  auto report = engine::ordered_json::parse(fwtest::read_text(dir / "r.json"));
  EXPECT_EQ(report["metadata"]["sheet_name"], "DFMEA Body ECU");
  // Seven rows and header row 8 match what parser_test.cpp reads from the same workbook. Severity,
  // column 5 there, appears here as the letter E.
  EXPECT_EQ(report["metadata"]["total_rows"], 7);
  EXPECT_EQ(report["issues"][0]["sheet_name"], "DFMEA Body ECU");
  EXPECT_EQ(report["metadata"]["template_detected"], "aiag_vda_1st_ed");
  EXPECT_EQ(report["metadata"]["sheets"][0]["header_row"], 8);
  EXPECT_EQ(report["metadata"]["sheets"][0]["column_mapping"]["severity"]["letter"], "E");

  auto md_run = faultweave({fixture("en_team_dfmea.xlsx"), "--format", "markdown", "-o", (dir / "r.md").string()});
  EXPECT_EQ(md_run.exit_code, 1);
  std::string md = fwtest::read_text(dir / "r.md");
  // rfind with start position 0 can match only at index 0, so this is a "starts with" test;
  // anything in front of the title would fail it.
  EXPECT_EQ(md.rfind("# Faultweave — FMEAレビューレポート\n", 0), 0u);
  EXPECT_NE(md.find("## Critical指摘（優先対応）"), std::string::npos);
  EXPECT_NE(md.find("| failure_mode | F | failure mode (fm) |"), std::string::npos) << md;
  // The Markdown file ends on its last visible character, without a closing newline.
  EXPECT_NE(md.back(), '\n');

  // To standard output the report stands alone; the summary goes to standard error.
  auto piped = faultweave({fixture("own_layout_dfmea.xlsx"), "--format", "json"});
  // The parser rejects extra text before or after the JSON value, so a summary line mixed into
  // standard output would make this throw.
  EXPECT_NO_THROW(engine::ordered_json::parse(piped.out)) << piped.out;
  EXPECT_NE(piped.err.find("Score: "), std::string::npos);
}

TEST(LintCommand, ForwardFillOffAndConfigParameters) {
  fwtest::TempDir dir;
  // The threshold of 2 lets a single pair of rows trigger R002, and switching R006 off shows that
  // one file can tune one rule and disable another.
  fwtest::write_text(dir / "faultweave-lint.yaml", "rules:\n  R002:\n    threshold_fm: 2\n  R006: false\n");
  auto filled = faultweave({fixture("en_team_dfmea.xlsx"), "--config", (dir / "faultweave-lint.yaml").string(), "--format",
                            "json"});
  // Same command as above apart from --no-forward-fill, so a difference in the R002 count comes
  // from that switch alone.
  auto plain = faultweave({fixture("en_team_dfmea.xlsx"), "--config", (dir / "faultweave-lint.yaml").string(), "--format",
                           "json", "--no-forward-fill"});
  // Counts findings, not affected rows: the two rows that share a failure mode are expected to
  // give one R002 issue between them.
  auto count_r002 = [](const std::string& out) {
    int n = 0;
    const auto report = engine::ordered_json::parse(out);
    for (const auto& issue : report["issues"])
      if (issue["rule_id"] == "R002") ++n;
    return n;
  };
  // Rows 13 and 14 share failure mode "Bus dominant stuck"; with forward fill both carry the
  // function of row 13, without it row 14 has none.
  EXPECT_EQ(count_r002(filled.out), 1) << filled.out;
  EXPECT_EQ(count_r002(plain.out), 0) << plain.out;
  const auto report = engine::ordered_json::parse(filled.out);
  // The loop would also pass on an empty list; the R002 count of 1 above shows that the list has
  // an entry to look at.
  for (const auto& issue : report["issues"]) EXPECT_NE(issue["rule_id"], "R006");
}

TEST(LintCommand, MapOverridesAndAnnotatedCopy) {
  fwtest::TempDir dir;
  // --map by letter and by header text; a field name that does not exist is a usage error.
  auto mapped = faultweave({fixture("layouts/problem_columns.xlsx"), "--map", "Problem=failure_cause", "--map",
                            "F=failure_mode", "--format", "json"});
  // "Problem" would map to failure_mode by itself, as the synonym cases in parser_grid_test.cpp
  // show. Finding it under failure_cause, with letter C, proves that an override beats automatic
  // matching.
  auto report = engine::ordered_json::parse(mapped.out);
  EXPECT_EQ(report["metadata"]["sheets"][0]["column_mapping"]["failure_cause"]["letter"], "C") << mapped.out;
  EXPECT_EQ(report["metadata"]["sheets"][0]["column_mapping"]["failure_mode"]["letter"], "F") << mapped.out;
  auto bad = faultweave({fixture("layouts/problem_columns.xlsx"), "--map", "C=mode"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("failure_mode"), std::string::npos) << bad.err;  // the hint lists the fields

  // The annotated copy: every finding a comment carrying its key; the source untouched.
  const auto source = fwtest::fixtures_dir() / "lint" / "layouts" / "review_checks.xlsx";
  // The whole file content is kept, so the later comparisons catch a change of any byte in the
  // source.
  const std::string before = fwtest::read_text(source);
  // The JSON report and the annotated copy come from one run, so the keys in the report can be
  // looked up in the copy.
  auto run = faultweave({source.string(), "--annotate", (dir / "annotated.xlsx").string(), "--format", "json"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(fwtest::read_text(source), before);
  auto json = engine::ordered_json::parse(run.out);
  // Reads the copy back with openpyxl, a reader independent of the program under test, so the
  // machine needs Python with that package. The script prints one line per commented cell,
  // coordinate first and line breaks flattened, then "rules" and the number of conditional
  // formatting ranges.
  auto comments = fwtest::run({"/usr/bin/python3", "-c",
                                       "import sys, openpyxl\n"
                                       "ws = openpyxl.load_workbook(sys.argv[1])['DFMEA']\n"
                                       "for row in ws.iter_rows():\n"
                                       "    for c in row:\n"
                                       "        if c.comment: print(c.coordinate, c.comment.text.replace('\\n', ' '))\n"
                                       "print('rules', len(ws.conditional_formatting))\n",
                                       (dir / "annotated.xlsx").string()});
  // Stops here if the script failed; otherwise each lookup below would fail too and bury the real
  // cause.
  ASSERT_EQ(comments.exit_code, 0) << comments.err;
  for (const auto& issue : json["issues"]) {
    const std::string key = issue["key"].get<std::string>();
    EXPECT_NE(comments.out.find("[" + key + "]"), std::string::npos) << key << "\n" << comments.out;
    // A finding may have no cell of its own, and then its key is all there is to find. The
    // trailing space in the search keeps a coordinate such as B1 from matching the line of B12.
    if (!issue["cell"].get<std::string>().empty()) {
      EXPECT_NE(comments.out.find(issue["cell"].get<std::string>() + " "), std::string::npos) << issue["cell"];
    }
  }
  EXPECT_NE(comments.out.find("rules 3"), std::string::npos) << comments.out;  // a highlight per severity
  // Annotating onto the source itself is refused.
  auto self = faultweave({source.string(), "--annotate", source.string()});
  EXPECT_EQ(self.exit_code, 2);
  // The exit code alone would not show whether the file was written before the refusal, so the
  // content is compared once more.
  EXPECT_EQ(fwtest::read_text(source), before);
}

TEST(LintCommand, EnglishReportWhenAskedOrByTheLocale) {
  fwtest::TempDir dir;
  // Because --lang is given, the helper leaves the arguments alone and the Japanese default does
  // not apply.
  auto md = faultweave({fixture("en_team_dfmea.xlsx"), "--lang", "en", "--format", "markdown", "-o", (dir / "r.md").string()});
  std::string text = fwtest::read_text(dir / "r.md");
  EXPECT_EQ(text.rfind("# Faultweave — FMEA review report\n", 0), 0u) << text;
  EXPECT_NE(text.find("## Critical findings (act first)"), std::string::npos);
  EXPECT_NE(text.find("Severity is blank (row 14)"), std::string::npos) << text;
  // Without --lang and without a setting, the locale decides.
  std::vector<std::string> argv = {(fwtest::bin_dir() / "faultweave").string(), "lint", fixture("no_failure_mode.xlsx")};
  // This part starts the program directly, since the helper would add "--lang ja". An empty HOME
  // again rules out a saved language setting.
  fwtest::TempDir home;
  // The two runs differ in LC_ALL alone. LC_ALL takes precedence over LANG and the other LC_
  // variables, so the machine's own locale does not matter.
  auto en = fwtest::run(argv, "", fwtest::Child::Options{{{"HOME", home.path().string()}, {"LC_ALL", "C.UTF-8"}}, std::nullopt, std::nullopt});
  EXPECT_NE(en.err.find("No 'failure_mode' column"), std::string::npos) << en.err;
  auto ja = fwtest::run(argv, "", fwtest::Child::Options{{{"HOME", home.path().string()}, {"LC_ALL", "ja_JP.UTF-8"}}, std::nullopt, std::nullopt});
  EXPECT_NE(ja.err.find("必須列 'failure_mode' が見つかりません"), std::string::npos) << ja.err;
}
