// Regenerating into an earlier workbook: what is at the output, which rows are kept, what the
// team wrote survives (review columns, edited drafted cells), the change log of the run, the
// back-up name and the clean-up of abandoned temporary files; and the project as input.
#include "engine/pipeline/regenerate.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <sys/stat.h>
#include <utime.h>

#include "engine/excel/dfmea_writer.h"
#include "engine/excel/row_identity.h"
#include "engine/exceptions.h"
#include "engine/i18n/dictionary.h"
#include "engine/kb/part_knowledge.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/project_input.h"
#include "engine/xlsx/xlsx.h"
#include "tests/support/support.h"

namespace {

using namespace engine;
using namespace engine::pipeline;
using models::DFMEADocument;
using models::DFMEARow;
namespace fs = std::filesystem;

// Builds a drafted capacitor row with fixed ratings (S 6, O 3, D 4). The value goes only into the
// focus element, not into the key, so a row for C1 with 100n and one with 220n share an identity
// and differ in one drafted cell. The tests for changed rows rest on that.
DFMEARow row(const std::string& ref, const std::string& value, const std::string& mode, const std::string& cause) {
  DFMEARow r;
  r.higher_level_element = "Power Input";
  r.focus_element = ref + " (" + value + ")";
  r.component_role = "Decoupling";
  r.failure_mode = mode;
  r.failure_cause = cause;
  r.failure_effect_local = "Ripple on " + ref;
  r.severity = 6;
  r.occurrence = 3;
  r.detection = 4;
  r.action_priority = models::ActionPriority::MEDIUM;
  // This is the four-part text key, such as "C1|Capacitor|Open|Crack". Changing the mode or cause
  // argument therefore makes a different row, while changing the value does not.
  r.row_key = models::make_text_row_key(ref, "Capacitor", mode, cause);
  return r;
}

// Keeps the total in the statistics in step with the row vector, so a document built here is
// consistent when it is written or compared as a whole.
DFMEADocument doc_of(std::vector<DFMEARow> rows) {
  DFMEADocument d;
  d.rows = std::move(rows);
  d.statistics.total_rows = static_cast<int>(d.rows.size());
  return d;
}

// Column index (0-based, A = 0) of a field on the main sheet.
std::size_t col(std::string_view field) {
  // Looks the field up in the writer's own column table, so the tests follow a reordered sheet
  // without being edited.
  const auto& cols = excel::COLUMNS();
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (cols[i].field == field) return i;
  // An ASSERT cannot be used in a function that returns a value, so an unknown field is recorded
  // as a failure and index 0 is returned. The test then runs on against the first column, and its
  // later failures follow from this one.
  ADD_FAILURE() << field;
  return 0;
}

// Merge tests share one pattern: draft a document, write it and read it back with written(),
// change cells of the result in memory as the team would on the sheet, then merge that into a
// fresh draft and check the rows, the summary and the log lines.
class Merge : public ::testing::Test {
 protected:
  fwtest::TempDir dir;
  // The input name and the time are fixed values, so the expected log lines do not depend on the
  // machine or the day. The input name comes back as the field of the run line.
  RunRecord run{{"board.kicad_sch"}, "2026-12-21 10:00:00", false};

  // The document as written and read back by our reader.
  PreviousWorkbook written(const DFMEADocument& doc, const std::string& language = "en") {
    // Each call in a test overwrites the same w.xlsx. That does no harm because the result is
    // returned by value, and a test that needs the older state keeps its own PreviousWorkbook.
    fs::path p = dir.path() / "w.xlsx";
    excel::write_dfmea_excel(doc, p, std::nullopt, std::nullopt, std::nullopt, language);
    OutputInspection in = inspect_output(p);
    EXPECT_EQ(in.kind, OutputKind::OURS) << in.detail;
    // If the inspection finds no earlier workbook, the expectation above has already failed. The
    // empty fallback avoids an exception from an empty optional, but callers should check the row
    // count before they index.
    return in.previous.value_or(PreviousWorkbook{});
  }
  // Reduces the log to its reason column, so that one comparison checks both which lines were
  // written and their order.
  static std::vector<std::string> reasons(const std::vector<ordered_json>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l["reason"]);
    return out;
  }
};

// Round trip with no edits: the key and fingerprint read from the sheet must equal those of the
// draft, and merging the same draft again must change nothing.
TEST_F(Merge, WrittenRowsCarryIdentityAndFingerprint) {
  // The second part's name reads as a formula: a string cell as written, and still matched.
  DFMEADocument d =
      doc_of({row("C1", "100n", "Short circuit", "Dielectric breakdown"), row("=C2", "1u", "Open", "Crack")});
  PreviousWorkbook prev = written(d);
  // Fatal on purpose, since the lines below index both rows.
  ASSERT_EQ(prev.rows.size(), 2u);
  EXPECT_FALSE(prev.legacy);
  EXPECT_EQ(prev.rows[0].key, "C1|Capacitor|Short circuit|Dielectric breakdown");
  EXPECT_EQ(prev.rows[0].fingerprint, excel::draft_fingerprint(d.rows[0]));
  EXPECT_EQ(prev.rows[1].key, "=C2|Capacitor|Open|Crack");
  EXPECT_EQ(prev.rows[1].cells[col("focus_element")], "=C2 (1u)");
  // A drafted cell read back matches its part of the fingerprint: nothing counts as edited.
  std::vector<ordered_json> lines;
  // The summary and the document are both changed in place by the merge; only the log lines are
  // returned.
  RegenerationSummary s;
  DFMEADocument again = d;
  lines = merge_previous(again, prev, run, i18n::Locale::EN, s);
  // The single non-zero count is the 2 kept rows, the same figure the run line below gives. No row
  // counts as changed, reviewed or edited.
  EXPECT_EQ(s, (RegenerationSummary{true, 0, 0, 0, 2, 0, 0, ""}));
  EXPECT_EQ(reasons(lines), std::vector<std::string>{"Regenerated: added 0, removed 0, changed 0, kept 2"});
  // Comparing whole documents also shows that the merge left no kept values behind on rows nobody
  // touched.
  EXPECT_EQ(again, d);
}

