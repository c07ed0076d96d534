// The batch command line on the example board.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

#include "engine/util/json.h"
#include "tests/support/support.h"

namespace {

using engine::ordered_json;
namespace fs = std::filesystem;

// Inputs are read from the source tree, while what a run writes goes to the test's own directory,
// so the examples stay as they are.
fs::path example(const std::string& name) { return fwtest::source_dir() / "examples/body_controller" / name; }

class Cli : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so files made by one test are not there
  // for the next.
  fwtest::TempDir work;
  // Puts the program's path in front as argv[0] and runs it with nothing on standard input. HOME
  // and the working directory are both the temporary directory: a user's own settings stay out of
  // the run, and a relative argument such as "out/x.xlsx" can be checked afterwards as work /
  // "out/x.xlsx".
  fwtest::RunResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), (fwtest::bin_dir() / "faultweave").string());
    return fwtest::run(args, "", {{{"HOME", work.path().string()}}, work.path()}, std::chrono::seconds(120));
  }
};

TEST_F(Cli, GenerateTypeAWithReport) {
  // The directory out/ is not made beforehand, so the run has to create it for the workbook and
  // the report.
  auto r = cli({"generate", example("body_controller.kicad_sch").string(), "--bom",
                example("body_controller_bom.csv").string(), "-o", "out/x.xlsx", "--report", "out/x.md"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(work / "out/x.xlsx"));
  EXPECT_TRUE(fs::exists(work / "out/x.md"));
  // The text starts after the row count, so a change in the number of drafted rows does not break
  // the test, while the 52 components of the board are fixed.
  EXPECT_NE(r.out.find("rows for 52 components (AP H/M/L: "), std::string::npos) << r.out;
  // Not a terminal: plain progress lines.
  EXPECT_NE(r.err.find("[ 10%] Parsing schematic..."), std::string::npos) << r.err;
  // The percentage is padded to three places: " 10" above, "100" here.
  EXPECT_NE(r.err.find("[100%] Done!"), std::string::npos);
}

TEST_F(Cli, GenerateTypeBDefaultOutputName) {
  // The workbook goes beside the BOM, named after it.
  fs::create_directories(work / "in");
  // The inputs are copied because the default output lands beside the BOM. Run on the originals,
  // the test would write a workbook into the source tree.
  fs::copy_file(example("typeb_bom.csv"), work / "in/typeb_bom.csv");
  fs::copy_file(example("typeb_netlist.csv"), work / "in/typeb_netlist.csv");
  auto r = cli({"generate", "--bom-csv", "in/typeb_bom.csv", "--netlist", "in/typeb_netlist.csv", "--lang", "ja"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The name is the BOM's stem plus "-dfmea.xlsx", so typeb_bom.csv gives typeb_bom-dfmea.xlsx.
  // The output language leaves no trace in it.
  EXPECT_TRUE(fs::exists(work / "in/typeb_bom-dfmea.xlsx")) << r.out;
}

TEST_F(Cli, UsageErrorsAndFailures) {
  // Exit code 2 stands for a command line that cannot be run: no command, no input, a BOM without
  // its netlist, an unknown language, or a schematic path that does not exist.
  EXPECT_EQ(cli({}).exit_code, 2);
  EXPECT_EQ(cli({"generate"}).exit_code, 2);
  EXPECT_EQ(cli({"generate", "--bom-csv", example("typeb_bom.csv").string()}).exit_code, 2);
  EXPECT_EQ(cli({"generate", example("body_controller.kicad_sch").string(), "--lang", "de"}).exit_code, 2);
  EXPECT_EQ(cli({"generate", "/no/such.kicad_sch"}).exit_code, 2);
  // This file exists, so the run gets past the argument checks and fails while parsing, which is
  // exit code 1 rather than 2.
  fwtest::write_text(work / "bad.kicad_sch", "(kicad_sch (lib_symbols");
  auto failed = cli({"generate", (work / "bad.kicad_sch").string()});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.err.find("Schematic parse error: Failed to parse schematic: "), std::string::npos) << failed.err;
  // Help that was asked for is a success and goes to standard output, where the other cases of
  // this test have their message on standard error.
  auto help = cli({"generate", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--bom-csv"), std::string::npos);
}

// Failures a user meets first: each is one message naming the file and saying what to do, with
// its hint once, and without -v no log lines or error class names.
TEST_F(Cli, FailuresSayWhatToDoOnce) {
  // The header of the old schematic format. It is saved under both extensions below, and under
  // .kicad_sch nothing but the content can give it away.
  const std::string eeschema = "EESchema Schematic File Version 4\nEELAYER 30 0\nEELAYER END\n$EndSCHEMATC\n";
  fwtest::write_text(work / "old.sch", eeschema);
  fwtest::write_text(work / "renamed.kicad_sch", eeschema);
  fwtest::write_text(work / "broken.kicad_sch", "(kicad_sch (version 20231120)\n  (lib_symbols\n    (symbol \"R\"\n");
  fwtest::write_text(work / "stray.kicad_sch", "(kicad_sch (version 20231120)\n\n  (title \"\xE6\x97\xA5");
  fwtest::write_text(work / "broken.net", "<export>\n  <nets>\n  <net></export>");
  const std::string board = example("body_controller.kicad_sch").string();
  const std::string w = work.path().string();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> says;  // each in the message or the hint
  };
  // A file whose content cannot be read gives exit code 1. The unknown profile is a wrong option
  // value and gives 2, like the usage errors above.
  const Case cases[] = {
      {{"generate", w + "/old.sch"},
       1,
       {"Legacy KiCad schematic (KiCad 5 or earlier): " + w + "/old.sch",
        "Hint: Open the schematic in KiCad 6 or later and save it"}},
      {{"generate", w + "/renamed.kicad_sch"},
       1,
       {"Legacy KiCad schematic (KiCad 5 or earlier): " + w + "/renamed.kicad_sch"}},
      {{"analyze", w + "/old.sch"}, 1, {"Legacy KiCad schematic", "Hint: Open the schematic in KiCad 6 or later"}},
      {{"generate", w + "/broken.kicad_sch"},
       1,
       {"Failed to parse schematic: " + w + "/broken.kicad_sch: ", "Unclosed parenthesis (line 4, column 1)",
        "Hint: Ensure the KiCad schematic file is not corrupted"}},
      // Columns count characters, not bytes: the Japanese character is one.
      {{"generate", w + "/stray.kicad_sch"}, 1, {"Unterminated quoted string (line 3, column 12)"}},
      {{"generate", "--bom-csv", example("typeb_bom.csv").string(), "--netlist", w + "/broken.net"},
       1,
       {"Netlist parse errors: " + w + "/broken.net: ", "Start-end tags mismatch (line 3, column 10)",
        "Hint: Check the Netlist file format."}},
      {{"generate", board, "--profile", "Moon"},
       2,
       {"unknown environmental profile \"Moon\"", "Hint: use one of: Cabin, ", "Engine Compartment"}},
  };
  for (const auto& c : cases) {
    // Each case needs at least two arguments, since both are read here unconditionally. The fourth
    // is added where there is one, which tells the profile case by its value "Moon".
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + (c.args.size() > 3 ? " " + c.args[3] : ""));
    auto r = cli(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // The texts are looked for one by one and in no order, so the wording between them may change.
    for (const auto& text : c.says) EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
    // The first and the last match are the same place when the hint appears once. Both are npos
    // when there is none, so a missing hint is caught by the texts in says and not here.
    EXPECT_EQ(r.err.find("Hint: "), r.err.rfind("Hint: ")) << r.err;
    for (const char* noise : {"[ERROR]", "[WARNING]", "Pipeline failed", "ParseError", "engine::", "position"})
      EXPECT_EQ(r.err.find(noise), std::string::npos) << noise << "\n" << r.err;
    EXPECT_FALSE(fs::exists(work / "body_controller_dfmea.xlsx"));
  }
  // -v shows the log, trace included.
  auto verbose = cli({"generate", w + "/broken.kicad_sch", "-v"});
  EXPECT_EQ(verbose.exit_code, 1);
  EXPECT_NE(verbose.err.find("[ERROR] faultweave: Pipeline failed"), std::string::npos) << verbose.err;
}

TEST_F(Cli, ProfileNamesMatchIgnoringCase) {
  auto r = cli({"generate", example("body_controller.kicad_sch").string(), "--profile", "engine COMPARTMENT", "-o",
                "x.xlsx", "--report", "x.md"});
  // Stops the test here on failure, because the report read next would not have been written.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The run uses the profile as the knowledge base spells it.
  EXPECT_NE(fwtest::read_text(work / "x.md").find("Engine Compartment"), std::string::npos);
}

TEST_F(Cli, OutputFolderIsCheckedBeforeTheRun) {
  fs::create_directories(work / "locked");
  fwtest::UnwritableDir locked(work / "locked");
  // Skipped where the directory cannot be made unwritable, since the run would then succeed and
  // the expected error would never come.
  if (!locked.ok()) GTEST_SKIP() << locked.reason();
  auto r = cli({"generate", example("body_controller.kicad_sch").string(), "-o", "locked/x.xlsx"});
  // The arguments are well formed, so an unwritable directory counts as a failed run (1) and not
  // as a usage error (2).
  EXPECT_EQ(r.exit_code, 1);
  // Nothing was read or drafted: the message is all there is.
  EXPECT_EQ(r.err,
            "faultweave generate: Output error: Output directory is not writable: locked\n"
            "Hint: Check write permissions for the output directory\n");
  auto report =
      cli({"generate", example("body_controller.kicad_sch").string(), "-o", "x.xlsx", "--report", "locked/x.md"});
  EXPECT_EQ(report.exit_code, 1);
  // Searching backwards from position 0 can match at the start alone, so this asks that standard
  // error begins with the message. Progress lines ahead of it would fail the test.
  EXPECT_EQ(report.err.rfind("faultweave generate: Output error: Output directory is not writable: locked\n", 0), 0u)
      << report.err;
  // The workbook's own directory is writable here. It must still be absent, which shows that the
  // report's directory is checked before the workbook is written.
  EXPECT_FALSE(fs::exists(work / "x.xlsx"));
}

// The program on a terminal of a given width: what it wrote there, as the terminal got it.
struct TerminalRun {
  // Stays -1 when the fork fails or the child ends by a signal, so neither can pass for a real
  // exit code.
  int exit_code = -1;
  // Standard output and standard error together, in the order written, because both lead to the
  // same terminal.
  std::string screen;
};

// Runs the program with a pseudo-terminal as its standard streams, so that it sees a terminal of
// the given width. The parent reads the master side until the child has gone or 120 seconds have
// passed, then collects the exit code.
TerminalRun run_on_terminal(const std::vector<std::string>& argv, int columns, const fs::path& cwd) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  int master = -1;
  // The size is handed over with the fork, so it is in place before the program can ask for it.
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return {};
  if (pid == 0) {
    // The child leaves with _exit, because a plain exit would run the exit handlers and flush the
    // buffers it inherited from the test process. 127 is the shell's code for a command that could
    // not be run.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    setenv("HOME", cwd.c_str(), 1);
    std::vector<char*> args;
    // execv takes pointers to non-const characters but does not change the strings, so the cast is
    // enough. The strings belong to argv, which lives on until the call replaces the process.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  TerminalRun run;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    // Waits at most 200 ms at a time, so the deadline is looked at again even when the program is
    // silent. A hang-up also wakes poll, and the read below then finds the end.
    if (poll(&p, 1, 200) <= 0) continue;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has gone
    // The length is passed because the buffer has no terminating zero and a read may stop in the
    // middle of a line.
    run.screen.append(buf, static_cast<std::size_t>(n));
  }
  // Closed before the wait: this hangs up the terminal, which signals a child still running past
  // the deadline, and waitpid then reaps it.
  close(master);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

// The text of each redraw and line: split at carriage returns and line feeds, the erase-line
// sequence taken out.
std::vector<std::string> painted(const std::string& screen) {
  // For example, "\r\033[K 10%\r\033[K100%\n" gives the two pieces " 10%" and "100%".
  std::vector<std::string> pieces;
  std::string piece;
  // Runs one step past the last character, so that a final piece without a line end is stored too.
  // The size is tested first, before the character is looked at.
  for (std::size_t i = 0; i <= screen.size(); ++i) {
    if (i == screen.size() || screen[i] == '\r' || screen[i] == '\n') {
      // Empty pieces are dropped, so the "\r\n" a terminal makes of a line feed does not add a
      // blank line.
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else if (screen.compare(i, 3, "\033[K") == 0) {
      // Two characters here and one from the loop's own step pass over the three of the sequence.
      i += 2;
    } else {
      piece += screen[i];
    }
  }
  return pieces;
}

TEST_F(Cli, ProgressBarFitsTheTerminalAndEndsItsLineBeforeAMessage) {
  const std::string program = (fwtest::bin_dir() / "faultweave").string();
  fwtest::write_text(work / "broken.kicad_sch", "(kicad_sch (version 20231120)\n  (lib_symbols\n");
  // The two narrow widths cannot hold the full bar with its label, so the program has to shorten
  // the line there.
  for (int columns : {24, 40, 80, 200}) {
    SCOPED_TRACE(columns);
    TerminalRun ok = run_on_terminal(
        {program, "generate", example("body_controller.kicad_sch").string(), "-o", "out.xlsx"}, columns, work.path());
    EXPECT_EQ(ok.exit_code, 0) << ok.screen;
    bool bar_seen = false;
    for (const auto& line : painted(ok.screen)) {
      if (line.find("%") == std::string::npos) continue;  // the summary on standard output
      // Strictly less than the width: a line that fills the last column can wrap, and the next
      // carriage return would then go back to the start of the wrapped row instead of redrawing
      // the bar.
      EXPECT_LT(line.size(), static_cast<std::size_t>(columns)) << line;
      bar_seen = true;
    }
    // Without this the loop above would pass on a run that drew no bar.
    EXPECT_TRUE(bar_seen) << ok.screen;
    EXPECT_NE(ok.screen.find("100%"), std::string::npos) << ok.screen;
    // The exact form of the full bar is asked for just where it fits.
    if (columns >= 80) {
      EXPECT_NE(ok.screen.find("[##############################] 100% Done!"), std::string::npos) << ok.screen;
    }

    // A failure halfway through starts on a line of its own, not behind the bar.
    TerminalRun failed = run_on_terminal({program, "generate", "broken.kicad_sch"}, columns, work.path());
    EXPECT_EQ(failed.exit_code, 1) << failed.screen;
    // The terminal turns a line feed into "\r\n", so the line feed still stands directly before
    // the message. A message written behind the bar would not match.
    EXPECT_NE(failed.screen.find("\nfaultweave generate: Schematic parse error: "), std::string::npos) << failed.screen;
  }
}

TEST_F(Cli, AnalyzeJsonShowsEveryPinOfEachNet) {
  auto r = cli({"analyze", example("body_controller.kicad_sch").string(), "--format", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Parsing the whole of standard output also shows that nothing but the JSON is printed there.
  auto j = ordered_json::parse(r.out);
  EXPECT_EQ(j["components"].size(), 52u);
  std::map<std::string, std::set<std::string>> nets;
  // A pin is listed as a pair of reference and pin number, joined here to a form like "U6.1".
  for (const auto& n : j["nets"])
    for (const auto& p : n["pins"]) nets[n["name"]].insert(p[0].get<std::string>() + "." + p[1].get<std::string>());
  // U6 ties four of its pins to ground: all four are listed.
  for (const char* pin : {"U6.1", "U6.2", "U6.3", "U6.4", "U6.7", "U3.23", "U3.35", "U3.47", "U3.8"})
    EXPECT_TRUE(nets["GND"].count(pin)) << pin;
  // Comparing whole sets catches a pin too many as well as one missing. For GND above, just the
  // membership of some pins is checked.
  EXPECT_EQ(nets["/CAN_H"], (std::set<std::string>{"J1.3", "U4.7", "R10.1", "D3.1"}));
  EXPECT_EQ(nets["/BUCK_FB"], (std::set<std::string>{"U1.4", "R2.2", "R3.1"}));
  const auto& u3 = *std::find_if(j["components"].begin(), j["components"].end(),
                                 [](const ordered_json& c) { return c["reference"] == "U3"; });
  EXPECT_EQ(u3["sheet_path"], "/");
  // Without this flag the test would pass if pin 46 were not listed.
  bool found = false;
  for (const auto& p : u3["pins"])
    if (p["number"] == "46") {
      EXPECT_EQ(p["net"], "/CAN_TX");  // a local label on the root, as KiCad names it
      found = true;
    }
  EXPECT_TRUE(found);

  auto text = cli({"analyze", "--bom-csv", example("typeb_bom.csv").string(), "--netlist",
                   example("typeb_netlist.csv").string()});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("Input type B: 52 components"), std::string::npos) << text.out.substr(0, 200);
}

// How each input file was read is part of the analysis: a user checks the header row and the
// column mapping before trusting the draft.
TEST_F(Cli, AnalyzeShowsHowEachInputWasRead) {
  const fs::path fixtures = fwtest::fixtures_dir() / "parser";
  // This BOM differs from the schematic on purpose: R99 is in the BOM alone and J3 on the
  // schematic alone, so both directions of the comparison have something to report.
  auto a = cli({"analyze", example("body_controller.kicad_sch").string(), "--bom",
                (fixtures / "bom/body_controller_grouped.csv").string(), "--format", "json"});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  auto j = ordered_json::parse(a.out);
  const auto& bom = j["inputs"]["bom"];
  EXPECT_EQ(bom["format"], "CSV");
  EXPECT_EQ(bom["encoding"], "UTF-8");
  EXPECT_EQ(bom["header_row"], 1);
  EXPECT_EQ(bom["columns"]["reference"], "Refs");
  EXPECT_EQ(bom["columns"]["part_number"], "MPN");
  EXPECT_EQ(bom["not_on_schematic"], ordered_json::array({"R99"}));
  EXPECT_EQ(bom["missing_from_bom"], ordered_json::array({"J3"}));
  EXPECT_EQ(bom["warnings"].size(), 2u);
  // The same findings reach standard error as warnings of the run.
  EXPECT_NE(a.err.find("BOM: The BOM lists 1 reference not on the schematic: R99"), std::string::npos) << a.err;

  // An XLSX workbook under a .csv name. The output has to say XLSX, so the format must come from
  // the content, and the header is found in row 9 rather than assumed to be the first row.
  fs::copy_file(fixtures / "bom/title_block.xlsx", work / "bom_export.csv");
  auto b = cli({"analyze", "--bom-csv", (work / "bom_export.csv").string(), "--netlist",
                (fixtures / "netlist/commented.csv").string()});
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_NE(b.out.find("bom_export.csv: XLSX, header row 9\n  columns: reference = 'Designator', value = 'Comment'"),
            std::string::npos)
      << b.out.substr(0, 600);
  EXPECT_NE(b.out.find("commented.csv: csv, UTF-8, header row 32\n  columns: net = 'Net', reference = 'Reference'"),
            std::string::npos)
      << b.out.substr(0, 600);

  // Neither file has English headers. The names come back in the JSON as UTF-8 text and can be
  // compared with the literals below, although the BOM itself is in Shift_JIS.
  auto jp = cli({"analyze", "--bom-csv", (fixtures / "bom/japanese_sjis.csv").string(), "--netlist",
                 (fixtures / "netlist/chinese_header.csv").string(), "--format", "json"});
  ASSERT_EQ(jp.exit_code, 0) << jp.err;
  auto k = ordered_json::parse(jp.out);
  EXPECT_EQ(k["inputs"]["bom"]["encoding"], "Shift_JIS");
  EXPECT_EQ(k["inputs"]["bom"]["columns"]["reference"], "部品記号");
  EXPECT_EQ(k["inputs"]["netlist"]["columns"]["net"], "网络名称");
  EXPECT_EQ(k["components"][0]["value"], "MX150 12P");

  // Refusals name the file's kind and what to do, decoded.
  auto legacy = cli({"analyze", "--bom-csv", (fixtures / "bom/grouped_references.csv").string(), "--netlist",
                     (fixtures / "netlist/legacy_eeschema.net").string()});
  EXPECT_EQ(legacy.exit_code, 1);
  EXPECT_NE(legacy.err.find("legacy EESchema netlist"), std::string::npos) << legacy.err;
  EXPECT_NE(legacy.err.find("Re-export the netlist from KiCad 6 or later"), std::string::npos) << legacy.err;
  auto purchase = cli({"analyze", "--bom-csv", (fixtures / "bom/purchase_list_sjis.csv").string(), "--netlist",
                       (fixtures / "netlist/chinese_header.csv").string()});
  EXPECT_EQ(purchase.exit_code, 1);
  // The message lists the columns that were found, so the user can see why this list does not
  // serve as a BOM.
  EXPECT_NE(purchase.err.find("Available: 数量, 品名, 型番, メーカー"), std::string::npos) << purchase.err;
}

// Parts that are not fitted are shown with the reason, on no net, and get no rows.
TEST_F(Cli, AnalyzeListsPartsThatAreNotFitted) {
  const std::string design =
      (fwtest::fixtures_dir() / "parser" / "kicad_hier" / "geometry" / "root.kicad_sch").string();
  auto r = cli({"analyze", design, "--format", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto j = ordered_json::parse(r.out);
  // Keyed by reference, so the checks do not depend on the order of the components.
  std::map<std::string, ordered_json> parts;
  for (const auto& c : j["components"]) parts[c["reference"].get<std::string>()] = c;
  // Has to stop the test: reading a missing key from the map would insert an empty value, and the
  // checks below would work on that.
  ASSERT_TRUE(parts.count("R9"));
  EXPECT_FALSE(parts.count("#LOGO1"));
  EXPECT_EQ(parts["R9"]["not_fitted"], true);
  EXPECT_EQ(parts["R9"]["not_fitted_reason"], "marked DNP (do not populate)");
  EXPECT_EQ(parts["R8"]["not_fitted"], false);
  for (const auto& p : parts["R9"]["pins"]) EXPECT_TRUE(p["net"].is_null());
  // The same fact from the other side: the part's pins have no net, and no net may list the part.
  for (const auto& n : j["nets"])
    for (const auto& p : n["pins"]) EXPECT_NE(p[0], "R9") << n["name"];

  auto text = cli({"analyze", design});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // The (1) is the number of parts not fitted, and the line below it gives the value and the same
  // reason as the JSON.
  EXPECT_NE(text.out.find("Not fitted, no rows drafted (1)\n  R9 (0R): marked DNP (do not populate)\n"),
            std::string::npos)
      << text.out;
}

}  // namespace

namespace {

class KbCheck : public ::testing::Test {
 protected:
  fwtest::TempDir work;
  // Set up as for the tests above, with the temporary directory as HOME and working directory, so
  // relative outputs such as x.xlsx land in work.
  fwtest::RunResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), (fwtest::bin_dir() / "faultweave").string());
    return fwtest::run(args, "", {{{"HOME", work.path().string()}}, work.path()}, std::chrono::seconds(120));
  }
};

TEST_F(KbCheck, ShippedPackageIsValid) {
  // Without a directory argument the command checks the package the program itself uses.
  auto r = cli({"kb", "check"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" is valid: "), std::string::npos) << r.out;
}

TEST_F(KbCheck, ListsEveryProblemWithFileAndLine) {
  const fs::path data = work / "data";
  // The test adds a broken rule file, so it works on a copy of the package.
  fs::copy(fwtest::source_dir() / "data", data, fs::copy_options::recursive);
  fwtest::write_text(data / "parts" / "rules_site.yaml", R"(rules:
  - {id: site.a, class: can_transciever, confidence: 0.9, part_number: '^ACME'}
  - {id: site.b, class: mcu, confidence: 0.9, part_number: '^ACME'}
)");
  auto r = cli({"kb", "check", data.string()});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("rules_site.yaml:2: rule 'site.a' gives unknown class 'can_transciever'"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("rules_site.yaml:3: rule 'site.b' can never decide"), std::string::npos) << r.out;
  // A count of exactly two also shows that the copied package adds no problem of its own.
  EXPECT_NE(r.out.find("2 problems in "), std::string::npos) << r.out;

  // A file that does not load is one problem naming it; an overlay is checked on top.
  fwtest::write_text(data / "parts" / "rules_site.yaml", "rules:\n  - {id: x, class: mcu, confidence: 2}\n");
  r = cli({"kb", "check", data.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("rules_site.yaml:2: 'confidence' must lie in (0, 1]"), std::string::npos) << r.out;
  // Takes the broken file away again, so that the next failure can come from the overlay alone.
  fs::remove(data / "parts" / "rules_site.yaml");
  const fs::path overlay = work / "overlay";
  fs::create_directories(overlay / "parts");
  // The overlay names an existing class again but gives it a type the knowledge base does not
  // have. The message must name the overlay's file, although the check runs on the merged package.
  fwtest::write_text(overlay / "parts" / "classes.yaml",
                     "classes:\n  - {name: mcu, group: ic, label: {en: MCU, ja: マイコン}, fmea_type: No Such Type}\n");
  r = cli({"kb", "check", data.string(), "--kb", overlay.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("classes.yaml:2: class 'mcu' uses knowledge-base type 'No Such Type'"), std::string::npos)
      << r.out;
}

TEST_F(KbCheck, OverlayChangesWhatAnalyzeRecognises) {
  const fs::path overlay = work / "overlay";
  fs::create_directories(overlay / "parts");
  // The class is wrong for this part on purpose: U4 is a CAN transceiver in the shipped rules, so
  // an answer of LIN can come from this rule alone.
  fwtest::write_text(overlay / "parts" / "rules_site.yaml",
                     "rules:\n  - {id: site.bus, class: lin_transceiver, confidence: 0.99, part_number: '^TJA1051'}\n");
  auto base = cli({"analyze", "--bom-csv", example("typeb_bom.csv").string(), "--netlist",
                   example("typeb_netlist.csv").string(), "--format", "json"});
  // The same inputs as the run before, with the overlay as the one difference.
  auto over = cli({"analyze", "--bom-csv", example("typeb_bom.csv").string(), "--netlist",
                   example("typeb_netlist.csv").string(), "--format", "json", "--kb", overlay.string()});
  ASSERT_EQ(base.exit_code, 0) << base.err;
  ASSERT_EQ(over.exit_code, 0) << over.err;
  // Gives "class/rule" for one reference, so a test sees which rule decided as well as the result.
  // An unknown reference gives an empty string, which matches neither expectation.
  auto class_of = [](const std::string& out, const std::string& ref) {
    const ordered_json j = ordered_json::parse(out);
    for (const auto& c : j["components"])
      if (c["reference"] == ref) return c["part"]["class"].get<std::string>() + "/" + c["part"]["rule"].get<std::string>();
    return std::string();
  };
  EXPECT_EQ(class_of(base.out, "U4"), "can_transceiver/can.pn");
  EXPECT_EQ(class_of(over.out, "U4"), "lin_transceiver/site.bus");
  // A damaged overlay fails the run naming its file.
  fwtest::write_text(overlay / "parts" / "rules_site.yaml", "rules:\n  - {id: a, class: mcu}\n");
  auto bad = cli({"generate", "--bom-csv", example("typeb_bom.csv").string(), "--netlist",
                  example("typeb_netlist.csv").string(), "-o", "x.xlsx", "--kb", overlay.string()});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("rules_site.yaml:2"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(work / "x.xlsx"));
}

}  // namespace
