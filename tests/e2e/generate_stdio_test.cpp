// The main job end to end over the stdio service: generate, export, parse, analyze, open_file on
// the example board, the workbook read back by openpyxl.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "engine/util/json.h"
#include "tests/support/support.h"

namespace {

using engine::ordered_json;
namespace fs = std::filesystem;

// Sends generate, export, parse, analyze, lint and open_file requests to the engine binary and
// checks the JSON replies, the files written, and the error codes and hints. Most requests go
// through a helper that starts a new engine each time, so only files in the two temporary folders
// last from one request to the next. The open_file test feeds all its requests to a single engine,
// because what may be opened depends on what that same process wrote. Example inputs are read from
// the source tree; where the workbook is to land beside the schematic, the schematic is copied out
// first.
fs::path example(const std::string& name) { return fwtest::source_dir() / "examples/body_controller" / name; }

class ServiceJobs : public ::testing::Test {
 protected:
  // The engine's HOME: its settings are read from .faultweave/config.json below it, which a test
  // can write before the call.
  fwtest::TempDir home;
  // The engine's working folder, against which relative paths in a request are resolved.
  fwtest::TempDir work;
  // One request per call, each in a fresh engine started in `work`.
  ordered_json call(const ordered_json& request) {
    fwtest::Child::Options options{{{"HOME", home.path().string()}}, work.path()};
    // A newline ends a request, so the JSON has to go out as one line; newlines inside strings are
    // escaped by the dump.
    auto r = fwtest::run({(fwtest::bin_dir() / "faultweave-engine").string(), "--log-level", "WARNING"},
                         engine::util::dump_compact(request) + "\n", options, std::chrono::seconds(120));
    // An error reply also ends with exit code 0, so tests of failures can use this helper as well.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The whole output is parsed as one value, so a second reply or stray text after the first
    // makes parse throw.
    return ordered_json::parse(r.out);
  }
};

TEST_F(ServiceJobs, GenerateWritesTheWorkbookBesideTheSchematic) {
  fs::create_directories(work.path() / "board");
  fs::copy_file(example("body_controller.kicad_sch"), work.path() / "board/body_controller.kicad_sch");
  auto r =
      call({{"id", 1}, {"method", "generate"}, {"params", {{"schematic_path", "board/body_controller.kicad_sch"}}}});
  ASSERT_TRUE(r.contains("result")) << r.dump();
  const auto& res = r["result"];
  // The request gave a relative path but the reply names the file in full. weakly_canonical also
  // resolves links, which matters where the temporary folder is reached through one.
  fs::path expected = fs::weakly_canonical(work.path() / "board/body_controller-dfmea.xlsx");
  EXPECT_EQ(res["excel_path"], expected.string());
  EXPECT_TRUE(fs::exists(expected));
  EXPECT_EQ(res["success"], true);
  EXPECT_EQ(res["input_type"], "A");
  EXPECT_EQ(res["analysis_precision"], "High Precision");
  EXPECT_EQ(res["report_path"], "");
  int total = res["total_rows"];
  EXPECT_GT(total, 50);
  // Each row has exactly one action priority, so the three counts add up to the total.
  EXPECT_EQ(res["ap_high"].get<int>() + res["ap_medium"].get<int>() + res["ap_low"].get<int>(), total);
  // Holds while the example stays within the 2,000 rows that a reply carries; beyond that the
  // lists are cut and only total_rows counts them all.
  ASSERT_EQ(res["dfmea_rows"].size(), static_cast<std::size_t>(total));
  ASSERT_EQ(res["risk_rows"].size(), static_cast<std::size_t>(total));
  // Row ids count from 1 while the arrays count from 0, so index 0 is d1 and index 2 in the risk
  // list is r3.
  EXPECT_EQ(res["dfmea_rows"][0]["id"], "d1");
  EXPECT_EQ(res["risk_rows"][2]["id"], "r3");
  // ordered_json keeps members in the order they were read, so walking the items compares the key
  // order of the reply itself, not just which keys are there. A new or moved key in the engine's
  // rows needs the same change here.
  const char* dfmea_keys[] = {"id", "higherLevel", "focusElement", "lowerLevel", "role", "function",
                              "failureMode", "failureEffect", "failureCause", "evidenceSource"};
  std::size_t k = 0;
  for (const auto& [key, value] : res["dfmea_rows"][0].items()) EXPECT_EQ(key, dfmea_keys[k++]);
  const char* risk_keys[] = {"id", "focusElement", "failureMode", "severity", "severityWhy", "occurrence",
                             "occurrenceWhy", "detection", "detectionWhy", "ap", "confidence", "recommendedAction"};
  // Starts again from the first key for the second list.
  k = 0;
  for (const auto& [key, value] : res["risk_rows"][0].items()) EXPECT_EQ(key, risk_keys[k++]);
  for (const auto& row : res["risk_rows"]) {
    EXPECT_TRUE(row["severity"].is_number_integer());
    std::string conf = row["confidence"];
    EXPECT_TRUE(conf == "High" || conf == "Medium" || conf == "Low") << conf;
  }

  // An independent reader sees seven sheets and one worksheet row per result row.
  auto d = fwtest::run({"/usr/bin/python3", "-c",
                        "import openpyxl,sys,json; wb=openpyxl.load_workbook(sys.argv[1]); ws=wb.worksheets[0];"
                        "print(json.dumps([len(wb.worksheets), ws.max_row, ws['K12'].value, ws.freeze_panes]))",
                        expected.string()});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  // The script prints one JSON array: the number of sheets, the last used row of the first sheet,
  // the cell K12 and the frozen pane.
  auto facts = ordered_json::parse(d.out);
  EXPECT_EQ(facts[0], 7);
  // Twelve rows stand above the data, so a total of 60 would end at row 72. The pane frozen at A13
  // keeps those same twelve rows in view.
  EXPECT_EQ(facts[1], 12 + total);
  EXPECT_EQ(facts[3], "A13");
}

TEST_F(ServiceJobs, ExportTypeBInJapaneseWithReport) {
  // The out folder does not exist yet, so the engine has to create it. The blanks around
  // report_path are there on purpose: the reply below must name the path without them.
  auto r = call({{"id", "x"},
                 {"method", "export"},
                 {"params",
                  {{"bom_csv_path", example("typeb_bom.csv").string()},
                   {"netlist_path", example("typeb_netlist.csv").string()},
                   {"output_path", "out/b.xlsx"},
                   {"report_path", " out/b.md "},
                   {"output_language", "ja"},
                   {"product_name", "BCM"}}}});
  ASSERT_TRUE(r.contains("result")) << r.dump();
  // The request does not say which input type it is; a BOM with a netlist is enough for the engine
  // to take it as B.
  EXPECT_EQ(r["result"]["input_type"], "B");
  EXPECT_EQ(r["result"]["analysis_precision"], "Standard");
  EXPECT_TRUE(fs::exists(work / "out/b.xlsx"));
  EXPECT_EQ(r["result"]["report_path"], fs::weakly_canonical(work / "out/b.md").string());
}

TEST_F(ServiceJobs, GenerateInputErrorsAndPipelineFailures) {
  // Four inputs that fail at different points: an old schematic format, a wrong extension, a right
  // extension over contents that are no schematic, and a plain file that a later case uses as if
  // it were a folder.
  fwtest::write_text(work / "old.sch", "EESchema Schematic File Version 4");
  fwtest::write_text(work / "board.png", "\x89PNG\r\n\x1a\n");
  fwtest::write_text(work / "image.kicad_sch", "\x89PNG\r\n\x1a\n");
  fwtest::write_text(work / "notes.txt", "a file, not a folder");
  const std::string bom = example("typeb_bom.csv").string();
  const std::string netlist = example("typeb_netlist.csv").string();
  const std::string sch = example("body_controller.kicad_sch").string();
  struct Case {
    ordered_json params;
    int code;
    std::string message;  // empty: not checked
    std::string hint;     // empty: none in the reply
  };
  // Code -32001 goes with missing, unreadable or wrong input, -32003 with an output path that
  // cannot be written, and -32000 with a schematic_path that is a number instead of text. The
  // start of a message names the stage that failed, and the hint depends on the cause: an old
  // schematic and a wrong extension both fail in parsing but give different advice.
  const Case cases[] = {
      {ordered_json::object(), -32001, "Provide schematic_path (Type A) or bom_csv_path + netlist_path (Type B)",
       "Select input files"},
      {{{"input_type", "A"}}, -32001, "schematic_path is required", "Provide a valid path"},
      {{{"schematic_path", "/no/such.kicad_sch"}},
       -32001,
       "Schematic file not found: /no/such.kicad_sch",
       "Check the file path and try again"},
      {{{"input_type", "B"}, {"bom_csv_path", "x.csv"}},
       -32001,
       "bom_csv_path and netlist_path are required for Type B",
       "Select BOM CSV and Netlist files"},
      {{{"schematic_path", (work / "old.sch").string()}},
       -32001,
       "Schematic parse error: Legacy KiCad schematic (KiCad 5 or earlier): " + (work / "old.sch").string(),
       "Open the schematic in KiCad 6 or later and save it, then use the saved .kicad_sch file"},
      {{{"schematic_path", (work / "board.png").string()}},
       -32001,
       "Schematic parse error: Invalid file extension: .png. Expected .kicad_sch",
       "Please select a KiCad schematic file (.kicad_sch)"},
      {{{"schematic_path", (work / "image.kicad_sch").string()}}, -32001, "", "Ensure the KiCad schematic file is not corrupted"},
      {{{"bom_csv_path", bom}, {"netlist_path", (work / "none.net").string()}},
       -32001,
       "Pipeline error: Netlist file not found: " + (work / "none.net").string(),
       "Check the file path and try again"},
      {{{"bom_csv_path", bom}, {"netlist_path", (work / "board.png").string()}},
       -32001,
       "",
       "Check the Netlist file format. Supported: CSV, KiCad .net XML, Protel2 .NET."},
      {{{"schematic_path", sch}, {"bom_path", (work / "board.png").string()}},
       -32001,
       "",
       "Check that the BOM file is in a valid format (CSV or XLSX)"},
      {{{"bom_csv_path", bom}, {"netlist_path", netlist}, {"output_path", (work / "notes.txt" / "b.xlsx").string()}},
       -32003,
       "Output error: Output directory is not writable: " + (work / "notes.txt").string(),
       "Check write permissions for the output directory"},
      {{{"bom_csv_path", bom}, {"netlist_path", netlist}, {"output_path", work.path().string()}},
       -32003,
       "Output error: Cannot write " + work.path().string() + ": it is a folder",
       "Choose a file name, not an existing folder"},
      {{{"schematic_path", 42}}, -32000, "", ""},
  };
  for (const auto& c : cases) {
    auto r = call({{"id", 1}, {"method", "generate"}, {"params", c.params}});
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["error"]["code"], c.code) << c.params.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(r["error"]["message"], c.message);
    }
    // A reply without a hint must leave the member out altogether, not send it empty.
    if (c.hint.empty()) {
      EXPECT_FALSE(r["error"].contains("user_hint")) << r.dump();
    } else {
      // value() gives an empty string when the member is absent, so a lost hint shows up as a
      // failed comparison and not as an exception.
      EXPECT_EQ(r["error"].value("user_hint", ""), c.hint) << r.dump();
    }
  }
}

