/*
 * Defines the column table of the main sheet, translates coded cell values in both directions, and
 * assembles and saves the whole workbook. The table ties each column to an accessor that reads its
 * value from a row, and the value look-ups search the same table, so writing and reading back
 * agree. For a save, the public entry picks the language and data files, then a short-lived Writer
 * opens a temporary file, has the sheets filled one after another, closes the workbook and only
 * then commits the file. A failure before the commit surfaces as an exception and the output path
 * is not replaced.
 */
#include "engine/excel/dfmea_writer.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "engine/excel/fmeda_sheet.h"
#include "engine/excel/sheet_writer.h"
#include "engine/exceptions.h"
#include "engine/paths.h"
#include "engine/util/file.h"
#include "engine/util/text.h"

#include "engine/i18n/dictionary.h"

namespace engine::excel {
namespace fs = std::filesystem;
using models::DFMEADocument;
using models::DFMEARow;

namespace {

// The accessors of the column table: a text, a rating, a coded value, or a revised rating or AP the
// team may not have given yet (shown empty).
template <std::string DFMEARow::*Field>
FieldValue text(const DFMEARow& r) {
  // Points at the row's own string, so the row must outlive the returned value.
  return {false, 0, &(r.*Field)};
}
template <int DFMEARow::*Field>
FieldValue rating(const DFMEARow& r) {
  return {true, r.*Field};
}
// An optional without a value gives the default FieldValue, which is an empty text and not a
// number: the cell stays blank instead of showing a rating of 0.
template <std::optional<int> DFMEARow::*Field>
FieldValue revised_rating(const DFMEARow& r) {
  return r.*Field ? FieldValue{true, *(r.*Field)} : FieldValue{};
}
// A coded value (AP, confidence) as its code: the texts live as long as the program, as the
// writer keeps pointers to them.
template <typename E>
const std::string& code_text(E value) {
  // The table is built once per enum type and indexed by the enumerator's value. It fits enums
  // whose values are 0, 1 and 2; an enum that gains a fourth value needs a longer table, or the
  // index below runs past the end.
  static const std::string texts[] = {std::string(models::to_string(E{0})), std::string(models::to_string(E{1})),
                                      std::string(models::to_string(E{2}))};
  return texts[static_cast<std::size_t>(value)];
}
// The auto parameter takes a pointer to a member of any type, so one template serves both
// action_priority and confidence, and code_text deduces the enum from the field.
template <auto Field>
FieldValue code(const DFMEARow& r) {
  return {false, 0, &code_text(r.*Field)};
}
// Written out by hand because the field is an optional enum: code cannot take the optional, and
// revised_rating handles only integers. No value yet means an empty text, as for the revised
// ratings.
FieldValue revised_ap(const DFMEARow& r) { return r.revised_ap ? FieldValue{false, 0, &code_text(*r.revised_ap)} : FieldValue{}; }

}  // namespace

// Built on the first call and never changed afterwards, so references to it and pointers to its
// elements stay valid for the rest of the program. The order of the entries is the order of the
// columns. An entry that ends after its accessor has an empty code list, and its values are shown
// as stored.
const std::vector<ColumnSpec>& COLUMNS() {
  static const std::vector<ColumnSpec> columns = {
      {"Higher Level Element", "higher_level_element", "step2", 20, false, "excel.column.higher_level_element",
       text<&DFMEARow::higher_level_element>},
      {"Focus Element", "focus_element", "step2", 22, false, "excel.column.focus_element",
       text<&DFMEARow::focus_element>},
      {"Lower Level / Characteristic", "lower_level_element", "step2", 20, false,
       "excel.column.lower_level_characteristic", text<&DFMEARow::lower_level_element>},
      {"Component Role", "component_role", "step2", 14, false, "excel.column.component_role",
       text<&DFMEARow::component_role>, ROLE_VALUES},
      {"Function of Higher Level", "function_higher", "step3", 22, false, "excel.column.function_higher",
       text<&DFMEARow::function_higher>},
      {"Function of Focus Element", "function_focus", "step3", 22, false, "excel.column.function_focus",
       text<&DFMEARow::function_focus>},
      {"Function of Lower Level", "function_lower", "step3", 22, false, "excel.column.function_lower",
       text<&DFMEARow::function_lower>},
      {"Local Effect", "failure_effect_local", "step4", 22, false, "excel.column.local_effect",
       text<&DFMEARow::failure_effect_local>},
      {"Next Higher Level Effect", "failure_effect_next_higher", "step4", 24, false, "excel.column.next_higher_effect",
       text<&DFMEARow::failure_effect_next_higher>},
      {"End Effect", "failure_effect_end", "step4", 24, false, "excel.column.end_effect",
       text<&DFMEARow::failure_effect_end>},
      {"Failure Mode (FM)", "failure_mode", "step4", 20, false, "excel.column.failure_mode_fm",
       text<&DFMEARow::failure_mode>},
      {"Failure Cause (FC)", "failure_cause", "step4", 22, false, "excel.column.failure_cause_fc",
       text<&DFMEARow::failure_cause>},
      {"Prevention Control (PC)", "prevention_control", "step5", 26, false, "excel.column.prevention_control",
       text<&DFMEARow::prevention_control>},
      {"Detection Control (DC)", "detection_control", "step5", 26, false, "excel.column.detection_control",
       text<&DFMEARow::detection_control>},
      {"S", "severity", "step5", 4, false, "excel.column.severity", rating<&DFMEARow::severity>},
      {"S Rating Why", "severity_why", "step5", 24, false, "excel.column.severity_why", text<&DFMEARow::severity_why>},
      {"O", "occurrence", "step5", 4, false, "excel.column.occurrence", rating<&DFMEARow::occurrence>},
      {"O Rating Why", "occurrence_why", "step5", 24, false, "excel.column.occurrence_why",
       text<&DFMEARow::occurrence_why>},
      {"D", "detection", "step5", 4, false, "excel.column.detection", rating<&DFMEARow::detection>},
      {"D Rating Why", "detection_why", "step5", 24, false, "excel.column.detection_why",
       text<&DFMEARow::detection_why>},
      {"AP", "action_priority", "step5", 5, false, "excel.column.action_priority", code<&DFMEARow::action_priority>},
      {"Recommended Action", "recommended_action", "step6", 28, false, "excel.column.recommended_action",
       text<&DFMEARow::recommended_action>},
      {"Responsible Person", "responsible_person", "step6", 14, true, "excel.column.responsible_person",
       text<&DFMEARow::responsible_person>},
      {"Target Date", "target_date", "step6", 12, true, "excel.column.target_date", text<&DFMEARow::target_date>},
      {"Status", "status", "step6", 10, true, "excel.column.status", text<&DFMEARow::status>, STATUS_VALUES},
      {"Action Taken", "action_taken", "step6", 24, true, "excel.column.action_taken", text<&DFMEARow::action_taken>},
      {"Revised S", "revised_severity", "step6", 5, true, "excel.column.revised_s",
       revised_rating<&DFMEARow::revised_severity>},
      {"Revised O", "revised_occurrence", "step6", 5, true, "excel.column.revised_o",
       revised_rating<&DFMEARow::revised_occurrence>},
      {"Revised D", "revised_detection", "step6", 5, true, "excel.column.revised_d",
       revised_rating<&DFMEARow::revised_detection>},
      {"Revised AP", "revised_ap", "step6", 6, true, "excel.column.revised_ap", revised_ap},
      {"Evidence Source", "evidence_source", "meta", 12, false, "excel.column.evidence_source",
       text<&DFMEARow::evidence_source>, EVIDENCE_VALUES},
      {"Confidence", "confidence", "meta", 10, false, "excel.column.confidence", code<&DFMEARow::confidence>,
       CONFIDENCE_VALUES},
      {"Safety / Regulatory", "safety_relevance", "meta", 14, false, "excel.column.safety_regulatory",
       text<&DFMEARow::safety_relevance>, SAFETY_VALUES},
      {"Special Char. (SC/CC)", "special_characteristics", "meta", 14, false, "excel.column.special_char",
       text<&DFMEARow::special_characteristics>},
      {"Review Status", "review_status", "meta", 12, true, "excel.column.review_status", text<&DFMEARow::review_status>,
       REVIEW_STATUS_VALUES},
  };
  return columns;
}

// The first text of each pair is the field name and the second its English label. The order here
// is the order callers see, so moving a pair moves the field for all of them.
const std::vector<std::pair<const char*, const char*>>& HEADER_FIELDS() {
  static const std::vector<std::pair<const char*, const char*>> fields = {
      {"company_name", "Company Name"},
      {"design_location", "Design Location"},
      {"customer_name", "Customer Name"},
      {"product_name", "Product / Part Name"},
      {"model_year", "Model Year / Program"},
      {"fmea_id", "FMEA ID Number"},
      {"design_responsibility", "Design Responsibility"},
      {"start_date", "FMEA Start Date"},
      {"revision_date", "FMEA Revision Date"},
      {"confidentiality", "Confidentiality Level"},
      {"analysis_scope", "Analysis Scope"},
      {"assumptions", "Assumptions"},
      {"lifecycle_phase", "Target Lifecycle Phase"},
      {"team_members", "Team Members / Reviewers"},
      {"revision_history", "Revision History"},
      {"open_issues", "Open Issues"},
      {"related_documents", "Related Documents"},
  };
  return fields;
}

// A linear search that compares the characters of the names, not the pointers. The result points
// into the static table, so callers may keep it.
const ColumnSpec* column_of(std::string_view field) {
  for (const ColumnSpec& c : COLUMNS())
    if (field == c.field) return &c;
  return nullptr;
}

// An unknown name gives the same empty span as a free-text column. The two functions below
// therefore need no check of their own: their loops run zero times and the text comes back
// unchanged.
std::span<const ReviewValue> coded_values(std::string_view field) {
  const ColumnSpec* c = column_of(field);
  return c != nullptr ? c->codes : std::span<const ReviewValue>();
}

std::string shown_value(std::string_view field, const std::string& stored, const Translate& t) {
  // Calling an empty std::function would throw, so without a translator the stored text is
  // returned. For "status" and "Open" with a translator, the result is
  // t("excel.review.status.open").
  if (!t || stored.empty()) return stored;
  for (const ReviewValue& v : coded_values(field))
    if (stored == v.stored) return t(v.key);
  // A text outside the code list, such as one the team typed, is kept rather than dropped.
  return stored;
}

// Reverses shown_value by translating each code of the column and comparing, so it needs the
// translator the sheet was written with. The match is exact, and if two codes share one
// translation the first in the table wins. A code typed directly, such as "Open" in a sheet of
// another language, matches no translation and is returned as it is, which is already the stored
// form.
std::string stored_value(std::string_view field, const std::string& shown, const Translate& t) {
  if (!t || shown.empty()) return shown;
  for (const ReviewValue& v : coded_values(field))
    if (shown == t(v.key)) return v.stored;
  return shown;
}

namespace {

// Owns one save from start to end: the constructor opens the temporary file and the workbook,
// write fills and commits them, and the destructor discards whatever was not finished. write works
// once per object, because closing uses up the workbook.
class Writer {
 public:
  // The workbook goes to a temporary file beside `output` and replaces it only when complete: a
  // full disk or a failure half-way leaves no partial workbook and keeps an earlier one intact.
  Writer(const DFMEADocument& doc, const fs::path& output, const Translate& t)
      : doc_(doc), t_(t), output_(output), file_(open_output(output)) {
    // The library keeps each sheet in a temporary file until the save and does not notice when
    // writing one fails: with a full /tmp it would package truncated sheets and report success.
    // Beside the output they share its disk, so a full disk also fails the save itself.
    tmpdir_ = file_->temp_path().parent_path().empty() ? std::string(".") : file_->temp_path().parent_path().string();
    lxw_workbook_options options{};
    // The option is a plain char pointer, so the path lives in a member that lasts as long as the
    // workbook and not in a local string. For an output without a directory part it is ".".
    options.tmpdir = tmpdir_.data();
    state_.workbook = workbook_new_opt(file_->temp_path().c_str(), &options);
    // The library reports only a null pointer, so the reason comes from errno. EIO stands in when
    // errno is 0, since an error code of 0 would read as success.
    if (state_.workbook == nullptr)
      throw util::output_error(output_, std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
  }
  // The body runs before the members are destroyed, so the workbook goes first and the temporary
  // file after it. After a close the pointer is already null and nothing is freed here.
  ~Writer() {
    // A workbook that failed half-way is discarded: closing it would write a partial file.
    if (state_.workbook != nullptr) lxw_workbook_free(state_.workbook);
  }
  // A copy would hold the same workbook pointer, and both destructors would free it.
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Sheets are added in tab order, each one just before it is filled. An exception from any of
  // them leaves the workbook to the destructor, and nothing is committed.
  void write(const fs::path& ap_table_path, const fs::path& guidelines_path,
             const std::vector<ordered_json>& change_log) {
    // Read the data files first: a broken one fails the write before anything is saved.
    auto guidelines = detail::read_guidelines(guidelines_path);
    auto ap_table = detail::read_ap_table(ap_table_path);

    const detail::SheetWriter sheets(doc_, t_, state_);
    lxw_worksheet* main = add_sheet("excel.sheet.dfmea_worksheet");
    detail::write_main_sheet(sheets, main);
    detail::write_summary_sheet(sheets, add_sheet("excel.sheet.analysis_summary"));
    detail::write_assumptions_sheet(sheets, add_sheet("excel.sheet.assumptions_limitations"));
    detail::write_checklist_sheet(sheets, add_sheet("excel.sheet.review_checklist"));
    lxw_worksheet* log = add_sheet("excel.sheet.change_log");
    detail::write_change_log_sheet(sheets, log, change_log);
    // Hiding applies to the tab alone: the log is still written in full and stays in the file.
    worksheet_hide(log);
    detail::write_criteria_sheet(sheets, add_sheet("excel.sheet.sod_rating_criteria"), guidelines);
    detail::write_ap_matrix_sheet(sheets, add_sheet("excel.sheet.ap_matrix"), ap_table);
    // This tab exists only if the document carries FMEDA data. It is written outside SheetWriter,
    // so the page header and footer are passed along to match the other sheets.
    if (doc_.fmeda)
      write_fmeda_sheet(state_.workbook, add_sheet("excel.sheet.fmeda"), *doc_.fmeda, t_,
                        {sheets.page_header(), sheets.page_footer()});
    // Makes the worksheet the tab shown when the file is opened, whichever sheet was added last.
    worksheet_activate(main);

    lxw_workbook* wb = state_.workbook;
    // workbook_close frees the workbook even when it fails. Clearing the member first keeps the
    // destructor from freeing it a second time.
    state_.workbook = nullptr;
    lxw_error err = LXW_NO_ERROR;
    int saved_errno = 0;
    {
      // libxlsxwriter stamps the creation time with gmtime(), whose result lives in one static
      // buffer: the service writes workbooks on several threads, so closing is one at a time.
      static std::mutex close_mutex;
      std::lock_guard lock(close_mutex);
      // Clears a value left by some earlier call, which would otherwise be reported as the cause
      // of a failed close.
      errno = 0;
      err = workbook_close(wb);
      // Copied at once, because later calls, even those that build the error message, may change
      // errno.
      saved_errno = errno;
    }
    if (err != LXW_NO_ERROR) {
      // With an errno the user gets the system's reason, with the library's text put in front of
      // the detail. Without one, as when the library fails for a reason of its own, its text is
      // all there is to report.
      if (saved_errno != 0) {
        OutputError e = util::output_error(output_, std::error_code(saved_errno, std::generic_category()));
        e.detail = std::string(lxw_strerror(err)) + ": " + e.detail;
        throw e;
      }
      throw OutputError("Cannot write " + output_.string() + ": " + lxw_strerror(err), lxw_strerror(err),
                        "Check the output path and that the disk is writable");
    }
    try {
      // Has to follow a successful close, as the close is what writes the temporary file that
      // takes the output's place here. A failure is turned into the same kind of error as the
      // others, naming the output and not the temporary file.
      file_->commit();
    } catch (const fs::filesystem_error& e) {
      throw util::output_error(output_, e.code());
    }
  }
 private:
  // Static because it runs in the constructor's initializer list, before the members declared
  // after file_ exist. The try block gives a failure to open the same error form as a failure to
  // save.
  static std::unique_ptr<util::AtomicFileWriter> open_output(const fs::path& output) {
    try {
      return std::make_unique<util::AtomicFileWriter>(output);
    } catch (const fs::filesystem_error& e) {
      throw util::output_error(output, e.code());
    }
  }

  // This and the translator are references, so both must outlive the Writer. Members are
  // initialized in the order declared here, not in the order of the constructor's list.
  const DFMEADocument& doc_;
  const Translate& t_;
  fs::path output_;
  std::unique_ptr<util::AtomicFileWriter> file_;  // outlives the workbook: freed after it
  std::string tmpdir_;
  detail::WorkbookState state_;  // its workbook freed before file_

  // The name comes from the dictionary, so a changed translation can break it: Excel allows at
  // most 31 characters, forbids some such as "/" and "?", and wants each name once per workbook.
  // Checking first gives an error that quotes the name. sheet_names records the names in tab
  // order, the hidden sheet included.
  lxw_worksheet* add_sheet(const std::string& key) {
    std::string name = t_(key);
    if (workbook_validate_sheet_name(state_.workbook, name.c_str()) != LXW_NO_ERROR)
      throw std::runtime_error("Invalid worksheet name: " + name);
    lxw_worksheet* ws = workbook_add_worksheet(state_.workbook, name.c_str());
    if (ws == nullptr) throw std::runtime_error("Cannot add worksheet: " + name);
    state_.sheet_names.push_back(name);
    return ws;
  }
};

}  // namespace

fs::path write_dfmea_workbook(const DFMEADocument& doc, const fs::path& output_path, const fs::path& ap_table_path,
                              const fs::path& guidelines_path, const std::vector<ordered_json>& change_log,
                              const Translate& t) {
  // The Writer is local, so its destructor has removed or released everything by the time the
  // caller gets the path or the exception.
  Writer writer(doc, output_path, t);
  writer.write(ap_table_path, guidelines_path, change_log);
  return output_path;
}

fs::path write_dfmea_excel(const DFMEADocument& doc, const fs::path& output_path,
                           const std::optional<fs::path>& ap_table_path, const std::optional<fs::path>& guidelines_path,
                           const std::optional<std::vector<ordered_json>>& change_log,
                           const std::string& output_language) {
  // The language is resolved first, so a code that from_code rejects fails before any file is
  // opened.
  i18n::Locale locale = i18n::from_code(output_language);
  // The locale is captured by value, so the function object does not depend on this scope.
  Translate t = [locale](const std::string& key) { return i18n::t(key, locale); };
  fs::path data = get_data_dir();
  // A path given by the caller is used as it is; only a missing one falls back to the data
  // directory. Without a change log an empty list is passed, and the hidden sheet is still created
  // with its headings.
  return write_dfmea_workbook(doc, output_path, ap_table_path.value_or(data / "ap_matrix" / "ap_table.json"),
                              guidelines_path.value_or(data / "severity_guidelines" / "guidelines.json"),
                              change_log.value_or(std::vector<ordered_json>{}), t);
}

}  // namespace engine::excel
