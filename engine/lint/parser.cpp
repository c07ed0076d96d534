#include "engine/lint/parser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <set>

#include "engine/lint/texts.h"
#include "engine/util/file.h"
#include "engine/util/format.h"
#include "engine/xlsx/xlsx.h"
#include "engine/util/text.h"

namespace engine::lint {

namespace {

// A cell as the reader looks at it: the grid's stored cell with its text in place.
struct CellView {
  SheetCell::Kind kind = SheetCell::Kind::EMPTY;
  double number = 0.0;
  std::string_view text;
  bool boolean = false;
  bool formula = false;
};

const CellView EMPTY_CELL{};

CellView view_of(const SheetCell& c) { return {c.kind, c.number, c.text, c.boolean, c.formula}; }

std::string text_of(const CellView& cell);
std::string normalized(const CellView& cell);
std::optional<int> rating_of(const CellView& cell);

struct AliasEntry {
  std::string text;
  std::size_t length = 0;  // code points
  bool exact_only = false;
};

// A canonical field with every header text it is known by: the documented aliases first, then the
// synonyms, abbreviations and Japanese variants that real workbooks use.
struct FieldSpec {
  std::string name;
  std::vector<AliasEntry> aliases;
  bool rating = false;  // S, O, D, RPN, AP: never a post-action or a control column
};

// Extra header texts per field, already in match form (lower case, ASCII width). A leading '='
// makes an alias match only the whole header: "prob" must not match "problem".
const std::vector<std::pair<std::string, std::vector<std::string>>>& EXTRA_ALIASES() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"item",
       {"=system", "=subsystem", "=element", "部品", "品名", "構成品", "システム要素", "=システム", "サブシステム"}},
      {"focus_element", {"focus element", "注目要素", "=component", "=part", "part name", "component name", "部品名"}},
      {"function",
       {"function/requirement", "functions", "requirement", "=機能/要求", "機能・要求", "要求機能", "要求事項"}},
      {"failure_mode",
       {"problem", "type of failure", "failure type", "mode of failure", "potential failure modes", "=failure",
        "潜在的故障モード", "不具合モード", "故障形態", "故障の形態"}},
      {"failure_effect",
       {"effects", "potential effects of failure", "effect of problem", "consequence", "=impact", "故障の影響",
        "潜在的影響", "=影響", "故障の潜在的影響", "影響内容"}},
      {"end_effect",
       {"end effect", "final effect", "effect on vehicle", "vehicle effect", "end user effect", "最終影響",
        "車両への影響"}},
      {"failure_cause",
       {"mechanism", "failure mechanism", "causes", "root cause", "cause of problem", "potential causes",
        "cause/mechanism", "故障の原因", "=原因", "潜在的原因", "発生原因", "メカニズム", "故障メカニズム"}},
      {"severity",
       {"=sev.", "severity rating", "severity of effect", "影響度", "重大性", "重要度", "=厳しさ度"}},
      {"occurrence",
       {"=prob", "=prob.", "probability", "likelihood", "frequency", "=occ.", "occurrence rating", "発生頻度",
        "発生確率", "=頻度", "発生度合い"}},
      {"detection",
       {"=det.", "detectability", "detection rating", "検出難易度", "検出度合い", "検知度", "検出性"}},
      {"rpn", {"rpn", "r.p.n.", "risk priority number", "危険優先数", "リスク優先数", "rpn値"}},
      {"action_priority", {"=action prio", "優先度", "処置優先度"}},
      {"prevention_control",
       {"preventive controls", "prevention controls", "preventive control", "controls prevention",
        "current controls prevention", "current design controls prevention", "current prevention controls",
        "管理(予防)", "予防管理策", "現行の予防管理", "予防的管理"}},
      {"detection_control",
       {"current controls", "current design controls", "current process controls", "detective controls",
        "detective control", "detection controls", "controls detection", "current controls detection",
        "current design controls detection", "current detection controls", "detection method", "管理(検出)",
        "現行の検出管理", "現行管理", "検出手段", "検証方法"}},
      {"recommended_action",
       {"recommended action", "recommended actions", "planned action", "corrective action", "action plan",
        "=action", "=actions", "推奨処置", "推奨アクション", "推奨対策", "是正処置", "改善策", "対策内容", "=対策", "=処置"}},
      {"responsibility",
       {"responsibility", "responsible", "owner", "responsible person", "担当者", "=担当", "責任者", "担当部署"}},
      {"target_date",
       {"target date", "target completion date", "due date", "completion date", "期限", "期日", "完了予定日",
        "目標完了日", "=予定日"}},
      {"status",
       {"status", "action status", "actions taken", "action taken", "ステータス", "=状況", "進捗", "実施状況",
        "処置結果", "実施内容"}},
  };
  return table;
}

// Headers of the columns after the optimisation step ("New Occ", "対策後 発生度") are not the
// ratings being reviewed, and control columns are not ratings ("Detection Control").
constexpr std::string_view POST_ACTION_WORDS[] = {"new", "revised", "resulting", "after", "post", "final", "re"};
constexpr std::string_view POST_ACTION_MARKERS_JA[] = {"対策後", "処置後", "再評価", "改善後", "実施後"};
constexpr std::string_view NOT_RATING_MARKERS[] = {"control", "method", "管理", "方法", "手段", "why", "理由",
                                                   "reason", "rationale", "根拠", "action", "処置"};

// Ratings per column before an all-low sheet is taken for a 1-5 scale.
constexpr int MIN_SCALE_VALUES = 30;

// Longest header text taken as a column label: a longer cell is a note, however many field
// names it mentions.
constexpr std::size_t MAX_HEADER_CHARS = 60;

// "(1-10)", "1～10", "1-5": the scale written under a rating's label.
bool is_scale_legend(const std::string& text) {
  if (text.empty() || text.size() > 12) return false;
  bool digit = false, dash = false;
  for (char32_t cp : util::decode_utf8(text)) {
    if (cp >= U'0' && cp <= U'9')
      digit = true;
    else if (cp == U'-' || cp == U'~' || cp == U'～' || cp == U'〜' || cp == U'–')
      dash = true;
    else if (cp != U'(' && cp != U')' && cp != U' ')
      return false;
  }
  return digit && dash;
}

bool is_rating_field(std::string_view name) {
  return name == "severity" || name == "occurrence" || name == "detection" || name == "rpn" ||
         name == "action_priority";
}

