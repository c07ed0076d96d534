// The main sheet: the AIAG-VDA form, one row per failure mode.
#include "engine/excel/sheet_writer.h"

#include "engine/excel/row_identity.h"

namespace engine::excel::detail {
using models::DFMEARow;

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

constexpr double MAIN_MARGIN_SIDE = 0.25;  // the main sheet's wide pages

// The input message of each review column: field -> key under excel.input.
constexpr std::pair<const char*, const char*> REVIEW_INPUT_KEYS[] = {
    {"responsible_person", "responsible_person"}, {"target_date", "target_date"},
    {"status", "status"},                         {"action_taken", "action_taken"},
    {"revised_severity", "revised_s"},            {"revised_occurrence", "revised_o"},
    {"revised_detection", "revised_d"},           {"revised_ap", "revised_ap"},
    {"review_status", "review_status"},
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

}  // namespace

namespace {

class MainSheet : public SheetWriter {
 public:
  explicit MainSheet(const SheetWriter& w) : SheetWriter(w) {}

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

  void write(lxw_worksheet* ws) {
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
    for (int c = 0; c <= last_col; ++c) shown_texts.push_back(review_texts(columns[c].codes));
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
        const FieldValue v = columns[c].value(r);
        if (v.is_number) {
          put(ws, row, c, static_cast<double>(v.number), f);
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
};

}  // namespace

void write_main_sheet(const SheetWriter& w, lxw_worksheet* ws) { MainSheet(w).write(ws); }

}  // namespace engine::excel::detail
