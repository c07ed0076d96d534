// Regenerating into an existing workbook: what sits at the output path, the team's work carried
// from the earlier workbook of ours into the new draft (review columns, edited drafted cells),
// the change-log lines of the run, the back-up and the clean-up of abandoned temporary files.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/i18n/locale.h"
#include "engine/models/dfmea.h"
#include "engine/util/json.h"

namespace engine::xlsx {
class Workbook;
}

namespace engine::pipeline {

// What is at the output path before the run writes it.
enum class OutputKind {
  ABSENT,
  OURS,         // a DFMEA workbook this program wrote
  FOREIGN,      // a regular file of anything else
  NOT_REGULAR,  // a device, FIFO, socket or directory
};

struct PreviousRow {
  int sheet_row = 0;
  std::string key;                 // as written (formula guard applied)
  std::string fingerprint;         // empty in a workbook written before rows carried one
  std::vector<std::string> cells;  // the form's columns A to AI as text
};

struct PreviousWorkbook {
  bool legacy = false;  // written before rows carried their identity
  std::vector<PreviousRow> rows;
  std::vector<ordered_json> change_log;  // its change-log lines, in order
};

struct OutputInspection {
  OutputKind kind = OutputKind::ABSENT;
  bool read_only = false;                    // no write permission bit set
  std::optional<PreviousWorkbook> previous;  // for OURS
  std::string detail;                        // why a file is not taken as ours
};

// The earlier workbook's rows and change log when `wb` is a DFMEA workbook this program wrote
// (also one from before rows carried their identity); nothing for any other workbook.
std::optional<PreviousWorkbook> read_previous_workbook(const xlsx::Workbook& wb);

// Never throws for what it finds; a file it cannot read is FOREIGN.
OutputInspection inspect_output(const std::filesystem::path& output);

// What one run counted.
struct RegenerationSummary {
  bool merged = false;  // an earlier workbook of ours was read and its review kept
  int added = 0;
  int removed = 0;
  int changed = 0;       // kept rows whose draft changed
  int kept = 0;          // rows in both drafts
  int reviews_kept = 0;  // kept rows with review data
  int edits_kept = 0;    // drafted cells the team edited, kept
  std::string backup_path;
  bool operator==(const RegenerationSummary&) const = default;
};

// The run itself, for its change-log line.
struct RunRecord {
  std::vector<std::string> inputs;  // input files read
  std::string timestamp;            // local time "YYYY-MM-DD HH:MM:SS"
  bool fresh = false;               // drafted from scratch although a workbook of ours was there
};

// Carries the team's work from `previous` into `doc` and gives this run's change-log lines, the
// run line first. Rows are matched by identity; a drafted cell whose text no longer matches the
// fingerprint it was written with was edited by the team and is kept.
std::vector<ordered_json> merge_previous(models::DFMEADocument& doc, const PreviousWorkbook& previous,
                                         const RunRecord& run, i18n::Locale locale, RegenerationSummary& summary);

// The run line of a run without an earlier workbook to merge (a first or a fresh draft).
ordered_json first_run_line(const models::DFMEADocument& doc, const RunRecord& run, i18n::Locale locale);

// board-dfmea.xlsx -> board-dfmea.bak.xlsx, beside it.
std::filesystem::path backup_path_for(const std::filesystem::path& output);

// Removes `.NAME.tmpNNNN` files beside `output` that an interrupted run of ours left: regular
// files of this user, untouched for at least `min_age`. Gives how many it removed.
int remove_stale_temp_files(const std::filesystem::path& output,
                            std::chrono::seconds min_age = std::chrono::minutes(10));

// "sha256:" and the file's SHA-256 in hex; throws when the file cannot be read.
std::string file_sha256(const std::filesystem::path& path);

// The local time now as "YYYY-MM-DD HH:MM:SS".
std::string local_timestamp();

}  // namespace engine::pipeline
