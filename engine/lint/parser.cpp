#include "engine/lint/parser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "engine/util/format.h"
#include "engine/xlsx/xlsx.h"
#include "engine/util/text.h"

namespace engine::lint {

namespace {

const SheetCell EMPTY_CELL{};

struct AliasEntry {
  std::string text;
  std::size_t length = 0;  // code points
};

struct CanonicalAliases {
  std::string name;
  std::vector<AliasEntry> aliases;
};

const std::vector<CanonicalAliases>& alias_entries() {
  static const std::vector<CanonicalAliases> entries = [] {
    std::vector<CanonicalAliases> out;
    for (const auto& [name, aliases] : COLUMN_ALIASES()) {
      CanonicalAliases c{name, {}};
      for (const auto& a : aliases) c.aliases.push_back({a, util::codepoint_length(a)});
      out.push_back(std::move(c));
    }
    return out;
  }();
  return entries;
}

int score_against(const std::string& header, const std::vector<AliasEntry>& aliases) {
  if (header.empty()) return 0;
  int score = 0;
  for (const auto& alias : aliases) {
    if (header == alias.text) return 3;
    if (alias.length > 2 && header.find(alias.text) != std::string::npos) score = std::max(score, 2);
  }
  return score;
}

const SheetCell* raw_cell(const SheetGrid& grid, int row, int column) {
  if (row < 1 || row > static_cast<int>(grid.rows.size())) return nullptr;
  const auto& cells = grid.rows[static_cast<std::size_t>(row - 1)];
  auto it = std::lower_bound(cells.begin(), cells.end(), column,
                             [](const std::pair<int, SheetCell>& p, int c) { return p.first < c; });
  if (it == cells.end() || it->first != column) return nullptr;
  return &it->second;
}

// Merged ranges by column, for columns 1..HEADER_SCAN_COLUMNS: the value of a covered cell is the
// top-left cell's. A later range wins where (invalid) ranges overlap.
class MergedIndex {
 public:
  MergedIndex(const SheetGrid& grid, int last_row) : grid_(grid), columns_(HEADER_SCAN_COLUMNS + 1) {
    for (std::size_t i = 0; i < grid.merged.size(); ++i) {
      const MergedRange& m = grid.merged[i];
      if (m.min_row < 1 || m.min_col < 1 || m.max_row < m.min_row || m.max_col < m.min_col) continue;
      if (m.min_col > HEADER_SCAN_COLUMNS || m.min_row > last_row) continue;
      int max_col = std::min(m.max_col, HEADER_SCAN_COLUMNS);
      int max_row = std::min(m.max_row, last_row);
      for (int c = m.min_col; c <= max_col; ++c) columns_[static_cast<std::size_t>(c)].push_back({m.min_row, max_row, i});
    }
    for (auto& spans : columns_) {
      std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.min_row < b.min_row; });
      int running = 0;
      for (auto& s : spans) {
        running = std::max(running, s.max_row);
        s.reach = running;
      }
    }
  }

  bool empty_column(int column) const {
    return column < 1 || column > HEADER_SCAN_COLUMNS || columns_[static_cast<std::size_t>(column)].empty();
  }

  // The cell as read: a merged range's top-left value, else the cell itself.
  const SheetCell& value(int row, int column) const {
    if (!empty_column(column)) {
      const auto& spans = columns_[static_cast<std::size_t>(column)];
      auto it = std::upper_bound(spans.begin(), spans.end(), row, [](int r, const Span& s) { return r < s.min_row; });
      const Span* best = nullptr;
      while (it != spans.begin()) {
        --it;
        if (it->reach < row) break;
        if (it->max_row >= row && (best == nullptr || it->range > best->range)) best = &*it;
      }
      if (best != nullptr) {
        const MergedRange& m = grid_.merged[best->range];
        const SheetCell* top_left = raw_cell(grid_, m.min_row, m.min_col);
        return top_left != nullptr ? *top_left : EMPTY_CELL;
      }
    }
    const SheetCell* cell = raw_cell(grid_, row, column);
    return cell != nullptr ? *cell : EMPTY_CELL;
  }

