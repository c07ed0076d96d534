/*
 * Pins the file dialog contract on three sides: the table of operations with their filters, the
 * text helpers that turn a filter label into patterns and make these match either letter case, and
 * what the web page is given, namely the chosen path and the script that exposes the operations.
 * The tests share no state and need no order. Expected values are written out by hand, so a change
 * to the operation table has to be made here too.
 */
#include "engine/gui_app/file_dialog_api.h"

#include <gtest/gtest.h>

namespace {

using namespace engine::gui_app;

TEST(FileDialogApi, OffersTheFiveOperationsWithTheirFilters) {
  struct Expected {
    const char* name;
    DialogKind kind;
    std::vector<std::string> labels;
  };
  const Expected expected[] = {
      {"browse_schematic", DialogKind::OpenFile, {"KiCad Schematic (*.kicad_sch)", "All files (*.*)"}},
      {"browse_bom",
       DialogKind::OpenFile,
       {"BOM Files (*.csv;*.xlsx)", "CSV (*.csv)", "Excel (*.xlsx)", "All files (*.*)"}},
      {"browse_output", DialogKind::SaveFile, {"Excel (*.xlsx)", "All files (*.*)"}},
      {"browse_folder", DialogKind::ChooseFolder, {}},
      {"browse_lint_file",
       DialogKind::OpenFile,
       {"Excel Files (*.xlsx;*.xlsm)", "Excel (*.xlsx)", "Excel Macro (*.xlsm)", "All files (*.*)"}},
  };
  const auto& ops = FILE_DIALOG_OPERATIONS();
  // An ASSERT, because the loop below indexes expected by the position in ops and must not run
  // past its end.
  ASSERT_EQ(ops.size(), std::size(expected));
  for (std::size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(ops[i].name, expected[i].name);
    EXPECT_EQ(ops[i].kind, expected[i].kind);
    std::vector<std::string> labels;
    for (const auto& f : ops[i].filters) labels.push_back(f.label);
    EXPECT_EQ(labels, expected[i].labels);
    // Addresses are compared, so the lookup has to return the table's own entry and not an equal
    // copy.
    EXPECT_EQ(find_dialog_operation(expected[i].name), &ops[i]);
  }
  EXPECT_EQ(find_dialog_operation("browse_output")->proposed_name, "dfmea_output.xlsx");
  EXPECT_EQ(find_dialog_operation("Browse_schematic"), nullptr);
  EXPECT_EQ(find_dialog_operation(""), nullptr);
}

TEST(FileDialogApi, FilterPatternsComeFromTheLabel) {
  struct Case {
    const char* label;
    std::vector<std::string> patterns;
  };
  const Case cases[] = {
      {"BOM Files (*.csv;*.xlsx)", {"*.csv", "*.xlsx"}},
      {"KiCad Schematic (*.kicad_sch)", {"*.kicad_sch"}},
      // "*.*" means every file, also those without an extension.
      {"All files (*.*)", {"*"}},
      {"No patterns", {}},
      {"Odd (*.a;;*.b)", {"*.a", "*.b"}},
  };
  for (const auto& c : cases) {
    // Empty parts are dropped: "*.a;;*.b" gives two patterns, not three. A label without
    // parentheses gives an empty list.
    FileFilter f = filter_from_label(c.label);
    EXPECT_EQ(f.label, c.label);
    EXPECT_EQ(f.patterns, c.patterns) << c.label;
  }
}

TEST(FileDialogApi, PatternsMatchLettersOfEitherCase) {
  struct Case {
    const char* pattern;
    const char* toolkit;
  };
  const Case cases[] = {
      {"*.csv", "*.[cC][sS][vV]"},
      {"*.kicad_sch", "*.[kK][iI][cC][aA][dD]_[sS][cC][hH]"},
      {"*.XLSX", "*.[xX][lL][sS][xX]"},
      {"*", "*"},
      {"*.7z", "*.7[zZ]"},
      // A bracket class is left as it is written.
      {"*.[ch]", "*.[ch]"},
  };
  // A letter becomes a class with the lower case first, whatever the input has; digits, dots and
  // underscores stay.
  for (const auto& c : cases) EXPECT_EQ(case_insensitive_pattern(c.pattern), c.toolkit) << c.pattern;
}

TEST(FileDialogApi, PageGetsUtf8PathsOnly) {
  EXPECT_EQ(path_for_page("/home/u/board.kicad_sch"), "/home/u/board.kicad_sch");
  EXPECT_EQ(path_for_page("/home/u/\xE5\x9F\xBA\xE6\x9D\xBF.kicad_sch"), "/home/u/\xE5\x9F\xBA\xE6\x9D\xBF.kicad_sch");
  // Latin-1 bytes from an old archive: not text the page could send back.
  EXPECT_EQ(path_for_page("/home/u/Schaltpl\xE4n.kicad_sch"), std::nullopt);
  EXPECT_EQ(path_for_page(""), std::nullopt);
  EXPECT_EQ(path_for_page(nullptr), std::nullopt);
}

TEST(FileDialogApi, BridgeScriptDefinesEveryOperationOnItsChannel) {
  std::string script = bridge_script("fileDialogApi", "http://127.0.0.1:8765");
  EXPECT_NE(script.find("window.location.origin !== 'http://127.0.0.1:8765'"), std::string::npos);
  EXPECT_NE(script.find("window.webkit.messageHandlers.fileDialogApi"), std::string::npos);
  EXPECT_NE(script.find("'FileDialogApi'"), std::string::npos);
  EXPECT_NE(script.find("Object.freeze"), std::string::npos);
  // The quotes belong to the search, so a name has to appear as a complete string literal.
  for (const auto& op : FILE_DIALOG_OPERATIONS()) EXPECT_NE(script.find("'" + op.name + "'"), std::string::npos);
}

}  // namespace
