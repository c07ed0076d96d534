/*
 * Writes safety goals and their failure modes into a worksheet as live formulas, each stored with
 * the value the model already computed. Control runs from write_fmeda_sheet into
 * FmedaSheet::write, which fills the top rows, calls write_goal once per goal and sets up printing
 * last, because the repeated heading row is known only after the first goal is written. Each
 * write_goal call gets its start row and returns its last one, so the blocks stack downwards. The
 * formulas find their inputs by cell address, so the column enum, the row arithmetic and the
 * lifetime cell have to stay in step. The fingerprint functions at the end share shown_dc with the
 * sheet, so both see the same coverage.
 */
#include "engine/excel/fmeda_sheet.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "engine/excel/row_identity.h"
#include "engine/excel/sheet_layout.h"
#include "engine/util/format.h"
#include "engine/util/text.h"

namespace engine::excel {

namespace {

constexpr lxw_color_t HEAD_BLUE = 0x1F4E79;
// One width per Col entry, in the same order; write() checks the count at compile time, but not
// the order.
constexpr double WIDTHS[] = {8, 16, 26, 10, 34, 9, 10, 28, 10, 18, 30, 8, 10, 10, 12, 9, 12};
// Paper A3 by the format's code; margins in inches with room for the page header and footer.
constexpr double MARGIN_SIDE = 0.4, MARGIN_TOP_BOTTOM = 0.75;
constexpr uint8_t PAPER_A3 = 8;

// Column letters of the row block (0-based columns).
enum Col : int {
  // The order fixes the letters in the formulas (PART_FIT is D, DC is L, LATENT_FLAG is P) and
  // must match WIDTHS, HEADS and the 1-based column constants in the header. COLUMNS is 17, so the
  // hidden key and draft columns R and S follow directly.
  REF, CLASS, MODE, PART_FIT, SOURCE, SHARE, MODE_FIT, END_EFFECT, VIOLATES, FAULT_CLASS, MECHANISM, DC, SPF, RF,
  MPF_DETECTED, LATENT_FLAG, MPF_LATENT, COLUMNS
};

// Builds a relative address from a 0-based column and a 1-based row: cell(3, 11) gives "D11". One
// letter is added, so it holds only for columns 0 to 25.
std::string cell(int col, int row1) {
  std::string s;
  s += static_cast<char>('A' + col);
  return s + std::to_string(row1);
}

// A text inside a formula: quotes doubled.
std::string quoted(const std::string& text) { return "\"" + util::replace_all(text, "\"", "\"\"") + "\""; }

// Coverage is shown for residual faults only. The fault class formula reads a violating row with
// coverage above 0 as residual, so a single-point row showing its own dc_percent would change
// class on recalculation.
double shown_dc(const models::FmedaRow& r) {
  return r.fault_class == models::FaultClass::RESIDUAL ? r.dc_percent : 0.0;
}

// The helpers take 1-based rows and 0-based columns and subtract 1 from the row themselves; direct
// library calls need both 0-based.
class FmedaSheet {
 public:
  FmedaSheet(lxw_workbook* wb, lxw_worksheet* ws, const std::function<std::string(const std::string&)>& t)
      : wb_(wb), ws_(ws), t_(t) {
    head_ = format({.bold = true, .fill = HEAD_BLUE, .white = true, .wrap = true});
    text_ = format({.wrap = true});
    cell_ = format({});
    number_ = format({.num = "0.000"});
    percent_ = format({.num = "0.00%"});
    plain_num_ = format({.num = "0.##"});
    bold_ = format({.bold = true});
    title_ = format({.bold = true, .size = 12});
  }