// One merge covers each outcome for a row: C1 is changed, reviewed and edited, C2 has only a
// review cell filled, C3 disappears and C4 is new. A second round then checks that the kept edits
// last beyond one regeneration.
TEST_F(Merge, KeepsReviewAndEditsLogsChangesAddsAndRemovals) {
  DFMEADocument before = doc_of({row("C1", "100n", "Short circuit", "Dielectric breakdown"),
                                 row("C2", "1u", "Open", "Crack"), row("C3", "10u", "Open", "Crack")});
  PreviousWorkbook prev = written(before);
  // The team: reviews C1 and C3, rewrites C1's cause, gives C2 a revised S it has not decided.
  prev.rows[0].cells[col("responsible_person")] = "A. Tanaka";
  prev.rows[0].cells[col("target_date")] = "2027-03-31 00:00:00";  // a typed date, as read
  prev.rows[0].cells[col("review_status")] = "Reviewed";
  prev.rows[0].cells[col("failure_cause")] = "Flex crack at the board edge";
  prev.rows[0].cells[col("severity")] = "8";
  // Text in a column that normally holds a number. It cannot go into the numeric field, so it has
  // to travel as a kept value, which is checked further down.
  prev.rows[1].cells[col("revised_severity")] = "TBD";
  prev.rows[2].cells[col("responsible_person")] = "C. Weber";
  prev.rows[2].cells[col("status")] = "Closed";

  // The new draft: C1's value changed, C3 gone, C4 new.
  DFMEADocument after = doc_of({row("C1", "220n", "Short circuit", "Dielectric breakdown"),
                                row("C2", "1u", "Open", "Crack"), row("C4", "1n", "Open", "Crack")});
  RegenerationSummary s;
  auto lines = merge_previous(after, prev, run, i18n::Locale::EN, s);
  EXPECT_EQ(s.added, 1);
  EXPECT_EQ(s.removed, 1);
  // Only C1 counts as changed, because its focus element moved from 100n to 220n. The cells the
  // team rewrote are counted as edits, not as changes.
  EXPECT_EQ(s.changed, 1);
  EXPECT_EQ(s.kept, 2);
  // These are C1 and C2: the undecided revised severity of C2 is already a review entry. C3 was
  // reviewed too, but its row is gone, so it is not counted here.
  EXPECT_EQ(s.reviews_kept, 2);
  // Both edits are in C1, its cause and its severity. The revised severity of C2 is a review
  // column, so it is kept without being counted as an edit.
  EXPECT_EQ(s.edits_kept, 2);

  const DFMEARow& c1 = after.rows[0];
  EXPECT_EQ(c1.responsible_person, "A. Tanaka");
  // The midnight part that reading a typed date cell adds is dropped, so the date does not grow a
  // time of day when it is written again.
  EXPECT_EQ(c1.target_date, "2027-03-31");
  EXPECT_EQ(c1.review_status, "Reviewed");
  EXPECT_EQ(c1.focus_element, "C1 (220n)");                                       // redrafted
  EXPECT_EQ(c1.failure_cause, "Dielectric breakdown");                            // the draft stays in the field ...
  EXPECT_EQ(c1.kept_values.at("failure_cause"), "Flex crack at the board edge");  // ... the sheet shows the team's
  EXPECT_EQ(c1.kept_values.at("severity"), "8");
  EXPECT_EQ(after.rows[1].kept_values.at("revised_severity"), "TBD");
  // The typed field stays empty, so code that calculates with the revised severity sees no number,
  // while the sheet still shows the text.
  EXPECT_FALSE(after.rows[1].revised_severity.has_value());
  // C4 takes the place C3 had in the list. An empty person here shows that rows are matched by
  // identity and not by position.
  EXPECT_EQ(after.rows[2].responsible_person, "");

  // The run line comes first, then the lines of the kept rows in draft order with a row's changes
  // ahead of its kept edits, then additions and removals. C2 gets no line, as a review cell
  // carried over is not a change.
  EXPECT_EQ(reasons(lines), (std::vector<std::string>{"Regenerated: added 1, removed 1, changed 1, kept 2", "changed",
                                                      "kept edit", "kept edit", "added", "removed"}));
  EXPECT_EQ(lines[0]["field"], "board.kicad_sch");
  EXPECT_EQ(lines[1]["field"], "Focus Element");
  EXPECT_EQ(lines[1]["old_value"], "C1 (100n)");
  EXPECT_EQ(lines[1]["new_value"], "C1 (220n)");
  EXPECT_EQ(lines[2]["field"], "Failure Cause (FC)");
  // For a kept edit the old value is what the new draft says and the new value is what the team
  // wrote, so the log shows both texts.
  EXPECT_EQ(lines[2]["old_value"], "Dielectric breakdown");
  EXPECT_EQ(lines[2]["new_value"], "Flex crack at the board edge");
  EXPECT_EQ(lines[4]["row_id"], "C4|Capacitor|Open|Crack");
  EXPECT_EQ(lines[5]["row_id"], "C3|Capacitor|Open|Crack");
  // The review cells of a removed row are joined as label and value pairs. The log line is where
  // that review can still be read once the row has left the main sheet.
  EXPECT_EQ(lines[5]["old_value"], "Responsible Person: C. Weber; Status: Closed");
  for (const auto& l : lines) EXPECT_EQ(l["source"], "Faultweave");

  // Written and read again: the kept cells are on the sheet, the fingerprint is the new draft's,
  // so the next run still sees the team's cause as an edit.
  PreviousWorkbook next = written(after);
  EXPECT_EQ(next.rows[0].cells[col("failure_cause")], "Flex crack at the board edge");
  EXPECT_EQ(next.rows[0].cells[col("severity")], "8");
  EXPECT_EQ(next.rows[1].cells[col("revised_severity")], "TBD");
  EXPECT_EQ(next.rows[0].fingerprint, excel::draft_fingerprint(after.rows[0]));
  DFMEADocument third = doc_of({row("C1", "220n", "Short circuit", "Dielectric breakdown"),
                                row("C2", "1u", "Open", "Crack"), row("C4", "1n", "Open", "Crack")});
  // The summary still holds the counts of the first merge. Getting 0 changed where it held 1, and
  // 2 edits and not 4, requires the call to set its counts afresh.
  merge_previous(third, next, run, i18n::Locale::EN, s);
  EXPECT_EQ(s.edits_kept, 2);
  EXPECT_EQ(s.changed, 0);
  EXPECT_EQ(third.rows[0].kept_values.at("failure_cause"), "Flex crack at the board edge");
}

// Two earlier rows share one key and the new draft has three. They pair off by position, first
// with first and second with second, and the third has no partner and counts as added.
TEST_F(Merge, RepeatedIdentitiesMatchInOrderAndJapaneseLog) {
  // A Japanese workbook regenerated in Japanese: its role, confidence and status words are the
  // draft's own, not changes, and the status picked from its list is the stored one.
  DFMEADocument d = doc_of({row("C1", "1u", "Open", "Crack"), row("C1", "1u", "Open", "Crack")});
  PreviousWorkbook prev = written(d, "ja");
  // Only the second twin is marked, so a merge that paired them in the wrong order would put the
  // name on row 0.
  prev.rows[1].cells[col("responsible_person")] = "second";
  prev.rows[1].cells[col("status")] = i18n::t("excel.review.status.completed", i18n::Locale::JA);
  DFMEADocument again =
      doc_of({row("C1", "1u", "Open", "Crack"), row("C1", "1u", "Open", "Crack"), row("C1", "1u", "Open", "Crack")});
  RegenerationSummary s;
  auto lines = merge_previous(again, prev, run, i18n::Locale::JA, s);
  EXPECT_EQ(again.rows[0].responsible_person, "");
  EXPECT_EQ(again.rows[1].responsible_person, "second");
  EXPECT_EQ(again.rows[0].status, "Open");
  // The Japanese word picked on the sheet is mapped back to the stored English value. Otherwise
  // the document would hold a status that depends on the language of the workbook.
  EXPECT_EQ(again.rows[1].status, "Completed");
  EXPECT_EQ(s.added, 1);
  EXPECT_EQ(s.changed, 0);
  EXPECT_EQ(s.edits_kept, 0);
  EXPECT_EQ(lines[0]["reason"], "再生成: 追加 1 行、削除 0 行、変更 0 行、維持 2 行");
  EXPECT_EQ(lines[1]["reason"], "追加");
}