// With Japanese chosen, a run's failure is translated by the name it was raised with: the stage
// the English text begins with does not hide it.
TEST_F(ServiceJobs, GenerateFailuresInJapanese) {
  // The requests below do not name a language, so it can only come from this file, which has to be
  // in place before the engine starts.
  fwtest::write_text(home / ".faultweave" / "config.json", R"({"output_language": "ja"})");
  fwtest::write_text(work / "board.png", "\x89PNG\r\n\x1a\n");
  fwtest::write_text(work / "old.sch", "EESchema Schematic File Version 4");
  fwtest::write_text(work / "notes.txt", "a file, not a folder");
  const std::string bom = example("typeb_bom.csv").string();
  struct Case {
    ordered_json params;
    int code;
    std::string message;
    std::string hint;
  };
  // Codes match those of the English replies for the same failures. Paths and the file extension
  // are carried into the translated text unchanged.
  const Case cases[] = {
      {{{"schematic_path", (work / "board.png").string()}},
       -32001,
       "ファイルの拡張子が正しくありません（.kicad_sch のみ対応）: .png",
       "KiCad回路図ファイル（.kicad_sch）を選択してください"},
      {{{"schematic_path", (work / "old.sch").string()}},
       -32001,
       "旧形式（KiCad 5以前）の回路図です: " + (work / "old.sch").string(),
       "KiCad 6以降で回路図を開いて保存し、保存した .kicad_sch ファイルを指定してください"},
      {{{"bom_csv_path", bom}, {"netlist_path", (work / "none.net").string()}},
       -32001,
       "ファイルが見つかりません: " + (work / "none.net").string(),
       "ファイルのパスを確認して、もう一度お試しください"},
      {{{"bom_csv_path", bom},
        {"netlist_path", example("typeb_netlist.csv").string()},
        {"output_path", (work / "notes.txt" / "b.xlsx").string()}},
       -32003,
       "出力先フォルダに書き込めません: " + (work / "notes.txt").string(),
       "出力先フォルダの書き込み権限を確認するか、別のフォルダを選択してください"},
  };
  for (const auto& c : cases) {
    auto r = call({{"id", 1}, {"method", "generate"}, {"params", c.params}});
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["error"]["code"], c.code) << c.params.dump();
    EXPECT_EQ(r["error"]["message"], c.message) << r.dump();
    EXPECT_EQ(r["error"].value("user_hint", ""), c.hint) << r.dump();
  }
}

