// The assumptions and limitations sheet: what the draft rests on and what it cannot know.
#include "engine/excel/sheet_writer.h"

namespace engine::excel::detail {

namespace {

// Writes a one-column sheet of headed bullet lists: assumptions, data sources, limitations and,
// when there are some, generation notes. A single row cursor runs through the whole of write():
// headings and items each take the current row and move it on, so the order of the calls is the
// order on the page. Fixed texts come from translation keys, while the header's assumptions and
// the notes come from the document.
class AssumptionsSheet : public SheetWriter {
 public:
  explicit AssumptionsSheet(const SheetWriter& w) : SheetWriter(w) {}

  void write(lxw_worksheet* ws) {
    Sheet s(ws);
    s.width(0, 80);
    lxw_format* data = fmt({.size = 9, .wrap = true, .valign = LXW_ALIGN_VERTICAL_TOP});
    int row = 1;
    title(ws, "excel.title.assumptions_limitations");
    row = 3;
    auto item = [&](const std::string& text) {
      std::string cell = "\u2022 " + text;
      // Must run before put, whose argument advances row; otherwise the fit would apply to the row
      // below. It gets the bulleted text, the same string the cell will hold.
      s.fit(row, 0, cell);
      put(ws, row++, 0, cell, data);
    };
    section(ws, row++, t_("excel.assumptions.analysis_assumptions"));
    item(t_("excel.assumptions.ai_generated_draft"));
    item(t_("excel.assumptions.failure_mode_db_source"));
    item(t_("excel.assumptions.role_estimation"));
    item(t_("excel.assumptions.sod_template"));
    item(util::replace_all(t_("excel.assumptions.env_profile"), "{profile}", profile_name()));
    // Without this check an empty text would leave a lone bullet.
    if (!doc_.header.assumptions.empty()) item(doc_.header.assumptions);

    // Leaves one blank row between sections.
    ++row;
    section(ws, row++, t_("excel.assumptions.data_sources"));
    const char* type_b[] = {"excel.assumptions.source_bom_csv", "excel.assumptions.source_netlist",
                            "excel.assumptions.source_fmdb", "excel.assumptions.source_ap_matrix",
                            "excel.assumptions.source_env_profiles"};
    const char* type_a[] = {"excel.assumptions.source_kicad", "excel.assumptions.source_bom",
                            "excel.assumptions.source_fmdb", "excel.assumptions.source_ap_matrix",
                            "excel.assumptions.source_env_profiles"};
    // Only BOM_NETLIST takes the first list; any other input type falls to the second. The two
    // differ in their first two entries alone.
    for (const char* key : doc_.input_type == models::InputType::BOM_NETLIST ? type_b : type_a) item(t_(key));

    ++row;
    section(ws, row++, t_("excel.assumptions.limitations"));
    for (const char* key : {"excel.assumptions.limit_expert_validation", "excel.assumptions.limit_sod_approximation",
                            "excel.assumptions.limit_topology", "excel.assumptions.limit_protection_gap",
                            "excel.assumptions.limit_not_audit_ready"})
      item(t_(key));

    // The heading is written only when there are notes to follow it.
    if (!doc_.generation_notes.empty()) {
      ++row;
      section(ws, row++, t_("excel.assumptions.generation_notes"));
      for (const auto& note : doc_.generation_notes) item(note);
    }
    // The cursor already stands on the next free row, so the last one written is row - 1.
    print_setup(s, PageSetup{A4, false}, row - 1);
  }
};

}  // namespace

void write_assumptions_sheet(const SheetWriter& w, lxw_worksheet* ws) { AssumptionsSheet(w).write(ws); }

}  // namespace engine::excel::detail
