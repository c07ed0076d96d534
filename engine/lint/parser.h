// Reads one sheet of an FMEA workbook into lint rows: finds the header row, maps its columns to
// the canonical fields, resolves merged cells and carries item and function down.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include "engine/exceptions.h"
#include "engine/lint/models.h"

namespace engine::lint {

// The workbook opened but is not a sheet we can lint: unknown sheet, no header row, no
// failure-mode column. The message is the one shown to the user.
class FMEAFormatError : public InputError {
 public:
  using InputError::InputError;
};

// A file that is no workbook we can read, told apart so the user learns what to do: an old binary
// .xls, a password-protected workbook, a CSV or other text named .xlsx, a cut-off file.
class WorkbookFileError : public InputError {
 public:
  using InputError::InputError;
};

// `--map COLUMN=FIELD`: COLUMN is a column letter ("F") or a header text ("Problem"); FIELD a
// canonical name, or "ignore" to leave the column unmapped.
struct ColumnOverride {
  std::string column;
  std::string field;
  bool operator==(const ColumnOverride&) const = default;
};

struct ParseOptions {
  bool forward_fill = true;
  std::vector<ColumnOverride> overrides;
  // The language of the reader's messages and warnings: "ja" or "en".
  std::string lang = "ja";
};

// Parses "COLUMN=FIELD"; throws InputError naming the known fields for anything else.
ColumnOverride parse_column_override(const std::string& text, const std::string& lang = "ja");
// Every canonical field name the reader maps: the core ones, then the optional ones.
std::vector<std::string> known_fields();

// Missing file: engine::FileNotFoundError "ファイルが見つかりません: {path}". Unknown sheet, no header
// row, no failure-mode column: FMEAFormatError. A file that is not a readable workbook:
// WorkbookFileError with its own hint.
//
// Without a sheet name the active sheet is read when it holds an FMEA table, else the first sheet
// that does (a warning says so).
ParseResult parse_fmea_excel(const std::filesystem::path& file_path,
                             const std::optional<std::string>& sheet_name = std::nullopt, bool forward_fill = true);
ParseResult parse_fmea_excel(const std::filesystem::path& file_path, const std::optional<std::string>& sheet_name,
                             const ParseOptions& options);
// Every sheet of the workbook that holds an FMEA table, in workbook order (just the named one
// when a name is given). Throws as parse_fmea_excel when there is none.
std::vector<ParseResult> parse_fmea_sheets(const std::filesystem::path& file_path,
                                           const std::optional<std::string>& sheet_name, const ParseOptions& options);

}  // namespace engine::lint

namespace engine::xlsx {
class Workbook;
}

namespace engine::lint {

// parse_fmea_excel on a workbook already open (from memory, for instance).
ParseResult parse_fmea_workbook(const xlsx::Workbook& workbook, const std::optional<std::string>& sheet_name = std::nullopt,
                                bool forward_fill = true);
std::vector<ParseResult> parse_fmea_workbook_sheets(const xlsx::Workbook& workbook,
                                                    const std::optional<std::string>& sheet_name,
                                                    const ParseOptions& options);

// One cell as the workbook stored it (formula cells: the cached result).
struct SheetCell {
  enum class Kind { EMPTY, NUMBER, TEXT, BOOLEAN };
  Kind kind = Kind::EMPTY;
  double number = 0.0;
  std::string text;  // TEXT: the text; NUMBER: the stored literal when known ("3", "3.0", "1E3")
  bool boolean = false;
  // The cell holds a formula (EMPTY with a formula: no stored result).
  bool formula = false;
  bool operator==(const SheetCell&) const = default;
};

struct MergedRange {
  int min_row = 0;
  int min_col = 0;
  int max_row = 0;
  int max_col = 0;
  bool operator==(const MergedRange&) const = default;
};

// The cells of one sheet that the reader can look at: columns 1..HEADER_SCAN_COLUMNS only,
// since no column beyond the header scan can be mapped.
struct SheetGrid {
  std::string name;
  int max_row = 0;     // last used row
  int max_column = 0;  // last used column (may exceed HEADER_SCAN_COLUMNS)
  // One stored cell: its text lives in its row's buffer (a large sheet's cells are many and small).
  struct StoredCell {
    int column = 0;
    SheetCell::Kind kind = SheetCell::Kind::EMPTY;
    bool boolean = false;
    bool formula = false;
    double number = 0.0;
    std::uint32_t text_offset = 0;
    std::uint32_t text_size = 0;
  };
  struct Row {
    std::vector<StoredCell> cells;  // ascending column order
    std::string text;
  };
  // rows[r - 1]: row r.
  std::vector<Row> rows;
  std::vector<MergedRange> merged;

  // Adds a cell (column > HEADER_SCAN_COLUMNS is only counted in max_column); a cell given again
  // replaces the earlier one.
  void set(int row, int column, SheetCell cell);
  void set(int row, int column, SheetCell::Kind kind, double number, std::string_view text, bool boolean, bool formula);
};

// Steps after the workbook is open: header detection, mapping, rows.
ParseResult parse_sheet_grid(const SheetGrid& grid, bool forward_fill = true);
ParseResult parse_sheet_grid(const SheetGrid& grid, const ParseOptions& options);

// Header text as compared with the aliases: trimmed, lower-cased, white-space runs to one blank.
std::string normalize_header(const SheetCell& cell);
// 3 for an exact alias, 2 when an alias longer than two characters is inside, else 0.
int header_match_score(const std::string& normalized, const std::vector<std::string>& aliases);
// A rating as read: whole numbers only; text in any script's decimal digits with an optional sign.
std::optional<int> convert_rating(const SheetCell& cell);
// The text a cell shows to the text fields: "" for empty, numbers as stored, True/False.
std::string cell_text(const SheetCell& cell);

}  // namespace engine::lint