 private:
  struct Span {
    int min_row;
    int max_row;
    std::size_t range;
    int reach = 0;  // the largest max_row of this span and those before it
  };
  const SheetGrid& grid_;
  std::vector<std::vector<Span>> columns_;
};

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_space = false;
  for (char32_t cp : util::decode_utf8(s)) {
    if (util::is_space(cp)) {
      in_space = true;
      continue;
    }
    if (in_space && !out.empty()) out.push_back(' ');
    in_space = false;
    util::append_utf8(out, cp);
  }
  return out;
}

bool is_ascii_simple(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || c < 0x20) return false;
  return true;
}

struct HeaderMatch {
  int count = 0;
  util::OrderedMap<std::string, int> mapping;
};

HeaderMatch match_header_row(const MergedIndex& cells, int row, int last_column) {
  struct Candidate {
    int score;
    std::size_t canonical;
    int column;
  };
  std::vector<Candidate> candidates;
  const auto& entries = alias_entries();
  for (int c = 1; c <= last_column; ++c) {
    std::string header = normalize_header(cells.value(row, c));
    if (header.empty()) continue;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      int score = score_against(header, entries[k].aliases);
      if (score > 0) candidates.push_back({score, k, c});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  HeaderMatch match;
  std::set<int> used_columns;
  for (const auto& cand : candidates) {
    const std::string& name = entries[cand.canonical].name;
    if (match.mapping.contains(name) || used_columns.contains(cand.column)) continue;
    match.mapping[name] = cand.column;
    used_columns.insert(cand.column);
  }
  match.count = static_cast<int>(match.mapping.size());
  return match;
}

}  // namespace

void SheetGrid::set(int row, int column, SheetCell cell) {
  if (row < 1 || column < 1) return;
  max_row = std::max(max_row, row);
  max_column = std::max(max_column, column);
  if (column > HEADER_SCAN_COLUMNS) return;
  if (rows.size() < static_cast<std::size_t>(row)) rows.resize(static_cast<std::size_t>(row));
  auto& cells = rows[static_cast<std::size_t>(row - 1)];
  // A workbook's cells arrive in order: appending is the usual case.
  if (cells.empty() || cells.back().first < column) {
    cells.emplace_back(column, std::move(cell));
    return;
  }
  auto it = std::lower_bound(cells.begin(), cells.end(), column,
                             [](const std::pair<int, SheetCell>& p, int c) { return p.first < c; });
  if (it != cells.end() && it->first == column)
    it->second = std::move(cell);
  else
    cells.insert(it, {column, std::move(cell)});
}

std::string cell_text(const SheetCell& cell) {
  switch (cell.kind) {
    case SheetCell::Kind::EMPTY:
      return {};
    case SheetCell::Kind::TEXT:
      return cell.text;
    case SheetCell::Kind::BOOLEAN:
      return cell.boolean ? "True" : "False";
    case SheetCell::Kind::NUMBER: {
      if (!cell.text.empty()) return cell.text;
      double x = cell.number;
      if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15)
        return std::to_string(static_cast<long long>(x));
      return util::format_real(x);
    }
  }
  return {};
}

std::string normalize_header(const SheetCell& cell) {
  if (cell.kind == SheetCell::Kind::EMPTY) return {};
  std::string text = cell_text(cell);
  if (is_ascii_simple(text)) {
    // The common case: plain ASCII labels need no Unicode case or space handling.
    std::string out;
    out.reserve(text.size());
    bool in_space = false;
    for (char ch : text) {
      if (ch == ' ') {
        in_space = true;
        continue;
      }
      if (in_space && !out.empty()) out.push_back(' ');
      in_space = false;
      out.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
    }
    return out;
  }
  return collapse_whitespace(util::to_lower(text));
}

int header_match_score(const std::string& normalized, const std::vector<std::string>& aliases) {
  std::vector<AliasEntry> entries;
  for (const auto& a : aliases) entries.push_back({a, util::codepoint_length(a)});
  return score_against(normalized, entries);
}

