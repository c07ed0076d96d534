// The DFMEA workbook: the AIAG-VDA worksheet (planning header, step headers, column headers, one
// row per failure mode with its height fitted to the wrapped text, conditional colouring, A3 print
// layout, protection leaving only the review columns editable, drop-down lists and input messages
// on those, auto-filter, frozen headers) and six supplementary sheets (summary with the risk
// picture, assumptions, review checklist, hidden change log, S/O/D criteria, AP matrix), each with
// its own page set-up.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "engine/models/dfmea.h"
#include "engine/util/json.h"

namespace engine::excel {

// Layout of the main sheet.
inline constexpr int HEADER_ROW_COUNT = 10;  // rows 1-10: planning header
inline constexpr int STEP_HEADER_ROW = 11;
inline constexpr int COLUMN_HEADER_ROW = 12;
inline constexpr int FIRST_DATA_ROW = 13;

// The status and review-status values the sheet's lists offer: the English word the model stores
// and the dictionary key of the text the sheet shows for it in the output language (a reader of
// the sheet maps a shown text back through the same table).
struct ReviewValue {
  const char* stored;
  const char* key;
};
inline constexpr ReviewValue STATUS_VALUES[] = {
    {"Open", "excel.review.status.open"},
    {"Decision pending", "excel.review.status.decision_pending"},
    {"Implementation pending", "excel.review.status.implementation_pending"},
    {"Completed", "excel.review.status.completed"},
    {"Discarded", "excel.review.status.discarded"},
};
inline constexpr ReviewValue REVIEW_STATUS_VALUES[] = {
    {"Unreviewed", "excel.review.review_status.unreviewed"},
    {"In Review", "excel.review.review_status.in_review"},
    {"Reviewed", "excel.review.review_status.reviewed"},
    {"Approved", "excel.review.review_status.approved"},
    {"Needs Rework", "excel.review.review_status.needs_rework"},
};

// The other columns whose values the model stores as codes, shown in the output language: the
// component role, the confidence letter, the safety relevance and the evidence source.
inline constexpr ReviewValue ROLE_VALUES[] = {
    {"Power", "excel.value.role.Power"},
    {"Signal", "excel.value.role.Signal"},
    {"Protection", "excel.value.role.Protection"},
    {"Filter", "excel.value.role.Filter"},
    {"Clock", "excel.value.role.Clock"},
    {"Communication", "excel.value.role.Communication"},
    {"Decoupling", "excel.value.role.Decoupling"},
    {"PullUp", "excel.value.role.PullUp"},
    {"PullDown", "excel.value.role.PullDown"},
    {"Bypass", "excel.value.role.Bypass"},
    {"Indicator", "excel.value.role.Indicator"},
    {"Reset", "excel.value.role.Reset"},
    {"Debug", "excel.value.role.Debug"},
    {"IO_Expansion", "excel.value.role.IO_Expansion"},
    {"Other", "excel.value.role.Other"},
};
inline constexpr ReviewValue CONFIDENCE_VALUES[] = {
    {"H", "excel.value.confidence.H"},
    {"M", "excel.value.confidence.M"},
    {"L", "excel.value.confidence.L"},
};
inline constexpr ReviewValue SAFETY_VALUES[] = {
    {"Safety-relevant", "excel.value.safety.safety_relevant"},
    {"Potentially safety-relevant", "excel.value.safety.potentially_safety_relevant"},
};
inline constexpr ReviewValue EVIDENCE_VALUES[] = {
    {"BOM", "excel.value.evidence.BOM"},
    {"Schematic", "excel.value.evidence.Schematic"},
    {"LLM", "excel.value.evidence.LLM"},
    {"Template", "excel.value.evidence.Template"},
    {"User", "excel.value.evidence.User"},
};

// A row's value in one column: a whole number (a rating) or a text. The text is the row's own (or
// a shared empty one): the main sheet writes hundreds of thousands of cells, and copying each text
// on the way to the library showed in the profile. A revised value not given yet is empty text.
struct FieldValue {
  bool is_number = false;
  int number = 0;
  const std::string* text = &EMPTY_TEXT;
  inline static const std::string EMPTY_TEXT;
};

// One column of the main sheet: its header, the row field it shows and how to read it, its step,
// width and whether the team edits it.
struct ColumnSpec {
  const char* label;  // built-in English label
  const char* field;  // DFMEARow field
  const char* group;  // step2 ... step6, meta
  int width;          // nominal width
  bool editable;      // data cells left unlocked
  const char* key;    // dictionary key of the header text
  FieldValue (*value)(const models::DFMEARow&);  // the row's value in this column
  // The values the model stores as codes and the sheet shows in the output language; empty for
  // a column of free text or numbers.
  std::span<const ReviewValue> codes = {};
};

// The 35 columns A to AI, in order.
const std::vector<ColumnSpec>& COLUMNS();
// The column showing `field`; null for a name that is not a column.
const ColumnSpec* column_of(std::string_view field);
// The 17 header fields in order: (DFMEAHeader field name, English label).
const std::vector<std::pair<const char*, const char*>>& HEADER_FIELDS();

// Writes the workbook and returns `output_path`. `ap_table_path` and `guidelines_path` default to
// ap_matrix/ap_table.json and severity_guidelines/guidelines.json under the data directory.
// Throws on an unknown language, a missing dictionary key, an unreadable data file or a failed save.
std::filesystem::path write_dfmea_excel(const models::DFMEADocument& doc, const std::filesystem::path& output_path,
                                        const std::optional<std::filesystem::path>& ap_table_path = std::nullopt,
                                        const std::optional<std::filesystem::path>& guidelines_path = std::nullopt,
                                        const std::optional<std::vector<ordered_json>>& change_log = std::nullopt,
                                        const std::string& output_language = "en");

// The same with the label look-up given (key -> text); the public entry builds it from the
// dictionary in the output language.
using Translate = std::function<std::string(const std::string& key)>;
// The coded values of main-sheet column `field` (status, review_status, component_role,
// confidence, safety_relevance, evidence_source); empty for a column of free text.
std::span<const ReviewValue> coded_values(std::string_view field);
// The text column `field` shows for `stored`: the word `t` gives for a coded value, any other text
// as it is (also when `t` is empty).
std::string shown_value(std::string_view field, const std::string& stored, const Translate& t);
// The stored code whose shown text under `t` is `shown`, else `shown` itself.
std::string stored_value(std::string_view field, const std::string& shown, const Translate& t);

std::filesystem::path write_dfmea_workbook(const models::DFMEADocument& doc, const std::filesystem::path& output_path,
                                           const std::filesystem::path& ap_table_path,
                                           const std::filesystem::path& guidelines_path,
                                           const std::vector<ordered_json>& change_log, const Translate& t);

}  // namespace engine::excel
