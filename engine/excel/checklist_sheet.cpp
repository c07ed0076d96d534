// The review checklist sheet: the team's sign-off items, step by step.
#include "engine/excel/sheet_writer.h"

namespace engine::excel::detail {

namespace {

// Lays out two input lines for the date and the reviewers, then a table with one row per review
// item. The team fills in the unlocked cells; step and item text keep the locked default.
class ChecklistSheet : public SheetWriter {
 public:
  explicit ChecklistSheet(const SheetWriter& w) : SheetWriter(w) {}

  void write(lxw_worksheet* ws) {
    Sheet s(ws);
    const double widths[] = {10, 60, 12, 15, 40};
    for (int c = 0; c < 5; ++c) s.width(c, widths[c]);
    title(ws, "excel.title.review_checklist");
    lxw_format* bold = fmt({.size = 9, .bold = true});
    // The unlocked property matters once a sheet is protected: cells in this format can then still
    // be typed into.
    lxw_format* open_cell = fmt({.size = 9, .unlocked = true});
    put(ws, 3, 0, t_("excel.checklist.review_date"), bold);
    // The empty text is written for its format, which makes this an input cell beside its label.
    put(ws, 3, 1, std::string(), open_cell);
    put(ws, 4, 0, t_("excel.checklist.reviewers"), bold);
    put(ws, 4, 1, std::string(), open_cell);
    const char* heads[] = {"excel.checklist.col_step", "excel.checklist.col_review_item", "excel.checklist.col_status",
                           "excel.checklist.col_reviewer", "excel.checklist.col_comments"};
    for (int c = 0; c < 5; ++c) {
      put(ws, 6, c, t_(heads[c]), table_header());
      s.fit(6, c, t_(heads[c]), 9, true);
    }
    // Each item pairs a step number with the dictionary key of its text. Items of one step stand
    // together, and the table follows this order without sorting, so a new item belongs beside its
    // step's others.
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
    // Formats, label and status text are looked up once before the loop, as they are the same for
    // every row.
    lxw_format* cell = fmt({.size = 9, .border = true, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP});
    lxw_format* cell_open = fmt({.size = 9, .border = true, .valign = LXW_ALIGN_VERTICAL_TOP, .unlocked = true});
    lxw_format* blank_open =
        fmt({.size = 11, .border = true, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP, .unlocked = true});
    int row = 7;
    for (const auto& [step, text] : items) {
      std::string item = t_(text);
      // The label is a template, so each language can place the number where it needs it: for step
      // 4, "{n}" becomes "4".
      put(ws, row, 0, util::replace_all(step_label, "{n}", std::to_string(step)), cell);
      put(ws, row, 1, item, cell);
      // The fit uses the item text, the one long wrapped text in the row; the cells beside it are
      // short or blank.
      s.fit(row, 1, item);
      put(ws, row, 2, not_done, cell_open);
      put(ws, row, 3, std::string(), blank_open);
      put(ws, row, 4, std::string(), blank_open);
      ++row;
    }
    // After the loop row is one past the last item: 15 items fill rows 7 to 21 and leave row at
    // 22, so the last used row is row - 1.
    s.keep_together(1, row - 1);
    // Both 6s are the row of the table header written above; they must move with it.
    print_setup(s, PageSetup{A4, true, 6, 6}, row - 1);
  }
};

}  // namespace

void write_checklist_sheet(const SheetWriter& w, lxw_worksheet* ws) { ChecklistSheet(w).write(ws); }

}  // namespace engine::excel::detail
