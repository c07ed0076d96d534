// The S/O/D rating criteria sheet: the severity, occurrence and detection scales in the output language.
#include "engine/excel/sheet_writer.h"

#include "engine/util/json.h"

namespace engine::excel::detail {
namespace fs = std::filesystem;

// Reads leniently within a strict frame: a file that does not exist gives an empty list, and the
// sheet then shows its scales without ratings, while a document that is not an array throws. An
// element that is not an object becomes a guideline with an empty context, which matches no scale.
std::vector<Guideline> read_guidelines(const fs::path& path) {
  std::vector<Guideline> out;
  std::error_code ec;
  if (!fs::exists(path, ec)) return out;
  ordered_json data = util::read_json_file(path);
  if (!data.is_array()) throw std::runtime_error("Severity guidelines must be a JSON array: " + path.string());
  for (const auto& g : data) {
    Guideline x;
    // Gives an empty string for a missing key or a value that is not text, so one bad field does
    // not reject the file.
    auto text = [&](const char* k) {
      return g.is_object() && g.contains(k) && g[k].is_string() ? g[k].get<std::string>() : std::string();
    };
    x.context = text("context");
    x.en = text("description_en");
    x.ja = text("description_ja");
    // A missing or non-numeric rating becomes 0 and sorts below the positive ones. A fraction is
    // cut: 7.5 becomes 7.
    x.rating = g.is_object() && g.contains("rating") && g["rating"].is_number() ? g["rating"].get<long long>() : 0;
    out.push_back(std::move(x));
  }
  return out;
}

namespace {

class CriteriaSheet : public SheetWriter {
 public:
  explicit CriteriaSheet(const SheetWriter& w) : SheetWriter(w) {}

  void write(lxw_worksheet* ws, const std::vector<Guideline>& guidelines) {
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
    // These English words are compared exactly with the guideline's context and also complete the
    // dictionary key, so they must not be translated here; only the looked-up heading is.
    for (const char* context : {"Severity", "Occurrence", "Detection"}) {
      const int first = row;
      section(ws, row++,
              util::replace_all(t_("excel.sod.rating_scale"), "{context}", t_(std::string("excel.sod.context.") + context)));
      put(ws, row, 0, t_("excel.sod.col_rating"), table_header());
      put(ws, row, 1, t_("excel.sod.col_description"), table_header());
      ++row;
      // The list holds pointers into guidelines, which stays unchanged while the sheet is written,
      // so no texts are copied.
      std::vector<const Guideline*> list;
      for (const auto& g : guidelines)
        if (g.context == context) list.push_back(&g);
      // Highest rating first; equal ratings keep their file order, as the sort is stable.
      std::stable_sort(list.begin(), list.end(), [](const Guideline* a, const Guideline* b) { return a->rating > b->rating; });
      for (const Guideline* g : list) {
        put(ws, row, 0, static_cast<double>(g->rating), centred);
        const std::string& text = japanese && !g->ja.empty() ? g->ja : g->en;
        put(ws, row, 1, text, wrapped);
        s.fit(row, 1, text);
        ++row;
      }
      // The range covers heading, table header and ratings. With ten severity ratings these are
      // rows 4 to 15; row 16 stays blank and the next scale starts at row 17.
      s.keep_together(first, row - 1);
      ++row;
    }
    print_setup(s, PageSetup{A4, false}, row - 1);
  }
};

}  // namespace

void write_criteria_sheet(const SheetWriter& w, lxw_worksheet* ws, const std::vector<Guideline>& guidelines) {
  CriteriaSheet(w).write(ws, guidelines);
}

}  // namespace engine::excel::detail
