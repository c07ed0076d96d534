#include "engine/excel/dfmea_writer.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "engine/excel/row_identity.h"
#include "engine/excel/sanitize.h"
#include "engine/exceptions.h"
#include "engine/paths.h"
#include "engine/util/file.h"
#include "engine/util/text.h"

#if __has_include("engine/i18n/dictionary.h")
#include "engine/i18n/dictionary.h"
#define FW_HAVE_I18N 1
#endif

namespace engine::excel {
namespace fs = std::filesystem;
using models::DFMEADocument;
using models::DFMEARow;

const std::vector<ColumnSpec>& COLUMNS() {
  static const std::vector<ColumnSpec> columns = {
      {"Higher Level Element", "higher_level_element", "step2", 20, false, "excel.column.higher_level_element"},
      {"Focus Element", "focus_element", "step2", 22, false, "excel.column.focus_element"},
      {"Lower Level / Characteristic", "lower_level_element", "step2", 20, false, "excel.column.lower_level_characteristic"},
      {"Component Role", "component_role", "step2", 14, false, "excel.column.component_role"},
      {"Function of Higher Level", "function_higher", "step3", 22, false, "excel.column.function_higher"},
      {"Function of Focus Element", "function_focus", "step3", 22, false, "excel.column.function_focus"},
      {"Function of Lower Level", "function_lower", "step3", 22, false, "excel.column.function_lower"},
      {"Local Effect", "failure_effect_local", "step4", 22, false, "excel.column.local_effect"},
      {"Next Higher Level Effect", "failure_effect_next_higher", "step4", 24, false, "excel.column.next_higher_effect"},
      {"End Effect", "failure_effect_end", "step4", 24, false, "excel.column.end_effect"},
      {"Failure Mode (FM)", "failure_mode", "step4", 20, false, "excel.column.failure_mode_fm"},
      {"Failure Cause (FC)", "failure_cause", "step4", 22, false, "excel.column.failure_cause_fc"},
      {"Prevention Control (PC)", "prevention_control", "step5", 26, false, "excel.column.prevention_control"},
      {"Detection Control (DC)", "detection_control", "step5", 26, false, "excel.column.detection_control"},
      {"S", "severity", "step5", 4, false, "excel.column.severity"},
      {"S Rating Why", "severity_why", "step5", 24, false, "excel.column.severity_why"},
      {"O", "occurrence", "step5", 4, false, "excel.column.occurrence"},
      {"O Rating Why", "occurrence_why", "step5", 24, false, "excel.column.occurrence_why"},
      {"D", "detection", "step5", 4, false, "excel.column.detection"},
      {"D Rating Why", "detection_why", "step5", 24, false, "excel.column.detection_why"},
      {"AP", "action_priority", "step5", 5, false, "excel.column.action_priority"},
      {"Recommended Action", "recommended_action", "step6", 28, false, "excel.column.recommended_action"},
      {"Responsible Person", "responsible_person", "step6", 14, true, "excel.column.responsible_person"},
      {"Target Date", "target_date", "step6", 12, true, "excel.column.target_date"},
      {"Status", "status", "step6", 10, true, "excel.column.status"},
      {"Action Taken", "action_taken", "step6", 24, true, "excel.column.action_taken"},
      {"Revised S", "revised_severity", "step6", 5, true, "excel.column.revised_s"},
      {"Revised O", "revised_occurrence", "step6", 5, true, "excel.column.revised_o"},
      {"Revised D", "revised_detection", "step6", 5, true, "excel.column.revised_d"},
      {"Revised AP", "revised_ap", "step6", 6, true, "excel.column.revised_ap"},
      {"Evidence Source", "evidence_source", "meta", 12, false, "excel.column.evidence_source"},
      {"Confidence", "confidence", "meta", 10, false, "excel.column.confidence"},
      {"Safety / Regulatory", "safety_relevance", "meta", 14, false, "excel.column.safety_regulatory"},
      {"Special Char. (SC/CC)", "special_characteristics", "meta", 14, false, "excel.column.special_char"},
      {"Review Status", "review_status", "meta", 12, true, "excel.column.review_status"},
  };
  return columns;
}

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

namespace {

struct StepGroup {
  const char* group;
  const char* key;
  lxw_color_t fill;
};

constexpr StepGroup STEP_GROUPS[] = {
    {"step2", "excel.step.step2", 0xD6E4F0}, {"step3", "excel.step.step3", 0xE2EFDA},
    {"step4", "excel.step.step4", 0xFCE4D6}, {"step5", "excel.step.step5", 0xFFF2CC},
    {"step6", "excel.step.step6", 0xE2D5F1}, {"meta", "excel.step.meta", 0xF2F2F2},
};

constexpr lxw_color_t TITLE_BLUE = 0x1F4E79;
constexpr lxw_color_t AP_HIGH_FILL = 0xFF4444;
constexpr lxw_color_t AP_MED_FILL = 0xFFD700;
constexpr lxw_color_t AP_LOW_FILL = 0x90EE90;
constexpr lxw_color_t CONF_LOW_FILL = 0xFFA500;
constexpr lxw_color_t REVIEW_UNREVIEWED_FILL = 0xD3D3D3;
constexpr std::size_t MAX_CELL_CHARS = 32767;  // the format's limit for one cell

std::string header_value(const models::DFMEAHeader& h, std::string_view field) {
  const std::pair<std::string_view, const std::string*> table[] = {
      {"company_name", &h.company_name},
      {"design_location", &h.design_location},
      {"customer_name", &h.customer_name},
      {"product_name", &h.product_name},
      {"model_year", &h.model_year},
      {"fmea_id", &h.fmea_id},
      {"design_responsibility", &h.design_responsibility},
      {"start_date", &h.start_date},
      {"revision_date", &h.revision_date},
      {"confidentiality", &h.confidentiality},
      {"analysis_scope", &h.analysis_scope},
      {"assumptions", &h.assumptions},
      {"lifecycle_phase", &h.lifecycle_phase},
      {"team_members", &h.team_members},
      {"revision_history", &h.revision_history},
      {"open_issues", &h.open_issues},
      {"related_documents", &h.related_documents},
  };
  for (const auto& [name, value] : table)
    if (name == field) return *value;
  return {};
}

// A row's value for one column: a text or a whole number (absent revised ratings are empty text).
// The text is the row's own (or a shared empty one): the main sheet writes hundreds of thousands
// of cells, and copying each text on the way to the library showed in the profile.
struct CellValue {
  bool is_number = false;
  double number = 0;
  const std::string* text = &EMPTY_TEXT;
  static const std::string EMPTY_TEXT;
};
const std::string CellValue::EMPTY_TEXT;

CellValue row_value(const DFMEARow& r, std::string_view field) {
  auto num = [](int v) { return CellValue{true, static_cast<double>(v)}; };
  auto opt_num = [&](const std::optional<int>& v) { return v ? num(*v) : CellValue{}; };
  auto str = [](const std::string& s) { return CellValue{false, 0, &s}; };
  if (field == "severity") return num(r.severity);
  if (field == "occurrence") return num(r.occurrence);
  if (field == "detection") return num(r.detection);
  if (field == "revised_severity") return opt_num(r.revised_severity);
  if (field == "revised_occurrence") return opt_num(r.revised_occurrence);
  if (field == "revised_detection") return opt_num(r.revised_detection);
  if (field == "revised_ap") return r.revised_ap ? str(*r.revised_ap) : CellValue{};
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"higher_level_element", &r.higher_level_element},
      {"focus_element", &r.focus_element},
      {"lower_level_element", &r.lower_level_element},
      {"component_role", &r.component_role},
      {"function_higher", &r.function_higher},
      {"function_focus", &r.function_focus},
      {"function_lower", &r.function_lower},
      {"failure_effect_local", &r.failure_effect_local},
      {"failure_effect_next_higher", &r.failure_effect_next_higher},
      {"failure_effect_end", &r.failure_effect_end},
      {"failure_mode", &r.failure_mode},
      {"failure_cause", &r.failure_cause},
      {"prevention_control", &r.prevention_control},
      {"detection_control", &r.detection_control},
      {"severity_why", &r.severity_why},
      {"occurrence_why", &r.occurrence_why},
      {"detection_why", &r.detection_why},
      {"action_priority", &r.action_priority},
      {"recommended_action", &r.recommended_action},
      {"responsible_person", &r.responsible_person},
      {"target_date", &r.target_date},
      {"status", &r.status},
      {"action_taken", &r.action_taken},
      {"evidence_source", &r.evidence_source},
      {"confidence", &r.confidence},
      {"safety_relevance", &r.safety_relevance},
      {"special_characteristics", &r.special_characteristics},
      {"review_status", &r.review_status},
  };
  for (const auto& [name, value] : texts)
    if (name == field) return str(*value);
  return {};
}

