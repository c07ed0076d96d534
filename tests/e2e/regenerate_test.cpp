// A living DFMEA end to end: generate from the project, let a review team (openpyxl) fill the
// review columns and edit a drafted cell, change the schematic, regenerate through the command
// line and through the service; what the team wrote survives, the change log tells what changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <set>

#include "engine/util/json.h"
#include "tests/support/support.h"

namespace {

using engine::ordered_json;
namespace fs = std::filesystem;

fs::path example(const std::string& name) { return fwtest::source_dir() / "examples/body_controller" / name; }

class Regenerate : public ::testing::Test {
 protected:
  fwtest::TempDir home;
  fwtest::TempDir work;
  fs::path proj;
  fs::path workbook;

  void SetUp() override {
    proj = work.path() / "proj";
    fs::create_directories(proj);
    for (const char* f : {"body_controller.kicad_pro", "body_controller.kicad_sch"})
      fs::copy_file(example(f), proj / f);
    workbook = proj / "body_controller-dfmea.xlsx";
  }

  fwtest::RunResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), (fwtest::bin_dir() / "faultweave").string());
    return fwtest::run(args, "", {{{"HOME", home.path().string()}}, work.path()}, std::chrono::seconds(180));
  }
  ordered_json service(const ordered_json& params) {
    ordered_json request = {{"id", 1}, {"method", "generate"}, {"params", params}};
    fwtest::Child::Options options{{{"HOME", home.path().string()}}, work.path()};
    auto r = fwtest::run({(fwtest::bin_dir() / "faultweave-engine").string(), "--log-level", "WARNING"},
                         engine::util::dump_compact(request) + "\n", options, std::chrono::seconds(180));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return ordered_json::parse(r.out);
  }
  static ordered_json py(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     (fwtest::source_dir() / "tests/e2e/review_workbook.py").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = fwtest::run(argv, "", {}, std::chrono::seconds(120));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out.empty() ? ordered_json() : ordered_json::parse(r.out);
  }
  ordered_json dump(const fs::path& p) { return py({"dump", p.string()}); }

  // The first row key of a part, and all of them.
  static std::vector<std::string> keys_of(const ordered_json& d, const std::string& ref) {
    std::vector<std::string> keys;
    for (const auto& [key, cells] : d["rows"].items())
      if (key.rfind(ref + "|", 0) == 0) keys.push_back(key);
    return keys;
  }
  static std::vector<ordered_json> log_lines_with(const ordered_json& d, const std::string& reason) {
    std::vector<ordered_json> out;
    for (const auto& line : d["change_log"])
      if (line[6] == reason) out.push_back(line);
    return out;
  }
};