  void write(const models::FmedaResult& f, const FmedaPageTexts& page) {
    static_assert(static_cast<int>(std::size(WIDTHS)) == COLUMNS);
    for (int c = 0; c < COLUMNS; ++c) worksheet_set_column(ws_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), WIDTHS[c], nullptr);
    lxw_row_col_options hidden{};
    hidden.hidden = 1;
    worksheet_set_column_opt(ws_, FMEDA_KEY_COLUMN - 1, FMEDA_DRAFT_COLUMN - 1, 12, nullptr, &hidden);
    put(1, 0, t_("excel.fmeda.title"), title_);
    put(2, 0, t_("excel.fmeda.intro"), nullptr);
    put(3, 0, t_("excel.fmeda.pmhf_note"), nullptr);
    put(4, 0, t_("excel.fmeda.lifetime"), bold_);
    // Row 3, column 4 counted from 0 is E4, the cell that the absolute address below names. Moving
    // one without the other breaks each goal's PMHF formula.
    worksheet_write_number(ws_, 3, 4, f.lifetime_hours, plain_num_);
    const std::string lifetime = "$E$4";
    put(5, 0, t_("excel.fmeda.asil"), bold_);
    put(5, 4, f.targets.asil.empty() ? t_("excel.fmeda.no_target") : f.targets.asil, nullptr);
    // An ASIL can be named and still have no PMHF limit; the note then goes beside it in F5.
    // write_goal uses the same condition to leave out targets and verdicts.
    if (!f.targets.asil.empty() && !(f.targets.pmhf_max_fit > 0)) put(5, 5, t_("excel.fmeda.no_target"), nullptr);
    int row = 7;
    // write_goal returns its last used row, so adding 2 leaves one blank row: a block ending at
    // row 23 is followed by one starting at 25.
    for (const auto& g : f.goals) row = write_goal(g, f.targets, lifetime, row) + 2;
    print_setup(page);
  }

 private:
  // A3 landscape, one page wide and as many tall as the rows need, the column headings repeated.
  void print_setup(const FmedaPageTexts& page) {
    worksheet_set_paper(ws_, PAPER_A3);
    worksheet_set_landscape(ws_);
    worksheet_set_margins(ws_, MARGIN_SIDE, MARGIN_SIDE, MARGIN_TOP_BOTTOM, MARGIN_TOP_BOTTOM);
    worksheet_fit_to_pages(ws_, 1, 0);
    // Stays 0 when there are no goals, and then there is no heading row to repeat.
    if (heading_row_ > 0) {
      const auto r = static_cast<lxw_row_t>(heading_row_ - 1);
      worksheet_repeat_rows(ws_, r, r);
    }
    if (!page.header.empty()) worksheet_set_header(ws_, page.header.c_str());
    if (!page.footer.empty()) worksheet_set_footer(ws_, page.footer.c_str());
  }

  // A row of wrapped texts tall enough to show the tallest of them (the program opening the file
  // does not fit heights itself); rows of one line keep the default height.
  void fit_height(int row1, std::initializer_list<std::pair<int, const std::string*>> texts) {
    int lines = 1;
    // The tallest text decides: a mode of two lines beside a source of three gives a row of three.
    // The strings are passed by pointer and must outlive the call.
    for (const auto& [col, text] : texts)
      if (!surely_one_line(text->size(), WIDTHS[col])) lines = std::max(lines, wrapped_line_count(*text, WIDTHS[col]));
    if (lines > 1)
      worksheet_set_row(ws_, static_cast<lxw_row_t>(row1 - 1), row_height_for_lines(lines), nullptr);
  }

  struct Style {
    bool bold = false;
    lxw_color_t fill = LXW_COLOR_UNSET;
    bool white = false;
    bool wrap = false;
    const char* num = nullptr;
    double size = 9;
  };
  // Adds a new format to the workbook on each call, and the workbook owns it. The constructor
  // therefore makes each style once and the cells share it.
  lxw_format* format(const Style& s) {
    lxw_format* f = workbook_add_format(wb_);
    format_set_font_name(f, "Calibri");
    format_set_font_size(f, s.size);
    if (s.bold) format_set_bold(f);
    if (s.fill != LXW_COLOR_UNSET) {
      format_set_pattern(f, LXW_PATTERN_SOLID);
      format_set_bg_color(f, s.fill);
    }
    if (s.white) format_set_font_color(f, LXW_COLOR_WHITE);
    // Every cell at the top of its row: a row is as tall as its longest text, and its reference,
    // numbers and classes read on the line where its mode starts.
    format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
    if (s.wrap) format_set_text_wrap(f);
    if (s.num) format_set_num_format(f, s.num);
    return f;
  }
  void put(int row1, int col, const std::string& text, lxw_format* f) {
    worksheet_write_string(ws_, static_cast<lxw_row_t>(row1 - 1), static_cast<lxw_col_t>(col), text.c_str(), f);
  }
  void num(int row1, int col, double v, lxw_format* f) {
    worksheet_write_number(ws_, static_cast<lxw_row_t>(row1 - 1), static_cast<lxw_col_t>(col), v, f);
  }
  // The value is stored as the formula's result, for programs that show the file without
  // recalculating. It must agree with what the expression yields, or the figure changes once the
  // sheet is recalculated.
  void formula(int row1, int col, const std::string& expr, double value, lxw_format* f) {
    worksheet_write_formula_num(ws_, static_cast<lxw_row_t>(row1 - 1), static_cast<lxw_col_t>(col), ("=" + expr).c_str(),
                                f, value);
  }
  void formula_text(int row1, int col, const std::string& expr, const std::string& value, lxw_format* f) {
    worksheet_write_formula_str(ws_, static_cast<lxw_row_t>(row1 - 1), static_cast<lxw_col_t>(col), ("=" + expr).c_str(),
                                f, value.c_str());
  }

