// The AP matrix sheet: the action priority of every S, O and D, one block of S x O per D.
#include "engine/excel/sheet_writer.h"

#include "engine/util/json.h"

namespace engine::excel::detail {
namespace fs = std::filesystem;

// Loads action priorities from a JSON array into a map keyed by severity, occurrence and
// detection, then draws them as ten stacked grids, one per detection rating. The reader and the
// sheet meet only in that key order. A missing file gives an empty table rather than an error, and
// the sheet then shows "?" in every grid cell.
ApTable read_ap_table(const fs::path& path) {
  ApTable table;
  std::error_code ec;
  if (!fs::exists(path, ec)) return table;
  ordered_json data = util::read_json_file(path);
  if (!data.is_array()) throw std::runtime_error("AP table must be a JSON array: " + path.string());
  for (const auto& e : data) {
    // All four keys are checked before any is read, because indexing a const JSON object with an
    // absent key is undefined.
    for (const char* k : {"severity", "occurrence", "detection", "action_priority"})
      if (!e.is_object() || !e.contains(k)) throw std::runtime_error(std::string("AP table entry without '") + k + "'");
    // Assignment lets a later entry for the same triple replace the earlier one.
    table[{e["severity"].get<int>(), e["occurrence"].get<int>(), e["detection"].get<int>()}] =
        e["action_priority"].get<std::string>();
  }
  return table;
}

namespace {

class ApMatrixSheet : public SheetWriter {
 public:
  explicit ApMatrixSheet(const SheetWriter& w) : SheetWriter(w) {}

  void write(lxw_worksheet* ws, const ApTable& table) {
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
      // A block takes 13 rows: label, header, ten severities and a blank. It starts at row 4 for d
      // = 1, 17 for d = 2 and 121 for d = 10.
      int start = 4 + 13 * (d - 1);
      section(ws, start, util::replace_all(t_("excel.ap.detection_label"), "{value}", std::to_string(d)));
      put(ws, start + 1, 0, t_("excel.ap.so_header"), table_header());
      for (int o = 1; o <= 10; ++o) put(ws, start + 1, o, o, table_header_centred());
      // Inside this loop s is the severity and hides the Sheet of the same name, which is visible
      // again at keep_together.
      for (int s = 1; s <= 10; ++s) {
        int row = start + 1 + s;
        put(ws, row, 0, s, table_header_centred());
        for (int o = 1; o <= 10; ++o) {
          auto it = table.find({s, o, d});
          std::string ap = it == table.end() ? "?" : it->second;
          // Text other than H, M or L, including the "?" of a missing triple, is still written,
          // but without a fill.
          lxw_format* f = ap == "H" ? high : ap == "M" ? med : ap == "L" ? low : other;
          put(ws, row, o, ap, f);
        }
      }
      s.keep_together(start, start + 11);
    }
    // The last row is 4 + 130 - 2 = 132, which is severity 10 of the block starting at 121.
    print_setup(s, PageSetup{A4, false}, 4 + 13 * 10 - 2);
  }
};

}  // namespace

void write_ap_matrix_sheet(const SheetWriter& w, lxw_worksheet* ws, const ApTable& table) { ApMatrixSheet(w).write(ws, table); }

}  // namespace engine::excel::detail