const std::vector<FieldSpec>& field_specs() {
  static const std::vector<FieldSpec> specs = [] {
    std::vector<FieldSpec> out;
    auto add_alias = [](FieldSpec& f, const std::string& raw) {
      bool exact = !raw.empty() && raw[0] == '=';
      std::string text = exact ? raw.substr(1) : raw;
      for (const auto& a : f.aliases)
        if (a.text == text) return;
      f.aliases.push_back({text, util::codepoint_length(text), exact});
    };
    auto find_or_add = [&out](const std::string& name) -> FieldSpec& {
      for (auto& f : out)
        if (f.name == name) return f;
      out.push_back({name, {}, is_rating_field(name)});
      return out.back();
    };
    for (const auto& [name, aliases] : COLUMN_ALIASES()) {
      // RPN is matched before AP, so that "Risk Priority Number" is never read as an AP column.
      if (name == "action_priority") find_or_add("rpn");
      if (name == "function") find_or_add("focus_element");
      if (name == "failure_cause") find_or_add("end_effect");
      FieldSpec& f = find_or_add(name);
      for (const auto& a : aliases) add_alias(f, a);
    }
    for (const auto& [name, aliases] : EXTRA_ALIASES()) {
      FieldSpec& f = find_or_add(name);
      for (const auto& a : aliases) add_alias(f, a);
    }
    return out;
  }();
  return specs;
}

std::size_t field_index(std::string_view name) {
  const auto& specs = field_specs();
  for (std::size_t i = 0; i < specs.size(); ++i)
    if (specs[i].name == name) return i;
  return specs.size();
}

// Levenshtein distance over code points, giving up (returning limit + 1) beyond `limit`.
std::size_t edit_distance(const std::u32string& a, const std::u32string& b, std::size_t limit) {
  const std::size_t n = a.size(), m = b.size();
  if ((n > m ? n - m : m - n) > limit) return limit + 1;
  std::vector<std::size_t> prev(m + 1), cur(m + 1);
  for (std::size_t j = 0; j <= m; ++j) prev[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    cur[0] = i;
    std::size_t row_min = cur[0];
    for (std::size_t j = 1; j <= m; ++j) {
      std::size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({sub, prev[j] + 1, cur[j - 1] + 1});
      row_min = std::min(row_min, cur[j]);
    }
    if (row_min > limit) return limit + 1;
    std::swap(prev, cur);
  }
  return prev[m];
}

// Typos tolerated: one edit in a name of five to nine characters, two from ten on.
std::size_t typo_limit(std::size_t length) { return length >= 10 ? 2 : length >= 5 ? 1 : 0; }

int score_against(const std::string& header, const std::vector<AliasEntry>& aliases) {
  if (header.empty()) return 0;
  int score = 0;
  for (const auto& alias : aliases) {
    if (header == alias.text) return 3;
    if (!alias.exact_only && alias.length > 2 && header.find(alias.text) != std::string::npos) score = std::max(score, 2);
  }
  return score;
}

// A header's words, split at blanks and punctuation, for the post-action test.
bool has_post_action_marker(const std::string& header) {
  for (std::string_view m : POST_ACTION_MARKERS_JA)
    if (header.find(m) != std::string::npos) return true;
  std::string word;
  auto check = [&word] {
    for (std::string_view w : POST_ACTION_WORDS)
      if (word == w) return true;
    return false;
  };
  for (char ch : header) {
    if ((ch >= 'a' && ch <= 'z')) {
      word.push_back(ch);
      continue;
    }
    if (check()) return true;
    word.clear();
  }
  return check();
}

bool has_not_rating_marker(const std::string& header) {
  for (std::string_view m : NOT_RATING_MARKERS)
    if (header.find(m) != std::string::npos) return true;
  return false;
}

// The match form of a header: normalized, full-width ASCII folded, "(s)" plurals dropped, a
// trailing colon or asterisk gone.
std::string match_form(const std::string& normalized) {
  if (normalized.empty()) return {};
  std::string out;
  out.reserve(normalized.size());
  for (char32_t cp : util::decode_utf8(normalized)) {
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    if (cp == 0x3000) cp = U' ';
    if (cp == U'（') cp = U'(';
    if (cp == U'）') cp = U')';
    if (cp >= U'A' && cp <= U'Z') cp += 32;
    util::append_utf8(out, cp);
  }
  out = util::replace_all(out, "(s)", "");
  out = util::replace_all(out, "( ", "(");
  out = util::replace_all(out, " )", ")");
  while (!out.empty() && (out.back() == ':' || out.back() == '*' || out.back() == ' ')) out.pop_back();
  std::string collapsed;
  bool space = false;
  for (char ch : out) {
    if (ch == ' ') {
      space = true;
      continue;
    }
    if (space && !collapsed.empty()) collapsed.push_back(' ');
    space = false;
    collapsed.push_back(ch);
  }
  return collapsed;
}

// A header's score for one field, with synonyms, typo tolerance and the post-action guard.
double field_score(const std::string& header, const std::u32string& header32, const FieldSpec& field) {
  if (header.empty()) return 0;
  if (field.rating && (has_post_action_marker(header) || has_not_rating_marker(header))) return 0;
  int base = score_against(header, field.aliases);
  if (base == 3) return 3;
  // A short alias with a note in brackets behind it ("S (1-10)", "Det. (1=certain)") is that alias.
  if (auto paren = header.find(" ("); paren != std::string::npos && header.back() == ')') {
    const std::string head = header.substr(0, paren);
    for (const auto& a : field.aliases)
      if (a.text == head) return 2.9;
  }
  double best = 0;
  if (base == 2) {
    // Among partial matches, the alias that covers more of the header tells the field apart
    // ("Cause of problem" is a cause, though it names the problem too).
    std::size_t header_len = header32.size();
    for (const auto& a : field.aliases)
      if (!a.exact_only && a.length > 2 && header.find(a.text) != std::string::npos)
        best = std::max(best, 2.0 + 0.5 * static_cast<double>(a.length) / static_cast<double>(std::max<std::size_t>(header_len, 1)));
    return best;
  }
  const std::size_t limit = typo_limit(header32.size());
  if (limit == 0) return 0;
  for (const auto& a : field.aliases) {
    if (a.length < 5) continue;
    std::size_t alias_limit = std::min(limit, typo_limit(a.length));
    if (alias_limit == 0) continue;
    if (edit_distance(header32, util::decode_utf8(a.text), alias_limit) <= alias_limit) return 1.5;
  }
  return 0;
}