// One cell style; formats are made once per workbook and shared.
struct Style {
  double size = 9;
  bool bold = false;
  bool italic = false;
  lxw_color_t color = LXW_COLOR_UNSET;
  lxw_color_t fill = LXW_COLOR_UNSET;
  bool border = false;
  bool wrap = false;
  uint8_t halign = LXW_ALIGN_NONE;
  uint8_t valign = LXW_ALIGN_NONE;
  bool unlocked = false;

  std::string key() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%g|%d%d|%x|%x|%d%d|%d|%d|%d", size, bold, italic, color, fill, border, wrap, halign,
                  valign, unlocked);
    return buf;
  }
};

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
    options.tmpdir = tmpdir_.data();
    workbook_ = workbook_new_opt(file_->temp_path().c_str(), &options);
    if (workbook_ == nullptr)
      throw util::output_error(output_, std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
  }
  ~Writer() {
    // A workbook that failed half-way is discarded: closing it would write a partial file.
    if (workbook_ != nullptr) lxw_workbook_free(workbook_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void write(const fs::path& ap_table_path, const fs::path& guidelines_path,
             const std::vector<ordered_json>& change_log) {
    // Read the data files first: a broken one fails the write before anything is saved.
    auto guidelines = read_guidelines(guidelines_path);
    auto ap_table = read_ap_table(ap_table_path);

    lxw_worksheet* main = add_sheet("excel.sheet.dfmea_worksheet");
    write_main(main);
    write_summary(add_sheet("excel.sheet.analysis_summary"));
    write_assumptions(add_sheet("excel.sheet.assumptions_limitations"));
    write_checklist(add_sheet("excel.sheet.review_checklist"));
    lxw_worksheet* log = add_sheet("excel.sheet.change_log");
    write_change_log(log, change_log);
    worksheet_hide(log);
    write_criteria(add_sheet("excel.sheet.sod_rating_criteria"), guidelines);
    write_ap_matrix(add_sheet("excel.sheet.ap_matrix"), ap_table);
    worksheet_activate(main);

    lxw_workbook* wb = workbook_;
    workbook_ = nullptr;
    lxw_error err = LXW_NO_ERROR;
    int saved_errno = 0;
    {
      // libxlsxwriter stamps the creation time with gmtime(), whose result lives in one static
      // buffer: the service writes workbooks on several threads, so closing is one at a time.
      static std::mutex close_mutex;
      std::lock_guard lock(close_mutex);
      errno = 0;
      err = workbook_close(wb);
      saved_errno = errno;
    }
    if (err != LXW_NO_ERROR) {
      if (saved_errno != 0) {
        OutputError e = util::output_error(output_, std::error_code(saved_errno, std::generic_category()));
        e.detail = std::string(lxw_strerror(err)) + ": " + e.detail;
        throw e;
      }
      throw OutputError("Cannot write " + output_.string() + ": " + lxw_strerror(err), lxw_strerror(err),
                        "Check the output path and that the disk is writable");
    }
    try {
      file_->commit();
    } catch (const fs::filesystem_error& e) {
      throw util::output_error(output_, e.code());
    }
  }

 private:
  struct Guideline {
    std::string context;
    long long rating = 0;
    std::string en;
    std::string ja;
  };

  static std::unique_ptr<util::AtomicFileWriter> open_output(const fs::path& output) {
    try {
      return std::make_unique<util::AtomicFileWriter>(output);
    } catch (const fs::filesystem_error& e) {
      throw util::output_error(output, e.code());
    }
  }

  const DFMEADocument& doc_;
  const Translate& t_;
  fs::path output_;
  std::unique_ptr<util::AtomicFileWriter> file_;  // outlives workbook_: freed after it
  std::string tmpdir_;
  lxw_workbook* workbook_ = nullptr;
  std::map<std::string, lxw_format*> formats_;
  std::vector<std::string> sheet_names_;

  lxw_format* fmt(const Style& s) {
    std::string k = s.key();
    auto it = formats_.find(k);
    if (it != formats_.end()) return it->second;
    lxw_format* f = workbook_add_format(workbook_);
    format_set_font_name(f, "Calibri");
    format_set_font_size(f, s.size);
    if (s.bold) format_set_bold(f);
    if (s.italic) format_set_italic(f);
    if (s.color != LXW_COLOR_UNSET) format_set_font_color(f, s.color);
    if (s.fill != LXW_COLOR_UNSET) {
      format_set_pattern(f, LXW_PATTERN_SOLID);
      format_set_bg_color(f, s.fill);
    }
    if (s.border) format_set_border(f, LXW_BORDER_THIN);
    if (s.wrap) format_set_text_wrap(f);
    if (s.halign != LXW_ALIGN_NONE) format_set_align(f, s.halign);
    if (s.valign != LXW_ALIGN_NONE) format_set_align(f, s.valign);
    if (s.unlocked) format_set_unlocked(f);
    formats_.emplace(k, f);
    return f;
  }

  // A format for conditional formatting: only what the rule changes.
  lxw_format* dxf(lxw_color_t fill, lxw_color_t color, bool bold) {
    lxw_format* f = workbook_add_format(workbook_);
    if (fill != LXW_COLOR_UNSET) format_set_bg_color(f, fill);
    if (color != LXW_COLOR_UNSET) format_set_font_color(f, color);
    if (bold) format_set_bold(f);
    return f;
  }

  lxw_worksheet* add_sheet(const std::string& key) {
    std::string name = t_(key);
    if (workbook_validate_sheet_name(workbook_, name.c_str()) != LXW_NO_ERROR)
      throw std::runtime_error("Invalid worksheet name: " + name);
    lxw_worksheet* ws = workbook_add_worksheet(workbook_, name.c_str());
    if (ws == nullptr) throw std::runtime_error("Cannot add worksheet: " + name);
    return ws;
  }

  static void put(lxw_worksheet* ws, int row1, int col0, const std::string& text, lxw_format* f) {
    // A text of no more bytes than the limit has no more characters either: no need to count them.
    const std::string& s = text.size() > MAX_CELL_CHARS && util::codepoint_length(text) > MAX_CELL_CHARS
                               ? util::truncate_codepoints(text, MAX_CELL_CHARS)
                               : text;
    worksheet_write_string(ws, static_cast<lxw_row_t>(row1 - 1), static_cast<lxw_col_t>(col0), s.c_str(), f);
  }
  // A cell the team wrote, kept from the previous workbook: a whole number stays a number.
  static void put_kept(lxw_worksheet* ws, int row1, int col0, const std::string& text, lxw_format* f) {
    if (!text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos)
      put(ws, row1, col0, std::stod(text), f);
    else
      put(ws, row1, col0, sanitize_cell_value(text), f);
  }
  static void put(lxw_worksheet* ws, int row1, int col0, double number, lxw_format* f) {
    worksheet_write_number(ws, static_cast<lxw_row_t>(row1 - 1), static_cast<lxw_col_t>(col0), number, f);
  }
  static void merge(lxw_worksheet* ws, int row1, int col0, int last_row1, int last_col0, const std::string& text,
                    lxw_format* f) {
    worksheet_merge_range(ws, static_cast<lxw_row_t>(row1 - 1), static_cast<lxw_col_t>(col0),
                          static_cast<lxw_row_t>(last_row1 - 1), static_cast<lxw_col_t>(last_col0), text.c_str(), f);
  }
  static void width(lxw_worksheet* ws, int col0, double w) {
    worksheet_set_column(ws, static_cast<lxw_col_t>(col0), static_cast<lxw_col_t>(col0), w, nullptr);
  }
  void title(lxw_worksheet* ws, const std::string& key) {
    put(ws, 1, 0, t_(key), fmt({.size = 12, .bold = true, .color = TITLE_BLUE}));
  }
  void section(lxw_worksheet* ws, int row, const std::string& text) {
    put(ws, row, 0, text, fmt({.size = 10, .bold = true}));
  }
  lxw_format* table_header() {
    return fmt({.size = 9, .bold = true, .color = LXW_COLOR_WHITE, .fill = TITLE_BLUE, .border = true});
  }
  lxw_format* table_header_centred() {
    return fmt({.size = 9, .bold = true, .color = LXW_COLOR_WHITE, .fill = TITLE_BLUE, .border = true,
                .halign = LXW_ALIGN_CENTER});
  }

  // ---- sheet 1 ----
  void write_main(lxw_worksheet* ws) {
    const auto& columns = COLUMNS();
    const int last_col = static_cast<int>(columns.size()) - 1;
    merge(ws, 1, 0, 1, last_col, t_("excel.title.dfmea_main"),
          fmt({.size = 14, .bold = true, .color = TITLE_BLUE, .halign = LXW_ALIGN_CENTER}));

    lxw_format* label_fmt = fmt({.size = 9, .bold = true, .fill = 0xD6E4F0, .border = true});
    lxw_format* value_fmt = fmt({.size = 9, .border = true});
    const auto& fields = HEADER_FIELDS();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      int row = 2 + static_cast<int>(i % 9);
      int col = 4 * static_cast<int>(i / 9);
      put(ws, row, col, t_(std::string("excel.header_field.") + fields[i].first), label_fmt);
      merge(ws, row, col + 1, row, col + 2, sanitize_cell_value(header_value(doc_.header, fields[i].first)), value_fmt);
    }

    // Step headers: each group's contiguous run of columns.
    lxw_format* step_fmt =
        fmt({.size = 10, .bold = true, .color = LXW_COLOR_WHITE, .fill = TITLE_BLUE, .border = true, .halign = LXW_ALIGN_CENTER});
    for (int c = 0; c <= last_col;) {
      int end = c;
      while (end + 1 <= last_col && std::string_view(columns[end + 1].group) == columns[c].group) ++end;
      const StepGroup* g = group_of(columns[c].group);
      std::string text = t_(g->key);
      if (end > c)
        merge(ws, STEP_HEADER_ROW, c, STEP_HEADER_ROW, end, text, step_fmt);
      else
        put(ws, STEP_HEADER_ROW, c, text, step_fmt);
      c = end + 1;
    }

    for (int c = 0; c <= last_col; ++c) {
      const StepGroup* g = group_of(columns[c].group);
      std::string label = columns[c].key != nullptr ? t_(columns[c].key) : columns[c].label;
      put(ws, COLUMN_HEADER_ROW, c, label,
          fmt({.size = 9, .bold = true, .fill = g->fill, .border = true, .wrap = true, .halign = LXW_ALIGN_CENTER,
               .valign = LXW_ALIGN_VERTICAL_CENTER}));
    }

    lxw_format* locked = fmt({.size = 9, .border = true, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP});
    lxw_format* unlocked =
        fmt({.size = 9, .border = true, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP, .unlocked = true});
    // The hidden identity columns a later run matches rows by (row_identity.h).
    put(ws, COLUMN_HEADER_ROW, ROW_KEY_COLUMN - 1, std::string(ROW_KEY_HEADER), locked);
    put(ws, COLUMN_HEADER_ROW, DRAFT_HASH_COLUMN - 1, std::string(DRAFT_HASH_HEADER), locked);
    int row = FIRST_DATA_ROW;
    for (const DFMEARow& r : doc_.rows) {
      for (int c = 0; c <= last_col; ++c) {
        lxw_format* f = columns[c].editable ? unlocked : locked;
        if (!r.kept_values.empty()) {
          if (auto kept = r.kept_values.find(columns[c].field); kept != r.kept_values.end()) {
            put_kept(ws, row, c, kept->second, f);
            continue;
          }
        }
        const CellValue v = row_value(r, columns[c].field);
        if (v.is_number)
          put(ws, row, c, v.number, f);
        else if (needs_cell_sanitizing(*v.text))
          put(ws, row, c, sanitize_cell_value(*v.text), f);
        else
          put(ws, row, c, *v.text, f);
      }
      put(ws, row, ROW_KEY_COLUMN - 1, sanitize_cell_value(row_identity(r)), locked);
      put(ws, row, DRAFT_HASH_COLUMN - 1, draft_fingerprint(r), locked);
      ++row;
    }
    lxw_row_col_options hidden{};
    hidden.hidden = 1;
    worksheet_set_column_opt(ws, ROW_KEY_COLUMN - 1, DRAFT_HASH_COLUMN - 1, 12, nullptr, &hidden);
    const int n = COLUMN_HEADER_ROW + static_cast<int>(doc_.rows.size());

    if (!doc_.rows.empty()) {
      auto rule_text = [&](int col0, const char* text, lxw_format* f) {
        lxw_conditional_format cf{};
        cf.type = LXW_CONDITIONAL_TYPE_CELL;
        cf.criteria = LXW_CONDITIONAL_CRITERIA_EQUAL_TO;
        std::string quoted = std::string("\"") + text + "\"";
        cf.value_string = quoted.data();
        cf.format = f;
        worksheet_conditional_format_range(ws, FIRST_DATA_ROW - 1, static_cast<lxw_col_t>(col0),
                                           static_cast<lxw_row_t>(n - 1), static_cast<lxw_col_t>(col0), &cf);
      };
      const int col_ap = column_index("action_priority");
      rule_text(col_ap, "H", dxf(AP_HIGH_FILL, LXW_COLOR_WHITE, true));
      rule_text(col_ap, "M", dxf(AP_MED_FILL, LXW_COLOR_BLACK, true));
      rule_text(col_ap, "L", dxf(AP_LOW_FILL, LXW_COLOR_BLACK, false));
      rule_text(column_index("confidence"), "L", dxf(CONF_LOW_FILL, LXW_COLOR_UNSET, false));
      rule_text(column_index("review_status"), "Unreviewed", dxf(REVIEW_UNREVIEWED_FILL, LXW_COLOR_UNSET, false));
      lxw_conditional_format sev{};
      sev.type = LXW_CONDITIONAL_TYPE_CELL;
      sev.criteria = LXW_CONDITIONAL_CRITERIA_GREATER_THAN_OR_EQUAL_TO;
      sev.value = 9;
      sev.format = dxf(LXW_COLOR_UNSET, LXW_COLOR_UNSET, true);
      const auto col_s = static_cast<lxw_col_t>(column_index("severity"));
      worksheet_conditional_format_range(ws, FIRST_DATA_ROW - 1, col_s, static_cast<lxw_row_t>(n - 1), col_s, &sev);
    }

    worksheet_set_paper(ws, 8);  // A3
    worksheet_set_landscape(ws);
    worksheet_fit_to_pages(ws, 1, 0);
    const std::string& product = doc_.header.product_name.empty() ? std::string("DFMEA") : doc_.header.product_name;
    std::string header = page_text("FMEA ID: " + doc_.header.fmea_id + "  |  " + product, doc_.header.company_name,
                                   doc_.header.revision_date);
    std::string footer = page_text(doc_.header.confidentiality, "", "Page &P of &N", false);
    set_header_footer(ws, header, footer);
    worksheet_repeat_rows(ws, STEP_HEADER_ROW - 1, COLUMN_HEADER_ROW - 1);

    lxw_protection options{};
    worksheet_protect(ws, nullptr, &options);
    if (!doc_.rows.empty())
      worksheet_autofilter(ws, COLUMN_HEADER_ROW - 1, 0, static_cast<lxw_row_t>(n - 1), static_cast<lxw_col_t>(last_col));
    for (int c = 0; c <= last_col; ++c) width(ws, c, std::min(std::max(columns[c].width, 8), 40));
    worksheet_freeze_panes(ws, FIRST_DATA_ROW - 1, 0);
  }

  // Header/footer text in the page mini-language. A literal & is written doubled; an empty part is
  // left out altogether, as spreadsheet programs write it (some readers misread "&C&R").
  static std::string page_text(const std::string& left, const std::string& centre, const std::string& right,
                               bool escape_right = true) {
    auto esc = [](const std::string& t) { return util::replace_all(t, "&", "&&"); };
    std::string out;
    if (!left.empty()) out += "&L" + esc(left);
    if (!centre.empty()) out += "&C" + esc(centre);
    if (!right.empty()) out += "&R" + (escape_right ? esc(right) : right);
    return out;
  }

  static void set_header_footer(lxw_worksheet* ws, std::string header, std::string footer) {
    // The format allows 255 characters; long names are cut rather than losing the whole header.
    auto fit = [](std::string& s) {
      if (s.size() > 255) s = util::truncate_codepoints(s, 200);
      while (s.size() > 255) s = util::truncate_codepoints(s, util::codepoint_length(s) - 1);
    };
    fit(header);
    fit(footer);
    worksheet_set_header(ws, header.c_str());
    worksheet_set_footer(ws, footer.c_str());
  }

  static const StepGroup* group_of(std::string_view group) {
    for (const auto& g : STEP_GROUPS)
      if (group == g.group) return &g;
    return &STEP_GROUPS[0];
  }

  static int column_index(std::string_view field) {
    const auto& columns = COLUMNS();
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (field == columns[i].field) return static_cast<int>(i);
    throw std::logic_error("no column for field " + std::string(field));
  }

  std::string column_label(std::string_view field) {
    const ColumnSpec& c = COLUMNS()[static_cast<std::size_t>(column_index(field))];
    return c.key != nullptr ? t_(c.key) : c.label;
  }

  // ---- sheet 2 ----
  void write_summary(lxw_worksheet* ws) {
    const auto& st = doc_.statistics;
    lxw_format* data = fmt({.size = 9});
    lxw_format* bold = fmt({.size = 9, .bold = true});
    title(ws, "excel.title.analysis_summary");
    section(ws, 3, t_("excel.summary.analysis_precision"));
    bool type_a = doc_.input_type == "A";
    std::string line = t_("excel.summary.input_type_label");
    line = util::replace_all(line, "{type}", doc_.input_type);
    line = util::replace_all(line, "{precision}",
                             t_(type_a ? "excel.summary.precision_high" : "excel.summary.precision_standard"));
    put(ws, 4, 0, line, fmt({.size = 10, .bold = true, .fill = type_a ? 0xC6EFCEu : 0xFFEB9Cu, .border = true}));
    put(ws, 5, 0, std::string(doc_.analysis_precision_detail()), data);

    section(ws, 7, t_("excel.summary.ap_distribution"));
    put(ws, 8, 0, t_("excel.summary.ap_high"), data);
    put(ws, 8, 1, st.ap_high_count, fmt({.size = 9, .fill = AP_HIGH_FILL, .border = true}));
    put(ws, 9, 0, t_("excel.summary.ap_medium"), data);
    put(ws, 9, 1, st.ap_medium_count, fmt({.size = 9, .fill = AP_MED_FILL, .border = true}));
    put(ws, 10, 0, t_("excel.summary.ap_low"), data);
    put(ws, 10, 1, st.ap_low_count, fmt({.size = 9, .fill = AP_LOW_FILL, .border = true}));
    put(ws, 11, 0, t_("excel.summary.total"), bold);
    put(ws, 11, 1, st.total_rows, bold);

    section(ws, 13, t_("excel.summary.analysis_coverage"));
    put(ws, 14, 0, t_("excel.summary.components_analyzed"), data);
    put(ws, 14, 1, st.total_components, data);
    put(ws, 15, 0, t_("excel.summary.failure_modes_identified"), data);
    put(ws, 15, 1, st.total_failure_modes, data);
    put(ws, 16, 0, t_("excel.summary.environmental_profile"), data);
    put(ws, 16, 1, sanitize_cell_value(doc_.environmental_profile), data);

    section(ws, 18, t_("excel.summary.confidence_distribution"));
    const std::pair<const char*, int> conf[] = {{"confidence.high", st.confidence_high_count},
                                                {"confidence.medium", st.confidence_medium_count},
                                                {"confidence.low", st.confidence_low_count}};
    int row = 19;
    for (const auto& [key, count] : conf) {
      put(ws, row, 0, util::replace_all(t_("excel.summary.confidence_eq"), "{label}", t_(key)), data);
      put(ws, row, 1, count, data);
      ++row;
    }

    bool any_high = std::any_of(doc_.rows.begin(), doc_.rows.end(), [](const DFMEARow& r) { return r.action_priority == "H"; });
    if (any_high) {
      section(ws, 23, t_("excel.summary.high_risk_items"));
      const char* fields[] = {"focus_element", "failure_mode", "severity", "occurrence", "detection",
                              "action_priority", "recommended_action"};
      lxw_format* head = fmt({.size = 9, .bold = true, .color = LXW_COLOR_WHITE, .fill = AP_HIGH_FILL, .border = true});
      for (int c = 0; c < 7; ++c) put(ws, 24, c, column_label(fields[c]), head);
      lxw_format* cell = fmt({.size = 9, .border = true});
      int r = 25;
      for (const DFMEARow& d : doc_.rows) {
        if (d.action_priority != "H") continue;
        put(ws, r, 0, sanitize_cell_value(d.focus_element), cell);
        put(ws, r, 1, sanitize_cell_value(d.failure_mode), cell);
        put(ws, r, 2, d.severity, cell);
        put(ws, r, 3, d.occurrence, cell);
        put(ws, r, 4, d.detection, cell);
        put(ws, r, 5, sanitize_cell_value(d.action_priority), cell);
        put(ws, r, 6, sanitize_cell_value(d.recommended_action), cell);
        ++r;
      }
    }
    width(ws, 0, 30);
    width(ws, 1, 25);
    for (int c = 2; c <= 6; ++c) width(ws, c, 15);
  }

  // ---- sheet 3 ----
  void write_assumptions(lxw_worksheet* ws) {
    lxw_format* data = fmt({.size = 9});
    int row = 1;
    title(ws, "excel.title.assumptions_limitations");
    row = 3;
    auto item = [&](const std::string& text) { put(ws, row++, 0, sanitize_cell_value("\u2022 " + text), data); };
    section(ws, row++, t_("excel.assumptions.analysis_assumptions"));
    item(t_("excel.assumptions.ai_generated_draft"));
    item(t_("excel.assumptions.failure_mode_db_source"));
    item(t_("excel.assumptions.role_estimation"));
    item(t_("excel.assumptions.sod_template"));
    item(util::replace_all(t_("excel.assumptions.env_profile"), "{profile}", doc_.environmental_profile));
    if (!doc_.header.assumptions.empty()) item(doc_.header.assumptions);

    ++row;
    section(ws, row++, t_("excel.assumptions.data_sources"));
    const char* type_b[] = {"excel.assumptions.source_bom_csv", "excel.assumptions.source_netlist",
                            "excel.assumptions.source_fmdb", "excel.assumptions.source_ap_matrix",
                            "excel.assumptions.source_env_profiles"};
    const char* type_a[] = {"excel.assumptions.source_kicad", "excel.assumptions.source_bom",
                            "excel.assumptions.source_fmdb", "excel.assumptions.source_ap_matrix",
                            "excel.assumptions.source_env_profiles"};
    for (const char* key : doc_.input_type == "B" ? type_b : type_a) item(t_(key));

    ++row;
    section(ws, row++, t_("excel.assumptions.limitations"));
    for (const char* key : {"excel.assumptions.limit_expert_validation", "excel.assumptions.limit_sod_approximation",
                            "excel.assumptions.limit_topology", "excel.assumptions.limit_protection_gap",
                            "excel.assumptions.limit_not_audit_ready"})
      item(t_(key));

    if (!doc_.generation_notes.empty()) {
      ++row;
      section(ws, row++, t_("excel.assumptions.generation_notes"));
      for (const auto& note : doc_.generation_notes) item(note);
    }
    width(ws, 0, 80);
  }

  // ---- sheet 4 ----
  void write_checklist(lxw_worksheet* ws) {
    title(ws, "excel.title.review_checklist");
    lxw_format* bold = fmt({.size = 9, .bold = true});
    lxw_format* open_cell = fmt({.size = 9, .unlocked = true});
    put(ws, 3, 0, t_("excel.checklist.review_date"), bold);
    put(ws, 3, 1, std::string(), open_cell);
    put(ws, 4, 0, t_("excel.checklist.reviewers"), bold);
    put(ws, 4, 1, std::string(), open_cell);
    const char* heads[] = {"excel.checklist.col_step", "excel.checklist.col_review_item", "excel.checklist.col_status",
                           "excel.checklist.col_reviewer", "excel.checklist.col_comments"};
    for (int c = 0; c < 5; ++c) put(ws, 6, c, t_(heads[c]), table_header());
    const std::pair<const char*, const char*> items[] = {
        {"Step 1", "excel.checklist.item_planning_scope"},
        {"Step 1", "excel.checklist.item_env_profile"},
        {"Step 2", "excel.checklist.item_structure_higher"},
        {"Step 2", "excel.checklist.item_structure_roles"},
        {"Step 3", "excel.checklist.item_function_desc"},
        {"Step 4", "excel.checklist.item_fm_categories"},
        {"Step 4", "excel.checklist.item_fm_effects"},
        {"Step 4", "excel.checklist.item_fm_causes"},
        {"Step 5", "excel.checklist.item_sod_justified"},
        {"Step 5", "excel.checklist.item_ap_standard"},
        {"Step 5", "Prevention and detection controls are adequate"},
        {"Step 6", "excel.checklist.item_actions_specific"},
        {"Step 6", "Responsible persons and target dates assigned"},
        {"Step 7", "excel.checklist.item_summary_reviewed"},
        {"Step 7", "excel.checklist.item_low_conf_reviewed"},
    };
    lxw_format* cell = fmt({.size = 9, .border = true});
    lxw_format* cell_open = fmt({.size = 9, .border = true, .unlocked = true});
    lxw_format* blank_open = fmt({.size = 11, .border = true, .unlocked = true});
    int row = 7;
    for (const auto& [step, text] : items) {
      std::string item = std::string_view(text).starts_with("excel.") ? t_(text) : std::string(text);
      put(ws, row, 0, step, cell);
      put(ws, row, 1, item, cell);
      put(ws, row, 2, std::string("Not Done"), cell_open);
      put(ws, row, 3, std::string(), blank_open);
      put(ws, row, 4, std::string(), blank_open);
      ++row;
    }
    const double widths[] = {10, 60, 12, 15, 40};
    for (int c = 0; c < 5; ++c) width(ws, c, widths[c]);
  }

  // ---- sheet 5 ----
  void write_change_log(lxw_worksheet* ws, const std::vector<ordered_json>& entries) {
    title(ws, "excel.title.change_log");
    put(ws, 2, 0, t_("excel.changelog.subtitle"), fmt({.size = 9, .italic = true}));
    const char* heads[] = {"excel.changelog.col_row_id",      "excel.changelog.col_field",
                           "excel.changelog.col_ai_initial",  "excel.changelog.col_human_modified",
                           "excel.changelog.col_modified_at", "excel.changelog.col_modified_by",
                           "excel.changelog.col_reason"};
    for (int c = 0; c < 7; ++c) put(ws, 4, c, t_(heads[c]), table_header());
    const double widths[] = {8, 20, 30, 30, 16, 14, 30};
    for (int c = 0; c < 7; ++c) width(ws, c, widths[c]);
    lxw_format* cell = fmt({.size = 9, .border = true});
    const char* keys[] = {"row_id", "field", "old_value", "new_value", "timestamp", "source", "reason"};
    int row = 5;
    for (const ordered_json& entry : entries) {
      for (int c = 0; c < 7; ++c) {
        ordered_json v = entry.is_object() && entry.contains(keys[c]) ? entry.at(keys[c]) : ordered_json();
        if (v.is_null()) v = std::string_view(keys[c]) == "source" ? ordered_json("User") : ordered_json("");
        v = sanitize_cell_value(v);
        if (v.is_number())
          put(ws, row, c, v.get<double>(), cell);
        else if (v.is_string())
          put(ws, row, c, v.get<std::string>(), cell);
        else
          put(ws, row, c, util::dump_compact(v), cell);
      }
      ++row;
    }
  }

  // ---- sheet 6 ----
  static std::vector<Guideline> read_guidelines(const fs::path& path) {
    std::vector<Guideline> out;
    std::error_code ec;
    if (!fs::exists(path, ec)) return out;
    ordered_json data = util::read_json_file(path);
    if (!data.is_array()) throw std::runtime_error("Severity guidelines must be a JSON array: " + path.string());
    for (const auto& g : data) {
      Guideline x;
      auto text = [&](const char* k) {
        return g.is_object() && g.contains(k) && g[k].is_string() ? g[k].get<std::string>() : std::string();
      };
      x.context = text("context");
      x.en = text("description_en");
      x.ja = text("description_ja");
      x.rating = g.is_object() && g.contains("rating") && g["rating"].is_number() ? g["rating"].get<long long>() : 0;
      out.push_back(std::move(x));
    }
    return out;
  }

  void write_criteria(lxw_worksheet* ws, const std::vector<Guideline>& guidelines) {
    title(ws, "excel.title.sod_criteria");
    put(ws, 2, 0, t_("excel.sod.reference_note"), fmt({.size = 9, .italic = true}));
    lxw_format* centred = fmt({.size = 9, .border = true, .halign = LXW_ALIGN_CENTER});
    lxw_format* wrapped = fmt({.size = 9, .border = true, .wrap = true});
    int row = 4;
    for (const char* context : {"Severity", "Occurrence", "Detection"}) {
      section(ws, row++, util::replace_all(t_("excel.sod.rating_scale"), "{context}", context));
      put(ws, row, 0, t_("excel.sod.col_rating"), table_header());
      put(ws, row, 1, t_("excel.sod.col_description_en"), table_header());
      put(ws, row, 2, t_("excel.sod.col_description_ja"), table_header());
      ++row;
      std::vector<const Guideline*> list;
      for (const auto& g : guidelines)
        if (g.context == context) list.push_back(&g);
      std::stable_sort(list.begin(), list.end(), [](const Guideline* a, const Guideline* b) { return a->rating > b->rating; });
      for (const Guideline* g : list) {
        put(ws, row, 0, static_cast<double>(g->rating), centred);
        put(ws, row, 1, g->en, wrapped);
        put(ws, row, 2, g->ja, wrapped);
        ++row;
      }
      ++row;
    }
    width(ws, 0, 8);
    width(ws, 1, 55);
    width(ws, 2, 45);
  }

  // ---- sheet 7 ----
  static std::map<std::tuple<int, int, int>, std::string> read_ap_table(const fs::path& path) {
    std::map<std::tuple<int, int, int>, std::string> table;
    std::error_code ec;
    if (!fs::exists(path, ec)) return table;
    ordered_json data = util::read_json_file(path);
    if (!data.is_array()) throw std::runtime_error("AP table must be a JSON array: " + path.string());
    for (const auto& e : data) {
      for (const char* k : {"severity", "occurrence", "detection", "action_priority"})
        if (!e.is_object() || !e.contains(k)) throw std::runtime_error(std::string("AP table entry without '") + k + "'");
      table[{e["severity"].get<int>(), e["occurrence"].get<int>(), e["detection"].get<int>()}] =
          e["action_priority"].get<std::string>();
    }
    return table;
  }

  void write_ap_matrix(lxw_worksheet* ws, const std::map<std::tuple<int, int, int>, std::string>& table) {
    title(ws, "excel.title.ap_matrix");
    put(ws, 2, 0, t_("excel.ap.reference_note"), fmt({.size = 9, .italic = true}));
    lxw_format* high = fmt({.size = 8, .bold = true, .color = LXW_COLOR_WHITE, .fill = AP_HIGH_FILL, .border = true,
                            .halign = LXW_ALIGN_CENTER});
    lxw_format* med = fmt({.size = 8, .bold = true, .fill = AP_MED_FILL, .border = true, .halign = LXW_ALIGN_CENTER});
    lxw_format* low = fmt({.size = 8, .fill = AP_LOW_FILL, .border = true, .halign = LXW_ALIGN_CENTER});
    lxw_format* other = fmt({.size = 8, .border = true, .halign = LXW_ALIGN_CENTER});
    for (int d = 1; d <= 10; ++d) {
      int start = 4 + 13 * (d - 1);
      section(ws, start, util::replace_all(t_("excel.ap.detection_label"), "{value}", std::to_string(d)));
      put(ws, start + 1, 0, t_("excel.ap.so_header"), table_header());
      for (int o = 1; o <= 10; ++o) put(ws, start + 1, o, o, table_header_centred());
      for (int s = 1; s <= 10; ++s) {
        int row = start + 1 + s;
        put(ws, row, 0, s, table_header_centred());
        for (int o = 1; o <= 10; ++o) {
          auto it = table.find({s, o, d});
          std::string ap = it == table.end() ? "?" : it->second;
          lxw_format* f = ap == "H" ? high : ap == "M" ? med : ap == "L" ? low : other;
          put(ws, row, o, ap, f);
        }
      }
    }
    width(ws, 0, 12);
    for (int c = 1; c <= 10; ++c) width(ws, c, 5);
  }
};

}  // namespace

fs::path write_dfmea_workbook(const DFMEADocument& doc, const fs::path& output_path, const fs::path& ap_table_path,
                              const fs::path& guidelines_path, const std::vector<ordered_json>& change_log,
                              const Translate& t) {
  Writer writer(doc, output_path, t);
  writer.write(ap_table_path, guidelines_path, change_log);
  return output_path;
}

#ifdef FW_HAVE_I18N
fs::path write_dfmea_excel(const DFMEADocument& doc, const fs::path& output_path,
                           const std::optional<fs::path>& ap_table_path, const std::optional<fs::path>& guidelines_path,
                           const std::optional<std::vector<ordered_json>>& change_log,
                           const std::string& output_language) {
  i18n::Locale locale = i18n::from_code(output_language);
  Translate t = [locale](const std::string& key) { return i18n::t(key, locale); };
  fs::path data = get_data_dir();
  return write_dfmea_workbook(doc, output_path, ap_table_path.value_or(data / "ap_matrix" / "ap_table.json"),
                              guidelines_path.value_or(data / "severity_guidelines" / "guidelines.json"),
                              change_log.value_or(std::vector<ordered_json>{}), t);
}
#endif

}  // namespace engine::excel
