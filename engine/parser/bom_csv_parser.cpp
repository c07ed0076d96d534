#include "engine/parser/bom_csv_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <cstdint>
#include <functional>

#include "engine/parser/column_aliases.h"
#include "engine/parser/table_rows.h"
#include "engine/parser/text_input.h"
#include "engine/util/csv.h"
#include "engine/util/encoding.h"
#include "engine/util/file.h"
#include "engine/util/memory.h"
#include "engine/util/text.h"

namespace engine::parser {
namespace {

// A range such as C1-C200000000 in a hostile or mistyped cell must not make a billion parts;
// real BOM ranges stay far below this, and a larger one is kept as written.
constexpr long long MAX_RANGE_MEMBERS = 10000;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// What joins the ends of a range: "R1-R4", "R1..R4", "R1~R4", and as Japanese and Chinese input
// methods write them, "R1～R4", "R1〜R4", "R1–R4".
constexpr std::string_view RANGE_OPERATORS[] = {"..", "-", "~", "\xEF\xBD\x9E", "\xE3\x80\x9C", "\xE2\x80\x93"};

std::size_t range_operator_at(std::string_view s, std::size_t i) {
  for (std::string_view op : RANGE_OPERATORS)
    if (s.substr(i, op.size()) == op) return op.size();
  return 0;
}

bool starts_with_operator(std::string_view s) { return range_operator_at(s, 0) > 0; }
bool ends_with_operator(std::string_view s) {
  for (std::string_view op : RANGE_OPERATORS)
    if (s.size() >= op.size() && s.substr(s.size() - op.size()) == op) return true;
  return false;
}
bool contains_operator(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (range_operator_at(s, i) > 0) return true;
  return false;
}

// Letters, digits, a range operator, optional letters, digits at the start of `part` (the rest is
// ignored). Appends the expansion and returns true when it is a range of one prefix.
bool expand_range(std::string_view part, std::vector<std::string>& out) {
  std::size_t i = 0;
  auto take = [&](auto pred) {
    std::size_t start = i;
    while (i < part.size() && pred(part[i])) ++i;
    return part.substr(start, i - start);
  };
  std::string_view letters1 = take(is_ascii_letter);
  if (letters1.empty()) return false;
  std::string_view digits1 = take(is_ascii_digit);
  if (digits1.empty() || i >= part.size()) return false;
  const std::size_t op = range_operator_at(part, i);
  if (op == 0) return false;
  i += op;
  std::string_view letters2 = take(is_ascii_letter);
  std::string_view digits2 = take(is_ascii_digit);
  if (digits2.empty()) return false;
  if (!letters2.empty() && letters2 != letters1) return false;
  auto to_number = [](std::string_view digits, long long& value) {
    value = 0;
    for (char c : digits) {
      value = value * 10 + (c - '0');
      if (value > 1000000000LL) return false;
    }
    return true;
  };
  long long first = 0;
  long long last = 0;
  if (!to_number(digits1, first) || !to_number(digits2, last)) return false;
  if (last < first) return true;  // a backwards range gives nothing
  if (last - first + 1 > MAX_RANGE_MEMBERS) return false;
  for (long long n = first; n <= last; ++n) out.push_back(std::string(letters1) + std::to_string(n));
  return true;
}

// A list separator at `i` (its length in bytes, 0 when none) and whether it is white space:
// commas, semicolons and white space, with the ideographic comma and the full-width comma and
// semicolon of Japanese and Chinese text.
std::size_t separator_at(std::string_view s, std::size_t i, bool& blank) {
  const char c = s[i];
  blank = false;
  if (c == ',' || c == ';') return 1;
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
    blank = true;
    return 1;
  }
  if (static_cast<unsigned char>(c) < 0x80) return 0;
  for (std::string_view sep : {std::string_view("\xE3\x80\x81"), std::string_view("\xEF\xBC\x8C"),
                               std::string_view("\xEF\xBC\x9B")})
    if (s.substr(i, sep.size()) == sep) return sep.size();
  if (s.substr(i, 3) == "\xE3\x80\x80" || s.substr(i, 2) == "\xC2\xA0") {  // ideographic and no-break space
    blank = true;
    return s[i] == '\xE3' ? 3 : 2;
  }
  return 0;
}

// The pieces of a cell between separators, each with whether only white space came before it.
struct Piece {
  std::string_view text;
  bool after_blank = false;
};

std::vector<Piece> split_pieces(std::string_view cell) {
  std::vector<Piece> pieces;
  std::size_t start = 0;
  bool gap_blank = true;  // only white space since the last piece
  bool blank = false;
  for (std::size_t i = 0; i <= cell.size();) {
    const std::size_t sep = i < cell.size() ? separator_at(cell, i, blank) : 1;
    if (sep == 0) {
      ++i;
      continue;
    }
    if (i > start) {
      pieces.push_back({cell.substr(start, i - start), gap_blank && !pieces.empty()});
      gap_blank = true;
    }
    if (i < cell.size() && !blank) gap_blank = false;
    i += sep;
    start = i;
  }
  return pieces;
}

// The references already made, as positions in the component list: an open-addressing table of
// (hash, position) keeps duplicate detection to about one cache miss per part on large files.
class SeenReferences {
 public:
  SeenReferences(const std::vector<BOMComponent>& components, std::size_t expected) : components_(components) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
    slots_.reserve(cap);
    util::advise_huge_pages(slots_);
    slots_.resize(cap);
  }