CellView raw_cell(const SheetGrid& grid, int row, int column) {
  if (row < 1 || row > static_cast<int>(grid.rows.size())) return EMPTY_CELL;
  const auto& r = grid.rows[static_cast<std::size_t>(row - 1)];
  auto it = std::lower_bound(r.cells.begin(), r.cells.end(), column,
                             [](const SheetGrid::StoredCell& p, int c) { return p.column < c; });
  if (it == r.cells.end() || it->column != column) return EMPTY_CELL;
  return {it->kind, it->number, std::string_view(r.text).substr(it->text_offset, it->text_size), it->boolean,
          it->formula};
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

  // The merged range covering the cell, if any.
  const MergedRange* range_at(int row, int column) const {
    if (empty_column(column)) return nullptr;
    const auto& spans = columns_[static_cast<std::size_t>(column)];
    auto it = std::upper_bound(spans.begin(), spans.end(), row, [](int r, const Span& s) { return r < s.min_row; });
    const Span* best = nullptr;
    while (it != spans.begin()) {
      --it;
      if (it->reach < row) break;
      if (it->max_row >= row && (best == nullptr || it->range > best->range)) best = &*it;
    }
    return best == nullptr ? nullptr : &grid_.merged[best->range];
  }

  // The cell as read: a merged range's top-left value, else the cell itself.
  CellView value(int row, int column) const {
    if (const MergedRange* m = range_at(row, column)) return raw_cell(grid_, m->min_row, m->min_col);
    return raw_cell(grid_, row, column);
  }

  // As a header label: a range merged across columns labels only its first column (a note
  // merged over the whole width is one cell, not one label per column).
  CellView label(int row, int column) const {
    if (const MergedRange* m = range_at(row, column)) {
      if (m->max_col > m->min_col && column != m->min_col) return EMPTY_CELL;
      return raw_cell(grid_, m->min_row, m->min_col);
    }
    return raw_cell(grid_, row, column);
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
  util::OrderedMap<std::string, std::string> headers;
  bool two_rows = false;
  bool has(std::string_view name) const { return mapping.contains(std::string(name)); }
};

// Header overrides by text, in match form, with the field each names ("" to ignore the column).
struct TextOverrides {
  std::vector<std::pair<std::string, std::string>> by_text;
  std::vector<std::pair<int, std::string>> by_column;
};

std::optional<int> column_from_letters(const std::string& text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  for (char ch : text)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) return std::nullopt;
  auto rc = xlsx::parse_cell_ref(text + "1");
  if (!rc) return std::nullopt;
  return rc->second;
}

TextOverrides split_overrides(const std::vector<ColumnOverride>& overrides) {
  TextOverrides out;
  for (const auto& o : overrides) {
    std::string field = o.field == "ignore" ? std::string() : o.field;
    if (auto col = column_from_letters(util::strip(o.column)))
      out.by_column.emplace_back(*col, field);
    else {
      SheetCell c;
      c.kind = SheetCell::Kind::TEXT;
      c.text = o.column;
      out.by_text.emplace_back(match_form(normalize_header(c)), field);
    }
  }
  return out;
}

struct Candidate {
  double score;
  std::size_t field;
  int column;
  std::string header;
  std::size_t order = 0;
};

void add_candidates(std::vector<Candidate>& out, const std::string& text, int column, const TextOverrides& ov,
                    std::set<int>& ignored_columns) {
  if (text.empty() || util::codepoint_length(text) > MAX_HEADER_CHARS) return;
  for (const auto& [t, field] : ov.by_text) {
    if (t != text) continue;
    if (field.empty()) {
      ignored_columns.insert(column);
      return;
    }
    out.push_back({4.0, field_index(field), column, text});
    return;
  }
  const auto& specs = field_specs();
  std::u32string text32 = util::decode_utf8(text);
  std::vector<Candidate> mine;
  for (std::size_t k = 0; k < specs.size(); ++k) {
    double score = field_score(text, text32, specs[k]);
    if (score > 0) mine.push_back({score, k, column, text});
  }
  out.insert(out.end(), mine.begin(), mine.end());
}

std::string label_text(const MergedIndex& cells, int row, int column) {
  return match_form(normalized(cells.label(row, column)));
}

bool row_has_numbers(const MergedIndex& cells, int row, int last_column) {
  int numbers = 0;
  for (int c = 1; c <= last_column; ++c)
    if (cells.value(row, c).kind == SheetCell::Kind::NUMBER) ++numbers;
  return numbers >= 2;
}

HeaderMatch assign(std::vector<Candidate> candidates, const std::set<int>& ignored) {
  // Highest score first; among equals, column order and then field order, as the cells were read;
  // within one column the closer alias first.
  for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i].order = i;
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    int ia = static_cast<int>(a.score), ib = static_cast<int>(b.score);
    if (ia != ib) return ia > ib;
    if (a.column != b.column) return a.column < b.column;
    if (a.score != b.score) return a.score > b.score;
    return a.order < b.order;
  });
  HeaderMatch match;
  std::set<int> used_columns;
  const auto& specs = field_specs();
  for (const auto& cand : candidates) {
    const std::string& name = specs[cand.field].name;
    if (ignored.contains(cand.column)) continue;
    if (match.mapping.contains(name) || used_columns.contains(cand.column)) continue;
    match.mapping[name] = cand.column;
    match.headers[name] = cand.header;
    used_columns.insert(cand.column);
  }
  match.count = static_cast<int>(match.mapping.size());
  return match;
}

HeaderMatch match_header_row(const MergedIndex& cells, int row, int last_column, const TextOverrides& ov) {
  std::vector<Candidate> candidates;
  std::set<int> ignored;
  for (int c = 1; c <= last_column; ++c) add_candidates(candidates, label_text(cells, row, c), c, ov, ignored);
  return assign(std::move(candidates), ignored);
}