// Rows typed in by the team have no drafted counterpart, so they are anchored to the row they
// follow. Here the sheet order C1, own row, C2, C3, last row becomes C1, own row, C2, last row.
TEST_F(Merge, RowsTheTeamAddedStayWhereTheyWere) {
  DFMEADocument d =
      doc_of({row("C1", "1u", "Open", "Crack"), row("C2", "1u", "Open", "Crack"), row("C3", "1u", "Open", "Crack")});
  PreviousWorkbook prev = written(d);
  // The team inserted a row of its own after C1 and one after C3 (both key cells empty).
  PreviousRow own = prev.rows[0];
  // An inserted sheet row has nothing in the two hidden identity cells. Copying C1's row and
  // clearing it gives a cell vector of the right length with no drafted content left in it.
  own.key.clear();
  own.fingerprint.clear();
  for (auto& cell : own.cells) cell.clear();
  own.cells[col("focus_element")] = "Harness connector X1";
  own.cells[col("failure_mode")] = "Water ingress";
  own.cells[col("severity")] = "7";
  own.cells[col("responsible_person")] = "D. Ito";
  PreviousRow last = own;
  last.cells[col("failure_mode")] = "Corrosion";
  // The insertion has to follow the copy taken from rows[0], since inserting may move the vector's
  // storage.
  prev.rows.insert(prev.rows.begin() + 1, own);
  prev.rows.push_back(last);

  // C3 is gone in the new draft: its team row follows at the end.
  DFMEADocument again = doc_of({row("C1", "1u", "Open", "Crack"), row("C2", "1u", "Open", "Crack")});
  RegenerationSummary s;
  merge_previous(again, prev, run, i18n::Locale::EN, s);
  // C3 is the one removal. The team row behind it is not counted as removed although its anchor
  // has gone.
  EXPECT_EQ(s.removed, 1);
  ASSERT_EQ(again.rows.size(), 4u);
  EXPECT_EQ(again.rows[0].focus_element, "C1 (1u)");
  // What the team typed in drafted columns is held as kept values, while review columns such as
  // the person go into the row's ordinary fields.
  EXPECT_EQ(again.rows[1].kept_values.at("failure_mode"), "Water ingress");
  EXPECT_EQ(again.rows[1].responsible_person, "D. Ito");
  EXPECT_EQ(again.rows[2].focus_element, "C2 (1u)");
  EXPECT_EQ(again.rows[3].kept_values.at("failure_mode"), "Corrosion");

  // Written, they carry the team mark and come through the next run unchanged.
  PreviousWorkbook next = written(again);
  // The writer gives the row a fixed mark in place of an identity. In the next run the mark tells
  // it apart from a drafted row that is no longer produced, which would be removed.
  EXPECT_EQ(next.rows[1].key, "team");
  EXPECT_EQ(next.rows[1].cells[col("severity")], "7");
  EXPECT_EQ(next.rows[1].cells[col("occurrence")], "");  // left empty by the team, not a default 1
  EXPECT_EQ(next.rows[1].cells[col("focus_element")], "Harness connector X1");
  DFMEADocument third = doc_of({row("C1", "1u", "Open", "Crack"), row("C2", "1u", "Open", "Crack")});
  merge_previous(third, next, run, i18n::Locale::EN, s);
  EXPECT_EQ(s.removed, 0);
  ASSERT_EQ(third.rows.size(), 4u);
  EXPECT_EQ(third.rows[1].kept_values.at("failure_mode"), "Water ingress");
}

// A workbook that stores no identities is simulated by setting the flag, rebuilding the key from
// the four visible texts and clearing the fingerprint. Review columns still carry over, but edits
// to drafted cells cannot be recognised.
TEST_F(Merge, LegacyWorkbookWithoutIdentitiesMatchesByWhatItShows) {
  DFMEADocument d = doc_of({row("C1", "1u", "Open", "Crack")});
  PreviousWorkbook prev = written(d);
  prev.legacy = true;
  prev.rows[0].key = excel::legacy_row_key("C1 (1u)", "Decoupling", "Open", "Crack");
  prev.rows[0].fingerprint.clear();
  prev.rows[0].cells[col("status")] = "Closed";
  prev.rows[0].cells[col("failure_effect_local")] = "team text";  // no fingerprint: a redraft wins
  DFMEADocument again = doc_of({row("C1", "1u", "Open", "Crack")});
  RegenerationSummary s;
  auto lines = merge_previous(again, prev, run, i18n::Locale::EN, s);
  EXPECT_EQ(s.kept, 1);
  EXPECT_EQ(again.rows[0].status, "Closed");
  // With no fingerprint there is no telling whether "team text" came from the team or from an
  // earlier draft. The new "Ripple on C1" replaces it, and the log records that as a change.
  EXPECT_TRUE(again.rows[0].kept_values.empty());
  EXPECT_EQ(reasons(lines).back(), "changed");
}

// The kind of file decides whether a merge is possible at all, so each case is something that may
// sit at the output path, including a missing parent folder, a directory and a device.
TEST(OutputInspection, TellsOursFromAnythingElse) {
  fwtest::TempDir dir;
  fwtest::write_text(dir.path() / "notes.xlsx", "not a zip");
  fs::create_directories(dir.path() / "folder.xlsx");
  // A document with no rows must still be recognised, so recognition cannot depend on finding rows
  // in the sheet.
  excel::write_dfmea_excel(DFMEADocument{}, dir.path() / "ours.xlsx");
  struct Case {
    fs::path path;
    OutputKind kind;
  };
  const Case cases[] = {
      {dir.path() / "absent.xlsx", OutputKind::ABSENT},
      {dir.path() / "no-such-dir" / "x.xlsx", OutputKind::ABSENT},
      {dir.path() / "notes.xlsx", OutputKind::FOREIGN},
      {fwtest::fixtures_dir() / "xlsx" / "openpyxl_features.xlsx", OutputKind::FOREIGN},
      {dir.path() / "folder.xlsx", OutputKind::NOT_REGULAR},
      {"/dev/null", OutputKind::NOT_REGULAR},
      {dir.path() / "ours.xlsx", OutputKind::OURS},
  };
  for (const auto& c : cases) {
    OutputInspection in = inspect_output(c.path);
    // Cast to int so that a failure prints readable numbers for the two kinds.
    EXPECT_EQ(static_cast<int>(in.kind), static_cast<int>(c.kind)) << c.path << " " << in.detail;
    EXPECT_EQ(in.previous.has_value(), c.kind == OutputKind::OURS) << c.path;
  }
  // Changed only after the loop, because the last case there inspects the same file while it is
  // still writable.
  fs::permissions(dir.path() / "ours.xlsx", fs::perms::owner_read);
  EXPECT_TRUE(inspect_output(dir.path() / "ours.xlsx").read_only);
}