TEST_F(ServiceJobs, ParseAndAnalyze) {
  auto p = call({{"id", 1}, {"method", "parse"}, {"params", {{"schematic_path", example("body_controller.kicad_sch").string()}}}});
  ASSERT_TRUE(p.contains("result")) << p.dump();
  // The result gives the count as a number and the parts as a list, and the two have to agree.
  EXPECT_EQ(p["result"]["components"], 52);
  EXPECT_EQ(p["result"]["component_list"].size(), 52u);
  EXPECT_EQ(p["result"]["component_list"][0]["reference"], "J1");
  // A request with no params at all is answered like one with the path missing, not as a malformed
  // request.
  auto missing = call({{"id", 2}, {"method", "parse"}});
  EXPECT_EQ(missing["error"]["code"], -32001);
  EXPECT_EQ(missing["error"]["message"], "schematic_path is required");

  auto a = call({{"id", 3}, {"method", "analyze"}, {"params", {{"schematic_path", example("body_controller.kicad_sch").string()}}}});
  ASSERT_TRUE(a.contains("result")) << a.dump();
  EXPECT_EQ(a["result"]["input_type"], "A");
  EXPECT_EQ(a["result"]["components"].size(), 52u);
  EXPECT_GT(a["result"]["path_summary"]["power_paths"].get<int>(), 0);
  // Roles are looked up by reference, so these checks do not depend on the order of the
  // components.
  std::map<std::string, std::string> roles;
  for (const auto& c : a["result"]["components"]) roles[c["reference"]] = c["role"];
  EXPECT_EQ(roles["C8"], "Decoupling");
  EXPECT_EQ(roles["R14"], "PullUp");

  auto b = call({{"id", 4},
                 {"method", "analyze"},
                 {"params", {{"bom_csv_path", example("typeb_bom.csv").string()}, {"netlist_path", example("typeb_netlist.csv").string()}}}});
  ASSERT_TRUE(b.contains("result")) << b.dump();
  EXPECT_EQ(b["result"]["input_type"], "B");
  EXPECT_EQ(b["result"]["components"][0]["component_type"], "Connector");

  // The path "x" names no file, yet the error is about the type: the type is checked before the
  // schematic is looked for.
  auto lower = call({{"id", 5}, {"method", "analyze"}, {"params", {{"input_type", "a"}, {"schematic_path", "x"}}}});
  // A type other than A or B is refused as such, not taken for either.
  EXPECT_EQ(lower["error"]["code"], -32001) << lower.dump();
  EXPECT_EQ(lower["error"]["message"], "Unknown input_type 'a': use A (schematic) or B (BOM CSV + netlist)");
  auto none = call({{"id", 6}, {"method", "analyze"}});
  EXPECT_EQ(none["error"]["message"], "Provide schematic_path (Type A) or bom_csv_path + netlist_path (Type B)");
  // The netlist reader's own failure is an input error too.
  fwtest::write_text(work / "board.png", "\x89PNG\r\n\x1a\n");
  auto png = call({{"id", 7},
                   {"method", "analyze"},
                   {"params", {{"bom_csv_path", example("typeb_bom.csv").string()}, {"netlist_path", (work / "board.png").string()}}}});
  EXPECT_EQ(png["error"]["code"], -32001) << png.dump();
  // Only the start is compared; the rest of the message after the file format is left open.
  EXPECT_EQ(png["error"]["message"].get<std::string>().rfind(
                "Netlist parse errors: " + (work / "board.png").string() + ": Unsupported netlist file format: .png.", 0),
            0u)
      << png.dump();
}

