/*
 * Holds the fixed table of file-dialog operations and the text work around it: filter labels are
 * parsed into glob patterns, globs are widened to match either case, and a chosen path is checked
 * before it goes back to the page. The table is built from labels, so what the user reads and what
 * a filter matches come from the same string. The page's script takes its function names from that
 * table, and find_dialog_operation resolves the same names when a call comes in.
 */
#include "engine/gui_app/file_dialog_api.h"

#include "engine/util/text.h"

namespace engine::gui_app {

FileFilter filter_from_label(const std::string& label) {
  FileFilter filter;
  filter.label = label;
  // Searching from the right lets a label hold earlier parentheses: "Data (old) (*.csv)" gives
  // "*.csv". A label without a closed pair keeps its text and gets no patterns.
  std::size_t open = label.rfind('(');
  std::size_t close = label.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return filter;
  std::string inside = label.substr(open + 1, close - open - 1);
  std::size_t start = 0;
  // Empty pieces are dropped, so "()" gives no pattern. "*.csv;*.xlsx" has 12 characters: the
  // first piece ends at 5, the second runs from 6 to 12, and start 13 ends the loop.
  while (start <= inside.size()) {
    std::size_t end = inside.find(';', start);
    if (end == std::string::npos) end = inside.size();
    std::string pattern = inside.substr(start, end - start);
    if (pattern == "*.*") pattern = "*";
    if (!pattern.empty()) filter.patterns.push_back(pattern);
    start = end + 1;
  }
  return filter;
}

std::string case_insensitive_pattern(const std::string& pattern) {
  std::string out;
  out.reserve(pattern.size() * 4);
  bool in_class = false;
  for (char c : pattern) {
    bool lower = c >= 'a' && c <= 'z';
    bool upper = c >= 'A' && c <= 'Z';
    if (c == '[') in_class = true;
    if (c == ']') in_class = false;
    // Letters inside an existing [...] class are copied as they are, since a nested class would
    // change the glob. "*.csv" becomes "*.[cC][sS][vV]".
    if (in_class || (!lower && !upper)) {
      out.push_back(c);
      continue;
    }
    char other = lower ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c - 'A' + 'a');
    out += '[';
    out.push_back(lower ? c : other);
    out.push_back(lower ? other : c);
    out += ']';
  }
  return out;
}

std::optional<std::string> path_for_page(const char* chosen) {
  if (chosen == nullptr || *chosen == '\0') return std::nullopt;
  std::string path = chosen;
  if (!engine::util::is_valid_utf8(path)) return std::nullopt;
  return path;
}

const std::vector<FileDialogOperation>& FILE_DIALOG_OPERATIONS() {
  // Built on the first call and never changed afterwards, so a pointer to an element may be kept
  // while a dialog is open.
  static const std::vector<FileDialogOperation> operations = [] {
    auto filters = [](std::initializer_list<const char*> labels) {
      std::vector<FileFilter> out;
      for (const char* l : labels) out.push_back(filter_from_label(l));
      return out;
    };
    return std::vector<FileDialogOperation>{
        {"browse_schematic", DialogKind::OpenFile, "Select KiCad Schematic", "",
         filters({"KiCad Schematic (*.kicad_sch)", "All files (*.*)"})},
        {"browse_bom", DialogKind::OpenFile, "Select BOM File", "",
         filters({"BOM Files (*.csv;*.xlsx)", "CSV (*.csv)", "Excel (*.xlsx)", "All files (*.*)"})},
        {"browse_output", DialogKind::SaveFile, "Save DFMEA Workbook", "dfmea_output.xlsx",
         filters({"Excel (*.xlsx)", "All files (*.*)"})},
        {"browse_folder", DialogKind::ChooseFolder, "Select Output Folder", "", {}},
        {"browse_lint_file", DialogKind::OpenFile, "Select FMEA Excel File", "",
         filters({"Excel Files (*.xlsx;*.xlsm)", "Excel (*.xlsx)", "Excel Macro (*.xlsm)", "All files (*.*)"})},
    };
  }();
  return operations;
}

const FileDialogOperation* find_dialog_operation(std::string_view name) {
  for (const auto& op : FILE_DIALOG_OPERATIONS())
    if (op.name == name) return &op;
  return nullptr;
}

// The handler becomes a bare property name and must be a valid JavaScript identifier; the origin
// and the names stand between single quotes and must hold none.
std::string bridge_script(const std::string& handler, const std::string& origin) {
  std::string names;
  for (const auto& op : FILE_DIALOG_OPERATIONS()) {
    if (!names.empty()) names += ", ";
    names += "'" + op.name + "'";
  }
  // Frozen and non-writable, so no other script on the page can swap the bridge for its own.
  return "(function () {\n"
         "  if (window.location.origin !== '" +
         origin +
         "') return;\n"
         "  if (!window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers." +
         handler +
         ") return;\n"
         "  const channel = window.webkit.messageHandlers." +
         handler +
         ";\n"
         "  const api = {};\n"
         "  for (const name of [" +
         names +
         "]) {\n"
         "    api[name] = () => channel.postMessage(name).then((path) =>\n"
         "      (typeof path === 'string' && path !== '') ? path : null);\n"
         "  }\n"
         "  Object.defineProperty(window, 'FileDialogApi', { value: Object.freeze(api), writable: false, "
         "configurable: false });\n"
         "})();\n";
}

}  // namespace engine::gui_app