  // Uses the same translation keys as the fault class formula, so the stored text equals the
  // computed one. SAFE leaves the switch and shares the final return.
  std::string class_text(models::FaultClass c) const {
    switch (c) {
      case models::FaultClass::SINGLE_POINT: return t_("excel.fmeda.class_spf");
      case models::FaultClass::RESIDUAL: return t_("excel.fmeda.class_rf");
      case models::FaultClass::MULTIPLE_POINT_LATENT: return t_("excel.fmeda.class_latent");
      case models::FaultClass::SAFE: break;
    }
    return t_("excel.fmeda.class_safe");
  }

  // Returns the last row written.
  int write_goal(const models::FmedaGoalResult& g, const models::AsilTargets& targets, const std::string& lifetime,
                 int row) {
    put(row, 0, t_("excel.fmeda.goal"), bold_);
    put(row, 2, g.goal.text, bold_);
    ++row;
    put(row, 0, t_("excel.fmeda.end_effects"), nullptr);
    std::string ids;
    for (const auto& id : g.goal.end_effects) ids += (ids.empty() ? "" : ", ") + id;
    put(row, 2, ids, nullptr);
    // Leaves one blank row before the headings: a goal starting at row 7 has its end effects in 8,
    // headings in 10 and first mode in 11.
    row += 2;
    static const char* const HEADS[COLUMNS] = {
        "col_ref", "col_class", "col_mode", "col_part_fit", "col_source", "col_share", "col_mode_fit", "col_end_effect",
        "col_violates", "col_fault_class", "col_mechanism", "col_dc", "col_spf", "col_rf", "col_mpf_detected",
        "col_latent_flag", "col_mpf_latent"};
    for (int c = 0; c < COLUMNS; ++c) put(row, c, t_(std::string("excel.fmeda.") + HEADS[c]), head_);
    // The two hidden headings are fixed constants, not translated, so they read the same in every
    // workbook language.
    put(row, FMEDA_KEY_COLUMN - 1, std::string(FMEDA_KEY_HEADER), nullptr);
    put(row, FMEDA_DRAFT_COLUMN - 1, std::string(FMEDA_DRAFT_HEADER), nullptr);
    if (heading_row_ == 0) heading_row_ = row;
    {
      int lines = 1;
      for (int c = 0; c < COLUMNS; ++c)
        lines = std::max(lines, wrapped_line_count(t_(std::string("excel.fmeda.") + HEADS[c]), WIDTHS[c], 9, true));
      if (lines > 1) worksheet_set_row(ws_, static_cast<lxw_row_t>(row - 1), row_height_for_lines(lines), nullptr);
    }
    const int first = row + 1;
    // The class names are translated text placed inside formulas, so they are quoted once here for
    // all rows.
    const std::string safe = quoted(t_("excel.fmeda.class_safe")), spf = quoted(t_("excel.fmeda.class_spf")),
                      rf = quoted(t_("excel.fmeda.class_rf")), latent = quoted(t_("excel.fmeda.class_latent"));
    for (const auto& r : g.rows) {
      ++row;
      // Captures row by reference, so it addresses the row now being written.
      auto at = [&](int c) { return cell(c, row); };
      put(row, REF, r.mode.reference, cell_);
      put(row, CLASS, r.mode.class_label.empty() ? r.mode.part_class : r.mode.class_label, text_);
      put(row, MODE, r.mode.mode_name, text_);
      num(row, PART_FIT, r.mode.part_fit, number_);
      const std::string source = r.mode.rate_source + t_("excel.fmeda.source_separator") + r.mode.stresses;
      put(row, SOURCE, source, text_);
      fit_height(row, {{MODE, &r.mode.mode_name}, {SOURCE, &source}, {MECHANISM, &r.mechanism_name}});
      num(row, SHARE, r.mode.share_percent, plain_num_);
      // In row 11 this is D11*F11/100: a part of 20 FIT with a share of 50 gives a mode of 10 FIT.
      formula(row, MODE_FIT, at(PART_FIT) + "*" + at(SHARE) + "/100", r.mode_fit, number_);
      put(row, END_EFFECT, r.mode.end_effect_id, cell_);
      num(row, VIOLATES, r.violates ? 1 : 0, cell_);
      // Violation is tested first, so the latent flag counts only in a row that does not violate
      // the goal. Editing the coverage from 0 to 90 in a violating row turns single-point into
      // residual.
      formula_text(row, FAULT_CLASS,
                   "IF(" + at(VIOLATES) + "=1,IF(" + at(DC) + ">0," + rf + "," + spf + "),IF(" + at(LATENT_FLAG) +
                       "=1," + latent + "," + safe + "))",
                   class_text(r.fault_class), cell_);
      put(row, MECHANISM, r.mechanism_name, text_);
      num(row, DC, shown_dc(r), plain_num_);
      put(row, FMEDA_KEY_COLUMN - 1, fmeda_row_key(g.goal, r), nullptr);
      // A fingerprint the row already carries is kept. One recomputed from the current cells would
      // make a reviewer's retained edit look like the draft.
      put(row, FMEDA_DRAFT_COLUMN - 1, r.draft_fingerprint.empty() ? fmeda_row_fingerprint(r) : r.draft_fingerprint, nullptr);
      // A violating mode is split over SPF, RF and detected MPF so that the three add up to its
      // rate. With 10 FIT, coverage 0 gives 10, 0 and 0; coverage 90 gives 0, 1 and 9.
      formula(row, SPF, "IF(AND(" + at(VIOLATES) + "=1," + at(DC) + "=0)," + at(MODE_FIT) + ",0)", r.spf_fit, number_);
      formula(row, RF, "IF(AND(" + at(VIOLATES) + "=1," + at(DC) + ">0)," + at(MODE_FIT) + "*(1-" + at(DC) + "/100),0)",
              r.rf_fit, number_);
      formula(row, MPF_DETECTED, "IF(" + at(VIOLATES) + "=1," + at(MODE_FIT) + "*" + at(DC) + "/100,0)",
              r.mpf_detected_fit, number_);
      num(row, LATENT_FLAG, r.fault_class == models::FaultClass::MULTIPLE_POINT_LATENT ? 1 : 0, cell_);
      formula(row, MPF_LATENT, "IF(AND(" + at(VIOLATES) + "=0," + at(LATENT_FLAG) + "=1)," + at(MODE_FIT) + ",0)",
              r.mpf_latent_fit, number_);
    }
    // Taken before the "no rows" note moves row on, so that note never falls inside a summed
    // range.
    const int last = row;
    if (g.rows.empty()) put(++row, 0, t_("excel.fmeda.no_rows"), nullptr);
    row += 2;
    // Without rows, last would lie above first and the range would take in the headings, so the
    // sum is a plain 0.
    auto sum = [&](int c) {
      return g.rows.empty() ? std::string("0") : "SUM(" + cell(c, first) + ":" + cell(c, last) + ")";
    };
    // The sums and metrics: label in A, value in E, target in F, result in G.
    const int s_total = row, s_spf = row + 1, s_rf = row + 2, s_det = row + 3, s_lat = row + 4;
    const std::string V = "E";
    auto v = [&](int r) { return V + std::to_string(r); };
    const std::pair<const char*, std::pair<int, double>> sums[] = {
        {"sum_total", {MODE_FIT, g.total_fit}}, {"sum_spf", {SPF, g.spf_fit}}, {"sum_rf", {RF, g.rf_fit}},
        {"sum_mpf_detected", {MPF_DETECTED, g.mpf_detected_fit}}, {"sum_mpf_latent", {MPF_LATENT, g.mpf_latent_fit}}};
    for (const auto& [key, what] : sums) {
      put(row, 0, t_(std::string("excel.fmeda.") + key), bold_);
      formula(row, 4, sum(what.first), what.second, number_);
      ++row;
    }
    put(row, 5, t_("excel.fmeda.target"), head_);
    put(row, 6, t_("excel.fmeda.result"), head_);
    ++row;
    const std::string met = quoted(t_("excel.fmeda.met")), not_met = quoted(t_("excel.fmeda.not_met"));
    const bool has_target = !targets.asil.empty() && targets.pmhf_max_fit > 0;
    // The comparison is passed twice, as the operator in the formula and as the ready result in
    // ok; change both together. Without a target only the label and value are written.
    auto metric = [&](const char* key, const std::string& expr, double value, lxw_format* f, double target,
                      const std::string& compare, bool ok) {
      put(row, 0, t_(std::string("excel.fmeda.") + key), bold_);
      formula(row, 4, expr, value, f);
      if (has_target) {
        num(row, 5, target, f);
        formula_text(row, 6, "IF(" + v(row) + compare + "F" + std::to_string(row) + "," + met + "," + not_met + ")",
                     ok ? t_("excel.fmeda.met") : t_("excel.fmeda.not_met"), bold_);
      }
      ++row;
    };
    // A total of 100 FIT with 1 single-point and 2 residual gives 1-3/100, shown as 97.00%. A zero
    // total gives 1 instead of a division by zero.
    metric("spfm", "IF(" + v(s_total) + ">0,1-(" + v(s_spf) + "+" + v(s_rf) + ")/" + v(s_total) + ",1)", g.spfm, percent_,
           targets.spfm_min, ">=", g.spfm >= targets.spfm_min);
    // Has no brackets of its own, so the division below adds them. With 100-1-2 = 97 left and 9.7
    // latent, the result is 1-9.7/97 = 0.9.
    const std::string rest = v(s_total) + "-" + v(s_spf) + "-" + v(s_rf);
    metric("lfm", "IF(" + rest + ">0,1-" + v(s_lat) + "/(" + rest + "),1)", g.lfm, percent_, targets.lfm_min, ">=",
           g.lfm >= targets.lfm_min);
    // Multiplying two FIT rates by hours needs one factor of 1E-9 to return to FIT. With 1
    // single-point, 2 residual, 10 latent, 100 detected and 10000 hours, it is 3+0.005 = 3.005.
    // The limit is strict: a value equal to the target is not met.
    metric("pmhf", v(s_spf) + "+" + v(s_rf) + "+0.5*" + v(s_lat) + "*" + v(s_det) + "*" + lifetime + "*1E-9", g.pmhf_fit,
           number_, targets.pmhf_max_fit, "<", g.pmhf_fit < targets.pmhf_max_fit);
    // metric() has already stepped past its row, so the last one written is one less.
    return row - 1;
  }

