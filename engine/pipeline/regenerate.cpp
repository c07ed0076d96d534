#include "engine/pipeline/regenerate.h"

#include <dirent.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "engine/excel/dfmea_writer.h"
#include "engine/excel/row_identity.h"
#include "engine/excel/sanitize.h"
#include "engine/i18n/dictionary.h"
#include "engine/util/text.h"
#include "engine/xlsx/xlsx.h"

namespace engine::pipeline {
namespace fs = std::filesystem;
using models::DFMEARow;

namespace {

constexpr int FORM_COLUMNS = 35;
constexpr int CHANGE_LOG_FIRST_ROW = 5;
constexpr int CHANGE_LOG_COLUMNS = 7;
const char* const CHANGE_LOG_KEYS[CHANGE_LOG_COLUMNS] = {"row_id",    "field",  "old_value", "new_value",
                                                         "timestamp", "source", "reason"};
constexpr const char* SOURCE = "Faultweave";

// A date the team typed reads as "2027-03-31 00:00:00"; the midnight is noise.
std::string review_text(std::string text) {
  constexpr std::string_view MIDNIGHT = " 00:00:00";
  if (text.size() == 10 + MIDNIGHT.size() && text.ends_with(MIDNIGHT)) text.resize(10);
  return text;
}

bool is_legacy_header(const xlsx::Worksheet& ws) {
  const auto& columns = excel::COLUMNS();
  for (i18n::Locale locale : {i18n::Locale::EN, i18n::Locale::JA}) {
    bool all = true;
    for (int c = 0; c < FORM_COLUMNS && all; ++c)
      all = ws.text(excel::COLUMN_HEADER_ROW, c + 1) == i18n::t(columns[static_cast<std::size_t>(c)].key, locale);
    if (all) return true;
  }
  return false;
}

const xlsx::Worksheet* find_change_log(const xlsx::Workbook& wb) {
  for (i18n::Locale locale : {i18n::Locale::EN, i18n::Locale::JA})
    if (const xlsx::Worksheet* ws = wb.find_sheet(i18n::t("excel.sheet.change_log", locale))) return ws;
  return nullptr;
}

PreviousWorkbook read_previous(const xlsx::Workbook& wb, const xlsx::Worksheet& main, bool legacy) {
  PreviousWorkbook prev;
  prev.legacy = legacy;
  for (int r = excel::FIRST_DATA_ROW; r <= main.max_row(); ++r) {
    PreviousRow row;
    row.sheet_row = r;
    row.cells.reserve(FORM_COLUMNS);
    bool any = false;
    for (int c = 1; c <= FORM_COLUMNS; ++c) {
      row.cells.push_back(main.text(r, c));
      any = any || !row.cells.back().empty();
    }
    if (!any) continue;
    if (legacy) {
      // Keys without the apostrophe earlier builds put before formula-like texts, so their rows
      // still meet the new ones.
      row.key = excel::legacy_row_key(excel::without_formula_quote(row.cells[1]), row.cells[3],
                                      excel::without_formula_quote(row.cells[10]),
                                      excel::without_formula_quote(row.cells[11]));
    } else {
      row.key = excel::without_formula_quote(main.text(r, excel::ROW_KEY_COLUMN));
      row.fingerprint = main.text(r, excel::DRAFT_HASH_COLUMN);
    }
    prev.rows.push_back(std::move(row));
  }
  if (const xlsx::Worksheet* log = find_change_log(wb)) {
    for (int r = CHANGE_LOG_FIRST_ROW; r <= log->max_row(); ++r) {
      ordered_json line = ordered_json::object();
      bool any = false;
      for (int c = 0; c < CHANGE_LOG_COLUMNS; ++c) {
        std::string v = log->text(r, c + 1);
        any = any || !v.empty();
        line[CHANGE_LOG_KEYS[c]] = std::move(v);
      }
      if (any) prev.change_log.push_back(std::move(line));
    }
  }
  return prev;
}

ordered_json line(std::string row_id, std::string field, std::string old_value, std::string new_value,
                  const RunRecord& run, std::string reason) {
  ordered_json j = ordered_json::object();
  j["row_id"] = std::move(row_id);
  j["field"] = std::move(field);
  j["old_value"] = std::move(old_value);
  j["new_value"] = std::move(new_value);
  j["timestamp"] = run.timestamp;
  j["source"] = SOURCE;
  j["reason"] = std::move(reason);
  return j;
}

std::string fill(std::string text, const std::vector<std::pair<std::string, int>>& values) {
  for (const auto& [name, v] : values) text = util::replace_all(text, "{" + name + "}", std::to_string(v));
  return text;
}

ordered_json run_line(const RunRecord& run, std::string reason) {
  std::vector<std::string> hashes;
  for (const auto& input : run.inputs) {
    try {
      hashes.push_back(file_sha256(input));
    } catch (const std::exception&) {
      hashes.push_back("-");
    }
  }
  return line("", util::join(run.inputs, "; "), "", util::join(hashes, "; "), run, std::move(reason));
}

// The draft's own value of a review column (status "Open", review status "Unreviewed"): left as
// drafted, it is no review data.
using TextField = std::string DFMEARow::*;
TextField review_default(std::string_view field) {
  if (field == "status") return &DFMEARow::status;
  if (field == "review_status") return &DFMEARow::review_status;
  return &DFMEARow::responsible_person;  // empty by default
}

bool is_review_field(const excel::ColumnSpec& c) { return c.editable; }

// Whether a kept row carries anything the team entered.
bool has_review(const DFMEARow& r) {
  return !r.responsible_person.empty() || !r.target_date.empty() || r.status != "Open" || !r.action_taken.empty() ||
         r.revised_severity || r.revised_occurrence || r.revised_detection || r.revised_ap ||
         r.review_status != "Unreviewed" || !r.kept_values.empty();
}

std::optional<int> whole_number(const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoi(text);
}

// The dictionary in one language, as the workbook writer looks texts up.
excel::Translate translator(i18n::Locale locale) {
  return [locale](const std::string& key) { return i18n::t(key, locale); };
}

// The stored value of a review column's text as either language's workbook shows it: a status
// picked from a Japanese sheet's list is the same status as its English word.
std::string stored_review_value(std::string_view field, const std::string& shown) {
  for (i18n::Locale locale : {i18n::Locale::EN, i18n::Locale::JA}) {
    std::string stored = excel::stored_value(field, shown, translator(locale));
    if (stored != shown) return stored;
  }
  return shown;
}

// The team's value of one review column into the new row.
void set_review(DFMEARow& r, std::string_view field, const std::string& value) {
  auto rating = [&](std::optional<int>& slot) {
    slot.reset();
    if (value.empty()) return;
    if (auto n = whole_number(value))
      slot = *n;
    else
      r.kept_values[std::string(field)] = value;  // "TBD" in a rating column stays as written
  };
  if (field == "responsible_person")
    r.responsible_person = value;
  else if (field == "target_date")
    r.target_date = value;
  else if (field == "status")
    r.status = stored_review_value(field, value);
  else if (field == "action_taken")
    r.action_taken = value;
  else if (field == "review_status")
    r.review_status = stored_review_value(field, value);
  else if (field == "revised_ap") {
    r.revised_ap = models::parse_action_priority(value);
    if (!r.revised_ap && !value.empty()) r.kept_values[std::string(field)] = value;  // stays as the team wrote it
  }
  else if (field == "revised_severity")
    rating(r.revised_severity);
  else if (field == "revised_occurrence")
    rating(r.revised_occurrence);
  else if (field == "revised_detection")
    rating(r.revised_detection);
}

// A row the team added, as it stands: every cell as written, the review columns in their fields.
DFMEARow team_row(const PreviousRow& old) {
  DFMEARow r;
  r.row_key = std::string(excel::TEAM_ROW_KEY);
  const auto& columns = excel::COLUMNS();
  for (std::size_t c = 0; c < columns.size() && c < old.cells.size(); ++c) {
    if (columns[c].editable)
      set_review(r, columns[c].field, review_text(old.cells[c]));
    else
      r.kept_values[columns[c].field] = old.cells[c];
  }
  return r;
}

}  // namespace

std::optional<PreviousWorkbook> read_previous_workbook(const xlsx::Workbook& wb) {
  for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
    const xlsx::Worksheet& ws = wb.sheet(i);
    if (ws.text(excel::COLUMN_HEADER_ROW, excel::ROW_KEY_COLUMN) == excel::ROW_KEY_HEADER)
      return read_previous(wb, ws, false);
  }
  // A workbook of ours from before rows carried identities: our form on the first sheet and our
  // hidden change-log sheet.
  if (wb.sheet_count() > 0 && is_legacy_header(wb.sheet(0)) && find_change_log(wb) != nullptr)
    return read_previous(wb, wb.sheet(0), true);
  return std::nullopt;
}