// open_file opens only what this service wrote since it started, named by its absolute path;
// anything else (a program, a private file, a folder, a relative path that reads as an option)
// is refused before any opener runs.
TEST_F(ServiceJobs, OpenFileOpensOnlyWhatTheServiceWrote) {
  fs::path bin = work / "bin";
  fs::path opened = work / "opened.txt";
  fwtest::write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened.string() + "'\n");
  // The script must be executable, or the search through PATH would not run it.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  fwtest::write_text(work / "a.txt", "x");
  // This file really exists, so its refusal below cannot be put down to a missing file.
  fwtest::write_text(work / "-x.xlsx", "x");
  fs::path out = work / "out.xlsx";
  // Order matters here: the workbook is written by the second request, and the third can open it
  // only after that. The third also has blanks around the path, which must be trimmed. The fourth
  // names the same workbook by a relative path and is still refused.
  std::vector<ordered_json> requests = {
      {{"id", 1}, {"method", "open_file"}, {"params", {{"path", (work / "a.txt").string()}}}},
      {{"id", 2},
       {"method", "generate"},
       {"params",
        {{"bom_csv_path", example("typeb_bom.csv").string()},
         {"netlist_path", example("typeb_netlist.csv").string()},
         {"output_path", out.string()}}}},
      {{"id", 3}, {"method", "open_file"}, {"params", {{"path", " " + out.string() + " "}}}},
      {{"id", 4}, {"method", "open_file"}, {"params", {{"path", "out.xlsx"}}}},
      {{"id", 5}, {"method", "open_file"}, {"params", {{"path", "-x.xlsx"}}}},
      {{"id", 6}, {"method", "open_file"}, {"params", {{"path", "/etc/passwd"}}}},
      {{"id", 7}, {"method", "open_file"}, {"params", {{"path", work.path().string()}}}},
      {{"id", 8}, {"method", "open_file"}},
      {{"id", 9}, {"method", "open_file"}, {"params", {{"path", "/no/such"}}}},
  };
  std::string input;
  // All requests go to one process, since a new engine would know nothing of the workbook written
  // before it started.
  for (const auto& r : requests) input += engine::util::dump_compact(r) + "\n";
  // The folder with the script comes first in PATH, so it is found before any real xdg-open; the
  // rest of PATH stays available behind it.
  fwtest::Child::Options options{
      {{"HOME", home.path().string()}, {"PATH", bin.string() + ":" + std::string(std::getenv("PATH"))}}, work.path()};
  auto run = fwtest::run({(fwtest::bin_dir() / "faultweave-engine").string(), "--log-level", "WARNING"}, input, options,
                         std::chrono::seconds(120));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::istringstream lines(run.out);
  std::vector<ordered_json> answers;
  for (std::string line; std::getline(lines, line);) answers.push_back(ordered_json::parse(line));
  // Stops here on a wrong count, as the checks below pick answers by their position.
  ASSERT_EQ(answers.size(), requests.size()) << run.out;
  ASSERT_TRUE(answers[1].contains("result")) << answers[1].dump();
  EXPECT_EQ(answers[2]["result"]["status"], "ok") << answers[2].dump();
  EXPECT_EQ(answers[2]["result"]["path"], out.string());
  // Positions are one less than the ids, so these are requests 1, 4, 5, 6 and 7.
  for (std::size_t i : {0u, 3u, 4u, 5u, 6u}) {
    EXPECT_EQ(answers[i]["error"]["code"], -32001) << answers[i].dump();
    EXPECT_EQ(answers[i]["error"]["message"].get<std::string>().rfind("Not a file this service wrote: ", 0), 0u)
        << answers[i].dump();
  }
  EXPECT_EQ(answers[7]["error"]["message"], "path is required");
  // A path that does not exist gets its own message, different from that for a file which exists
  // but was not written here.
  EXPECT_EQ(answers[8]["error"]["message"], "File not found: /no/such");
  // The opener ran once, for the workbook, given its absolute path.
  for (int i = 0; i < 50 && !fs::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The opener may still be running when the engine has ended, so the loop above waits up to 50
  // times 100 ms, 5 seconds, for its file. Comparing the whole text then proves one run with one
  // argument; any refused request that had reached the opener would have added a line.
  EXPECT_EQ(fwtest::read_text(opened), out.string() + "\n");
}