TEST_F(Regenerate, KeepsTheReviewAcrossASchematicChange) {
  auto first = cli({"generate", proj.string()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_TRUE(fs::exists(workbook)) << first.out;
  ordered_json d1 = dump(workbook);
  EXPECT_EQ(d1["sheets"], 7);
  EXPECT_EQ(d1["hidden"][0], true);
  // The header comes from the project: title block and text variables.
  EXPECT_EQ(d1["header"]["Product / Part Name"], "Body control module, example ECU");
  EXPECT_EQ(d1["header"]["Model Year / Program"], "B");
  EXPECT_EQ(d1["header"]["Company Name"], "Faultweave example");
  EXPECT_EQ(d1["header"]["FMEA ID Number"], "BCM-EX1");
  ASSERT_EQ(d1["change_log"].size(), 1u);  // the first run's line
  EXPECT_EQ(d1["change_log"][0][6].get<std::string>().rfind("First draft: ", 0), 0u) << d1["change_log"].dump();
  EXPECT_NE(d1["change_log"][0][3].get<std::string>().find("sha256:"), std::string::npos);

  // R3 keeps its value, R5's value changes, R7 goes, R99 comes (a copy of R2, the upper feedback
  // resistor: a part of its own, where a copy of an equivalent part would join that part's rows).
  const auto r3 = keys_of(d1, "R3"), r5 = keys_of(d1, "R5"), r7 = keys_of(d1, "R7");
  ASSERT_FALSE(r3.empty());
  ASSERT_FALSE(r5.empty());
  ASSERT_FALSE(r7.empty());
  ASSERT_TRUE(keys_of(d1, "R99").empty());
  const std::string edited_cause = "Team: crack of the 0603 joint after 1000 thermal cycles";
  ordered_json review = {
      {r3[0],
       {{"W", "A. Tanaka"},
        {"X", "2027-03-31"},
        {"Y", "In Progress"},
        {"Z", "Derated to 50 %"},
        {"AA", 7},
        {"AI", "Reviewed"},
        {"L", edited_cause}}},
      {r5[0], {{"W", "B. Suzuki"}, {"Y", "Closed"}, {"AB", 2}, {"AD", "L"}, {"AI", "Approved"}}},
      {r7[0], {{"W", "C. Weber"}, {"Z", "Removed in rev C"}, {"AI", "Reviewed"}}},
  };
  py({"edit", workbook.string(), review.dump()});

  py({"schematic", (proj / "body_controller.kicad_sch").string(), "R7", "R99:R2", "R5:22k"});
  auto second = cli({"generate", proj.string()});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.out.find("Regenerated: updated "), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("kept 2 reviews"), std::string::npos) << second.out;
  EXPECT_TRUE(fs::exists(proj / "body_controller-dfmea.bak.xlsx"));

  ordered_json d2 = dump(workbook);
  const auto& row3 = d2["rows"][r3[0]];
  EXPECT_EQ(row3["W"], "A. Tanaka");
  EXPECT_EQ(row3["X"], "2027-03-31");
  EXPECT_EQ(row3["Y"], "In Progress");
  EXPECT_EQ(row3["Z"], "Derated to 50 %");
  EXPECT_EQ(row3["AA"], 7);
  EXPECT_EQ(row3["AI"], "Reviewed");
  EXPECT_EQ(row3["L"], edited_cause);
  const auto& row5 = d2["rows"][r5[0]];
  EXPECT_EQ(row5["W"], "B. Suzuki");
  EXPECT_EQ(row5["Y"], "Closed");
  EXPECT_EQ(row5["AB"], 2);
  EXPECT_EQ(row5["AD"], "L");
  EXPECT_EQ(row5["AI"], "Approved");
  EXPECT_NE(row5["B"].get<std::string>().find("22k"), std::string::npos) << row5["B"];
  EXPECT_TRUE(keys_of(d2, "R7").empty());
  EXPECT_FALSE(keys_of(d2, "R99").empty());
  // Rows nobody touched keep the defaults.
  const auto r4 = keys_of(d2, "R4");
  ASSERT_FALSE(r4.empty());
  EXPECT_EQ(d2["rows"][r4[0]]["AI"], "Unreviewed");

  // The change log: both runs, then one line per row change of the second.
  auto runs = log_lines_with(d2, "");
  std::vector<std::string> run_lines;
  for (const auto& line : d2["change_log"])
    if (line[0] == "") run_lines.push_back(line[6]);
  ASSERT_EQ(run_lines.size(), 2u) << d2["change_log"].dump();
  // Added: R99's rows, and those of R6, which shared R5's rows while both were 10k pull-downs and
  // has rows of its own once R5 is 22k.
  ASSERT_TRUE(keys_of(d1, "R6").empty());
  ASSERT_FALSE(keys_of(d2, "R6").empty());
  const std::size_t added = keys_of(d2, "R99").size() + keys_of(d2, "R6").size();
  // Removed: R7's rows, and the rows of a neighbour whose circuit function R7 took part in (a
  // mode kept for that function goes with it): every row of the first workbook missing from the
  // second, R7's among them.
  std::set<std::string> gone;
  for (const auto& [key, cells] : d1["rows"].items())
    if (!d2["rows"].contains(key)) gone.insert(key);
  for (const auto& key : r7) EXPECT_TRUE(gone.count(key)) << key;
  EXPECT_EQ(run_lines[1].rfind("Regenerated: added " + std::to_string(added) + ", removed " +
                                   std::to_string(gone.size()) + ", changed ",
                               0),
            0u)
      << run_lines[1];
  auto kept = log_lines_with(d2, "kept edit");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0][0], r3[0]);
  EXPECT_EQ(kept[0][1], "Failure Cause (FC)");
  EXPECT_EQ(kept[0][3], edited_cause);
  auto removed = log_lines_with(d2, "removed");
  ASSERT_EQ(removed.size(), gone.size()) << [&] {
    std::string out;
    for (const auto& line : removed) out += "\n  " + line[0].get<std::string>();
    return out;
  }();
  bool review_kept_in_log = false;
  for (const auto& line : removed)
    if (line[0] == r7[0])
      review_kept_in_log = line[2].get<std::string>().find("Responsible Person: C. Weber") != std::string::npos &&
                           line[2].get<std::string>().find("Removed in rev C") != std::string::npos;
  EXPECT_TRUE(review_kept_in_log) << d2["change_log"].dump();
  EXPECT_EQ(log_lines_with(d2, "added").size(), added);
  bool value_change = false;
  for (const auto& line : log_lines_with(d2, "changed"))
    value_change = value_change || (line[0] == r5[0] && line[1] == "Focus Element" &&
                                    line[3].get<std::string>().find("22k") != std::string::npos);
  EXPECT_TRUE(value_change) << d2["change_log"].dump();

  // The same through the service: nothing changed since, every review and the edit stay.
  auto r = service({{"project_path", proj.string()}, {"output_language", "en"}});
  ASSERT_TRUE(r.contains("result")) << r.dump();
  const auto& u = r["result"]["update"];
  EXPECT_EQ(r["result"]["excel_path"], fs::weakly_canonical(workbook).string());
  EXPECT_EQ(u["merged"], true);
  EXPECT_EQ(u["added"], 0);
  EXPECT_EQ(u["removed"], 0);
  EXPECT_EQ(u["updated"], 0);
  EXPECT_EQ(u["reviews_kept"], 2);
  EXPECT_EQ(u["edits_kept"], 1);
  ordered_json d3 = dump(workbook);
  EXPECT_EQ(d3["rows"][r3[0]]["L"], edited_cause);
  EXPECT_EQ(d3["rows"][r5[0]]["W"], "B. Suzuki");

  // A second round through the service: the team reviews R8 and edits R5's recommended action;
  // the designer removes R8, adds R98 and changes R3's value.
  const auto r8 = keys_of(d3, "R8");
  ASSERT_FALSE(r8.empty());
  py({"edit", workbook.string(),
      ordered_json{{r8[0], {{"W", "D. Ito"}, {"Y", "Closed"}}}, {r5[0], {{"V", "Team: use a 1 % thin-film part"}}}}
          .dump()});
  py({"schematic", (proj / "body_controller.kicad_sch").string(), "R8", "R98:R4", "R3:15k"});
  auto again = service({{"project_path", proj.string()}});
  ASSERT_TRUE(again.contains("result")) << again.dump();
  const auto& u2 = again["result"]["update"];
  ordered_json d5 = dump(workbook);
  EXPECT_EQ(u2["removed"], static_cast<int>(r8.size()));
  EXPECT_EQ(u2["added"], static_cast<int>(keys_of(d5, "R98").size()));
  EXPECT_EQ(u2["reviews_kept"], 2);
  EXPECT_EQ(u2["edits_kept"], 2);
  EXPECT_EQ(u2["backup_path"], (fs::weakly_canonical(proj) / "body_controller-dfmea.bak.xlsx").string());
  EXPECT_EQ(d5["rows"][r3[0]]["W"], "A. Tanaka");
  EXPECT_EQ(d5["rows"][r3[0]]["L"], edited_cause);
  EXPECT_NE(d5["rows"][r3[0]]["B"].get<std::string>().find("15k"), std::string::npos);
  EXPECT_EQ(d5["rows"][r5[0]]["V"], "Team: use a 1 % thin-film part");
  EXPECT_EQ(d5["rows"][r5[0]]["AI"], "Approved");
  EXPECT_TRUE(keys_of(d5, "R8").empty());
  bool r8_logged = false;
  for (const auto& line : log_lines_with(d5, "removed"))
    r8_logged = r8_logged || (line[0] == r8[0] && line[2].get<std::string>().find("D. Ito") != std::string::npos);
  EXPECT_TRUE(r8_logged) << d5["change_log"].dump();
  // Each run records the team's edits it kept: this one two (R3's cause, R5's action).
  std::size_t last_run = 0;
  for (std::size_t i = 0; i < d5["change_log"].size(); ++i)
    if (d5["change_log"][i][0] == "") last_run = i;
  std::size_t kept_now = 0;
  for (std::size_t i = last_run + 1; i < d5["change_log"].size(); ++i)
    kept_now += d5["change_log"][i][6] == "kept edit" ? 1 : 0;
  EXPECT_EQ(kept_now, 2u);

  // --fresh drafts from scratch; the old file is the back-up.
  auto fresh = cli({"generate", proj.string(), "--fresh"});
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  ordered_json d4 = dump(workbook);
  EXPECT_EQ(d4["rows"][r3[0]]["W"], nullptr);
  EXPECT_EQ(d4["rows"][r3[0]]["AI"], "Unreviewed");
  EXPECT_NE(d4["rows"][r3[0]]["L"], edited_cause);
  EXPECT_EQ(dump(proj / "body_controller-dfmea.bak.xlsx")["rows"][r3[0]]["W"], "A. Tanaka");
}

