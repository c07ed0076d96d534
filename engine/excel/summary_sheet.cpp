// The summary sheet: counts, the AP chart, the S x O risk matrix, the top risks, the part classes.
#include "engine/excel/sheet_writer.h"

#include "engine/report/risk_picture.h"

namespace engine::excel::detail {
using models::DFMEARow;

namespace {

class SummarySheet : public SheetWriter {
 public:
  explicit SummarySheet(const SheetWriter& w) : SheetWriter(w) {}

  // The summary: counts (rows 1 to 21), beside them the AP chart and the S x O risk matrix, below
  // them the top risks and the high-risk items. Each part is a function of its own that takes the
  // row it starts at and gives the next free row, so a part can be added without moving others.
  void write(lxw_worksheet* ws) {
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
    bool type_a = doc_.input_type == models::InputType::SCHEMATIC;
    std::string line = t_("excel.summary.input_type_label");
    line = util::replace_all(line, "{type}", std::string(models::to_string(doc_.input_type)));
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
    lxw_chart* chart = workbook_add_chart(wb_.workbook, LXW_CHART_COLUMN);
    if (chart == nullptr) throw std::runtime_error("Cannot add the AP chart");
    lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
    const std::string& sheet = wb_.sheet_names.back();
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
    auto cell_fmt = [&](std::optional<models::ActionPriority> ap) {
      Style st{.size = 9, .border = true, .halign = LXW_ALIGN_CENTER, .valign = LXW_ALIGN_VERTICAL_CENTER};
      if (ap == models::ActionPriority::HIGH) {
        st.fill = AP_HIGH_FILL;
        st.color = LXW_COLOR_WHITE;
        st.bold = true;
      } else if (ap == models::ActionPriority::MEDIUM) {
        st.fill = AP_MED_FILL;
        st.bold = true;
      } else if (ap == models::ActionPriority::LOW) {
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
          put(ws, r, col + o, std::string(), cell_fmt(std::nullopt));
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
      if (doc_.rows[i].action_priority == models::ActionPriority::HIGH) high.push_back(i);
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
      put(ws, row, 5, std::string(models::to_string(d.action_priority)), number);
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
};

}  // namespace

void write_summary_sheet(const SheetWriter& w, lxw_worksheet* ws) { SummarySheet(w).write(ws); }

}  // namespace engine::excel::detail