// The generate request's own checks: max_failure_modes as on the command line (a whole number
// from 1 to 50), header fields without control characters in the report, inputs over their
// size limits refused before they are read, and a reply whose rows are bounded.
TEST_F(ServiceJobs, GenerateChecksItsParametersAndInputs) {
  // A complete, valid request. Each check below copies it and changes only what it tests, so an
  // error can come only from that change.
  const ordered_json type_b = {{"bom_csv_path", example("typeb_bom.csv").string()},
                               {"netlist_path", example("typeb_netlist.csv").string()},
                               {"output_path", (work / "b.xlsx").string()}};
  // Both sides of the range, then 2147483648, one more than a 32-bit int can hold, and 1e20, too
  // large for 64 bits: neither may wrap round into the range. The last three are a fraction, a
  // string and a boolean.
  for (const char* bad : {"-5", "0", "51", "2147483648", "1e20", "1.5", "\"5\"", "true"}) {
    ordered_json params = type_b;
    // Parsing the text gives each value its own JSON type, so the quoted 5 arrives as a string and
    // not as a number.
    params["max_failure_modes"] = ordered_json::parse(bad);
    auto r = call({{"id", 1}, {"method", "generate"}, {"params", params}});
    // The reply is cut in the failure message because a request that wrongly succeeded would print
    // all its rows.
    ASSERT_TRUE(r.contains("error")) << bad << " " << r.dump().substr(0, 200);
    EXPECT_EQ(r["error"]["code"], -32001) << bad;
    EXPECT_EQ(
        r["error"]["message"].get<std::string>().rfind("max_failure_modes must be a whole number from 1 to 50", 0), 0u)
        << r.dump();
  }
  // The refusals came before any output was written.
  EXPECT_FALSE(fs::exists(work / "b.xlsx"));

  // A product name that would write lines of its own into the report.
  ordered_json params = type_b;
  // The lowest value allowed, so this also shows that the lower end of the range is accepted.
  params["max_failure_modes"] = 1;
  params["report_path"] = (work / "b.md").string();
  params["product_name"] = "BCM\nimport os; os.system('touch pwned')\r\n# Owned\x0b\x7f end";
  auto r = call({{"id", 2}, {"method", "generate"}, {"params", params}});
  ASSERT_TRUE(r.contains("result")) << r.dump().substr(0, 300);
  EXPECT_EQ(r["result"]["rows_truncated"], false);
  std::string report = fwtest::read_text(work / "b.md");
  std::istringstream report_lines(report);
  for (std::string line; std::getline(report_lines, line);) {
    // With position 0, rfind returns 0 only for a line that begins with the text; the text may
    // still stand further along a line.
    EXPECT_NE(line.rfind("import os", 0), 0u) << line;
    EXPECT_NE(line.rfind("# Owned", 0), 0u) << line;
  }
  // Each control character becomes one space and none is dropped: the newline gives one, the
  // carriage return and newline give two, and \x0b and \x7f with the space already there give
  // three before "end".
  EXPECT_NE(report.find("BCM import os; os.system('touch pwned')  # Owned   end"), std::string::npos) << report;

  // Inputs beyond their limits (sparse files: no disk is used) are refused before any is read.
  struct Big {
    const char* file;
    std::uintmax_t size;
    const char* key;
    const char* says;
  };
  // Each size is one byte over its limit: 200 << 20 is 209,715,200, so the schematic has
  // 209,715,201 bytes, and the BOM has 104,857,601 against a limit of 104,857,600.
  const Big bigs[] = {
      {"huge.kicad_sch", (std::uintmax_t{200} << 20) + 1, "schematic_path",
       "Schematic parse error: Schematic is too large: "},
      {"huge_bom.csv", (std::uintmax_t{100} << 20) + 1, "bom_csv_path", "BOM parse error: BOM CSV file is too large: "},
      {"huge_net.csv", (std::uintmax_t{200} << 20) + 1, "netlist_path", "Pipeline error: Netlist file is too large: "},
  };
  for (const auto& b : bigs) {
    fs::path file = work / b.file;
    { std::ofstream(file.string()).flush(); }
    // resize_file needs a file that exists, which is why an empty one is made and closed first.
    fs::resize_file(file, b.size);
    ordered_json p = type_b;
    // Replaces the BOM or netlist path of the valid request. For the schematic it adds a path
    // beside those two, and the error expected shows that the schematic is then the input taken.
    p[b.key] = file.string();
    auto big = call({{"id", 3}, {"method", "generate"}, {"params", p}});
    ASSERT_TRUE(big.contains("error")) << b.file;
    std::string message = big["error"]["message"];
    EXPECT_EQ(message.rfind(b.says, 0), 0u) << message;
    EXPECT_NE(message.find(file.string()), std::string::npos) << message;
    fs::remove(file);
  }
  fs::path workbook = work / "huge.xlsx";
  { std::ofstream(workbook.string()).flush(); }
  fs::resize_file(workbook, (std::uintmax_t{100} << 20) + 1);
  // Workbooks handed to lint have a limit too, checked here at 100 MiB plus one byte.
  auto lint = call({{"id", 4}, {"method", "lint"}, {"params", {{"file_path", workbook.string()}}}});
  EXPECT_EQ(lint["error"]["code"], -32001) << lint.dump();
  EXPECT_EQ(lint["error"]["message"].get<std::string>().rfind("Workbook is too large: " + workbook.string(), 0), 0u)
      << lint.dump();
}

