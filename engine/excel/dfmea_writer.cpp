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
#include "engine/excel/row_identity.h"
#include "engine/excel/sheet_layout.h"
#include "engine/exceptions.h"
#include "engine/paths.h"
#include "engine/report/risk_picture.h"
#include "engine/util/file.h"
#include "engine/util/text.h"

#include "engine/i18n/dictionary.h"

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

std::span<const ReviewValue> coded_values(std::string_view field) {
  if (field == "status") return STATUS_VALUES;
  if (field == "review_status") return REVIEW_STATUS_VALUES;
  if (field == "component_role") return ROLE_VALUES;
  if (field == "confidence") return CONFIDENCE_VALUES;
  if (field == "safety_relevance") return SAFETY_VALUES;
  if (field == "evidence_source") return EVIDENCE_VALUES;
  return {};
}

std::string shown_value(std::string_view field, const std::string& stored, const Translate& t) {
  if (!t || stored.empty()) return stored;
  for (const ReviewValue& v : coded_values(field))
    if (stored == v.stored) return t(v.key);
  return stored;
}

std::string stored_value(std::string_view field, const std::string& shown, const Translate& t) {
  if (!t || shown.empty()) return shown;
  for (const ReviewValue& v : coded_values(field))
    if (shown == t(v.key)) return v.stored;
  return shown;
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
constexpr double DEFAULT_COLUMN_WIDTH = 8.43;
constexpr double DEFAULT_ROW_HEIGHT = 15;

// Paper in points (portrait) by the format's paper code.
struct Paper {
  uint8_t code;
  double width;
  double height;
};
constexpr Paper A4{9, 595.3, 841.9};
constexpr Paper A3{8, 841.9, 1190.6};

// Margins in inches: narrow at the sides (wide sheets), room for the page header and footer.
constexpr double MARGIN_SIDE = 0.4;
constexpr double MARGIN_TOP_BOTTOM = 0.75;
// Share of the printable height and width the page set-up plans for: programs differ a little in
// how they measure rows, columns and margins, and a table broken a row early is better than one
// split, a page scaled a little smaller better than a column pushed onto a page of its own.
constexpr double PAGE_HEIGHT_SAFETY = 0.95;
constexpr double PAGE_WIDTH_SAFETY = 0.9;
constexpr double MAIN_MARGIN_SIDE = 0.25;  // the main sheet's wide pages

// The input message of each review column: field -> key under excel.input.
constexpr std::pair<const char*, const char*> REVIEW_INPUT_KEYS[] = {
    {"responsible_person", "responsible_person"}, {"target_date", "target_date"},
    {"status", "status"},                         {"action_taken", "action_taken"},
    {"revised_severity", "revised_s"},            {"revised_occurrence", "revised_o"},
    {"revised_detection", "revised_d"},           {"revised_ap", "revised_ap"},
    {"review_status", "review_status"},
};

// One sheet as the print set-up sees it: column widths and row heights, known as they are set,
// and the rows that belong on one page.
class Sheet {
 public:
  explicit Sheet(lxw_worksheet* ws) : ws_(ws) {}
  lxw_worksheet* ws() const { return ws_; }

  void width(int col0, double w) {
    worksheet_set_column(ws_, static_cast<lxw_col_t>(col0), static_cast<lxw_col_t>(col0), w, nullptr);
    if (static_cast<std::size_t>(col0) >= widths_.size()) widths_.resize(static_cast<std::size_t>(col0) + 1, DEFAULT_COLUMN_WIDTH);
    widths_[static_cast<std::size_t>(col0)] = w;
  }
  double width_of(int col0) const {
    return static_cast<std::size_t>(col0) < widths_.size() ? widths_[static_cast<std::size_t>(col0)] : DEFAULT_COLUMN_WIDTH;
  }
  // Widths of the columns from `first` to `last` (a merged cell).
  double width_of(int first, int last) const {
    double w = 0;
    for (int c = first; c <= last; ++c) w += width_of(c);
    return w;
  }
  // Grows row `row1` so that `text`, wrapped in columns col0..last_col0, shows whole.
  void fit(int row1, int col0, std::string_view text, double points = 9, bool bold = false, int last_col0 = -1) {
    const double w = width_of(col0, last_col0 < col0 ? col0 : last_col0);
    if (surely_one_line(text.size(), w, points, bold)) return grow(row1, row_height_for_lines(1, points));
    grow(row1, row_height_for_lines(wrapped_line_count(text, w, points, bold), points));
  }
  void grow(int row1, double height) {
    auto& h = slot(row1);
    h = std::max(h, height);
  }
  double height_of(int row1) const {
    return static_cast<std::size_t>(row1) <= heights_.size() ? heights_[static_cast<std::size_t>(row1) - 1] : DEFAULT_ROW_HEIGHT;
  }
  // The last column given a width: the sheet's printed width ends there.
  int last_col() const { return static_cast<int>(widths_.size()) - 1; }
  void keep_together(int first, int last) {
    if (last >= first) blocks_.push_back({first, last});
  }
  const std::vector<KeepTogether>& blocks() const { return blocks_; }

  // Writes the heights that differ from the default.
  void apply_heights() const {
    for (std::size_t i = 0; i < heights_.size(); ++i)
      if (heights_[i] != DEFAULT_ROW_HEIGHT) worksheet_set_row(ws_, static_cast<lxw_row_t>(i), heights_[i], nullptr);
  }
  std::vector<double> heights(int rows) const {
    std::vector<double> out(static_cast<std::size_t>(std::max(rows, 0)), DEFAULT_ROW_HEIGHT);
    for (std::size_t i = 0; i < out.size() && i < heights_.size(); ++i) out[i] = heights_[i];
    return out;
  }

 private:
  double& slot(int row1) {
    if (static_cast<std::size_t>(row1) > heights_.size()) heights_.resize(static_cast<std::size_t>(row1), DEFAULT_ROW_HEIGHT);
    return heights_[static_cast<std::size_t>(row1) - 1];
  }
  lxw_worksheet* ws_;
  std::vector<double> widths_;
  std::vector<double> heights_;
  std::vector<KeepTogether> blocks_;
};

// A sheet's page set-up: paper, orientation, the rows repeated on each page.
struct PageSetup {
  Paper paper = A4;
  bool landscape = false;
  int repeat_first = 0;  // 1-based rows repeated at the top of each page; 0 for none
  int repeat_last = 0;
};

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
    print_change_log(log);
    worksheet_hide(log);
    write_criteria(add_sheet("excel.sheet.sod_rating_criteria"), guidelines);
    write_ap_matrix(add_sheet("excel.sheet.ap_matrix"), ap_table);
    if (doc_.fmeda)
      write_fmeda_sheet(workbook_, add_sheet("excel.sheet.fmeda"), *doc_.fmeda, t_, {page_header(), page_footer()});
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
    sheet_names_.push_back(name);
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
      put(ws, row1, col0, text, f);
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

  // Printable area of one page in points: width, height.
  static std::pair<double, double> printable(const PageSetup& p, double side_margin = MARGIN_SIDE) {
    double w = p.landscape ? p.paper.height : p.paper.width;
    double h = p.landscape ? p.paper.width : p.paper.height;
    return {w - 2 * side_margin * 72, h - 2 * MARGIN_TOP_BOTTOM * 72};
  }

  // Page set-up of a supplementary sheet: one page wide, as many tall as needed, with page breaks
  // that keep each of the sheet's blocks on one page where it fits on one.
  static void print_setup(Sheet& s, const PageSetup& p, int last_row) {
    lxw_worksheet* ws = s.ws();
    worksheet_set_paper(ws, p.paper.code);
    if (p.landscape)
      worksheet_set_landscape(ws);
    else
      worksheet_set_portrait(ws);
    worksheet_set_margins(ws, MARGIN_SIDE, MARGIN_SIDE, MARGIN_TOP_BOTTOM, MARGIN_TOP_BOTTOM);
    worksheet_fit_to_pages(ws, 1, 0);
    if (p.repeat_first > 0)
      worksheet_repeat_rows(ws, static_cast<lxw_row_t>(p.repeat_first - 1), static_cast<lxw_row_t>(p.repeat_last - 1));
    s.apply_heights();

    // The scale fitting to the width gives (never above 100 %), as whole percents.
    auto [page_w, page_h] = printable(p);
    double content_w = 0;
    for (int c = 0; c <= s.last_col(); ++c) content_w += column_width_points(s.width_of(c));
    double scale = content_w > page_w * PAGE_WIDTH_SAFETY ? std::floor(100 * page_w * PAGE_WIDTH_SAFETY / content_w) / 100 : 1.0;
    double repeated = 0;
    for (int r = p.repeat_first; r > 0 && r <= p.repeat_last; ++r) repeated += s.height_of(r);
    double page = page_h * PAGE_HEIGHT_SAFETY / scale - repeated;
    std::vector<int> breaks = page_breaks_keeping_blocks(s.heights(last_row), s.blocks(), page);
    if (breaks.empty()) return;
    // The format holds at most 1023 manual breaks; past them the printing program breaks.
    if (breaks.size() > 1023) breaks.resize(1023);
    std::vector<lxw_row_t> rows;
    for (int b : breaks) rows.push_back(static_cast<lxw_row_t>(b - 1));
    rows.push_back(0);
    worksheet_set_h_pagebreaks(ws, rows.data());
  }

  // The text a review column shows for a stored value: the output language's word for the
  // values the lists offer, anything else as it is.
  const std::string& shown_review_value(const std::vector<std::pair<std::string, std::string>>& table,
                                        const std::string& stored) const {
    for (const auto& [from, to] : table)
      if (from == stored) return to;
    return stored;
  }
  std::vector<std::pair<std::string, std::string>> review_texts(std::span<const ReviewValue> values) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const ReviewValue& v : values) out.emplace_back(v.stored, t_(v.key));
    return out;
  }

  // Drop-down lists and input messages on the review columns of rows first..last (1-based).
  void add_review_validations(lxw_worksheet* ws, int first, int last) {
    auto texts = [&](const ReviewValue* begin, const ReviewValue* end) {
      std::vector<std::string> out;
      for (const ReviewValue* v = begin; v != end; ++v) out.push_back(t_(v->key));
      return out;
    };
    std::vector<std::string> ratings;
    for (int i = 1; i <= 10; ++i) ratings.push_back(std::to_string(i));
    const std::vector<std::string> aps = {"H", "M", "L"};
    for (const auto& [field, key] : REVIEW_INPUT_KEYS) {
      std::string field_name = field;
      std::vector<std::string> list;
      std::string error_key;
      bool strict = false;
      if (field_name == "status") {
        list = texts(std::begin(STATUS_VALUES), std::end(STATUS_VALUES));
      } else if (field_name == "review_status") {
        list = texts(std::begin(REVIEW_STATUS_VALUES), std::end(REVIEW_STATUS_VALUES));
      } else if (field_name == "revised_ap") {
        list = aps;
        error_key = "excel.input.ap_error";
        strict = true;
      } else if (field_name.starts_with("revised_")) {
        list = ratings;
        error_key = "excel.input.rating_error";
        strict = true;
      }
      std::string title = fit_chars(t_(std::string("excel.input.") + key + ".title"), 32);
      std::string message = fit_chars(t_(std::string("excel.input.") + key + ".message"), 255);
      std::string error_title = error_key.empty() ? std::string() : fit_chars(t_(error_key + ".title"), 32);
      std::string error_message = error_key.empty() ? std::string() : fit_chars(t_(error_key + ".message"), 255);

      lxw_data_validation v{};
      std::vector<char*> items;
      if (list.empty()) {
        v.validate = LXW_VALIDATION_TYPE_ANY;
      } else {
        v.validate = LXW_VALIDATION_TYPE_LIST;
        for (auto& item : list) items.push_back(item.data());
        items.push_back(nullptr);
        v.value_list = items.data();
        // Teams have status words of their own: other values are warned about, not refused.
        v.error_type = strict ? LXW_VALIDATION_ERROR_TYPE_STOP : LXW_VALIDATION_ERROR_TYPE_WARNING;
        if (!error_title.empty()) {
          v.error_title = error_title.data();
          v.error_message = error_message.data();
        }
      }
      v.input_title = title.data();
      v.input_message = message.data();
      const auto col = static_cast<lxw_col_t>(column_index(field));
      lxw_error err = worksheet_data_validation_range(ws, static_cast<lxw_row_t>(first - 1), col,
                                                      static_cast<lxw_row_t>(last - 1), col, &v);
      if (err != LXW_NO_ERROR)
        throw std::runtime_error(std::string("Cannot add the list of column ") + field + ": " + lxw_strerror(err));
    }
  }

  // At most `n` characters, cut at a character boundary (the format's limits on messages).
  static std::string fit_chars(const std::string& s, std::size_t n) {
    return util::codepoint_length(s) > n ? util::truncate_codepoints(s, n) : s;
  }

  // Whether the dictionary writes Japanese: the texts the data files keep in both languages
  // (rating descriptions, part-class names) are then taken in Japanese.
  bool japanese_sheet() const { return t_("excel.language") == "ja"; }

  // A part's technology in the output language; an id the dictionary does not name as it is.
  std::string technology_name(const std::string& id) const {
    if (id.empty()) return id;
    try {
      return t_("excel.value.technology." + id);
    } catch (const std::exception&) {
      return id;
    }
  }

  // A package in the output language: the dictionary's word for a package named in words
  // ("radial can"), else for each word of it ("SMD can 8x10", "5x20 mm cartridge"); sizes and
  // codes (0603, SOIC-8) stay as they are.
  std::string package_name(const std::string& package) const {
    auto word = [&](const std::string& w) -> std::optional<std::string> {
      try {
        return t_("excel.value.package." + w);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    };
    if (package.empty()) return package;
    if (auto whole = word(package)) return *whole;
    std::vector<std::string> words = util::split(package, " ");
    for (auto& w : words)
      if (auto shown = word(w)) w = *shown;
    return util::join(words, " ");
  }

  // The environmental profile's name in the output language; a profile of the team's own that the
  // dictionary does not name is shown as it is called.
  std::string profile_name() const {
    try {
      return t_("profile." + doc_.environmental_profile);
    } catch (const std::exception&) {
      return doc_.environmental_profile;
    }
  }

  // ---- sheet 1 ----
  void write_main(lxw_worksheet* ws) {
    const auto& columns = COLUMNS();
    const int last_col = static_cast<int>(columns.size()) - 1;
    Sheet sheet(ws);
    for (int c = 0; c <= last_col; ++c) sheet.width(c, std::min(std::max(columns[c].width, 8), 40));

    // The title starts at the left edge: centred over all 35 columns it would sit far off the
    // screen's right edge when the sheet opens.
    merge(ws, 1, 0, 1, last_col, t_("excel.title.dfmea_main"),
          fmt({.size = 14, .bold = true, .color = TITLE_BLUE, .halign = LXW_ALIGN_LEFT, .valign = LXW_ALIGN_VERTICAL_CENTER}));
    sheet.grow(1, row_height_for_lines(1, 14) + 4);

    // Header texts wrap in their cells; the rows grow up to three lines, so the frozen header
    // block stays a fraction of the screen.
    lxw_format* label_fmt =
        fmt({.size = 9, .bold = true, .fill = 0xD6E4F0, .border = true, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP});
    lxw_format* value_fmt = fmt({.size = 9, .border = true, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP});
    const auto& fields = HEADER_FIELDS();
    std::vector<double> header_heights(HEADER_ROW_COUNT + 1, DEFAULT_ROW_HEIGHT);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      int row = 2 + static_cast<int>(i % 9);
      int col = 4 * static_cast<int>(i / 9);
      std::string label = t_(std::string("excel.header_field.") + fields[i].first);
      std::string value = header_value(doc_.header, fields[i].first);
      put(ws, row, col, label, label_fmt);
      merge(ws, row, col + 1, row, col + 2, value, value_fmt);
      int lines = std::max(wrapped_line_count(label, sheet.width_of(col), 9, true),
                           wrapped_line_count(value, sheet.width_of(col + 1, col + 2)));
      auto& h = header_heights[static_cast<std::size_t>(row)];
      h = std::max(h, row_height_for_lines(std::min(lines, 3)));
    }
    for (int row = 2; row <= HEADER_ROW_COUNT; ++row) sheet.grow(row, header_heights[static_cast<std::size_t>(row)]);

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
      sheet.fit(COLUMN_HEADER_ROW, c, label, 9, true);
    }

    // Each coded column's stored values with the texts shown for them, looked up once.
    std::vector<std::vector<std::pair<std::string, std::string>>> shown_texts;
    for (int c = 0; c <= last_col; ++c) shown_texts.push_back(review_texts(coded_values(columns[c].field)));
    const int col_review = column_index("review_status");
    const auto& review_status_texts = shown_texts[static_cast<std::size_t>(col_review)];
    std::vector<double> col_widths;
    for (int c = 0; c <= last_col; ++c) col_widths.push_back(sheet.width_of(c));
    lxw_format* locked = fmt({.size = 9, .border = true, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP});
    lxw_format* unlocked =
        fmt({.size = 9, .border = true, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP, .unlocked = true});
    // The narrow rating and AP columns are centred: right-aligned numbers run into the reason
    // text beside them.
    lxw_format* locked_centred =
        fmt({.size = 9, .border = true, .wrap = true, .halign = LXW_ALIGN_CENTER, .valign = LXW_ALIGN_VERTICAL_TOP});
    lxw_format* unlocked_centred = fmt({.size = 9, .border = true, .wrap = true, .halign = LXW_ALIGN_CENTER,
                                        .valign = LXW_ALIGN_VERTICAL_TOP, .unlocked = true});
    std::vector<lxw_format*> col_fmt;
    for (int c = 0; c <= last_col; ++c) {
      const bool narrow = columns[c].width < 8;
      col_fmt.push_back(columns[c].editable ? (narrow ? unlocked_centred : unlocked) : (narrow ? locked_centred : locked));
    }
    // The hidden identity columns a later run matches rows by (row_identity.h).
    put(ws, COLUMN_HEADER_ROW, ROW_KEY_COLUMN - 1, std::string(ROW_KEY_HEADER), locked);
    put(ws, COLUMN_HEADER_ROW, DRAFT_HASH_COLUMN - 1, std::string(DRAFT_HASH_HEADER), locked);
    int row = FIRST_DATA_ROW;
    for (const DFMEARow& r : doc_.rows) {
      int lines = 1;
      for (int c = 0; c <= last_col; ++c) {
        lxw_format* f = col_fmt[static_cast<std::size_t>(c)];
        if (!r.kept_values.empty()) {
          if (auto kept = r.kept_values.find(columns[c].field); kept != r.kept_values.end()) {
            put_kept(ws, row, c, kept->second, f);
            const double w = col_widths[static_cast<std::size_t>(c)];
            if (!surely_one_line(kept->second.size(), w)) lines = std::max(lines, wrapped_line_count(kept->second, w));
            continue;
          }
        }
        const CellValue v = row_value(r, columns[c].field);
        if (v.is_number) {
          put(ws, row, c, v.number, f);
          continue;
        }
        const std::string& text = shown_review_value(shown_texts[static_cast<std::size_t>(c)], *v.text);
        put(ws, row, c, text, f);
        const double w = col_widths[static_cast<std::size_t>(c)];
        if (!surely_one_line(text.size(), w))
          lines = std::max(lines, wrapped_line_count(text, w));
      }
      sheet.grow(row, row_height_for_lines(lines));
      put(ws, row, ROW_KEY_COLUMN - 1, row_identity(r), locked);
      put(ws, row, DRAFT_HASH_COLUMN - 1, draft_fingerprint(r, t_), locked);
      ++row;
    }
    lxw_row_col_options hidden{};
    hidden.hidden = 1;
    worksheet_set_column_opt(ws, ROW_KEY_COLUMN - 1, DRAFT_HASH_COLUMN - 1, 12, nullptr, &hidden);
    const int n = COLUMN_HEADER_ROW + static_cast<int>(doc_.rows.size());

    if (!doc_.rows.empty()) {
      auto rule_text = [&](int col0, const std::string& text, lxw_format* f) {
        lxw_conditional_format cf{};
        cf.type = LXW_CONDITIONAL_TYPE_CELL;
        cf.criteria = LXW_CONDITIONAL_CRITERIA_EQUAL_TO;
        std::string quoted = "\"" + util::replace_all(text, "\"", "\"\"") + "\"";
        cf.value_string = quoted.data();
        cf.format = f;
        worksheet_conditional_format_range(ws, FIRST_DATA_ROW - 1, static_cast<lxw_col_t>(col0),
                                           static_cast<lxw_row_t>(n - 1), static_cast<lxw_col_t>(col0), &cf);
      };
      const int col_ap = column_index("action_priority");
      rule_text(col_ap, "H", dxf(AP_HIGH_FILL, LXW_COLOR_WHITE, true));
      rule_text(col_ap, "M", dxf(AP_MED_FILL, LXW_COLOR_BLACK, true));
      rule_text(col_ap, "L", dxf(AP_LOW_FILL, LXW_COLOR_BLACK, false));
      const int col_confidence = column_index("confidence");
      rule_text(col_confidence, shown_review_value(shown_texts[static_cast<std::size_t>(col_confidence)], "L"),
                dxf(CONF_LOW_FILL, LXW_COLOR_UNSET, false));
      rule_text(col_review, shown_review_value(review_status_texts, "Unreviewed"),
                dxf(REVIEW_UNREVIEWED_FILL, LXW_COLOR_UNSET, false));
      lxw_conditional_format sev{};
      sev.type = LXW_CONDITIONAL_TYPE_CELL;
      sev.criteria = LXW_CONDITIONAL_CRITERIA_GREATER_THAN_OR_EQUAL_TO;
      sev.value = 9;
      sev.format = dxf(LXW_COLOR_UNSET, LXW_COLOR_UNSET, true);
      const auto col_s = static_cast<lxw_col_t>(column_index("severity"));
      worksheet_conditional_format_range(ws, FIRST_DATA_ROW - 1, col_s, static_cast<lxw_row_t>(n - 1), col_s, &sev);
      add_review_validations(ws, FIRST_DATA_ROW, n);
    }

    print_main(sheet);
    set_header_footer(ws, page_header(), page_footer());
    worksheet_repeat_rows(ws, STEP_HEADER_ROW - 1, COLUMN_HEADER_ROW - 1);

    lxw_protection options{};
    worksheet_protect(ws, nullptr, &options);
    if (!doc_.rows.empty())
      worksheet_autofilter(ws, COLUMN_HEADER_ROW - 1, 0, static_cast<lxw_row_t>(n - 1), static_cast<lxw_col_t>(last_col));
    worksheet_freeze_panes(ws, FIRST_DATA_ROW - 1, 0);
    sheet.apply_heights();
  }

  // The main sheet in print. Two A3 widths would print its 35 columns at under 6 pt, so each band
  // of rows takes three A3 landscape pages: structure, function, effects and failure mode; cause,
  // controls and ratings; optimisation and review. The element columns (A, B) repeat on the
  // second and third page, the step and column headers on every page, and the pages of one band
  // follow each other. The scale is the largest that fits the widest of the three (about 87 %,
  // data text at 7.8 pt).
  static void print_main(Sheet& sheet) {
    lxw_worksheet* ws = sheet.ws();
    const PageSetup page{A3, true};
    worksheet_set_paper(ws, page.paper.code);
    worksheet_set_landscape(ws);
    worksheet_set_margins(ws, MAIN_MARGIN_SIDE, MAIN_MARGIN_SIDE, MARGIN_TOP_BOTTOM, MARGIN_TOP_BOTTOM);
    const std::vector<int> cuts = main_print_cuts();
    const int repeat_last = column_index("focus_element");
    double repeated = 0;
    for (int c = 0; c <= repeat_last; ++c) repeated += column_width_points(sheet.width_of(c));
    double widest = 0;
    const int last_col = static_cast<int>(COLUMNS().size()) - 1;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      int first = cuts[i];
      int last = i + 1 < cuts.size() ? cuts[i + 1] - 1 : last_col;
      double w = first > repeat_last ? repeated : 0;
      for (int c = first; c <= last; ++c) w += column_width_points(sheet.width_of(c));
      widest = std::max(widest, w);
    }
    const double page_w = printable(page, MAIN_MARGIN_SIDE).first * PAGE_WIDTH_SAFETY;
    int scale = static_cast<int>(std::floor(100 * page_w / widest));
    scale = std::clamp(scale, 10, 100);
    worksheet_set_print_scale(ws, static_cast<uint16_t>(scale));
    std::vector<lxw_col_t> breaks;
    for (std::size_t i = 1; i < cuts.size(); ++i) breaks.push_back(static_cast<lxw_col_t>(cuts[i]));
    breaks.push_back(0);
    worksheet_set_v_pagebreaks(ws, breaks.data());
    worksheet_repeat_columns(ws, 0, static_cast<lxw_col_t>(repeat_last));
    worksheet_print_across(ws);
  }

  // First column of each printed page of a band: the cause goes with the controls that act on it
  // and the ratings, the actions start the third page.
  static std::vector<int> main_print_cuts() {
    return {0, column_index("failure_cause"), column_index("recommended_action")};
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

  // The page header and footer of the main sheet and the FMEDA: FMEA id and product, company,
  // revision date; confidentiality and page numbers.
  std::string page_header() const {
    const std::string& product = doc_.header.product_name.empty() ? std::string("DFMEA") : doc_.header.product_name;
    return fit_page_text(page_text(util::replace_all(t_("excel.page.header"), "{id}", doc_.header.fmea_id) + "  |  " + product,
                                   doc_.header.company_name, doc_.header.revision_date));
  }
  std::string page_footer() const {
    return fit_page_text(page_text(doc_.header.confidentiality, "", t_("excel.page.footer"), false));
  }
  // The format allows 255 characters; long names are cut rather than losing the whole header.
  static std::string fit_page_text(std::string s) {
    if (s.size() > 255) s = util::truncate_codepoints(s, 200);
    while (s.size() > 255) s = util::truncate_codepoints(s, util::codepoint_length(s) - 1);
    return s;
  }

  static void set_header_footer(lxw_worksheet* ws, std::string header, std::string footer) {
    header = fit_page_text(std::move(header));
    footer = fit_page_text(std::move(footer));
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
  // The summary: counts (rows 1 to 21), beside them the AP chart and the S x O risk matrix, below
  // them the top risks and the high-risk items. Each part is a function of its own that takes the
  // row it starts at and gives the next free row, so a part can be added without moving others.
  void write_summary(lxw_worksheet* ws) {
    Sheet s(ws);
    // The action column is wide enough for an action in a few lines, as on the main sheet.
    const double widths[] = {30, 25, 15, 15, 15, 15, 45};
    for (int c = 0; c < 7; ++c) s.width(c, widths[c]);
    s.width(SUMMARY_GAP_COL, 2);
    s.width(SUMMARY_MATRIX_COL, 6);
    for (int o = 1; o <= 10; ++o) s.width(SUMMARY_MATRIX_COL + o, 4.5);

    const report::RiskPicture picture = report::build_risk_picture(doc_);
    int row = write_summary_counts(s);
    write_ap_chart(ws);
    write_risk_matrix(s, picture, SUMMARY_CHART_ROW);
    s.keep_together(1, row);

    row = write_top_risks(s, picture, row + 2);
    row = write_high_risk_items(s, row + 2);
    row = write_part_classes(s, row + 2);
    // A3 as the main sheet: the counts, chart and matrix side by side stay legible on one page.
    print_setup(s, PageSetup{A3, true}, row);
  }

  // Columns of the risk matrix (I for S, J to S for O = 1..10) and where the chart sits.
  static constexpr int SUMMARY_GAP_COL = 7;
  static constexpr int SUMMARY_MATRIX_COL = 8;
  static constexpr int SUMMARY_CHART_ROW = 7;  // beside the AP counts it draws
  static constexpr int SUMMARY_AP_FIRST_ROW = 8;

  // Rows 1 to 21: precision, AP counts, coverage, confidence. Returns the last row written.
  int write_summary_counts(Sheet& s) {
    lxw_worksheet* ws = s.ws();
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
    // The two long texts wrap over the count columns rather than run under the chart.
    merge(ws, 4, 0, 4, 6, line,
          fmt({.size = 10, .bold = true, .fill = type_a ? 0xC6EFCEu : 0xFFEB9Cu, .border = true, .wrap = true,
               .valign = LXW_ALIGN_VERTICAL_TOP}));
    s.fit(4, 0, line, 10, true, 6);
    std::string detail = t_(type_a ? "excel.summary.precision_detail_a" : "excel.summary.precision_detail_b");
    merge(ws, 5, 0, 5, 6, detail, fmt({.size = 9, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP}));
    s.fit(5, 0, detail, 9, false, 6);

    section(ws, 7, t_("excel.summary.ap_distribution"));
    put(ws, SUMMARY_AP_FIRST_ROW, 0, t_("excel.summary.ap_high"), data);
    put(ws, SUMMARY_AP_FIRST_ROW, 1, st.ap_high_count, fmt({.size = 9, .fill = AP_HIGH_FILL, .border = true}));
    put(ws, SUMMARY_AP_FIRST_ROW + 1, 0, t_("excel.summary.ap_medium"), data);
    put(ws, SUMMARY_AP_FIRST_ROW + 1, 1, st.ap_medium_count, fmt({.size = 9, .fill = AP_MED_FILL, .border = true}));
    put(ws, SUMMARY_AP_FIRST_ROW + 2, 0, t_("excel.summary.ap_low"), data);
    put(ws, SUMMARY_AP_FIRST_ROW + 2, 1, st.ap_low_count, fmt({.size = 9, .fill = AP_LOW_FILL, .border = true}));
    put(ws, 11, 0, t_("excel.summary.total"), bold);
    put(ws, 11, 1, st.total_rows, bold);

    section(ws, 13, t_("excel.summary.analysis_coverage"));
    put(ws, 14, 0, t_("excel.summary.components_analyzed"), data);
    put(ws, 14, 1, st.total_components, data);
    put(ws, 15, 0, t_("excel.summary.failure_modes_identified"), data);
    put(ws, 15, 1, st.total_failure_modes, data);
    put(ws, 16, 0, t_("excel.summary.environmental_profile"), data);
    put(ws, 16, 1, profile_name(), data);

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
    return row - 1;
  }

  // A column chart of the AP counts, each bar in its AP's colour, drawn from the count cells.
  void write_ap_chart(lxw_worksheet* ws) {
    lxw_chart* chart = workbook_add_chart(workbook_, LXW_CHART_COLUMN);
    if (chart == nullptr) throw std::runtime_error("Cannot add the AP chart");
    lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
    const std::string& sheet = sheet_names_.back();
    const auto first = static_cast<lxw_row_t>(SUMMARY_AP_FIRST_ROW - 1);
    chart_series_set_categories(series, sheet.c_str(), first, 0, first + 2, 0);
    chart_series_set_values(series, sheet.c_str(), first, 1, first + 2, 1);
    chart_series_set_name(series, t_("excel.summary.ap_chart_axis").c_str());
    lxw_chart_fill fills[3] = {{.color = AP_HIGH_FILL}, {.color = AP_MED_FILL}, {.color = AP_LOW_FILL}};
    lxw_chart_line border{.color = 0x595959};
    lxw_chart_point points[3] = {{.line = &border, .fill = &fills[0]}, {.line = &border, .fill = &fills[1]},
                                 {.line = &border, .fill = &fills[2]}};
    lxw_chart_point* list[] = {&points[0], &points[1], &points[2], nullptr};
    chart_series_set_points(series, list);
    chart_series_set_labels(series);
    chart_set_series_gap(chart, 60);
    chart_title_set_name(chart, t_("excel.summary.ap_distribution").c_str());
    lxw_chart_font title_font{.size = 11, .bold = LXW_TRUE};
    chart_title_set_name_font(chart, &title_font);
    chart_legend_set_position(chart, LXW_CHART_LEGEND_NONE);
    chart_axis_set_name(chart->y_axis, t_("excel.summary.ap_chart_axis").c_str());
    chart_axis_set_min(chart->y_axis, 0);
    chart_axis_major_gridlines_set_visible(chart->y_axis, LXW_TRUE);
    lxw_chart_options opt{};
    opt.x_offset = 8;
    opt.y_offset = 2;
    // 4 columns of 15 (D to G) by rows 7 to 21 of 15 points (20 pixels).
    opt.x_scale = 430.0 / 480.0;
    opt.y_scale = 296.0 / 288.0;
    opt.object_position = LXW_OBJECT_MOVE_DONT_SIZE;
    worksheet_insert_chart_opt(ws, SUMMARY_CHART_ROW - 1, 3, chart, &opt);
  }

  // The S x O matrix beside the chart: S from 10 (top) to 1, O from 1 to 10; each cell the number
  // of rows with that S and O, filled with the colour of the highest AP among them.
  void write_risk_matrix(Sheet& s, const report::RiskPicture& picture, int row) {
    lxw_worksheet* ws = s.ws();
    const int col = SUMMARY_MATRIX_COL;
    put(ws, row, col, t_("excel.summary.risk_matrix"), fmt({.size = 10, .bold = true}));
    put(ws, row + 1, col, t_("excel.ap.so_header"), table_header_centred());
    for (int o = 1; o <= 10; ++o) put(ws, row + 1, col + o, o, table_header_centred());
    auto cell_fmt = [&](const std::string& ap) {
      Style st{.size = 9, .border = true, .halign = LXW_ALIGN_CENTER, .valign = LXW_ALIGN_VERTICAL_CENTER};
      if (ap == "H") {
        st.fill = AP_HIGH_FILL;
        st.color = LXW_COLOR_WHITE;
        st.bold = true;
      } else if (ap == "M") {
        st.fill = AP_MED_FILL;
        st.bold = true;
      } else if (ap == "L") {
        st.fill = AP_LOW_FILL;
      }
      return fmt(st);
    };
    for (int sev = 10; sev >= 1; --sev) {
      const int r = row + 2 + (10 - sev);
      put(ws, r, col, sev, table_header_centred());
      for (int o = 1; o <= 10; ++o) {
        const report::RiskCell& cell = picture.cells[static_cast<std::size_t>(sev - 1)][static_cast<std::size_t>(o - 1)];
        if (cell.count > 0)
          put(ws, r, col + o, cell.count, cell_fmt(cell.highest_ap));
        else
          put(ws, r, col + o, std::string(), cell_fmt(""));
      }
    }
    const int note_row = row + 12;
    merge(ws, note_row, col, note_row + 1, col + 10, t_("excel.summary.risk_matrix_note"),
          fmt({.size = 8, .italic = true, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP}));
  }

  // The rows to review first. Returns the last row written.
  int write_top_risks(Sheet& s, const report::RiskPicture& picture, int row) {
    lxw_worksheet* ws = s.ws();
    const int first = row;
    section(ws, row++, t_("excel.summary.top_risks"));
    if (picture.top_risks.empty()) {
      put(ws, row, 0, t_("excel.summary.no_top_risks"), fmt({.size = 9, .italic = true}));
      s.keep_together(first, row);
      return row;
    }
    row = risk_table(s, row, picture.top_risks, table_header());
    s.keep_together(first, row);
    return row;
  }

  // Every AP "H" row in document order, only when there are some. Returns the last row written
  // (the row before `row` when there is none).
  int write_high_risk_items(Sheet& s, int row) {
    std::vector<std::size_t> high;
    for (std::size_t i = 0; i < doc_.rows.size(); ++i)
      if (doc_.rows[i].action_priority == "H") high.push_back(i);
    if (high.empty()) return row - 2;
    const int first = row;
    section(s.ws(), row++, t_("excel.summary.high_risk_items"));
    row = risk_table(s, row, high,
                     fmt({.size = 9, .bold = true, .color = LXW_COLOR_WHITE, .fill = AP_HIGH_FILL, .border = true}));
    s.keep_together(first, row);
    return row;
  }

  // A table of rows: focus element, failure mode, S, O, D, AP, recommended action (the main
  // sheet's labels), header at `row`. Returns the last row written.
  int risk_table(Sheet& s, int row, const std::vector<std::size_t>& rows, lxw_format* head) {
    lxw_worksheet* ws = s.ws();
    const char* fields[] = {"focus_element", "failure_mode", "severity", "occurrence", "detection",
                            "action_priority", "recommended_action"};
    for (int c = 0; c < 7; ++c) {
      std::string label = column_label(fields[c]);
      put(ws, row, c, label, head);
      s.fit(row, c, label, 9, true);
    }
    lxw_format* text = fmt({.size = 9, .border = true, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP});
    lxw_format* number = fmt({.size = 9, .border = true, .halign = LXW_ALIGN_CENTER, .valign = LXW_ALIGN_VERTICAL_TOP});
    for (std::size_t i : rows) {
      const DFMEARow& d = doc_.rows[i];
      ++row;
      const std::string focus = d.focus_element;
      const std::string mode = d.failure_mode;
      const std::string action = d.recommended_action;
      put(ws, row, 0, focus, text);
      put(ws, row, 1, mode, text);
      put(ws, row, 2, d.severity, number);
      put(ws, row, 3, d.occurrence, number);
      put(ws, row, 4, d.detection, number);
      put(ws, row, 5, d.action_priority, number);
      put(ws, row, 6, action, text);
      s.fit(row, 0, focus);
      s.fit(row, 1, mode);
      s.fit(row, 6, action);
    }
    return row;
  }

  // Each analysed part's class, technology and package, the rule that decided and how sure it is.
  // Returns the last row written (the row before `first_row` when there is nothing to list).
  int write_part_classes(Sheet& s, int first_row) {
    if (doc_.part_classes.empty()) return first_row - 2;
    lxw_worksheet* ws = s.ws();
    section(ws, first_row, t_("excel.summary.part_classes"));
    const char* keys[] = {"excel.summary.part_reference", "excel.summary.part_class",   "excel.summary.part_technology",
                          "excel.summary.part_package",   "excel.summary.part_rule",    "excel.summary.part_confidence"};
    lxw_format* head = fmt({.size = 9, .bold = true, .border = true, .wrap = true});
    for (int c = 0; c < 6; ++c) {
      std::string label = t_(keys[c]);
      put(ws, first_row + 1, c, label, head);
      s.fit(first_row + 1, c, label, 9, true);
    }
    lxw_format* cell = fmt({.size = 9, .border = true, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP});
    lxw_format* guess = fmt({.size = 9, .fill = 0xFFEB9Cu, .border = true, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP});
    int r = first_row + 2;
    const bool japanese = japanese_sheet();
    for (const auto& p : doc_.part_classes) {
      lxw_format* f = p.recognised ? cell : guess;
      std::string package = package_name(p.package);
      if (!p.mounting.empty() && p.mounting != p.package) package = p.mounting + (package.empty() ? "" : " " + package);
      const std::string& label = japanese && !p.label_ja.empty() ? p.label_ja : p.label;
      const std::string texts[] = {
          p.reference, label.empty() ? p.part_class : label + " (" + p.part_class + ")",
          technology_name(p.technology), package,
          p.recognised ? p.rule : p.rule + " (" + t_("excel.summary.part_not_recognised") + ")"};
      for (int c = 0; c < 5; ++c) {
        put(ws, r, c, texts[c], f);
        s.fit(r, c, texts[c]);
      }
      put(ws, r, 5, p.confidence, f);
      ++r;
    }
    // The title stays with the table's head and its first rows; the list itself may run on.
    s.keep_together(first_row, std::min(first_row + 4, r - 1));
    return r - 1;
  }

  // ---- sheet 3 ----
  void write_assumptions(lxw_worksheet* ws) {
    Sheet s(ws);
    s.width(0, 80);
    lxw_format* data = fmt({.size = 9, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP});
    int row = 1;
    title(ws, "excel.title.assumptions_limitations");
    row = 3;
    auto item = [&](const std::string& text) {
      std::string cell = "\u2022 " + text;
      s.fit(row, 0, cell);
      put(ws, row++, 0, cell, data);
    };
    section(ws, row++, t_("excel.assumptions.analysis_assumptions"));
    item(t_("excel.assumptions.ai_generated_draft"));
    item(t_("excel.assumptions.failure_mode_db_source"));
    item(t_("excel.assumptions.role_estimation"));
    item(t_("excel.assumptions.sod_template"));
    item(util::replace_all(t_("excel.assumptions.env_profile"), "{profile}", profile_name()));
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
    print_setup(s, PageSetup{A4, false}, row - 1);
  }

  // ---- sheet 4 ----
  void write_checklist(lxw_worksheet* ws) {
    Sheet s(ws);
    const double widths[] = {10, 60, 12, 15, 40};
    for (int c = 0; c < 5; ++c) s.width(c, widths[c]);
    title(ws, "excel.title.review_checklist");
    lxw_format* bold = fmt({.size = 9, .bold = true});
    lxw_format* open_cell = fmt({.size = 9, .unlocked = true});
    put(ws, 3, 0, t_("excel.checklist.review_date"), bold);
    put(ws, 3, 1, std::string(), open_cell);
    put(ws, 4, 0, t_("excel.checklist.reviewers"), bold);
    put(ws, 4, 1, std::string(), open_cell);
    const char* heads[] = {"excel.checklist.col_step", "excel.checklist.col_review_item", "excel.checklist.col_status",
                           "excel.checklist.col_reviewer", "excel.checklist.col_comments"};
    for (int c = 0; c < 5; ++c) {
      put(ws, 6, c, t_(heads[c]), table_header());
      s.fit(6, c, t_(heads[c]), 9, true);
    }
    const std::pair<int, const char*> items[] = {
        {1, "excel.checklist.item_planning_scope"},
        {1, "excel.checklist.item_env_profile"},
        {2, "excel.checklist.item_structure_higher"},
        {2, "excel.checklist.item_structure_roles"},
        {3, "excel.checklist.item_function_desc"},
        {4, "excel.checklist.item_fm_categories"},
        {4, "excel.checklist.item_fm_effects"},
        {4, "excel.checklist.item_fm_causes"},
        {5, "excel.checklist.item_sod_justified"},
        {5, "excel.checklist.item_ap_standard"},
        {5, "excel.checklist.item_controls_adequate"},
        {6, "excel.checklist.item_actions_specific"},
        {6, "excel.checklist.item_responsibility_assigned"},
        {7, "excel.checklist.item_summary_reviewed"},
        {7, "excel.checklist.item_low_conf_reviewed"},
    };
    const std::string step_label = t_("excel.checklist.step_label");
    const std::string not_done = t_("excel.checklist.not_done");
    lxw_format* cell = fmt({.size = 9, .border = true, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP});
    lxw_format* cell_open = fmt({.size = 9, .border = true, .valign = LXW_ALIGN_VERTICAL_TOP, .unlocked = true});
    lxw_format* blank_open =
        fmt({.size = 11, .border = true, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP, .unlocked = true});
    int row = 7;
    for (const auto& [step, text] : items) {
      std::string item = t_(text);
      put(ws, row, 0, util::replace_all(step_label, "{n}", std::to_string(step)), cell);
      put(ws, row, 1, item, cell);
      s.fit(row, 1, item);
      put(ws, row, 2, not_done, cell_open);
      put(ws, row, 3, std::string(), blank_open);
      put(ws, row, 4, std::string(), blank_open);
      ++row;
    }
    s.keep_together(1, row - 1);
    print_setup(s, PageSetup{A4, true, 6, 6}, row - 1);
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
        if (v.is_null()) v = std::string_view(keys[c]) == "source" ? ordered_json(t_("excel.changelog.source_user")) : ordered_json("");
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

  // The change log prints landscape, one page wide, its table header on every page.
  static void print_change_log(lxw_worksheet* ws) {
    worksheet_set_paper(ws, A4.code);
    worksheet_set_landscape(ws);
    worksheet_set_margins(ws, MARGIN_SIDE, MARGIN_SIDE, MARGIN_TOP_BOTTOM, MARGIN_TOP_BOTTOM);
    worksheet_fit_to_pages(ws, 1, 0);
    worksheet_repeat_rows(ws, 3, 3);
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
    Sheet s(ws);
    s.width(0, 8);
    s.width(1, 80);
    title(ws, "excel.title.sod_criteria");
    // One description column, in the output language: the dictionary names the guideline field
    // that holds it; a rating without a text in that language shows its English one.
    const bool japanese = japanese_sheet();
    put(ws, 2, 0, t_("excel.sod.reference_note"), fmt({.size = 9, .italic = true}));
    lxw_format* centred = fmt({.size = 9, .border = true, .halign = LXW_ALIGN_CENTER, .valign = LXW_ALIGN_VERTICAL_TOP});
    lxw_format* wrapped = fmt({.size = 9, .border = true, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP});
    int row = 4;
    for (const char* context : {"Severity", "Occurrence", "Detection"}) {
      const int first = row;
      section(ws, row++,
              util::replace_all(t_("excel.sod.rating_scale"), "{context}", t_(std::string("excel.sod.context.") + context)));
      put(ws, row, 0, t_("excel.sod.col_rating"), table_header());
      put(ws, row, 1, t_("excel.sod.col_description"), table_header());
      ++row;
      std::vector<const Guideline*> list;
      for (const auto& g : guidelines)
        if (g.context == context) list.push_back(&g);
      std::stable_sort(list.begin(), list.end(), [](const Guideline* a, const Guideline* b) { return a->rating > b->rating; });
      for (const Guideline* g : list) {
        put(ws, row, 0, static_cast<double>(g->rating), centred);
        const std::string& text = japanese && !g->ja.empty() ? g->ja : g->en;
        put(ws, row, 1, text, wrapped);
        s.fit(row, 1, text);
        ++row;
      }
      s.keep_together(first, row - 1);
      ++row;
    }
    print_setup(s, PageSetup{A4, false}, row - 1);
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
    Sheet s(ws);
    s.width(0, 12);
    for (int c = 1; c <= 10; ++c) s.width(c, 5);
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
      s.keep_together(start, start + 11);
    }
    print_setup(s, PageSetup{A4, false}, 4 + 13 * 10 - 2);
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

}  // namespace engine::excel