std::optional<int> convert_rating(const SheetCell& cell) {
  switch (cell.kind) {
    case SheetCell::Kind::EMPTY:
      return std::nullopt;
    case SheetCell::Kind::NUMBER: {
      double x = cell.number;
      if (!std::isfinite(x) || x != std::floor(x)) return std::nullopt;
      if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) return std::nullopt;
      return static_cast<int>(x);
    }
    case SheetCell::Kind::TEXT:
    case SheetCell::Kind::BOOLEAN:
      break;
  }
  std::u32string text = util::decode_utf8(util::strip(cell_text(cell)));
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == U'+' || text[i] == U'-')) {
    negative = text[i] == U'-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    int digit = util::decimal_digit_value(text[i]);
    if (digit < 0) return std::nullopt;
    value = value * 10 + digit;
    if (value > std::numeric_limits<int>::max()) return std::nullopt;
  }
  return static_cast<int>(negative ? -value : value);
}

ParseResult parse_sheet_grid(const SheetGrid& grid, bool forward_fill) {
  ParseResult result;
  result.sheet_name = grid.name;
  const int last_row = grid.max_row;
  const MergedIndex cells(grid, last_row);

  // Header row: the most columns matched within the first rows; the earlier row on a tie.
  const int scan_rows = std::min(HEADER_SCAN_ROWS, last_row);
  const int scan_columns = std::min(grid.max_column, HEADER_SCAN_COLUMNS);
  HeaderMatch best;
  int header_row = 0;
  for (int r = 1; r <= scan_rows; ++r) {
    HeaderMatch match = match_header_row(cells, r, scan_columns);
    if (match.count > best.count) {
      best = std::move(match);
      header_row = r;
    }
  }
  if (best.count < MIN_HEADER_MATCHES)
    throw FMEAFormatError("対応テンプレートではありません。必須列が" + std::to_string(MIN_HEADER_MATCHES) +
                          "つ以上一致するヘッダ行が見つかりませんでした（行1〜" + std::to_string(HEADER_SCAN_ROWS) +
                          "をスキャン済み）。");
  result.header_row = header_row;
  result.column_mapping = best.mapping;

  for (const auto& [name, aliases] : COLUMN_ALIASES())
    if (!best.mapping.contains(name)) result.missing_columns.push_back(name);
  std::sort(result.missing_columns.begin(), result.missing_columns.end());
  if (!best.mapping.contains(std::string(CRITICAL_COLUMN)))
    throw FMEAFormatError("必須列 '" + std::string(CRITICAL_COLUMN) + "' が見つかりません。このファイルはLint対象外です。");
  for (const auto& name : result.missing_columns)
    result.warnings.push_back("列 '" + name + "' が見つかりません。関連ルールはスキップされます。");

  // Canonical field -> column, 0 when unmapped.
  auto column_of = [&](const char* name) {
    auto it = best.mapping.find(std::string(name));
    return it == best.mapping.end() ? 0 : it->second;
  };
  struct TextColumn {
    int column;
    std::string FMEARow::*member;
  };
  const TextColumn text_columns[] = {
      {column_of("item"), &FMEARow::item},
      {column_of("function"), &FMEARow::function},
      {column_of("failure_mode"), &FMEARow::failure_mode},
      {column_of("failure_effect"), &FMEARow::failure_effect},
      {column_of("failure_cause"), &FMEARow::failure_cause},
      {column_of("action_priority"), &FMEARow::action_priority},
      {column_of("prevention_control"), &FMEARow::prevention_control},
      {column_of("detection_control"), &FMEARow::detection_control},
  };
  struct RatingColumn {
    int column;
    std::optional<int> FMEARow::*member;
  };
  const RatingColumn rating_columns[] = {
      {column_of("severity"), &FMEARow::severity},
      {column_of("occurrence"), &FMEARow::occurrence},
      {column_of("detection"), &FMEARow::detection},
  };

  std::optional<std::string> last_item;
  std::optional<std::string> last_function;
  for (int r = header_row + 1; r <= last_row; ++r) {
    FMEARow row;
    row.row_index = r;
    for (const auto& tc : text_columns) {
      if (tc.column == 0) continue;
      const SheetCell& cell = cells.value(r, tc.column);
      if (cell.kind == SheetCell::Kind::EMPTY) continue;
      // Text cells, nearly all of them, are stripped where they lie rather than copied first.
      if (cell.kind == SheetCell::Kind::TEXT)
        row.*tc.member = util::strip_view(cell.text);
      else
        row.*tc.member = util::strip_view(cell_text(cell));
    }
    if (!row.action_priority.empty()) row.action_priority = util::to_upper(row.action_priority);
    for (const auto& rc : rating_columns) {
      if (rc.column == 0) continue;
      row.*rc.member = convert_rating(cells.value(r, rc.column));
    }
    if (row.is_empty()) continue;
    if (forward_fill) {
      if (!row.item.empty())
        last_item = row.item;
      else if (last_item)
        row.item = *last_item;
      if (!row.function.empty())
        last_function = row.function;
      else if (last_function)
        row.function = *last_function;
    }
    result.rows.push_back(std::move(row));
  }
  return result;
}

