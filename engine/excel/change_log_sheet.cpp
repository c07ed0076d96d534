// The change log sheet (hidden): the team's edits of drafted cells, as the regeneration recorded them.
#include "engine/excel/sheet_writer.h"

namespace engine::excel::detail {

namespace {

// One table row per logged edit, with every field of an entry read leniently: an odd or incomplete
// entry still gets its row rather than stopping the workbook.
class ChangeLogSheet : public SheetWriter {
 public:
  explicit ChangeLogSheet(const SheetWriter& w) : SheetWriter(w) {}

  // Fills from the top down: title, subtitle, table header in row 4, then the entries in the order
  // given from row 5. An empty list leaves the headings alone.
  void write(lxw_worksheet* ws, const std::vector<ordered_json>& entries) {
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
    // These keys pair by index with heads and widths, so column 2 shows "old_value" under the
    // AI-initial heading. A new column needs an entry in all three arrays and a higher count in
    // the loops.
    const char* keys[] = {"row_id", "field", "old_value", "new_value", "timestamp", "source", "reason"};
    int row = 5;
    for (const ordered_json& entry : entries) {
      for (int c = 0; c < 7; ++c) {
        // An entry that is not an object, or lacks the key, yields a null here.
        ordered_json v = entry.is_object() && entry.contains(keys[c]) ? entry.at(keys[c]) : ordered_json();
        // Nulls are replaced before the type tests below, or dump_compact would get them: a
        // missing "source" shows the user label, any other missing field an empty text.
        if (v.is_null()) v = std::string_view(keys[c]) == "source" ? ordered_json(t_("excel.changelog.source_user")) : ordered_json("");
        // Numbers stay numeric cells and texts go in as they are. Booleans, arrays and objects are
        // written as compact JSON text.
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
    // One page wide; a height of 0 lets the log run to as many pages as it needs.
    worksheet_fit_to_pages(ws, 1, 0);
    worksheet_repeat_rows(ws, 3, 3);
  }
};

}  // namespace

void write_change_log_sheet(const SheetWriter& w, lxw_worksheet* ws, const std::vector<ordered_json>& entries) {
  ChangeLogSheet(w).write(ws, entries);
  ChangeLogSheet::print_change_log(ws);
}

}  // namespace engine::excel::detail