  // True when `ref` was not seen; then the caller appends it as the next component.
  bool insert_next(std::string_view ref) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t h = std::hash<std::string_view>{}(ref);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.position == 0) {
        s = {h, components_.size() + 1};
        ++used_;
        return true;
      }
      if (s.hash == h && components_[s.position - 1].reference == ref) return false;
    }
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t position = 0;  // 1-based; 0 is empty
  };
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.position == 0) continue;
      std::size_t i = s.hash & mask;
      while (slots_[i].position != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  const std::vector<BOMComponent>& components_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// A cell that can only be one reference: the usual case, read without the list splitting.
bool is_single_reference(std::string_view cell) {
  return std::all_of(cell.begin(), cell.end(), [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '#' || c == '+' || c == '/';
  });
}

class BomCsvRun {
 public:
  BOMParseResult run_text(std::string_view text) {
    if (util::strip(text).empty()) {
      result_.errors.push_back("Empty CSV content");
      result_.parse_quality = 0.0;
      return std::move(result_);
    }
    lines_ = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return run(TableRows::from_text(text, BOM_COLUMN_ALIASES, "reference"));
  }

  BOMParseResult run_sheet(std::vector<std::vector<std::string>> rows) {
    // Rows that hold something: a sheet may name a far corner without filling the rows before it.
    lines_ = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const std::vector<std::string>& r) { return !r.empty(); }));
    return run(TableRows::from_sheet(std::move(rows), BOM_COLUMN_ALIASES, "reference"));
  }

 private:
  BOMParseResult run(TableRows table) {
    result_.detected_delimiter = delimiter_text(table.delimiter());
    try {
      read_rows(table);
    } catch (const util::CsvError& e) {
      BOMParseResult failed;
      failed.detected_delimiter = result_.detected_delimiter;
      failed.header_row = result_.header_row;
      failed.errors.push_back(std::string("CSV parsing error: ") + e.what());
      failed.parse_quality = 0.0;
      return failed;
    }
    return std::move(result_);
  }

  void read_rows(TableRows& table) {
    if (!table.has_header()) {
      result_.errors.push_back("No table found: the file holds only blank and comment lines");
      result_.parse_quality = 0.0;
      return;
    }
    const std::vector<std::string>& header = table.header();
    const ColumnMap& columns = table.columns();
    result_.header_row = static_cast<int>(table.header_row());
    result_.detected_columns = columns.headers;
    result_.unmapped_columns = columns.unmapped;
    if (!columns.has("reference")) {
      result_.errors.push_back("Required column 'Reference' not found. Available: " + util::join(header, ", ") +
                               missing_reference_advice(columns, table.header_row()));
      result_.parse_quality = 0.0;
      return;
    }
    const std::size_t ref_col = columns.index_of("reference");
    const std::size_t value_col = columns.index_of("value");
    const std::size_t footprint_col = columns.index_of("footprint");
    const std::size_t manufacturer_col = columns.index_of("manufacturer");
    const std::size_t mpn_col = columns.index_of("mpn");
    const std::size_t category_col = columns.index_of("category");
    const std::size_t description_col = columns.index_of("description");
    const std::size_t quantity_col = columns.index_of("quantity");

    // One line per part is the usual shape, and grouped lines ("R1,R2") make more; a generous
    // first size costs only address space (pages never written are never faulted in), while
    // growing a large list copies all of it.
    const std::size_t lines = lines_;
    std::vector<BOMComponent>& components = result_.components;
    components.reserve(lines + lines / 4 + 16);
    util::advise_huge_pages(components);
    SeenReferences seen(components, lines + 1);
    std::size_t counted = 0;
    std::size_t successes = 0;
    std::size_t empty_values = 0;
    std::vector<std::string> expanded;
    std::vector<std::string_view> row;
    while (table.next(row)) {
      const std::size_t row_idx = table.row_number();
      if (std::all_of(row.begin(), row.end(), [](std::string_view c) { return util::strip_view(c).empty(); }))
        continue;
      ++counted;
      auto cell = [&](std::size_t col) { return col < row.size() ? util::strip_view(row[col]) : std::string_view(); };
      const std::string_view ref_cell = cell(ref_col);
      const std::string_view value = cell(value_col);
      if (ref_cell.empty()) {
        result_.warnings.push_back("Row " + std::to_string(row_idx) +
                                   (value.empty() ? ": Skipped (empty reference and value)" : ": Skipped (empty reference)"));
        continue;
      }
      const std::string_view footprint = cell(footprint_col);
      const std::string_view manufacturer = cell(manufacturer_col);
      const std::string_view mpn = cell(mpn_col);
      const std::string_view category = cell(category_col);
      const std::string_view description = cell(description_col);
      auto add = [&](std::string_view ref) {
        if (!seen.insert_next(ref)) {
          result_.errors.push_back("Row " + std::to_string(row_idx) + ": Duplicate reference '" + std::string(ref) + "'");
          return;
        }
        if (components.size() == components.capacity()) {
          // More parts than the first guess: grow by the rate seen so far rather than doubling.
          const std::size_t rows_left = lines > row_idx ? lines - row_idx : 0;
          components.reserve(components.size() + components.size() * rows_left / row_idx + 1024);
          util::advise_huge_pages(components);
        }
        BOMComponent& c = components.emplace_back();
        c.reference.assign(ref);
        c.value.assign(value);
        c.footprint.assign(footprint);
        c.manufacturer.assign(manufacturer);
        c.mpn.assign(mpn);
        c.category.assign(category.empty() ? reference_category(ref) : category);
        c.description.assign(description);
        if (value.empty()) ++empty_values;
        ++successes;
      };
      // A cell of one reference (the usual case) is that reference; lists and ranges are expanded.
      std::size_t listed = 1;
      if (is_single_reference(ref_cell)) {
        add(ref_cell);
      } else {
        expanded = expand_references(ref_cell);
        listed = expanded.size();
        for (const std::string& ref : expanded) add(ref);
      }
      if (quantity_col != static_cast<std::size_t>(-1))
        if (auto q = whole_quantity(cell(quantity_col)); q && static_cast<std::size_t>(*q) != listed)
          result_.warnings.push_back(quantity_warning(row_idx, *q, listed));
    }

    double quality = counted == 0 ? 0.0 : static_cast<double>(successes) / static_cast<double>(counted);
    // Expanded ranges make more parts than rows; a share above 100 % means nothing to a user.
    quality = std::min(quality, 1.0);

    std::vector<std::string> missing;
    for (const char* key : {"manufacturer", "mpn", "footprint"})
      if (!columns.has(key)) missing.emplace_back(key);
    if (!missing.empty())
      result_.warnings.push_back("Missing columns: " + util::join(missing, ", ") + " (parser quality may be reduced)");

    if (quality > 0.0) {
      quality -= static_cast<double>(missing.size()) / 3.0 * 0.15;
      if (!result_.components.empty())
        quality -= static_cast<double>(empty_values) / static_cast<double>(result_.components.size()) * 0.3;
      if (!columns.unmapped.empty() && columns.unmapped.size() > columns.indices.size()) quality -= 0.2;
      quality = std::max(quality, 0.0);
    }
    result_.parse_quality = quality;
  }

  std::size_t lines_ = 0;
  BOMParseResult result_;
};

}  // namespace