// A design of thousands of parts: the reply carries the counts for all rows and the first
// 2,000 rows, once each; the workbook holds them all. Every resistor has its own value, so that
// no two are equivalent parts sharing rows.
TEST_F(ServiceJobs, TheReplyCarriesBoundedRows) {
  std::string bom = "Reference,Value,Footprint,Manufacturer,MPN,Description,Quantity\n";
  std::string net = "Net,Reference,Pin,PinName,PinType\n";
  for (int i = 1; i <= 900; ++i) {
    // Resistor 1 has the value 1001, pin 1 alone on net N1 and pin 2 on +5V, which all 900 share.
    // The values run from 1001 to 1900, so none repeats.
    std::string n = std::to_string(i);
    bom += "R" + n + "," + std::to_string(1000 + i) + ",Resistor_SMD:R_0603_1608Metric,Yageo,RC0603FR-0710KL,Thick film resistor,1\n";
    net += "N" + n + ",R" + n + ",1,~,Passive\n+5V,R" + n + ",2,~,Passive\n";
  }
  fwtest::write_text(work / "bom.csv", bom);
  fwtest::write_text(work / "net.csv", net);
  auto r = call(
      {{"id", 1},
       {"method", "generate"},
       {"params", {{"bom_csv_path", (work / "bom.csv").string()}, {"netlist_path", (work / "net.csv").string()}}}});
  ASSERT_TRUE(r.contains("result")) << r.dump().substr(0, 300);
  int total = r["result"]["total_rows"];
  // The checks below mean something only past the limit. With 900 parts that takes more than 2.2
  // rows each on average; if the engine drafted fewer, the number of parts would have to grow.
  ASSERT_GT(total, 2000);
  EXPECT_EQ(r["result"]["rows_truncated"], true);
  EXPECT_EQ(r["result"]["dfmea_rows"].size(), 2000u);
  EXPECT_EQ(r["result"]["risk_rows"].size(), 2000u);
  // The last row sent is number 2,000, so the rows are the first ones in order and not a
  // selection.
  EXPECT_EQ(r["result"]["risk_rows"][1999]["id"], "r2000");
  // The priorities are counted over all rows, including those the reply leaves out, so their sum
  // is the full total and not 2,000.
  EXPECT_EQ(r["result"]["ap_high"].get<int>() + r["result"]["ap_medium"].get<int>() + r["result"]["ap_low"].get<int>(),
            total);
}

}  // namespace