OutputInspection inspect_output(const fs::path& output) {
  OutputInspection out;
  struct stat st {};
  if (::stat(output.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      out.kind = OutputKind::FOREIGN;
      out.detail = std::string("cannot examine the file: ") + std::strerror(errno);
    }
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.kind = OutputKind::NOT_REGULAR;
    return out;
  }
  out.read_only = (st.st_mode & 0222) == 0;
  out.kind = OutputKind::FOREIGN;
  try {
    // One earlier workbook in memory at a time: the reader holds a whole workbook (tens of MB for
    // a large board), and a service regenerating several boards at once would hold them all.
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    xlsx::Workbook wb = xlsx::Workbook::open(output);
    out.previous = read_previous_workbook(wb);
    if (out.previous) {
      out.kind = OutputKind::OURS;
      return out;
    }
    out.detail = "no DFMEA worksheet of this program in it";
  } catch (const std::exception& e) {
    out.detail = std::string("not a readable workbook: ") + e.what();
  }
  return out;
}

std::vector<ordered_json> merge_previous(models::DFMEADocument& doc, const PreviousWorkbook& previous,
                                         const RunRecord& run, i18n::Locale locale, RegenerationSummary& summary) {
  const auto& columns = excel::COLUMNS();
  const std::size_t form_columns = std::min<std::size_t>(columns.size(), FORM_COLUMNS);
  std::vector<std::string> labels;
  for (std::size_t c = 0; c < form_columns; ++c) labels.push_back(i18n::t(columns[c].key, locale));
  const std::string reason_added = i18n::t("excel.changelog.reason_added", locale);
  const std::string reason_removed = i18n::t("excel.changelog.reason_removed", locale);
  const std::string reason_changed = i18n::t("excel.changelog.reason_changed", locale);
  const std::string reason_kept_edit = i18n::t("excel.changelog.reason_kept_edit", locale);
  const excel::Translate shown = translator(locale);

  summary = RegenerationSummary{};
  summary.merged = true;

  // Rows the team added itself stay as they are, after the row they followed (by its index;
  // NO_MATCH: before every drafted row); every other earlier row is matched by its identity.
  std::map<std::size_t, std::vector<DFMEARow>> team_rows;
  std::vector<bool> matched(previous.rows.size(), false);
  std::vector<std::string> identities(previous.rows.size());
  std::size_t anchor = excel::NO_MATCH;
  for (std::size_t i = 0; i < previous.rows.size(); ++i) {
    const PreviousRow& old = previous.rows[i];
    if (!previous.legacy && (old.key.empty() || old.key == excel::TEAM_ROW_KEY)) {
      matched[i] = true;
      team_rows[anchor].push_back(team_row(old));
      continue;
    }
    identities[i] = old.key;
    anchor = i;
  }
  const std::vector<std::size_t> continues = excel::match_previous_rows(doc.rows, identities, previous.legacy);

  std::vector<ordered_json> rows_log;
  const std::size_t fingerprint_size = [&] {
    std::size_t n = 0;
    for (std::size_t c = 0; c < form_columns; ++c) n += columns[c].editable ? 0 : excel::FINGERPRINT_CHARS;
    return n;
  }();

  std::vector<DFMEARow> merged;
  merged.reserve(doc.rows.size() + team_rows.size());
  if (auto first = team_rows.find(excel::NO_MATCH); first != team_rows.end()) {
    for (auto& r : first->second) merged.push_back(std::move(r));
    team_rows.erase(first);
  }
  for (std::size_t n = 0; n < doc.rows.size(); ++n) {
    DFMEARow& row = doc.rows[n];
    const std::size_t index = continues[n];
    struct Place {  // the new row first, then the team's rows that followed the row it continues
      std::vector<DFMEARow>& out;
      DFMEARow& row;
      std::map<std::size_t, std::vector<DFMEARow>>& team;
      std::size_t index;
      ~Place() {
        out.push_back(std::move(row));
        if (index == excel::NO_MATCH) return;
        if (auto it = team.find(index); it != team.end()) {
          for (auto& r : it->second) out.push_back(std::move(r));
          team.erase(it);
        }
      }
    };
    std::string key = previous.legacy ? excel::legacy_row_key(row.focus_element, row.component_role, row.failure_mode,
                                                              row.failure_cause)
                                      : excel::row_identity(row);
    Place place{merged, row, team_rows, index};
    if (index == excel::NO_MATCH) {
      ++summary.added;
      rows_log.push_back(line(key, "", "", row.focus_element + " / " + row.failure_mode, run, reason_added));
      continue;
    }
    matched[index] = true;
    const PreviousRow& old = previous.rows[index];
    ++summary.kept;
    const bool fingerprinted = !previous.legacy && old.fingerprint.size() == fingerprint_size;

    bool changed = false;
    std::size_t drafted = 0;
    for (std::size_t c = 0; c < form_columns; ++c) {
      const excel::ColumnSpec& column = columns[c];
      const std::string& old_text = c < old.cells.size() ? old.cells[c] : std::string();
      if (is_review_field(column)) {
        set_review(row, column.field, review_text(old_text));
        continue;
      }
      const std::string new_text = excel::field_text(row, column.field, shown);
      const bool edited =
          fingerprinted &&
          excel::cell_fingerprint(old_text) !=
              std::string_view(old.fingerprint).substr(drafted * excel::FINGERPRINT_CHARS, excel::FINGERPRINT_CHARS);
      ++drafted;
      if (old_text == new_text) continue;
      if (edited) {
        row.kept_values[column.field] = old_text;
        ++summary.edits_kept;
        rows_log.push_back(line(key, labels[c], new_text, old_text, run, reason_kept_edit));
      } else {
        changed = true;
        rows_log.push_back(line(key, labels[c], old_text, new_text, run, reason_changed));
      }
    }
    if (changed) ++summary.changed;
    if (has_review(row)) ++summary.reviews_kept;
  }

  // The team's rows whose row before them is gone go last.
  for (auto& [key, rows] : team_rows)
    for (auto& r : rows) merged.push_back(std::move(r));
  doc.rows = std::move(merged);

  for (std::size_t i = 0; i < previous.rows.size(); ++i) {
    if (matched[i]) continue;
    const PreviousRow& old = previous.rows[i];
    ++summary.removed;
    // The review data travels with the removed row, so nothing the team wrote is lost.
    std::vector<std::string> review;
    for (std::size_t c = 0; c < form_columns && c < old.cells.size(); ++c) {
      const std::string& v = old.cells[c];
      if (!columns[c].editable || v.empty() ||
          stored_review_value(columns[c].field, v) == models::DFMEARow{}.*review_default(columns[c].field))
        continue;
      review.push_back(labels[c] + ": " + review_text(v));
    }
    std::string shown = old.cells.size() > 10 ? old.cells[1] + " / " + old.cells[10] : std::string();
    rows_log.push_back(line(old.key, shown, util::join(review, "; "), "", run, reason_removed));
  }

  std::vector<ordered_json> out;
  out.reserve(rows_log.size() + 1);
  out.push_back(run_line(run, fill(i18n::t("excel.changelog.run_regenerated", locale), {{"added", summary.added},
                                                                                        {"removed", summary.removed},
                                                                                        {"changed", summary.changed},
                                                                                        {"kept", summary.kept}})));
  for (auto& l : rows_log) out.push_back(std::move(l));
  return out;
}