  lxw_workbook* wb_;
  lxw_worksheet* ws_;
  // Held by reference, so the caller's function must outlive this object; write_fmeda_sheet uses
  // it only as a temporary.
  const std::function<std::string(const std::string&)>& t_;
  lxw_format *head_, *cell_, *text_, *number_, *percent_, *plain_num_, *bold_, *title_;
  int heading_row_ = 0;  // the first goal's column headings (1-based), repeated on every printed page
};

}  // namespace

std::string fmeda_row_key(const models::SafetyGoal& goal, const models::FmedaRow& row) {
  // Sorts a copy, so the goal keeps its order and listing the same effects differently gives the
  // same key: E2 and E1 with reference R5 and mode id open give "E1,E2|R5|open".
  std::vector<std::string> effects = goal.end_effects;
  std::sort(effects.begin(), effects.end());
  std::string key;
  for (const auto& e : effects) key += (key.empty() ? "" : ",") + e;
  return key + "|" + row.mode.reference + "|" + row.mode.mode_id;
}

std::string fmeda_cells_fingerprint(std::string_view mechanism, double dc_percent, bool latent) {
  // Coverage is compared as text fixed to two decimals, so differences too small to show there do
  // not count as an edit.
  return cell_fingerprint(mechanism) + cell_fingerprint(util::format_fixed(dc_percent, 2)) + (latent ? "1" : "0");
}

std::string fmeda_row_fingerprint(const models::FmedaRow& row) {
  // Takes the coverage as shown, not dc_percent, so an untouched row read back from the sheet
  // gives the same fingerprint.
  return fmeda_cells_fingerprint(row.mechanism_name, shown_dc(row),
                                 row.fault_class == models::FaultClass::MULTIPLE_POINT_LATENT);
}

void write_fmeda_sheet(lxw_workbook* workbook, lxw_worksheet* sheet, const models::FmedaResult& fmeda,
                       const std::function<std::string(const std::string&)>& t, const FmedaPageTexts& page) {
  FmedaSheet(workbook, sheet, t).write(fmeda, page);
}

}  // namespace engine::excel