// A header over two rows: a group label above (often merged across its columns) and the column
// labels below; each column is matched by its own label and by both joined.
HeaderMatch match_two_row_header(const MergedIndex& cells, int row, int last_column, const TextOverrides& ov) {
  std::vector<Candidate> candidates;
  std::set<int> ignored;
  for (int c = 1; c <= last_column; ++c) {
    std::string lower = label_text(cells, row, c);
    const MergedRange* lower_range = cells.range_at(row, c);
    bool lower_is_upper = lower_range != nullptr && lower_range->min_row < row;
    std::string upper = match_form(normalized(cells.value(row - 1, c)));
    if (util::codepoint_length(upper) > MAX_HEADER_CHARS) upper.clear();
    if (lower_is_upper || lower.empty()) {
      add_candidates(candidates, upper, c, ov, ignored);
      continue;
    }
    std::size_t before = candidates.size();
    add_candidates(candidates, lower, c, ov, ignored);
    if (!upper.empty() && upper != lower) {
      std::vector<Candidate> joined;
      add_candidates(joined, upper + " " + lower, c, ov, ignored);
      // The joined label counts where it says more than the lower one alone.
      // The joined label is the more specific one: among equal scores its field comes first.
      for (auto& j : joined) {
        j.score += 0.25;
        bool better = true;
        for (std::size_t i = before; i < candidates.size(); ++i)
          if (candidates[i].field == j.field && candidates[i].score >= j.score) better = false;
        if (better) candidates.push_back(j);
      }
    }
  }
  HeaderMatch m = assign(std::move(candidates), ignored);
  m.two_rows = true;
  return m;
}

}  // namespace

void SheetGrid::set(int row, int column, SheetCell cell) {
  set(row, column, cell.kind, cell.number, cell.text, cell.boolean, cell.formula);
}

void SheetGrid::set(int row, int column, SheetCell::Kind kind, double number, std::string_view text, bool boolean,
                    bool formula) {
  if (row < 1 || column < 1) return;
  max_row = std::max(max_row, row);
  max_column = std::max(max_column, column);
  if (column > HEADER_SCAN_COLUMNS) return;
  if (rows.size() < static_cast<std::size_t>(row)) rows.resize(static_cast<std::size_t>(row));
  Row& r = rows[static_cast<std::size_t>(row - 1)];
  StoredCell cell{column, kind, boolean, formula, number, static_cast<std::uint32_t>(r.text.size()),
                  static_cast<std::uint32_t>(text.size())};
  r.text.append(text);
  // A workbook's cells arrive in order: appending is the usual case.
  if (r.cells.empty() || r.cells.back().column < column) {
    r.cells.push_back(cell);
    return;
  }
  auto it = std::lower_bound(r.cells.begin(), r.cells.end(), column,
                             [](const StoredCell& p, int c) { return p.column < c; });
  if (it != r.cells.end() && it->column == column)
    *it = cell;  // the earlier text stays in the buffer, unread
  else
    r.cells.insert(it, cell);
}

namespace {

std::string text_of(const CellView& cell) {
  switch (cell.kind) {
    case SheetCell::Kind::EMPTY:
      return {};
    case SheetCell::Kind::TEXT:
      return std::string(cell.text);
    case SheetCell::Kind::BOOLEAN:
      return cell.boolean ? "True" : "False";
    case SheetCell::Kind::NUMBER: {
      if (!cell.text.empty()) return std::string(cell.text);
      double x = cell.number;
      if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15)
        return std::to_string(static_cast<long long>(x));
      return util::format_real(x);
    }
  }
  return {};
}