ordered_json first_run_line(const models::DFMEADocument& doc, const RunRecord& run, i18n::Locale locale) {
  const char* key = run.fresh ? "excel.changelog.run_fresh" : "excel.changelog.run_first";
  return run_line(run, fill(i18n::t(key, locale), {{"added", static_cast<int>(doc.rows.size())}}));
}

fs::path backup_path_for(const fs::path& output) {
  fs::path name = output.filename();
  std::string stem = name.stem().string();
  std::string ext = name.extension().string();
  if (ext.empty()) ext = ".xlsx";
  return output.parent_path() / (stem + ".bak" + ext);
}

int remove_stale_temp_files(const fs::path& output, std::chrono::seconds min_age) {
  fs::path dir = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  const std::string prefix = "." + output.filename().string() + ".tmp";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  const std::time_t now = std::time(nullptr);
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    if (name.substr(prefix.size()).find_first_not_of("0123456789") != std::string_view::npos) continue;
    fs::path p = dir / std::string(name);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (now - st.st_mtime < min_age.count()) continue;  // perhaps a run writing right now
    if (::unlink(p.c_str()) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

std::string file_sha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + path.string());
  sha256_ctx ctx;
  sha256_init(&ctx);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = in.gcount();
    if (n > 0) sha256_update(&ctx, static_cast<std::size_t>(n), reinterpret_cast<const std::uint8_t*>(buf.data()));
  }
  if (in.bad()) throw std::runtime_error("Cannot read " + path.string());
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
  std::string out = "sha256:";
  char hex[3];
  for (std::uint8_t b : digest) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace engine::pipeline
