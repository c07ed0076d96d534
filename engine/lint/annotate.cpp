/*
 * Writes a copy of a workbook in which the cells that lint issues point at are highlighted and
 * given notes. annotate_workbook edits the parts of the xlsx zip directly: it adds three fill
 * formats to the styles, gathers the issues of each sheet into one CellNotes per cell, and from
 * these writes conditional formats, a comments part and the VML shapes that display it.
 * Relationships and content types tie the new parts to the sheet. Archive queues the writes until
 * close(), and only then does the finished temporary file take the target's name.
 */
#include "engine/lint/annotate.h"

#include <zip.h>

#include <cstring>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <sstream>

#include "engine/exceptions.h"
#include "engine/util/file.h"
#include "engine/util/text.h"
#include "engine/xlsx/xlsx.h"

namespace engine::lint {

namespace {

constexpr const char* NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* NS_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* REL_COMMENTS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
constexpr const char* REL_VML = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing";
constexpr const char* AUTHOR = "Faultweave lint";

// Light fills that keep the cell's text readable: critical, warning, info.
constexpr const char* SEVERITY_FILLS[] = {"FFFFC7CE", "FFFFEB9C", "FFDDEBF7"};

// Owns an open zip. Writes are only queued, and libzip applies them in close(); an archive
// destroyed before a successful close() discards them and leaves the file as it was.
class Archive {
 public:
  explicit Archive(const std::filesystem::path& path) {
    int err = 0;
    zip_ = zip_open(path.c_str(), 0, &err);
    if (zip_ == nullptr) throw OutputError("注釈付きコピーを開けません: " + path.string());
  }
  ~Archive() {
    if (zip_ != nullptr) zip_discard(zip_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  std::optional<std::string> read(const std::string& name) {
    zip_int64_t index = zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0) return std::nullopt;
    if (st.size > (256ull << 20)) throw InputError("ブックの部品が大きすぎます: " + name);
    zip_file_t* f = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
    if (f == nullptr) return std::nullopt;
    std::string out(static_cast<std::size_t>(st.size), '\0');
    zip_int64_t got = zip_fread(f, out.data(), out.size());
    zip_fclose(f);
    if (got < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(got));
    return out;
  }
  bool has(const std::string& name) const { return zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE) >= 0; }