std::string normalized(const CellView& cell) {
  if (cell.kind == SheetCell::Kind::EMPTY) return {};
  std::string text = text_of(cell);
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

std::optional<int> rating_of(const CellView& cell) {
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
  std::string_view t = cell.kind == SheetCell::Kind::TEXT ? util::strip_view(cell.text) : std::string_view();
  std::string owned;
  if (cell.kind != SheetCell::Kind::TEXT) {
    owned = util::strip(text_of(cell));
    t = owned;
  }
  // Plain ASCII digits, the usual case, without decoding.
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  if (i == t.size()) return std::nullopt;
  long long value = 0;
  bool ascii = true;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') ascii = false;
  if (ascii) {
    for (; i < t.size(); ++i) {
      value = value * 10 + (t[i] - '0');
      if (value > std::numeric_limits<int>::max()) return std::nullopt;
    }
    return static_cast<int>(negative ? -value : value);
  }
  std::u32string text = util::decode_utf8(t);
  i = 0;
  if (i < text.size() && (text[i] == U'+' || text[i] == U'-')) ++i;
  for (; i < text.size(); ++i) {
    int digit = util::decimal_digit_value(text[i]);
    if (digit < 0) return std::nullopt;
    value = value * 10 + digit;
    if (value > std::numeric_limits<int>::max()) return std::nullopt;
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

std::string cell_text(const SheetCell& cell) { return text_of(view_of(cell)); }

std::string normalize_header(const SheetCell& cell) { return normalized(view_of(cell)); }

std::optional<int> convert_rating(const SheetCell& cell) { return rating_of(view_of(cell)); }

int header_match_score(const std::string& normalized, const std::vector<std::string>& aliases) {
  std::vector<AliasEntry> entries;
  for (const auto& a : aliases) entries.push_back({a, util::codepoint_length(a)});
  return score_against(normalized, entries);
}


namespace {

// Text forms a rating column uses instead of 1-10 numbers.
enum class RatingForm { NONE, WHOLE, FRACTION, PERCENT, LETTER, OTHER };

struct ScaleStats {
  int whole = 0, fraction = 0, percent = 0, letter = 0;
  int min = std::numeric_limits<int>::max(), max = std::numeric_limits<int>::min();
};

RatingForm rating_form(const CellView& cell, std::optional<int> as_int) {
  if (cell.kind == SheetCell::Kind::EMPTY) return RatingForm::NONE;
  if (as_int) return RatingForm::WHOLE;
  if (cell.kind == SheetCell::Kind::NUMBER) return cell.number > 0 && cell.number < 1 ? RatingForm::FRACTION : RatingForm::OTHER;
  std::string t = util::strip(text_of(cell));
  if (t.empty()) return RatingForm::NONE;
  if (t.back() == '%') return RatingForm::PERCENT;
  std::string up = util::to_upper(t);
  if (up == "H" || up == "M" || up == "L" || up == "VH" || up == "VL" || (up.size() == 1 && up[0] >= 'A' && up[0] <= 'E') ||
      up == "HIGH" || up == "MEDIUM" || up == "LOW" || t == "高" || t == "中" || t == "低")
    return RatingForm::LETTER;
  return RatingForm::OTHER;
}

// Scale words in a header label: "S (1-5)", "1=worst", "10=最良".
std::string header_scale_hint(const std::string& header) {
  std::string h = util::replace_all(util::replace_all(util::replace_all(header, " ", ""), "～", "-"), "〜", "-");
  h = util::replace_all(h, "to", "-");
  if (h.find("1=worst") != std::string::npos || h.find("1=high") != std::string::npos ||
      h.find("1=最悪") != std::string::npos || h.find("10=best") != std::string::npos ||
      h.find("10=low") != std::string::npos || h.find("1=最も") != std::string::npos)
    return "inverted";
  for (const char* scale : {"0-5", "1-5", "1-6", "1-3", "1-4"})
    if (h.find(scale) != std::string::npos) return scale;
  return {};
}


}  // namespace

namespace {
ParseResult parse_grid(const SheetGrid& grid, const ParseOptions& options, SheetGrid* owned);
}  // namespace

ParseResult parse_sheet_grid(const SheetGrid& grid, bool forward_fill) {
  ParseOptions options;
  options.forward_fill = forward_fill;
  return parse_sheet_grid(grid, options);
}

ParseResult parse_sheet_grid(const SheetGrid& grid, const ParseOptions& options) {
  return parse_grid(grid, options, nullptr);
}

namespace {

ParseResult parse_grid(const SheetGrid& grid, const ParseOptions& options, SheetGrid* owned) {
  ParseResult result;
  result.sheet_name = grid.name;
  const int last_row = grid.max_row;
  const MergedIndex cells(grid, last_row);
  const TextOverrides overrides = split_overrides(options.overrides);

  // Header row: the most columns matched within the first rows, a row naming the failure mode
  // before one that does not; the earlier row on a tie. A header over two rows counts when its
  // lower row names columns of its own and holds no numbers (a data row would).
  const int scan_rows = std::min(HEADER_SCAN_ROWS, last_row);
  const int scan_columns = std::min(grid.max_column, HEADER_SCAN_COLUMNS);
  auto apply_columns = [&](HeaderMatch& m) {
    for (const auto& [col, field] : overrides.by_column) {
      std::vector<std::string> drop;
      for (const auto& [name, c] : m.mapping)
        if (c == col || (!field.empty() && name == field)) drop.push_back(name);
      for (const auto& name : drop) {
        m.headers.erase(name);
        m.mapping.erase(name);
      }
      if (!field.empty()) {
        m.mapping[field] = col;
        m.headers[field] = xlsx::column_letters(col);
      }
    }
    m.count = static_cast<int>(m.mapping.size());
  };
  auto better = [](const HeaderMatch& a, const HeaderMatch& b) {
    bool fa = a.has(CRITICAL_COLUMN), fb = b.has(CRITICAL_COLUMN);
    if (fa != fb) return fa;
    return a.count > b.count;
  };
  HeaderMatch best;
  int header_row = 0;
  for (int r = 1; r <= scan_rows; ++r) {
    HeaderMatch match = match_header_row(cells, r, scan_columns, overrides);
    apply_columns(match);
    if (r >= 2 && match.count >= 2 && !row_has_numbers(cells, r, scan_columns)) {
      HeaderMatch two = match_two_row_header(cells, r, scan_columns, overrides);
      apply_columns(two);
      if (two.count > match.count && two.has(CRITICAL_COLUMN) >= match.has(CRITICAL_COLUMN)) match = std::move(two);
    }
    if (header_row == 0 ? match.count > 0 : better(match, best)) {
      best = std::move(match);
      header_row = r;
    }
  }
  const LintTexts& texts = get_lint_texts();
  if (best.count < MIN_HEADER_MATCHES)
    throw FMEAFormatError(texts.text(options.lang, "parse.no_header",
                                     {{"min", std::to_string(MIN_HEADER_MATCHES)}, {"rows", std::to_string(HEADER_SCAN_ROWS)}}));
  // A sheet with one effect column, headed as the end effect, has that as its failure effect; a
  // focus-element column alone is the sheet's item.
  for (const auto& [from, to] : {std::pair<const char*, const char*>{"end_effect", "failure_effect"}, {"focus_element", "item"}}) {
    if (best.mapping.contains(from) && !best.mapping.contains(to)) {
      best.mapping[to] = best.mapping.at(from);
      best.headers[to] = best.headers[from];
      best.mapping.erase(from);
      best.headers.erase(from);
    }
  }
  result.header_row = header_row;
  result.header_first_row = best.two_rows ? header_row - 1 : header_row;
  // The mapping in the order of the field table, as a reader of the report expects it.
  for (const auto& field : field_specs()) {
    auto it = best.mapping.find(field.name);
    if (it == best.mapping.end()) continue;
    result.column_mapping[field.name] = it->second;
    result.column_headers[field.name] = best.headers.contains(field.name) ? best.headers.at(field.name) : "";
  }

  for (const auto& name : CORE_COLUMNS())
    if (!best.mapping.contains(name)) result.missing_columns.push_back(name);
  std::sort(result.missing_columns.begin(), result.missing_columns.end());
  if (!best.mapping.contains(std::string(CRITICAL_COLUMN)))
    throw FMEAFormatError(texts.text(options.lang, "parse.no_failure_mode"));
  for (const auto& name : result.missing_columns)
    result.warnings.push_back(texts.text(options.lang, "parse.missing_column", {{"column", name}}));
  const bool rpn_sheet = best.mapping.contains("rpn");
  if (rpn_sheet && !best.mapping.contains("action_priority")) result.template_detected = "rpn";

  // Canonical field -> column, 0 when unmapped.
  auto column_of = [&](const char* name) {
    auto it = best.mapping.find(std::string(name));
    return it == best.mapping.end() ? 0 : it->second;
  };
  struct TextColumn {
    const char* name;
    int column;
    std::string FMEARow::*member;
  };
  const TextColumn text_columns[] = {
      {"item", column_of("item"), &FMEARow::item},
      {"focus_element", column_of("focus_element"), &FMEARow::focus_element},
      {"end_effect", column_of("end_effect"), &FMEARow::end_effect},
      {"function", column_of("function"), &FMEARow::function},
      {"failure_mode", column_of("failure_mode"), &FMEARow::failure_mode},
      {"failure_effect", column_of("failure_effect"), &FMEARow::failure_effect},
      {"failure_cause", column_of("failure_cause"), &FMEARow::failure_cause},
      {"action_priority", column_of("action_priority"), &FMEARow::action_priority},
      {"prevention_control", column_of("prevention_control"), &FMEARow::prevention_control},
      {"detection_control", column_of("detection_control"), &FMEARow::detection_control},
      {"recommended_action", column_of("recommended_action"), &FMEARow::recommended_action},
      {"responsibility", column_of("responsibility"), &FMEARow::responsibility},
      {"target_date", column_of("target_date"), &FMEARow::target_date},
      {"status", column_of("status"), &FMEARow::status},
  };
  struct RatingColumn {
    const char* name;
    int column;
    std::optional<int> FMEARow::*member;
  };
  const RatingColumn rating_columns[] = {
      {"severity", column_of("severity"), &FMEARow::severity},
      {"occurrence", column_of("occurrence"), &FMEARow::occurrence},
      {"detection", column_of("detection"), &FMEARow::detection},
      {"rpn", column_of("rpn"), &FMEARow::rpn},
  };
  ScaleStats stats[3];

  // A row is a banner (a section title) when its only text sits in one range merged across three
  // or more columns, or a sub-header when two or more of its cells read as column labels.
  auto is_banner_or_subheader = [&](int r) {
    int labels = 0;
    int filled = 0;
    const MergedRange* wide = nullptr;
    bool only_wide = true;
    for (const auto& [name, col] : best.mapping) {
      const CellView v = cells.value(r, col);
      if (v.kind == SheetCell::Kind::EMPTY) continue;
      ++filled;
      const MergedRange* m = cells.range_at(r, col);
      if (m != nullptr && m->max_col - m->min_col >= 2) {
        if (wide == nullptr) wide = m;
        if (wide != m) only_wide = false;
      } else {
        only_wide = false;
      }
      std::string t = match_form(normalized(v));
      if (v.kind == SheetCell::Kind::TEXT && is_scale_legend(t)) {
        ++labels;
        continue;
      }
      if (v.kind == SheetCell::Kind::TEXT && !t.empty() && util::codepoint_length(t) <= MAX_HEADER_CHARS) {
        std::u32string t32 = util::decode_utf8(t);
        const auto& field = field_specs()[field_index(name)];
        if (t == best.headers[name] || field_score(t, t32, field) >= 2) ++labels;
      }
    }
    if (filled == 0) return false;
    if (only_wide && wide != nullptr) return true;
    return labels >= 2 && labels * 2 >= filled;
  };

  std::optional<std::string> last_item;
  std::optional<std::string> last_function;
  // Index into result.rows of the last row that wrote a failure mode (the rows grow, so no pointer).
  constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  std::size_t last_mode = NONE;
  // With the grid ours, each row's cells go once the row is read, so the rows and the grid are not
  // held whole at once (a merge's top-left row stays: rows below it read through it).
  std::vector<bool> keep;
  if (owned != nullptr) {
    keep.assign(owned->rows.size() + 1, false);
    for (const auto& m : owned->merged)
      if (m.min_row >= 1 && static_cast<std::size_t>(m.min_row) < keep.size()) keep[static_cast<std::size_t>(m.min_row)] = true;
  }
  result.rows.reserve(static_cast<std::size_t>(std::max(0, last_row - header_row)));
  for (int r = header_row + 1; r <= last_row; ++r) {
    if (owned != nullptr && r > header_row + 1) {
      const auto done = static_cast<std::size_t>(r - 1);
      if (done < keep.size() && !keep[done] && done - 1 < owned->rows.size())
        owned->rows[done - 1] = SheetGrid::Row();
    }
    FMEARow row;
    row.row_index = r;
    for (const auto& tc : text_columns) {
      if (tc.column == 0) continue;
      const CellView cell = cells.value(r, tc.column);
      if (cell.formula && cell.kind == SheetCell::Kind::EMPTY) row.formulas_without_value.push_back(tc.name);
      if (cell.kind == SheetCell::Kind::EMPTY) continue;
      // Text cells, nearly all of them, are stripped where they lie rather than copied first.
      if (cell.kind == SheetCell::Kind::TEXT)
        row.*tc.member = util::strip_view(cell.text);
      else
        row.*tc.member = util::strip_view(text_of(cell));
    }
    if (!row.action_priority.empty()) row.action_priority = util::to_upper(row.action_priority);
    for (std::size_t k = 0; k < std::size(rating_columns); ++k) {
      const auto& rc = rating_columns[k];
      if (rc.column == 0) continue;
      const CellView cell = cells.value(r, rc.column);
      if (cell.formula && cell.kind == SheetCell::Kind::EMPTY) row.formulas_without_value.push_back(rc.name);
      std::optional<int> value = rating_of(cell);
      row.*rc.member = value;
      if (value && cell.kind == SheetCell::Kind::TEXT) row.numbers_as_text.push_back(rc.name);
      if (k < 3) {
        RatingForm form = rating_form(cell, value);
        ScaleStats& st = stats[k];
        switch (form) {
          case RatingForm::WHOLE:
            ++st.whole;
            st.min = std::min(st.min, *value);
            st.max = std::max(st.max, *value);
            break;
          case RatingForm::FRACTION:
            ++st.fraction;
            break;
          case RatingForm::PERCENT:
            ++st.percent;
            break;
          case RatingForm::LETTER:
            ++st.letter;
            break;
          default:
            break;
        }
      }
    }
    // A row holding nothing but template formulas (an RPN column prefilled down the form) is empty.
    if (row.is_empty()) continue;
    if (r <= header_row + 3 || !row.severity) {
      if (is_banner_or_subheader(r)) {
        result.skipped_rows.push_back(r);
        continue;
      }
    }
    if (options.forward_fill) {
      if (!row.item.empty())
        last_item = row.item;
      else if (last_item)
        row.item = *last_item;
      if (!row.function.empty())
        last_function = row.function;
      else if (last_function)
        row.function = *last_function;
      // A continuation row: one more cause of the failure mode above, its mode and effect left
      // blank as the sheet is laid out (one mode, several causes).
      if (row.failure_mode.empty() && row.failure_effect.empty() && !row.failure_cause.empty() && last_mode != NONE) {
        const FMEARow* last_mode_row = &result.rows[last_mode];
        row.failure_mode = last_mode_row->failure_mode;
        row.carried.push_back("failure_mode");
        if (!last_mode_row->failure_effect.empty()) {
          row.failure_effect = last_mode_row->failure_effect;
          row.carried.push_back("failure_effect");
        }
        if (!row.severity && last_mode_row->severity) {
          row.severity = last_mode_row->severity;
          row.carried.push_back("severity");
        }
      }
    }
    result.rows.push_back(std::move(row));
    if (!result.rows.back().failure_mode.empty() && !result.rows.back().was_carried("failure_mode"))
      last_mode = result.rows.size() - 1;
    else if (result.rows.back().failure_mode.empty())
      last_mode = NONE;
  }
  result.last_row = last_row;
  result.rows.shrink_to_fit();

  // Scales other than 1-10: said once per sheet rather than as a range finding per cell.
  const char* rating_names[] = {"severity", "occurrence", "detection"};
  int combined_min = std::numeric_limits<int>::max(), combined_max = std::numeric_limits<int>::min(), combined_n = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const ScaleStats& st = stats[k];
    if (st.whole > 0) {
      combined_min = std::min(combined_min, st.min);
      combined_max = std::max(combined_max, st.max);
      combined_n += st.whole;
    }
  }
  for (std::size_t k = 0; k < 3; ++k) {
    const std::string name = rating_names[k];
    if (!best.mapping.contains(name)) continue;
    const ScaleStats& st = stats[k];
    const int n = st.whole + st.fraction + st.percent + st.letter;
    std::string scale = header_scale_hint(best.headers[name]);
    if (scale.empty() && n > 0) {
      if (st.letter * 2 > n)
        scale = "letters";
      else if ((st.percent + st.fraction) * 2 > n)
        scale = "percent";
      else if (st.whole > 0 && combined_min == 0 && combined_max <= 5 && combined_n >= 5)
        scale = "0-5";  // a 0 is no rating of the 1-10 scale; with nothing above 5 it is a 0-5 one
      else if (st.whole > 0 && combined_min >= 1 && combined_max <= 5 && st.whole >= MIN_SCALE_VALUES)
        // A good 1-10 sheet can rate low throughout one column, rarely all three over many rows;
        // anything short of that (a 1-6 scale, say) is only told by its header.
        scale = "1-5";
    }
    if (!scale.empty()) result.scales[name] = scale;
  }
  return result;
}

}  // namespace

namespace {

// Rows that exist only because a merged range reaches below the last stored value are read, as
// a spreadsheet shows them, but no further than this below it: a range merged down to the
// sheet's last row must not turn into a million rows.
constexpr int MERGE_OVERHANG_ROWS = 1000;

SheetCell to_sheet_cell(const xlsx::Cell& cell, bool date1904) {
  SheetCell out;
  out.formula = cell.formula.has_value();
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
    // A formula without a stored result is kept: the reader reports it.
    if (cell.empty() && !cell.formula) return;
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

// Straight from the file's cells, only the columns the reader can map; nothing of the sheet is
// held but the grid.
SheetGrid grid_from_stream(xlsx::WorkbookStream& stream, std::size_t index) {
  SheetGrid grid;
  grid.name = stream.sheets()[index].name;
  const bool date1904 = stream.date1904();
  auto end = stream.read_sheet(index, [&](int row, int col, xlsx::Cell&& cell) {
    if (cell.empty() && !cell.formula) return;
    if (col > HEADER_SCAN_COLUMNS) {
      grid.max_row = std::max(grid.max_row, row);
      grid.max_column = std::max(grid.max_column, col);
      return;
    }
    const bool formula = cell.formula.has_value();
    switch (cell.kind) {
      case xlsx::CellKind::EMPTY:
        grid.set(row, col, SheetCell::Kind::EMPTY, 0.0, {}, false, formula);
        break;
      case xlsx::CellKind::NUMBER:
        // A date is not a rating: it reads as its text.
        grid.set(row, col, cell.is_date ? SheetCell::Kind::TEXT : SheetCell::Kind::NUMBER, cell.number,
                 cell.to_text(date1904), false, formula);
        break;
      case xlsx::CellKind::TEXT:
      case xlsx::CellKind::ERROR:
        grid.set(row, col, SheetCell::Kind::TEXT, 0.0, cell.text, false, formula);
        break;
      case xlsx::CellKind::BOOLEAN:
        grid.set(row, col, SheetCell::Kind::BOOLEAN, cell.number, {}, cell.boolean(), formula);
        break;
    }
  });
  const int last_value_row = grid.max_row;
  for (const auto& range : end.merged) {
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

bool contains_bytes(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// What a file that does not open as a workbook really is, from its bytes.
[[noreturn]] void fail_unreadable(const std::string& bytes, const std::filesystem::path& path, const std::string& why,
                                  const std::string& lang) {
  const std::string p = path.string();
  const LintTexts& texts = get_lint_texts();
  auto error = [&](const char* key, const char* hint) {
    return WorkbookFileError(texts.text(lang, key, {{"path", p}}), why, texts.text(lang, hint));
  };
  static constexpr unsigned char OLE2[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), OLE2, 8) == 0) {
    // A password-protected .xlsx is an OLE2 container holding these two streams (names in UTF-16).
    const std::string info("E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o", 27);
    const std::string package("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e", 31);
    if (contains_bytes(bytes, info) || contains_bytes(bytes, package))
      throw error("file.encrypted", "file.encrypted_hint");
    throw error("file.xls", "file.xls_hint");
  }
  if (bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K') {
    // The end-of-directory record closes every zip; without it the file was cut off.
    std::string_view tail(bytes);
    if (tail.size() > 65557) tail = tail.substr(tail.size() - 65557);
    if (!contains_bytes(tail, std::string_view("PK\x05\x06", 4)))
      throw error("file.truncated", "file.truncated_hint");
    throw error("file.broken", "file.broken_hint");
  }
  bool text = !bytes.empty() && util::is_valid_utf8(std::string_view(bytes).substr(0, std::min<std::size_t>(bytes.size(), 4096))) &&
              bytes.find('\0') == std::string::npos;
  if (text) {
    std::string_view head = std::string_view(bytes).substr(0, std::min<std::size_t>(bytes.size(), 4096));
    if (contains_bytes(head, ",") || contains_bytes(head, "\t") || contains_bytes(head, ";"))
      throw error("file.csv", "file.csv_hint");
    throw error("file.text", "file.not_xlsx_hint");
  }
  throw error("file.not_xlsx", "file.not_xlsx_hint");
}

xlsx::WorkbookStream open_workbook(const std::filesystem::path& file_path, const std::string& lang) {
  std::error_code ec;
  if (!std::filesystem::exists(file_path, ec))
    throw FileNotFoundError(get_lint_texts().text(lang, "parse.file_not_found", {{"path", file_path.string()}}));
  std::string bytes = util::read_file(file_path);
  // The reader keeps the bytes; a copy of the first and last few kilobytes tells a bad file apart.
  std::string sniff = bytes.size() <= 131072 ? bytes : bytes.substr(0, 65536) + bytes.substr(bytes.size() - 65557);
  try {
    return xlsx::WorkbookStream::from_bytes(std::move(bytes));
  } catch (const xlsx::XlsxError& e) {
    std::string why = e.what();
    // Limits are their own story: the reader's message says which one.
    if (why.find("limit") != std::string::npos || why.find("too large") != std::string::npos ||
        why.find("too many") != std::string::npos)
      throw;
    fail_unreadable(sniff, file_path, why, lang);
  }
}

// The sheets to lint: the named one, or every worksheet holding an FMEA table, the active one first.
// `grid_of(i)` reads sheet i.
template <typename GridOf>
std::vector<ParseResult> choose_sheets(const std::vector<std::string>& names, const std::vector<bool>& chart,
                                       std::optional<std::size_t> active, const std::optional<std::string>& sheet_name,
                                       const std::string& lang, GridOf&& grid_of) {
  const LintTexts& texts = get_lint_texts();
  if (sheet_name) {
    auto it = std::find(names.begin(), names.end(), *sheet_name);
    if (it == names.end())
      throw FMEAFormatError(texts.text(lang, "parse.sheet_not_found", {{"sheet", *sheet_name}, {"names", quoted_names(names)}}));
    return {grid_of(static_cast<std::size_t>(it - names.begin()))};
  }
  // Every worksheet is looked at: the FMEA is often not the tab that was open when it was saved.
  std::vector<ParseResult> found;
  std::optional<FMEAFormatError> active_error;
  std::optional<FMEAFormatError> first_error;
  std::optional<std::size_t> active_position;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (chart[i]) continue;
    try {
      ParseResult r = grid_of(i);
      if (active && *active == i) active_position = found.size();
      found.push_back(std::move(r));
    } catch (const FMEAFormatError& e) {
      if (active && *active == i) active_error = e;
      if (!first_error) first_error = e;
    }
  }
  if (found.empty()) {
    if (active_error) throw *active_error;
    if (first_error) throw *first_error;
    throw FMEAFormatError(texts.text(lang, "parse.no_sheets", {{"names", quoted_names(names)}}));
  }
  if (active_position && *active_position > 0)
    std::rotate(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(*active_position),
                found.begin() + static_cast<std::ptrdiff_t>(*active_position) + 1);
  if (active_error && active)
    found.front().warnings.insert(
        found.front().warnings.begin(),
        texts.text(lang, "parse.active_not_fmea", {{"active", names[*active]}, {"sheet", found.front().sheet_name}}));
  return found;
}

}  // namespace

ColumnOverride parse_column_override(const std::string& text, const std::string& lang) {
  auto eq = text.rfind('=');
  std::string column = eq == std::string::npos ? "" : util::strip(text.substr(0, eq));
  std::string field = eq == std::string::npos ? "" : util::strip(text.substr(eq + 1));
  auto fields = known_fields();
  bool known = field == "ignore" || std::find(fields.begin(), fields.end(), field) != fields.end();
  if (column.empty() || !known)
    throw InputError(get_lint_texts().text(lang, "map.bad", {{"value", text}}), "",
                     get_lint_texts().text(lang, "map.bad_hint", {{"fields", util::join(fields, ", ") + ", ignore"}}));
  return {column, field};
}

std::vector<std::string> known_fields() {
  std::vector<std::string> out = CORE_COLUMNS();
  for (std::string_view f : OPTIONAL_COLUMNS) out.emplace_back(f);
  return out;
}

ParseResult parse_fmea_excel(const std::filesystem::path& file_path, const std::optional<std::string>& sheet_name,
                             bool forward_fill) {
  ParseOptions options;
  options.forward_fill = forward_fill;
  return parse_fmea_excel(file_path, sheet_name, options);
}

ParseResult parse_fmea_excel(const std::filesystem::path& file_path, const std::optional<std::string>& sheet_name,
                             const ParseOptions& options) {
  auto sheets = parse_fmea_sheets(file_path, sheet_name, options);
  return std::move(sheets.front());
}

std::vector<ParseResult> parse_fmea_sheets(const std::filesystem::path& file_path,
                                           const std::optional<std::string>& sheet_name, const ParseOptions& options) {
  xlsx::WorkbookStream stream = open_workbook(file_path, options.lang);
  std::vector<std::string> names;
  std::vector<bool> chart;
  for (const auto& s : stream.sheets()) {
    names.push_back(s.name);
    chart.push_back(s.chartsheet);
  }
  std::optional<std::size_t> active;
  if (stream.active_index() < names.size() && !chart[stream.active_index()]) active = stream.active_index();
  return choose_sheets(names, chart, active, sheet_name, options.lang, [&](std::size_t i) {
    SheetGrid grid = grid_from_stream(stream, i);
    return parse_grid(grid, options, &grid);
  });
}

ParseResult parse_fmea_workbook(const xlsx::Workbook& workbook, const std::optional<std::string>& sheet_name,
                                bool forward_fill) {
  ParseOptions options;
  options.forward_fill = forward_fill;
  return std::move(parse_fmea_workbook_sheets(workbook, sheet_name, options).front());
}

std::vector<ParseResult> parse_fmea_workbook_sheets(const xlsx::Workbook& workbook,
                                                    const std::optional<std::string>& sheet_name,
                                                    const ParseOptions& options) {
  std::vector<std::string> names = workbook.sheet_names();
  std::vector<bool> chart;
  for (std::size_t i = 0; i < workbook.sheet_count(); ++i) chart.push_back(workbook.sheet(i).is_chartsheet());
  std::optional<std::size_t> active;
  if (workbook.active_sheet() != nullptr) active = workbook.active_index();
  return choose_sheets(names, chart, active, sheet_name, options.lang, [&](std::size_t i) {
    return parse_sheet_grid(grid_from_worksheet(workbook.sheet(i), workbook.date1904()), options);
  });
}

}  // namespace engine::lint