TEST(OutputFiles, BackupNamesHashesAndStaleTemporaries) {
  struct Case {
    const char* output;
    const char* backup;
  };
  // The ".bak" goes before the last extension only, so "a.b.xlsx" gives "a.b.bak.xlsx". A name
  // with no extension gets ".bak.xlsx" added.
  for (const Case& c : {Case{"/w/board-dfmea.xlsx", "/w/board-dfmea.bak.xlsx"}, Case{"board.xlsx", "board.bak.xlsx"},
                        Case{"/w/noext", "/w/noext.bak.xlsx"}, Case{"/w/a.b.xlsx", "/w/a.b.bak.xlsx"}})
    EXPECT_EQ(backup_path_for(c.output), fs::path(c.backup)) << c.output;

  fwtest::TempDir dir;
  fwtest::write_text(dir.path() / "abc", "abc");
  // SHA-256 of the three bytes "abc" is a published test value, so this checks the algorithm as
  // well as the "sha256:" prefix.
  EXPECT_EQ(file_sha256(dir.path() / "abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_THROW(file_sha256(dir.path() / "missing"), std::exception);

  const fs::path out = dir.path() / "b.xlsx";
  // Only a name made of a dot, the output's file name, ".tmp" and digits may be cleaned up. The
  // set varies one part at a time: a letter in place of the digits, another output's name, and no
  // digits at all.
  for (const char* name : {".b.xlsx.tmp1", ".b.xlsx.tmp22", ".b.xlsx.tmpx", ".c.xlsx.tmp3", ".b.xlsx.tmp"})
    fwtest::write_text(dir.path() / name, "x");
  // A directory whose name fits the pattern exactly; the clean-up must leave it alone.
  fs::create_directories(dir.path() / ".b.xlsx.tmp4");
  // Zero for both times means the start of 1970, which makes the files old under whatever age
  // limit the clean-up uses.
  struct utimbuf old {
    0, 0
  };
  for (const char* name : {".b.xlsx.tmp1", ".b.xlsx.tmpx", ".c.xlsx.tmp3", ".b.xlsx.tmp", ".b.xlsx.tmp4"})
    ASSERT_EQ(::utime((dir.path() / name).c_str(), &old), 0);
  EXPECT_EQ(remove_stale_temp_files(out), 1);  // .tmp22 is recent, the others are not ours
  EXPECT_EQ(fwtest::list_dir(dir.path()), (std::vector<std::string>{".b.xlsx.tmp", ".b.xlsx.tmp22", ".b.xlsx.tmp4",
                                                                    ".b.xlsx.tmpx", ".c.xlsx.tmp3", "abc"}));
}

// Which project variables fill the header is the knowledge package's: an overlay that names
// other variables changes the header, and without it the shipped names apply again.
TEST(ProjectInput, HeaderVariablesComeFromTheWordLists) {
  const fs::path dir = fwtest::fixtures_dir() / "pipeline" / "project";
  fwtest::TempDir overlay;
  fs::create_directories(overlay.path() / "words");
  fwtest::write_text(overlay.path() / "words" / "site.yaml",
                     "lists:\n  - {name: fmea_id_variables, words: [ecu]}\n  - {name: company_variables, words: [nope]}\n");
  // The overlay folders are state of the whole process, so they must be reset even when the test
  // leaves early. Being declared after the temporary folder, this object is destroyed first, and
  // the setting is cleared before the folder object goes.
  struct Reset {
    ~Reset() { engine::kb::set_overlay_dirs({}); }
  } reset;
  engine::kb::set_overlay_dirs({overlay.path()});
  ProjectInput p = resolve_project(dir);
  // The overlay's list replaces the shipped one and does not add to it: the id now comes from the
  // ecu variable, and the company is empty because the project defines no variable named "nope".
  EXPECT_EQ(p.header.fmea_id, "CAN gateway");
  EXPECT_EQ(p.header.company_name, "");
  engine::kb::set_overlay_dirs({});
  p = resolve_project(dir);
  EXPECT_EQ(p.header.fmea_id, "GW-204");
  EXPECT_EQ(p.header.company_name, "Variable Company");
}

TEST(ProjectInput, FolderOrFileGiveSchematicBomAndHeader) {
  const fs::path dir = fwtest::fixtures_dir() / "pipeline" / "project";
  // The folder and the project file inside it must resolve to the same result, so all checks run
  // for both.
  for (const fs::path& given : {dir, dir / "gateway.kicad_pro"}) {
    SCOPED_TRACE(given.string());
    EXPECT_TRUE(is_project_path(given));
    ProjectInput p = resolve_project(given);
    EXPECT_EQ(p.name, "gateway");
    EXPECT_EQ(p.root_schematic, dir / "gateway.kicad_sch");
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(p.bom.has_value());
    EXPECT_EQ(*p.bom, dir / "gateway-bom.csv");
    EXPECT_EQ(p.header.product_name, "CAN gateway main board");
    EXPECT_EQ(p.header.model_year, "C2");
    EXPECT_EQ(p.header.company_name, "Variable Company");  // the title block leaves it empty
    EXPECT_EQ(p.header.fmea_id, "GW-204");                 // project_code, whatever its case
    // A variable that cannot be resolved stays in the text as written, so the reader of the header
    // can see what is missing.
    EXPECT_EQ(p.header.related_documents, "gateway.kicad_sch rev C2, 2026-11-30; Drawn by K. Sato; ${UNKNOWN_VAR}");

    PipelineConfig config;
    // Set before the project is applied: a header field that already has a value is kept, and the
    // project fills only the ones still empty, such as the product name.
    config.header.fmea_id = "FROM-OPTION";
    apply_project(config, p);
    EXPECT_EQ(config.header.fmea_id, "FROM-OPTION");
    EXPECT_EQ(config.header.product_name, "CAN gateway main board");
    EXPECT_EQ(config.schematic_path, (dir / "gateway.kicad_sch").string());
    EXPECT_EQ(config.bom_path, (dir / "gateway-bom.csv").string());
    // The default output lies beside the schematic and takes its stem, and the report takes the
    // output's path with the extension changed to .md.
    EXPECT_EQ(default_output_path(config), dir / "gateway-dfmea.xlsx");
    EXPECT_EQ(default_report_path(default_output_path(config)), dir / "gateway-dfmea.md");
    EXPECT_EQ(default_report_path("review/x.xlsx"), fs::path("review/x.md"));
  }
  EXPECT_FALSE(is_project_path(dir / "gateway.kicad_sch"));

  PipelineConfig type_b;
  // With only a BOM as input, the output name is built from the BOM's stem and folder in the same
  // way. A relative input, as in the next case, gives a relative output.
  type_b.bom_csv_path = "/data/boards/ecu_bom.csv";
  EXPECT_EQ(default_output_path(type_b), fs::path("/data/boards/ecu_bom-dfmea.xlsx"));
  PipelineConfig sch;
  sch.schematic_path = "ecu.kicad_sch";
  EXPECT_EQ(default_output_path(sch), fs::path("ecu-dfmea.xlsx"));
}

// Each case breaks exactly one thing, so the start of the message shows which check refused the
// project.
TEST(ProjectInput, ErrorsNameWhatIsMissing) {
  fwtest::TempDir dir;
  fs::create_directories(dir.path() / "two");
  fwtest::write_text(dir.path() / "two" / "a.kicad_pro", "{}");
  fwtest::write_text(dir.path() / "two" / "b.kicad_pro", "{}");
  fwtest::write_text(dir.path() / "lonely.kicad_pro", "{}");
  fwtest::write_text(dir.path() / "broken.kicad_pro", "{");
  // Gives the broken project a root schematic file, so the malformed project text is the only
  // fault left to report.
  fwtest::write_text(dir.path() / "broken.kicad_sch", "");
  struct Case {
    fs::path path;
    const char* message;
  };
  const Case cases[] = {
      {dir.path() / "two", "Several KiCad projects in folder "},
      {dir.path() / "two" / "missing.kicad_pro", "Project not found: "},
      {dir.path() / "lonely.kicad_pro", "Root schematic of the project not found: "},
      {dir.path() / "broken.kicad_pro", "Cannot read KiCad project: "},
  };
  for (const Case& c : cases) {
    try {
      resolve_project(c.path);
      // Reached only when nothing was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << c.path;
    } catch (const InputError& e) {
      // Searching backwards from position 0 is a starts-with test. Only the fixed start of the
      // message is compared, as the path after it differs on each run.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
  fwtest::TempDir empty;
  EXPECT_THROW(resolve_project(empty.path()), InputError);
}

}  // namespace

namespace {

// The run line of a hierarchical design names every sheet file with its hash.
TEST(RegenerateRun, ChangeLogNamesEverySheetOfTheDesign) {
  // The output goes to a temporary folder, so the second run finds the first run's workbook there
  // and the fixture folder stays unchanged.
  fwtest::TempDir dir;
  const fs::path design = fwtest::fixtures_dir() / "parser" / "kicad_hier" / "kicad8";
  PipelineConfig config;
  config.schematic_path = (design / "board.kicad_sch").string();
  config.output_path = (dir.path() / "board-dfmea.xlsx").string();
  PipelineResult r = run_pipeline(config);
  ASSERT_TRUE(r.success) << r.error;
  const xlsx::Workbook wb = xlsx::Workbook::open(config.output_path);
  const xlsx::Worksheet* log = wb.find_sheet("Change Log");
  ASSERT_NE(log, nullptr);
  // Row 5 of the log holds the first run, with its files in column 2 joined by "; ". The hashes in
  // column 4 follow the same order, so the two lists can be read in pairs.
  EXPECT_EQ(log->text(5, 2), (design / "board.kicad_sch").string() + "; " + (design / "channel.kicad_sch").string() +
                                 "; " + (design / "sub/power.kicad_sch").string());
  EXPECT_EQ(log->text(5, 4), file_sha256(design / "board.kicad_sch") + "; " +
                                 file_sha256(design / "channel.kicad_sch") + "; " +
                                 file_sha256(design / "sub/power.kicad_sch"));
  EXPECT_FALSE(r.update.merged);

  // The second run reads it back: the first run's line stays, the second's follows.
  PipelineResult again = run_pipeline(config);
  ASSERT_TRUE(again.success) << again.error;
  EXPECT_TRUE(again.update.merged);
  // The same inputs give the same identities, so each row of the second draft continues an earlier
  // one.
  EXPECT_EQ(again.update.kept, static_cast<int>(again.document->rows.size()));
  const xlsx::Workbook wb2 = xlsx::Workbook::open(config.output_path);
  EXPECT_EQ(wb2.find_sheet("Change Log")->text(6, 7).rfind("Regenerated: added 0, removed 0, changed 0, kept ", 0), 0u);
  EXPECT_EQ(again.update.backup_path, (dir.path() / "board-dfmea.bak.xlsx").string());
}

// The schematic already set in the config is left as it is, yet the project is still recorded, and
// as the path of its .kicad_pro file although a folder was given.
TEST(ProjectInput, AnExplicitSchematicWinsOverTheProjectsRoot) {
  const fs::path dir = fwtest::fixtures_dir() / "pipeline" / "project";
  PipelineConfig config;
  config.schematic_path = "/elsewhere/other.kicad_sch";
  apply_project(config, resolve_project(dir));
  EXPECT_EQ(config.schematic_path, "/elsewhere/other.kicad_sch");
  EXPECT_EQ(config.project_path, (dir / "gateway.kicad_pro").string());
}

// The fingerprint read from the sheet matches the English cells, which marks them as the tool's
// own text. The Japanese draft may therefore replace them, and the difference counts as a changed
// row with no kept edit.
TEST_F(Merge, WorkbookOfTheOtherLanguageIsRedraftedNotKeptAsEdits) {
  // An English workbook regenerated in Japanese: its role, confidence and evidence words change
  // to Japanese as the tool's own redraft; none of them is taken for the team's edit.
  DFMEADocument d = doc_of({row("C1", "1u", "Open", "Crack")});
  PreviousWorkbook prev = written(d, "en");
  DFMEADocument again = doc_of({row("C1", "1u", "Open", "Crack")});
  RegenerationSummary s;
  auto lines = merge_previous(again, prev, run, i18n::Locale::JA, s);
  EXPECT_EQ(s.edits_kept, 0);
  EXPECT_EQ(s.changed, 1);
  EXPECT_TRUE(again.rows[0].kept_values.empty());
  // The loop looks through all lines because several cells of the row are redrafted, and the test
  // does not depend on which of them is logged first.
  bool role_changed = false;
  for (const auto& l : lines)
    role_changed = role_changed || (l["field"] == i18n::t("excel.column.component_role", i18n::Locale::JA) &&
                                    l["new_value"] == i18n::t("excel.value.role.Decoupling", i18n::Locale::JA));
  EXPECT_TRUE(role_changed);
}

}  // namespace

namespace {

// Rows keyed by the package's ids, matched across rewordings, group changes and the keys of
// earlier builds: a small type-B board (a regulator, an MCU and its ceramic capacitors) drafted
// with a ceramic-capacitor modes file of the test's own.
class StableIdentity : public ::testing::Test {
 protected:
  struct Part {
    const char* ref;
    const char* value;
  };
  fwtest::TempDir dir;
  RunRecord run{{"bom.csv"}, "2026-12-21 10:00:00", false};

  // Runs before the fixture's members are destroyed, so the process-wide overlay setting no longer
  // names a folder inside the temporary directory when that goes away.
  void TearDown() override { kb::set_overlay_dirs({}); }

  // The capacitor modes: a short and a capacitance loss, `cause` the short's cause. Each wording
  // is an overlay folder of its own (the package is loaded again when the folders change).
  void use_modes(const std::string& short_name, const std::string& cause) {
    // The counter gives each call a new folder path. Reusing one path with new content would leave
    // the folder setting unchanged, and then the package would not be loaded again.
    static int n = 0;
    const fs::path overlay = dir.path() / ("kb" + std::to_string(++n));
    fwtest::write_text(
        overlay / "modes" / "capacitor_ceramic.yaml",
        "class: capacitor_ceramic\n"
        "rates:\n"
        "  - {technology: default, fit: 0.3, reference_temperature_c: 40, activation_energy_ev: 0.3, stress: voltage,\n"
        "     reference_stress_ratio: 0.5, stress_exponent: 2.0, environment_sensitivity: medium, source: \"test\"}\n"
        "modes:\n"
        "  - id: short\n"
        "    kind: short\n"
        "    type: no_function\n"
        "    name: {en: \"" + short_name + "\", ja: \"ショート故障\"}\n"
        "    shares: {default: 60}\n"
        "    share_source: \"test\"\n"
        "    mechanisms:\n"
        "      - {id: flex_crack, text: {en: \"Crack across the electrodes\", ja: \"内部電極にかかるクラック\"}}\n"
        "    causes:\n"
        "      - {category: design, text: {en: \"" + cause + "\", ja: \"基板端の近くに配置\"}}\n"
        "    local_effect: {en: \"Terminals shorted\", ja: \"端子間短絡\"}\n"
        "  - id: capacitance_loss\n"
        "    kind: drift_low\n"
        "    type: degraded_function\n"
        "    name: {en: \"Capacitance loss\", ja: \"容量低下\"}\n"
        "    shares: {default: 40}\n"
        "    share_source: \"test\"\n"
        "    mechanisms:\n"
        "      - {id: dielectric_wearout, text: {en: \"Dielectric ageing\", ja: \"誘電体の経年劣化\"}}\n"
        "    causes:\n"
        "      - {category: design, text: {en: \"DC bias derating not applied\", ja: \"DCバイアス特性を考慮していない\"}}\n"
        "    local_effect: {en: \"Less capacitance on the rail\", ja: \"レール上の容量が減少\"}\n");
    // Both arguments are pasted into double-quoted YAML text without escaping, so they must not
    // contain a quote or a backslash. The mode id "short" stays fixed whatever the wording, which
    // is what the tests rely on.
    kb::set_overlay_dirs({overlay});
  }

  // The board with these capacitors on +5V beside the MCU, drafted into a workbook of its own.
  DFMEADocument draft(const std::vector<Part>& capacitors) {
    // Numbered separately from the overlay folders. The BOM takes the next number and the netlist
    // and output reuse it, so the three files of a draft belong together.
    static int n = 0;
    const fs::path bom = dir.path() / ("bom" + std::to_string(++n) + ".csv");
    const fs::path netlist = dir.path() / ("net" + std::to_string(n) + ".csv");
    std::string b =
        "Reference,Value,Footprint,Manufacturer,MPN,Category,Description\n"
        "U1,LM7805,Package_TO_SOT_SMD:TO-252-2,Texas Instruments,LM340MP-5.0,,5 V linear regulator\n"
        "U2,STM32F103C8T6,Package_QFP:LQFP-48_7x7mm_P0.5mm,STMicroelectronics,STM32F103C8T6,,Body controller MCU\n";
    std::string nets =
        "Net,Reference,Pin,PinName,PinType\n"
        "+12V,U1,1,VIN,Power\nGND,U1,2,GND,Power\n+5V,U1,3,VOUT,Power\n"
        "+5V,U2,24,VDD_1,Power\nGND,U2,23,VSS_1,Power\n";
    // The capacitors differ only in reference and value and sit on the same two nets. Those with
    // equal values, such as C5 and C6 at 100nF, end up in one grouped row, while 1uF and 100nF
    // stay apart.
    for (const Part& p : capacitors) {
      b += std::string(p.ref) + "," + p.value + ",Capacitor_SMD:C_0603_1608Metric,Murata,,,X7R 50 V decoupling\n";
      nets += std::string("+5V,") + p.ref + ",1,,Passive\nGND," + p.ref + ",2,,Passive\n";
    }
    fwtest::write_text(bom, b);
    fwtest::write_text(netlist, nets);
    PipelineConfig config;
    config.bom_csv_path = bom.string();
    config.netlist_path = netlist.string();
    // A new output path for each draft means the pipeline finds no earlier workbook there, so the
    // document it returns is a pure draft and the tests do the merging themselves.
    config.output_path = (dir.path() / ("draft" + std::to_string(n) + ".xlsx")).string();
    PipelineResult r = run_pipeline(config);
    EXPECT_TRUE(r.success) << r.error;
    return r.document.value_or(DFMEADocument{});
  }

  PreviousWorkbook written(const DFMEADocument& doc) {
    const fs::path p = dir.path() / "w.xlsx";
    excel::write_dfmea_excel(doc, p);
    return inspect_output(p).previous.value_or(PreviousWorkbook{});
  }

  // The row of a capacitor (alone or in a group) and mode id; fails the test when there is none.
  static std::size_t row_of(const DFMEADocument& doc, std::string_view ref, std::string_view mode) {
    // A row fits when its key starts with the reference or its group lists it. The "|" added after
    // the reference stops C5 from matching C55, and the ending requires the class and mode ids, so
    // text keys do not fit.
    for (std::size_t i = 0; i < doc.rows.size(); ++i) {
      const DFMEARow& r = doc.rows[i];
      const bool lists = r.row_key.starts_with(std::string(ref) + "|") ||
                         std::find(r.references.begin(), r.references.end(), ref) != r.references.end();
      if (lists && r.row_key.ends_with("|capacitor_ceramic|" + std::string(mode))) return i;
    }
    ADD_FAILURE() << "no row of " << ref << " / " << mode;
    return 0;
  }

  // The team reviews a row and writes over its drafted severity.
  static void review(PreviousRow& row, const std::string& person) {
    // Two review cells and one drafted cell are filled, so a merge should carry over one reviewed
    // row and hold "9" as a kept severity.
    row.cells[col("responsible_person")] = person;
    row.cells[col("status")] = "Closed";
    row.cells[col("severity")] = "9";
  }
};

// Shows the three forms of one row's identity: the id key led by the group's first part, the text
// key kept for older workbooks, and the form on the sheet, where the other parts of the group
// follow the key.
TEST_F(StableIdentity, KeysAreIdsAndTheGroupIsWrittenWithThem) {
  use_modes("Short circuit", "Placed near the board edge");
  const DFMEADocument d = draft({{"C5", "100nF"}, {"C6", "100nF"}});
  const DFMEARow& grouped = d.rows[row_of(d, "C5", "short")];
  EXPECT_EQ(grouped.row_key, "C5|capacitor_ceramic|short");
  EXPECT_EQ(grouped.references, (std::vector<std::string>{"C5", "C6"}));
  // The identity earlier builds gave the row: its English mode and cause texts.
  EXPECT_EQ(grouped.text_key, models::make_text_row_key("C5", kb::active_part_matcher()->knowledge().find_class(
                                                                  "capacitor_ceramic")->fmea_type,
                                                        grouped.failure_mode, grouped.failure_cause));
  PreviousWorkbook prev = written(d);
  // C5 is already in the key, so only C6 is appended. That list lets a later run find the row
  // after C5 has left the group.
  EXPECT_EQ(prev.rows[row_of(d, "C5", "short")].key, "C5|capacitor_ceramic|short C6");
  const DFMEARow& mcu = d.rows.front();
  EXPECT_EQ(mcu.row_key.rfind("U", 0), 0u) << mcu.row_key;
  // Two separators mean three parts, so rows of the other components are keyed by ids as well.
  EXPECT_EQ(std::count(mcu.row_key.begin(), mcu.row_key.end(), '|'), 2) << mcu.row_key;
}

// Mode and cause wording are not part of the id key, so rewriting both in the package must not
// detach the review from its row.
TEST_F(StableIdentity, RewordedModeAndCauseKeepTheReview) {
  use_modes("Short circuit", "Placed near the board edge");
  const DFMEADocument first = draft({{"C5", "100nF"}, {"C6", "100nF"}});
  PreviousWorkbook prev = written(first);
  review(prev.rows[row_of(first, "C5", "short")], "A. Tanaka");

  use_modes("Short circuit (flex crack)", "Case 1206 or larger within 5 mm of a V-score");
  DFMEADocument again = draft({{"C5", "100nF"}, {"C6", "100nF"}});
  const std::size_t at = row_of(again, "C5", "short");
  // Guards the test itself: if the second overlay had not taken effect, the texts would be equal
  // and the checks below would prove nothing.
  ASSERT_NE(again.rows[at].failure_cause, first.rows[row_of(first, "C5", "short")].failure_cause);
  RegenerationSummary s;
  merge_previous(again, prev, run, i18n::Locale::EN, s);
  EXPECT_EQ(s.added, 0);
  EXPECT_EQ(s.removed, 0);
  EXPECT_EQ(s.kept, static_cast<int>(first.rows.size()));
  EXPECT_EQ(s.reviews_kept, 1);
  EXPECT_EQ(again.rows[at].responsible_person, "A. Tanaka");
  EXPECT_EQ(again.rows[at].status, "Closed");
  EXPECT_EQ(again.rows[at].kept_values.at("severity"), "9");
}

// A group's key changes with its first part, so equal keys are not enough. With C4 ahead, the new
// group still lists C5; with C5 gone, the new lead C6 is found in the earlier row's list.
TEST_F(StableIdentity, GroupChangesKeepTheReview) {
  struct Case {
    const char* name;
    std::vector<Part> after;
    const char* lead;  // the new group's first reference
  };
  const Case cases[] = {
      {"a part joins ahead of the group", {{"C4", "100nF"}, {"C5", "100nF"}, {"C6", "100nF"}}, "C4"},
      {"the first part leaves", {{"C6", "100nF"}, {"C7", "100nF"}}, "C6"},
      {"the group shrinks to one part", {{"C6", "100nF"}}, "C6"},
  };
  use_modes("Short circuit", "Placed near the board edge");
  const DFMEADocument first = draft({{"C5", "100nF"}, {"C6", "100nF"}});
  // Read once and merged into a new draft in each case, so the cases start from the same reviewed
  // workbook.
  PreviousWorkbook prev = written(first);
  review(prev.rows[row_of(first, "C5", "short")], "A. Tanaka");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DFMEADocument again = draft(c.after);
    // C6 is looked up because it is in each of the new groups, while C5 is missing from two of
    // them.
    const std::size_t at = row_of(again, "C6", "short");
    EXPECT_EQ(again.rows[at].row_key, c.lead + std::string("|capacitor_ceramic|short"));
    RegenerationSummary s;
    const auto lines = merge_previous(again, prev, run, i18n::Locale::EN, s);
    EXPECT_EQ(s.removed, 0);
    // C7 is a new part in one case, but it joins a row that continues an earlier one, so nothing
    // is added.
    EXPECT_EQ(s.added, 0);
    EXPECT_EQ(again.rows[at].responsible_person, "A. Tanaka");
    EXPECT_EQ(again.rows[at].kept_values.at("severity"), "9");
    for (const auto& l : lines) EXPECT_NE(l["reason"], "removed") << l.dump();
  }
}

// When two reviewed rows merge into one, only one review can stay on the sheet. The other is
// logged with the removed row, so it is not lost without a trace.
TEST_F(StableIdentity, TwoRowsIntoOneGroupKeepTheFirstPartsReviewAndLogTheOther) {
  use_modes("Short circuit", "Placed near the board edge");
  // C6 and C5 in that order on the sheet: the new group's first part decides, not the sheet.
  const DFMEADocument first = draft({{"C6", "1uF"}, {"C5", "100nF"}});
  PreviousWorkbook prev = written(first);
  review(prev.rows[row_of(first, "C6", "short")], "B. Weber");
  review(prev.rows[row_of(first, "C5", "short")], "A. Tanaka");

  DFMEADocument again = draft({{"C5", "100nF"}, {"C6", "100nF"}});
  const std::size_t at = row_of(again, "C5", "short");
  ASSERT_EQ(again.rows[at].references, (std::vector<std::string>{"C5", "C6"}));
  RegenerationSummary s;
  const auto lines = merge_previous(again, prev, run, i18n::Locale::EN, s);
  EXPECT_EQ(again.rows[at].responsible_person, "A. Tanaka");
  EXPECT_EQ(s.added, 0);
  EXPECT_EQ(s.removed, 2);  // C6's short and capacitance loss rows
  bool logged = false;
  for (const auto& l : lines)
    if (l["reason"] == "removed" && l["row_id"] == "C6|capacitor_ceramic|short") {
      logged = true;
      EXPECT_EQ(l["old_value"], "Responsible Person: B. Weber; Status: Closed");
    }
  EXPECT_TRUE(logged);
}

// Replaces the stored ids with the two older kinds of key, merges, and then writes and merges
// again to show that the conversion is needed only once.
TEST_F(StableIdentity, WorkbooksOfEarlierKeysMapOnceAndKeepNothingSilently) {
  use_modes("Short circuit", "Placed near the board edge");
  const DFMEADocument d = draft({{"C5", "100nF"}, {"C6", "100nF"}});
  struct Case {
    const char* name;
    bool legacy;  // without identities: keys of what the rows show
  };
  for (const Case c : {Case{"text keys", false}, Case{"no keys", true}}) {
    SCOPED_TRACE(c.name);
    PreviousWorkbook prev = written(d);
    prev.legacy = c.legacy;
    // With text keys the fingerprints stay and only the key is swapped. Without identities the key
    // is rebuilt from the cells as shown, and the fingerprint is cleared too.
    for (std::size_t i = 0; i < prev.rows.size(); ++i) {
      const auto& cells = prev.rows[i].cells;
      prev.rows[i].key = c.legacy ? excel::legacy_row_key(cells[col("focus_element")], cells[col("component_role")],
                                                          cells[col("failure_mode")], cells[col("failure_cause")])
                                  : d.rows[i].text_key;
      if (c.legacy) prev.rows[i].fingerprint.clear();
    }
    review(prev.rows[row_of(d, "C5", "short")], "A. Tanaka");
    // A row of a part no longer drafted, reviewed: removed, its review in the log.
    PreviousRow gone = prev.rows.front();
    // The key of the missing part is built in the same form as the others in this case, so it
    // fails to match because of the part and not because of the format.
    gone.key = c.legacy ? excel::legacy_row_key("C99 (1nF)", "Decoupling", "Open", "Crack") : "C99|Capacitor|Open|Crack";
    gone.cells[col("responsible_person")] = "C. Ito";
    prev.rows.push_back(gone);

    DFMEADocument again = d;
    RegenerationSummary s;
    const auto lines = merge_previous(again, prev, run, i18n::Locale::EN, s);
    EXPECT_EQ(s.kept, static_cast<int>(d.rows.size()));
    EXPECT_EQ(s.added, 0);
    EXPECT_EQ(s.removed, 1);
    // Removals are logged last and there is just one, so the final line must be this row, named by
    // the older key it was read with.
    EXPECT_EQ(lines.back()["row_id"], gone.key);
    EXPECT_NE(lines.back()["old_value"].get<std::string>().find("C. Ito"), std::string::npos);
    const std::size_t at = row_of(again, "C5", "short");
    EXPECT_EQ(again.rows[at].responsible_person, "A. Tanaka");

    // The next write stores the ids; the run after it matches by them.
    PreviousWorkbook next = written(again);
    EXPECT_FALSE(next.legacy);
    // The older key is gone from the sheet: the merged row is written with the new draft's ids and
    // group.
    EXPECT_EQ(next.rows[at].key, "C5|capacitor_ceramic|short C6");
    DFMEADocument third = d;
    merge_previous(third, next, run, i18n::Locale::EN, s);
    EXPECT_EQ(s.kept, static_cast<int>(d.rows.size()));
    EXPECT_EQ(s.removed, 0);
    EXPECT_EQ(third.rows[at].responsible_person, "A. Tanaka");
  }
}

}  // namespace

namespace {

// Which earlier row each new row continues, by identity alone.
TEST(RowMatching, IdsGroupsTextFormsAndCollisions) {
  struct New {
    const char* key;
    std::vector<std::string> references;
    const char* text_key;
  };
  // Each expected entry belongs to the new row at the same position and gives the index of the
  // earlier identity it continues, or the no-match value.
  struct Case {
    const char* name;
    std::vector<New> rows;
    std::vector<std::string> previous;
    std::vector<std::size_t> expected;
  };
  const std::size_t none = excel::NO_MATCH;
  // In the split case the earlier identity "C5|cap|short C6 C7" fits both new rows. The row led by
  // C5 takes index 0, since C5 was the earlier group's first part, and the row of C6 and C7 gets
  // no match although it comes first in the list.
  const Case cases[] = {
      {"same key", {{"C5|cap|short", {}, ""}}, {"C5|cap|short"}, {0}},
      {"another mode or class is another row",
       {{"C5|cap|short", {}, ""}, {"C5|cap|open", {}, ""}},
       {"C5|cap|open", "C5|res|short"},
       {none, 0}},
      {"a later reference of the earlier group", {{"C6|cap|short", {}, ""}}, {"C5|cap|short C6 C7"}, {0}},
      {"the earlier reference further in the new group", {{"C4|cap|short", {"C4", "C5"}, ""}}, {"C5|cap|short"}, {0}},
      {"two into one: the new group's first part wins whatever the sheet order",
       {{"C5|cap|short", {"C5", "C6"}, ""}},
       {"C6|cap|short", "C5|cap|short"},
       {1}},
      {"two into one, neither first: the earlier in the new group wins",
       {{"C4|cap|short", {"C4", "C5", "C6"}, ""}},
       {"C6|cap|short", "C5|cap|short"},
       {1}},
      {"split: the row of the earlier group's first part continues it",
       {{"C6|cap|short", {"C6", "C7"}, ""}, {"C5|cap|short", {}, ""}},
       {"C5|cap|short C6 C7"},
       {none, 0}},
      {"text form of earlier builds, its reference anywhere in the group",
       {{"C5|cap|short", {"C5", "C6"}, "C5|Capacitor|Short|Crack"}},
       {"C6|Capacitor|Short|Crack"},
       {0}},
      {"text form with another cause text",
       {{"C5|cap|short", {}, "C5|Capacitor|Short|Crack"}},
       {"C5|Capacitor|Short|Flex crack"},
       {none}},
      {"text form is not taken for ids, nor ids for text",
       {{"C5|Capacitor|Short", {}, "C5|x|y|z"}},
       {"C5|Capacitor|Short|Crack", "C5|x|y"},
       {none}},
      {"rows without ids match their text key in order",
       {{"C1|Capacitor|Open|Crack", {}, ""}, {"C1|Capacitor|Open|Crack", {}, ""}, {"C1|Capacitor|Open|Crack", {}, ""}},
       {"C1|Capacitor|Open|Crack", "C1|Capacitor|Open|Crack"},
       {0, 1, none}},
      {"team rows and empty keys never match", {{"C5|cap|short", {}, ""}}, {"team", "", "C5|cap|short"}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DFMEARow> rows;
    // Only the three identity fields are filled, so no cell text can influence the match.
    for (const New& n : c.rows) {
      DFMEARow r;
      r.row_key = n.key;
      r.references = n.references;
      r.text_key = n.text_key;
      rows.push_back(r);
    }
    EXPECT_EQ(excel::match_previous_rows(rows, c.previous, false), c.expected);
  }
}

// The identity on the sheet uses "|" between the parts of a key and a space before each further
// reference, so neither may appear inside an id or a reference.
TEST(RowMatching, WrittenIdentityListsTheGroup) {
  DFMEARow r;
  r.row_key = models::make_row_key("C5", "capacitor_ceramic", "short");
  EXPECT_EQ(excel::row_identity(r), "C5|capacitor_ceramic|short");
  // The list includes the lead part C5, which is not repeated after the key. The space in "C 7"
  // becomes an underscore, as it would otherwise read as two references.
  r.references = {"C5", "C6", "C 7"};
  EXPECT_EQ(excel::row_identity(r), "C5|capacitor_ceramic|short C6 C_7");
  r.row_key = models::make_text_row_key("C5", "Capacitor", "Short", "Crack at the edge");
  // A cause text contains spaces itself, so references added after it could not be told from the
  // words of the cause.
  EXPECT_EQ(excel::row_identity(r), "C5|Capacitor|Short|Crack at the edge");  // a text key takes no group
  // The "|" in the reference becomes "/" and the space in the class becomes "_", which leaves
  // exactly two separators to split on.
  EXPECT_EQ(models::make_row_key("C|5", "a b", "m"), "C/5|a_b|m");
}

}  // namespace
