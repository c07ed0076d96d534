// The operations of the FileDialogApi bridge that the page calls inside the desktop window, with
// their dialogs and file-type filters. The window (window.cpp) runs them as native dialogs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::gui_app {

enum class DialogKind { OpenFile, SaveFile, ChooseFolder };

struct FileFilter {
  std::string label;                  // "BOM Files (*.csv;*.xlsx)"
  std::vector<std::string> patterns;  // "*.csv", "*.xlsx"; "*" for all files
  bool operator==(const FileFilter&) const = default;
};

struct FileDialogOperation {
  std::string name;  // "browse_schematic"
  DialogKind kind = DialogKind::OpenFile;
  std::string title;
  std::string proposed_name;  // save dialogs only
  std::vector<FileFilter> filters;
};

// The five operations, in their fixed order.
const std::vector<FileDialogOperation>& FILE_DIALOG_OPERATIONS();

// nullptr for a name that is no operation.
const FileDialogOperation* find_dialog_operation(std::string_view name);

// A filter from its label: the patterns are the ';'-separated globs inside the last parentheses;
// "*.*" (all files, with or without an extension) becomes "*".
FileFilter filter_from_label(const std::string& label);

// A filter pattern as the toolkit should match it: letters become [xX] classes, so "*.csv" also
// finds "BOM.CSV". The filters are written with the case-blind matching of Windows in mind, and
// files named on Windows machines often come in capitals.
std::string case_insensitive_pattern(const std::string& pattern);

// The chosen path as the page gets it: nullopt for no path, and for a name that is not UTF-8
// (the page and the requests carry text, and such a path could not be opened again from it).
std::optional<std::string> path_for_page(const char* chosen);

// The script the window runs in the page before the page's own: defines window.FileDialogApi
// with one function per operation, each giving a Promise of the chosen path or null. `handler`
// is the name of the script message handler that carries the calls; `origin` the only origin
// that gets the bridge.
std::string bridge_script(const std::string& handler, const std::string& origin);

}  // namespace engine::gui_app