std::vector<std::string> expand_references(std::string_view cell) {
  std::vector<std::string> out;
  if (cell.empty()) return out;
  // "R1 - R4" and "R1 -R4" are one range: pieces apart only by white space join across an operator.
  std::vector<std::string> parts;
  for (const Piece& p : split_pieces(cell)) {
    const bool joins = !parts.empty() && p.after_blank &&
                       (ends_with_operator(parts.back()) || starts_with_operator(p.text)) &&
                       !(ends_with_operator(parts.back()) && starts_with_operator(p.text));
    if (joins)
      parts.back() += p.text;
    else
      parts.emplace_back(p.text);
  }
  for (const std::string& part : parts) {
    if (contains_operator(part) && !starts_with_operator(part) && expand_range(part, out)) continue;
    out.push_back(part);
  }
  if (out.size() > 1) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

BOMParseResult parse_bom_csv_text(std::string_view text) { return BomCsvRun().run_text(text); }

BOMParseResult parse_bom_csv(const std::filesystem::path& filepath) {
  const std::string bytes = util::read_file(filepath);
  // By content, whatever the name says: a workbook is read as one, a text in its own encoding.
  const std::string_view container = util::binary_container_kind(bytes);
  if (container == "XLSX") {
    std::vector<std::vector<std::string>> rows;
    try {
      rows = read_xlsx_rows(filepath);
    } catch (const std::exception& e) {
      BOMParseResult failed;
      failed.errors.push_back(std::string("Failed to open XLSX file: ") + e.what());
      failed.parse_quality = 0.0;
      return failed;
    }
    BOMParseResult r = BomCsvRun().run_sheet(std::move(rows));
    r.encoding = "XLSX";
    return r;
  }
  if (!container.empty()) {
    BOMParseResult failed;
    failed.errors.push_back(not_a_table_message(container));
    failed.parse_quality = 0.0;
    return failed;
  }
  TextInput input = decode_table_bytes(bytes, BOM_COLUMN_ALIASES, "reference");
  if (util::looks_binary(input.text)) {
    BOMParseResult failed;
    failed.errors.push_back(not_a_table_message({}));
    failed.parse_quality = 0.0;
    return failed;
  }
  BOMParseResult r = parse_bom_csv_text(input.text);
  r.encoding = input.encoding;
  if (input.guessed) r.warnings.insert(r.warnings.begin(), guessed_encoding_warning());
  return r;
}

}  // namespace engine::parser