  void write(const std::string& name, std::string bytes) {
    // zip_source_buffer does not copy, and libzip reads the bytes only in close(), so they must
    // live until then. Holding each string by pointer keeps its address fixed when the vector
    // grows; a short string stored in the vector itself would move.
    buffers_.push_back(std::make_unique<std::string>(std::move(bytes)));
    const std::string& b = *buffers_.back();
    zip_source_t* src = zip_source_buffer(zip_, b.data(), b.size(), 0);
    if (src == nullptr || zip_file_add(zip_, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      // zip_file_add takes over the source only on success, so after a failure it is freed here.
      if (src != nullptr) zip_source_free(src);
      throw OutputError("注釈付きコピーに書き込めません: " + name);
    }
  }
  void close() {
    if (zip_close(zip_) != 0) throw OutputError(std::string("注釈付きコピーを保存できません: ") + zip_strerror(zip_));
    zip_ = nullptr;
  }

 private:
  zip_t* zip_ = nullptr;
  std::vector<std::unique_ptr<std::string>> buffers_;
};

std::string part_dir(const std::string& part) {
  auto slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Turns a relationship target into a part name. With dir 'xl/worksheets/', '../drawings/d.xml'
// gives 'xl/drawings/d.xml', while '/xl/d.xml' starts at the package root and ignores dir. A '..'
// above the root is dropped.
std::string resolve(const std::string& dir, const std::string& target) {
  std::string joined = !target.empty() && target[0] == '/' ? target.substr(1) : dir + target;
  std::vector<std::string> parts;
  for (auto& p : util::split(joined, "/")) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(p);
  }
  return util::join(parts, "/");
}

// A part's relationships sit in a _rels folder beside it: 'xl/worksheets/sheet1.xml' gives
// 'xl/worksheets/_rels/sheet1.xml.rels'.
std::string rels_of(const std::string& part) {
  std::string dir = part_dir(part);
  return dir + "_rels/" + part.substr(dir.size()) + ".rels";
}

// Points into the given string after the prefix ('x:sheet' gives 'sheet'), so it lives no longer
// than that string. Comparing local names lets the code read workbooks whichever namespace prefix
// their writer chose.
const char* local(const char* name) {
  const char* c = std::strchr(name, ':');
  return c == nullptr ? name : c + 1;
}

// Looks at direct children only. The null node returned when nothing matches can be used like an
// empty one in pugixml, so calls can be nested without a test between them.
pugi::xml_node child_named(pugi::xml_node parent, const char* name) {
  for (auto n = parent.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && std::strcmp(local(n.name()), name) == 0) return n;
  return {};
}

std::string attr(pugi::xml_node n, const char* name) {
  for (auto a = n.first_attribute(); a; a = a.next_attribute())
    if (std::strcmp(local(a.name()), name) == 0) return a.value();
  return {};
}

pugi::xml_document parse(std::string& bytes, const std::string& part) {
  pugi::xml_document doc;
  // pugixml drops text made only of whitespace by default; the extra flag keeps it where it is an
  // element's only child, so a cell text of a single space survives the round trip. load_buffer
  // copies the bytes.
  if (!doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata_single))
    throw InputError("ブックの部品を読めません: " + part);
  return doc;
}

std::string save(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

// Includes the colon ('x:worksheet' gives 'x:', 'worksheet' gives ''), so it can be put before a
// new element's name to place it in the root's namespace.
std::string prefix_of(pugi::xml_node root) {
  const char* c = std::strchr(root.name(), ':');
  return c == nullptr ? std::string() : std::string(root.name(), static_cast<std::size_t>(c - root.name()) + 1);
}

// Inserts `name` before the first child named in `before`, else at the end.
pugi::xml_node insert_in_order(pugi::xml_node root, const std::string& name, std::initializer_list<const char*> before) {
  // OOXML fixes the order of these children, so 'before' lists the elements that may only come
  // after the new one. In a sheet holding sheetData and pageMargins, a conditionalFormatting goes
  // just before pageMargins.
  for (auto n = root.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    for (const char* b : before)
      if (std::strcmp(local(n.name()), b) == 0) return root.insert_child_before(name.c_str(), n);
  }
  return root.append_child(name.c_str());
}

std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters other than tab and line breaks are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        out.push_back(c);
    }
  }
  return out;
}

// What one cell receives: a line per issue and the most severe rank among them. 'worst' starts at
// 2, the mildest, and only goes down.
struct CellNotes {
  int row = 1, col = 1;
  int worst = 2;  // index into SEVERITY_FILLS
  std::vector<std::string> lines;
};

int severity_rank(Severity s) { return s == Severity::CRITICAL ? 0 : s == Severity::WARNING ? 1 : 2; }

std::string comments_xml(const std::map<std::pair<int, int>, CellNotes>& notes) {
  std::string out = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<comments xmlns=\"") +
                    NS_MAIN + "\"><authors><author>" + AUTHOR + "</author></authors><commentList>";
  for (const auto& [rc, n] : notes) {
    out += "<comment ref=\"" + xlsx::cell_ref(n.row, n.col) + "\" authorId=\"0\"><text><t xml:space=\"preserve\">";
    out += xml_escape(util::join(n.lines, "\n"));
    out += "</t></text></comment>";
  }
  return out + "</commentList></comments>";
}