TEST_F(Regenerate, TheProjectGivesInputsHeaderAndNames) {
  fs::copy_file(example("body_controller_bom.csv"), proj / "body_controller_bom.csv");
  // Options win over the project; the report takes the project's name too.
  auto r = cli({"generate", (proj / "body_controller.kicad_pro").string(), "--company", "ACME", "--report", "-v"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Parsing BOM..."), std::string::npos) << r.err;  // the BOM beside the project
  EXPECT_TRUE(fs::exists(proj / "body_controller-dfmea.md"));
  ordered_json d = dump(workbook);
  EXPECT_EQ(d["header"]["Company Name"], "ACME");
  EXPECT_EQ(d["header"]["FMEA ID Number"], "BCM-EX1");
  EXPECT_NE(d["header"]["Related Documents"].get<std::string>().find("body_controller.kicad_sch rev B, 2026-12-01"),
            std::string::npos);

  // A folder through the service: header fields and the default name beside the project.
  fs::remove(workbook);
  auto s = service({{"schematic_path", proj.string()}});
  ASSERT_TRUE(s.contains("result")) << s.dump();
  EXPECT_EQ(s["result"]["excel_path"], fs::weakly_canonical(workbook).string());
  EXPECT_EQ(s["result"]["update"]["merged"], false);
  EXPECT_EQ(dump(workbook)["header"]["Product / Part Name"], "Body control module, example ECU");

  // A folder with no project, or two.
  fs::create_directories(work.path() / "empty");
  auto none = cli({"generate", (work.path() / "empty").string()});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.err.find("No KiCad project (.kicad_pro) in folder"), std::string::npos) << none.err;
  fs::copy_file(proj / "body_controller.kicad_pro", proj / "other.kicad_pro");
  auto two = cli({"generate", proj.string()});
  EXPECT_EQ(two.exit_code, 2);
  EXPECT_NE(two.err.find("Several KiCad projects"), std::string::npos) << two.err;
}

TEST_F(Regenerate, OutputsThatAreNotOursAreRefusedUnlessForced) {
  const fs::path sch = proj / "body_controller.kicad_sch";
  struct Case {
    const char* what;
    std::function<fs::path()> make;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a text file",
       [&] {
         fwtest::write_text(work.path() / "notes.xlsx", "my notes\n");
         return work.path() / "notes.xlsx";
       },
       "Output file was not written by Faultweave: "},
      {"a device", [] { return fs::path("/dev/null"); }, "Output path is not a regular file: "},
      {"a read-only workbook of ours",
       [&] {
         fs::path p = work.path() / "ro.xlsx";
         EXPECT_EQ(cli({"generate", sch.string(), "-o", p.string()}).exit_code, 0);
         fs::permissions(p, fs::perms::owner_read | fs::perms::group_read);
         return p;
       },
       "Output file is read-only: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path target = c.make();
    std::string before = target == "/dev/null" ? "" : fwtest::read_text(target);
    auto r = cli({"generate", sch.string(), "-o", target.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (target != "/dev/null") {
      EXPECT_EQ(fwtest::read_text(target), before);
      // Forced: replaced, the old file backed up, the permissions kept.
      auto forced = cli({"generate", sch.string(), "-o", target.string(), "--force"});
      EXPECT_EQ(forced.exit_code, 0) << forced.err;
      fs::path bak = target.parent_path() / (target.stem().string() + ".bak.xlsx");
      EXPECT_EQ(fwtest::read_text(bak), before);
      EXPECT_NE(fwtest::read_text(target), before);
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat((work.path() / "ro.xlsx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0440u);
}

TEST_F(Regenerate, StaleTemporaryFilesOfOursAreRemoved) {
  const fs::path out = work.path() / "b.xlsx";
  const fs::path stale = work.path() / ".b.xlsx.tmp123456";
  const fs::path recent = work.path() / ".b.xlsx.tmp654321";
  const fs::path other = work.path() / ".b.xlsx.tmpnotours";
  for (const auto& p : {stale, recent, other}) fwtest::write_text(p, "PK partial");
  struct utimbuf old_times {
    0, 0
  };
  old_times.actime = old_times.modtime = time(nullptr) - 3600;
  ASSERT_EQ(::utime(stale.c_str(), &old_times), 0);
  ASSERT_EQ(::utime(other.c_str(), &old_times), 0);
  auto r = cli({"generate", (proj / "body_controller.kicad_sch").string(), "-o", out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(recent));  // perhaps another run writing right now
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