namespace {

// Rows that exist only because a merged range reaches below the last stored value are read, as
// a spreadsheet shows them, but no further than this below it: a range merged down to the
// sheet's last row must not turn into a million rows.
constexpr int MERGE_OVERHANG_ROWS = 1000;

SheetCell to_sheet_cell(const xlsx::Cell& cell, bool date1904) {
  SheetCell out;
  switch (cell.kind) {
    case xlsx::CellKind::EMPTY:
      break;
    case xlsx::CellKind::NUMBER:
      // A date is not a rating: it reads as its text.
      out.kind = cell.is_date ? SheetCell::Kind::TEXT : SheetCell::Kind::NUMBER;
      out.number = cell.number;
      out.text = cell.to_text(date1904);
      break;
    case xlsx::CellKind::TEXT:
    case xlsx::CellKind::ERROR:
      out.kind = SheetCell::Kind::TEXT;
      out.text = cell.text;
      break;
    case xlsx::CellKind::BOOLEAN:
      out.kind = SheetCell::Kind::BOOLEAN;
      out.boolean = cell.boolean();
      break;
  }
  return out;
}

SheetGrid grid_from_worksheet(const xlsx::Worksheet& ws, bool date1904) {
  SheetGrid grid;
  grid.name = ws.name();
  ws.for_each_cell([&](int row, int col, const xlsx::Cell& cell) {
    if (cell.empty()) return;
    grid.set(row, col, to_sheet_cell(cell, date1904));
  });
  const int last_value_row = grid.max_row;
  for (const auto& range : ws.merged_ranges()) {
    grid.merged.push_back({range.first_row, range.first_col, range.last_row, range.last_col});
    if (range.first_row <= last_value_row + MERGE_OVERHANG_ROWS)
      grid.max_row = std::max(grid.max_row, std::min(range.last_row, last_value_row + MERGE_OVERHANG_ROWS));
  }
  return grid;
}

std::string quoted_names(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + names[i] + "'";
  }
  return out + "]";
}

}  // namespace

ParseResult parse_fmea_excel(const std::filesystem::path& file_path, const std::optional<std::string>& sheet_name,
                             bool forward_fill) {
  std::error_code ec;
  if (!std::filesystem::exists(file_path, ec)) throw FileNotFoundError("ファイルが見つかりません: " + file_path.string());
  return parse_fmea_workbook(xlsx::Workbook::open(file_path), sheet_name, forward_fill);
}

ParseResult parse_fmea_workbook(const xlsx::Workbook& workbook, const std::optional<std::string>& sheet_name,
                                bool forward_fill) {
  const xlsx::Worksheet* sheet = nullptr;
  if (sheet_name) {
    sheet = workbook.find_sheet(*sheet_name);
    if (sheet == nullptr)
      throw FMEAFormatError("シート '" + *sheet_name + "' が見つかりません。利用可能: " +
                            quoted_names(workbook.sheet_names()));
  } else {
    sheet = workbook.active_sheet();
    if (sheet == nullptr)
      throw FMEAFormatError("アクティブシートがワークシートではありません。シート名を指定してください。利用可能: " +
                            quoted_names(workbook.sheet_names()));
  }
  return parse_sheet_grid(grid_from_worksheet(*sheet, workbook.date1904()), forward_fill);
}

}  // namespace engine::lint