// Excel draws a classic note through a VML shape, so each entry in the comments part needs one
// here; both run over the same map. The shapes stay hidden until the cell is pointed at.
std::string vml_xml(const std::map<std::pair<int, int>, CellNotes>& notes, int sheet_number) {
  std::string out =
      "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
      "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"><o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"" +
      std::to_string(sheet_number) +
      "\"/></o:shapelayout><v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" "
      "path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" "
      "o:connecttype=\"rect\"/></v:shapetype>";
  // Gives each sheet its own block of shape ids, matching the idmap number above: sheet 2 starts
  // at 2 * 1024 + 1 = 2049.
  int id = sheet_number * 1024 + 1;
  for (const auto& [rc, n] : notes) {
    // VML counts rows and columns from 0. For C5, r0 = 4 and c0 = 2, so the anchor spans columns 3
    // to 6 and rows 4 to 9 (from D5 to G10), right beside the cell; Row and Column name the cell
    // itself.
    const int r0 = n.row - 1, c0 = n.col - 1;
    out += "<v:shape id=\"_x0000_s" + std::to_string(id++) +
           "\" type=\"#_x0000_t202\" style=\"position:absolute;margin-left:80pt;margin-top:2pt;width:240pt;"
           "height:90pt;z-index:1;visibility:hidden\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\"><v:fill "
           "color2=\"#ffffe1\"/><v:shadow on=\"t\" color=\"black\" obscured=\"t\"/><v:path o:connecttype=\"none\"/>"
           "<v:textbox style=\"mso-direction-alt:auto\"><div style=\"text-align:left\"></div></v:textbox>"
           "<x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/><x:Anchor>" +
           std::to_string(c0 + 1) + ", 15, " + std::to_string(r0) + ", 10, " + std::to_string(c0 + 4) + ", 15, " +
           std::to_string(r0 + 5) + ", 4</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>" + std::to_string(r0) +
           "</x:Row><x:Column>" + std::to_string(c0) + "</x:Column></x:ClientData></v:shape>";
  }
  return out + "</xml>";
}

}  // namespace

