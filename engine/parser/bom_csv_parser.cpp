#include "engine/parser/bom_csv_parser.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "engine/parser/column_aliases.h"
#include "engine/util/csv.h"
#include "engine/util/memory.h"
#include "engine/util/text.h"

namespace engine::parser {
namespace {

// A range such as C1-C200000000 in a hostile or mistyped cell must not make a billion parts;
// real BOM ranges stay far below this, and a larger one is kept as written.
constexpr long long MAX_RANGE_MEMBERS = 10000;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Letters, digits, '-', optional letters, digits at the start of `part` (the rest is ignored).
// Appends the expansion and returns true when it is a range of one prefix.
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
  if (digits1.empty() || i >= part.size() || part[i] != '-') return false;
  ++i;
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

class BomCsvRun {
 public:
  explicit BomCsvRun(std::string_view text) : text_(text) {}

  BOMParseResult run() {
    if (util::strip(text_).empty()) {
      result_.errors.push_back("Empty CSV content");
      result_.parse_quality = 0.0;
      return std::move(result_);
    }
    char delimiter = detect_delimiter(text_);
    result_.detected_delimiter = delimiter_text(delimiter);
    try {
      read_rows(delimiter);
    } catch (const util::CsvError& e) {
      BOMParseResult failed;
      failed.detected_delimiter = result_.detected_delimiter;
      failed.errors.push_back(std::string("CSV parsing error: ") + e.what());
      failed.parse_quality = 0.0;
      return failed;
    }
    return std::move(result_);
  }

 private:
  void read_rows(char delimiter) {
    util::CsvReader reader(text_, delimiter);
    // Cells as views into the text: only the cells a component keeps are copied, once.
    std::vector<std::string_view> row;
    if (!reader.next(row)) row.clear();
    const std::vector<std::string> header(row.begin(), row.end());
    ColumnMap columns = build_column_map(header, BOM_COLUMN_ALIASES);
    result_.detected_columns = columns.headers;
    result_.unmapped_columns = columns.unmapped;
    if (!columns.has("reference")) {
      result_.errors.push_back("Required column 'Reference' not found. Available: " + util::join(header, ", "));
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

    // One line per part is the usual shape, and grouped lines ("R1,R2") make more; a generous
    // first size costs only address space (pages never written are never faulted in), while
    // growing a large list copies all of it.
    const auto lines = static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n'));
    std::vector<BOMComponent>& components = result_.components;
    components.reserve(lines + lines / 4 + 16);
    util::advise_huge_pages(components);
    SeenReferences seen(components, lines + 1);
    std::size_t counted = 0;
    std::size_t successes = 0;
    std::size_t empty_values = 0;
    std::size_t row_idx = 1;
    std::vector<std::string> expanded;
    while (reader.next(row)) {
      ++row_idx;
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
      if (ref_cell.find_first_of(",-") == std::string_view::npos) {
        add(ref_cell);
      } else {
        expanded = expand_references(ref_cell);
        for (const std::string& ref : expanded) add(ref);
      }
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

  std::string_view text_;
  BOMParseResult result_;
};

}  // namespace

std::vector<std::string> expand_references(std::string_view cell) {
  std::vector<std::string> out;
  if (cell.empty()) return out;
  std::size_t start = 0;
  while (start <= cell.size()) {
    std::size_t comma = cell.find(',', start);
    if (comma == std::string_view::npos) comma = cell.size();
    std::string_view part = util::strip_view(cell.substr(start, comma - start));
    start = comma + 1;
    if (part.empty()) continue;
    if (part.find('-') != std::string_view::npos && part.front() != '-' && expand_range(part, out)) continue;
    out.emplace_back(part);
  }
  if (out.size() > 1) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

BOMParseResult parse_bom_csv_text(std::string_view text) { return BomCsvRun(text).run(); }

BOMParseResult parse_bom_csv(const std::filesystem::path& filepath) {
  return parse_bom_csv_text(util::read_text_file(filepath));
}

}  // namespace engine::parser