// An existing target is replaced only by the final rename; until then a failure leaves it as it
// was.
void annotate_workbook(const std::filesystem::path& source, const std::filesystem::path& target, const LintRun& run) {
  std::error_code ec;
  // Compares the files, not the spelling of the paths, so links are seen through. A target that
  // does not exist yet gives an error code and false, which is the normal case.
  if (std::filesystem::equivalent(source, target, ec))
    throw OutputError("注釈付きコピーの出力先が元のファイルと同じです: " + target.string(), "",
                      "元のブックを上書きしないよう、別のファイル名を指定してください");
  // Work on a temporary copy beside the target, moved into place only when complete.
  const std::filesystem::path tmp = target.parent_path() / ("." + target.filename().string() + ".annotating");
  std::filesystem::copy_file(source, tmp, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) throw OutputError("注釈付きコピーを書けません: " + target.string() + "（" + ec.message() + "）");
  try {
    Archive zip(tmp);
    auto content_types = zip.read("[Content_Types].xml");
    auto workbook_rels = zip.read("xl/_rels/workbook.xml.rels");
    auto workbook = zip.read("xl/workbook.xml");
    // Optional: without a styles part the notes can still be written, but no highlights.
    auto styles = zip.read("xl/styles.xml");
    if (!content_types || !workbook_rels || !workbook)
      throw InputError("ブックの構成が想定と異なるため注釈を書けません: " + source.string());

    // Sheet name -> part.
    std::map<std::string, std::string> rel_targets;
    pugi::xml_document rels_doc = parse(*workbook_rels, "xl/_rels/workbook.xml.rels");
    for (auto r = rels_doc.document_element().first_child(); r; r = r.next_sibling())
      rel_targets[attr(r, "Id")] = resolve("xl/", attr(r, "Target"));
    std::map<std::string, std::string> sheet_parts;
    pugi::xml_document wb_doc = parse(*workbook, "xl/workbook.xml");
    for (auto s = child_named(child_named(wb_doc.document_element(), "sheets"), "sheet"); s; s = s.next_sibling()) {
      std::string id;
      for (auto a = s.first_attribute(); a; a = a.next_attribute())
        if (std::strchr(a.name(), ':') != nullptr && std::strcmp(local(a.name()), "id") == 0) id = a.value();
      if (rel_targets.contains(id)) sheet_parts[attr(s, "name")] = rel_targets[id];
    }

    // Three highlight formats in the styles' dxfs.
    int first_dxf = 0;
    bool highlight = styles.has_value();
    if (styles) {
      pugi::xml_document st = parse(*styles, "xl/styles.xml");
      pugi::xml_node root = st.document_element();
      const std::string p = prefix_of(root);
      pugi::xml_node dxfs = child_named(root, "dxfs");
      if (!dxfs) dxfs = insert_in_order(root, p + "dxfs", {"tableStyles", "colors", "extLst"});
      int count = 0;
      for (auto d = dxfs.first_child(); d; d = d.next_sibling())
        if (d.type() == pugi::node_element) ++count;
      // Formats are referred to by position from 0, so appending keeps the existing numbers valid:
      // with 5 present, the new ones are 5, 6 and 7.
      first_dxf = count;
      for (const char* rgb : SEVERITY_FILLS) {
        pugi::xml_node dxf = dxfs.append_child((p + "dxf").c_str());
        pugi::xml_node pf = dxf.append_child((p + "fill").c_str()).append_child((p + "patternFill").c_str());
        pf.append_attribute("patternType") = "solid";
        // In these differential formats Excel takes the colour of a solid fill from bgColor,
        // unlike in ordinary cell formats.
        pf.append_child((p + "bgColor").c_str()).append_attribute("rgb") = rgb;
        ++count;
      }
      if (dxfs.attribute("count"))
        dxfs.attribute("count") = count;
      else
        dxfs.append_attribute("count") = count;
      zip.write("xl/styles.xml", save(st));
    }

    pugi::xml_document ct = parse(*content_types, "[Content_Types].xml");
    pugi::xml_node ct_root = ct.document_element();
    bool has_vml = false;
    for (auto d = ct_root.first_child(); d; d = d.next_sibling())
      if (std::strcmp(local(d.name()), "Default") == 0 && util::to_lower(attr(d, "Extension")) == "vml") has_vml = true;
    if (!has_vml) {
      pugi::xml_node d = ct_root.prepend_child("Default");
      d.append_attribute("Extension") = "vml";
      d.append_attribute("ContentType") = "application/vnd.openxmlformats-officedocument.vmlDrawing";
    }

    int sheet_number = 0;
    for (const auto& sheet : run.sheets) {
      // Counted before any skip, so the number follows the sheet's place in the run and the part
      // names built from it stay distinct.
      ++sheet_number;
      auto part_it = sheet_parts.find(sheet.sheet_name);
      if (part_it == sheet_parts.end()) continue;
      const std::string part = part_it->second;
      std::map<std::pair<int, int>, CellNotes> notes;
      const int anchor_col = sheet.column_mapping.empty() ? 1 : sheet.column_mapping.begin()->second;
      for (const auto& issue : run.issues) {
        if (issue.sheet_name != sheet.sheet_name) continue;
        // The place is chosen in steps: a cell reference gives row and column, else the issue's
        // row is used with the anchor column, and row 0 means the header row.
        int row = issue.row_index, col = anchor_col;
        if (!issue.cell.empty()) {
          if (auto rc = xlsx::parse_cell_ref(issue.cell)) std::tie(row, col) = *rc;
        } else if (row == 0) {
          // About the whole sheet: on the header, at the missing or concerned column's place.
          row = sheet.header_row;
        }
        // Issues at the same place share one entry. Lower ranks are more severe, so a warning (1)
        // followed by an info (2) leaves worst at 1.
        CellNotes& n = notes[{row, col}];
        n.row = row;
        n.col = col;
        n.worst = std::min(n.worst, severity_rank(issue.severity));
        std::string line = "[" + issue.key + "] " + issue.id + " " + std::string(to_string(issue.severity)) + ": " + issue.message;
        if (!issue.suggestion.empty()) line += "\n→ " + issue.suggestion;
        n.lines.push_back(std::move(line));
      }
      if (notes.empty()) continue;

      auto sheet_bytes = zip.read(part);
      if (!sheet_bytes) continue;
      pugi::xml_document ws = parse(*sheet_bytes, part);
      pugi::xml_node root = ws.document_element();
      const std::string p = prefix_of(root);
      const std::string rels_part = rels_of(part);
      auto sheet_rels = zip.read(rels_part);
      pugi::xml_document rdoc;
      if (sheet_rels) rdoc = parse(*sheet_rels, rels_part);
      else {
        pugi::xml_node r = rdoc.append_child("Relationships");
        r.append_attribute("xmlns") = "http://schemas.openxmlformats.org/package/2006/relationships";
      }
      pugi::xml_node rroot = rdoc.document_element();
      bool has_comments = false;
      for (auto r = rroot.first_child(); r; r = r.next_sibling())
        if (attr(r, "Type") == REL_COMMENTS) has_comments = true;
      // A sheet takes a single comments part and a single legacyDrawing, so one that already has
      // either keeps it and can get highlights only.
      const bool can_comment = !has_comments && !child_named(root, "legacyDrawing");

      if (highlight) {
        // One list of cells per severity, parted by spaces as sqref requires, such as 'B2 C5'.
        // Each cell is entered once, under its worst rank.
        std::string sqref[3];
        for (const auto& [rc, n] : notes) {
          std::string& s = sqref[n.worst];
          if (!s.empty()) s += ' ';
          s += xlsx::cell_ref(n.row, n.col);
        }
        // Each rule written gets the next number. In Excel the lower number takes precedence, so
        // rules of the workbook with smaller numbers come first.
        int priority = 9001;
        for (int k = 0; k < 3; ++k) {
          if (sqref[k].empty()) continue;
          pugi::xml_node cf = insert_in_order(
              root, p + "conditionalFormatting",
              {"dataValidations", "hyperlinks", "printOptions", "pageMargins", "pageSetup", "headerFooter", "rowBreaks",
               "colBreaks", "customProperties", "cellWatches", "ignoredErrors", "smartTags", "drawing", "legacyDrawing",
               "legacyDrawingHF", "drawingHF", "picture", "oleObjects", "controls", "webPublishItems", "tableParts",
               "extLst"});
          cf.append_attribute("sqref") = sqref[k].c_str();
          pugi::xml_node rule = cf.append_child((p + "cfRule").c_str());
          // A rule whose formula is TRUE applies whatever the cell holds, so the cell is coloured
          // without touching its own style. The format is picked by rank: with first_dxf = 5,
          // warnings (k = 1) use format 6.
          rule.append_attribute("type") = "expression";
          rule.append_attribute("dxfId") = first_dxf + k;
          rule.append_attribute("priority") = priority++;
          rule.append_child((p + "formula").c_str()).text() = "TRUE";
        }
      }
      if (can_comment) {
        const std::string comments_part = "xl/comments_fw" + std::to_string(sheet_number) + ".xml";
        const std::string vml_part = "xl/drawings/vmlDrawing_fw" + std::to_string(sheet_number) + ".vml";
        zip.write(comments_part, comments_xml(notes));
        zip.write(vml_part, vml_xml(notes, sheet_number));
        // Absolute part names: right from any sheet folder.
        auto relative = [](const std::string& target) { return "/" + target; };
        const std::string c_id = "rIdFwComments", v_id = "rIdFwVml";
        pugi::xml_node rc = rroot.append_child("Relationship");
        rc.append_attribute("Id") = c_id.c_str();
        rc.append_attribute("Type") = REL_COMMENTS;
        rc.append_attribute("Target") = relative(comments_part).c_str();
        pugi::xml_node rv = rroot.append_child("Relationship");
        rv.append_attribute("Id") = v_id.c_str();
        rv.append_attribute("Type") = REL_VML;
        rv.append_attribute("Target") = relative(vml_part).c_str();
        pugi::xml_node ld = insert_in_order(root, p + "legacyDrawing",
                                            {"legacyDrawingHF", "drawingHF", "picture", "oleObjects", "controls",
                                             "webPublishItems", "tableParts", "extLst"});
        // Binds a prefix of its own on this element, because the root may use another prefix for
        // this namespace or not declare it.
        ld.append_attribute("xmlns:fwr") = NS_REL;
        ld.append_attribute("fwr:id") = v_id.c_str();
        pugi::xml_node o = ct_root.append_child("Override");
        o.append_attribute("PartName") = ("/" + comments_part).c_str();
        o.append_attribute("ContentType") = "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml";
        zip.write(rels_part, save(rdoc));
      }
      zip.write(part, save(ws));
    }
    // Written after the loop, since each sheet with notes adds its Override to the same document.
    zip.write("[Content_Types].xml", save(ct));
    zip.close();
    // Must follow close(), which writes the queued changes. Both names share a folder, so this is
    // a rename in place and not a copy.
    std::filesystem::rename(tmp, target);
  } catch (...) {
    // zip has already been destroyed by now and has dropped its changes. The error code overload
    // keeps a failed removal from hiding the exception being rethrown.
    std::filesystem::remove(tmp, ec);
    throw;
  }
}

}  // namespace engine::lint
