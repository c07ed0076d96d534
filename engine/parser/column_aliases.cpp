/*
 * Works out which column of a BOM or netlist table holds which field, and tells a part's category
 * from its reference. The find_header_row overloads pass each candidate row through
 * build_column_map and header_score and keep the best. build_column_map looks cells up in the
 * index that alias_index makes from an alias table; aliases and cells both go through
 * normalize_header, so a change there moves both sides together. That index is cached for the
 * whole process and shared between threads under a mutex. The remaining functions turn mappings,
 * headers and delimiters into text for results and messages.
 */
#include "engine/parser/column_aliases.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <unordered_map>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "engine/util/csv.h"

#include "engine/util/text.h"

namespace engine::parser {

// The first aliases of each field are the classic English names; then the names of the common
// exports (KiCad, Altium, Eagle, OrCAD, EasyEDA, assembly houses, distributors' BOM tools), then
// Japanese and Chinese (simplified and traditional) names. Headers are compared after
// normalize_header(), so case, full-width letters, "_" for blanks, full stops and a trailing unit
// in brackets ("Qty (pcs)") do not matter.
const AliasTable BOM_COLUMN_ALIASES = {
    {"reference",
     {"reference", "ref", "designator", "refdes", "part reference", "reference designator", "ref des", "references",
      "part", "refs", "designators", "reference designators", "ref designator", "parts", "参照", "参照番号",
      "部品記号", "回路記号", "リファレンス", "記号", "シンボル", "参考", "参考编号", "位号", "元件", "元件编号",
      "标号", "器件位号", "元件位号", "位號", "元件編號", "零件編號"}},
    {"value",
     {"value", "val", "part value", "nominal", "comment", "name", "定数", "値", "部品値", "値・定数", "值", "参数",
      "规格", "數值", "值/规格"}},
    {"footprint",
     {"footprint", "package", "case", "pkg", "fp", "pcb footprint", "case/package", "package/case", "footprint name",
      "フットプリント", "パッケージ", "外形", "形状", "封装", "封裝"}},
    {"mpn",
     {"mpn", "part number", "p/n", "partnumber", "part no", "partn", "mfr part no", "manufacturer part number",
      "mfg part", "manufacturer part", "part_number", "mfr part number", "mfr part", "mfr part #", "mfr #",
      "mfg part number", "mfg part no", "mfg p/n", "mfr p/n", "manufacturer p/n", "manufacturer part number 1",
      "manufacturer part no", "mpn #", "型番", "メーカー型番", "メーカ型番", "部品型番", "品番", "製品型番", "型式", "型号",
      "制造商型号", "厂家型号", "厂商型号", "料号", "型號", "製造商型號"}},
    {"manufacturer",
     {"manufacturer", "mfr", "mfg", "vendor", "vendor name", "manufacturer name", "make", "manufacturer 1", "mf",
      "brand", "メーカー", "メーカ", "メーカー名", "メーカ名", "製造元", "製造者", "制造商", "厂商", "厂家", "品牌",
      "生产厂家", "製造商", "廠商"}},
    {"category",
     {"category", "type", "part type", "component type", "分類", "種類", "部品種別", "種別", "类别", "类型", "分类",
      "類別"}},
    {"description",
     {"description", "desc", "remarks", "notes", "detail", "note", "説明", "仕様", "備考", "摘要", "品名", "部品名",
      "描述", "备注", "说明", "名称", "規格說明", "說明", "備註"}},
    {"quantity",
     {"quantity", "qty", "count", "qnty", "quantity per pcb", "qty per board", "qty per pcb", "数量", "個数", "員数",
      "使用数", "用量", "數量"}},
};

// Entries are indexed in their normalised form, so "pin_name" also matches a header "Pin Name",
// while "pinname", which has no gap, needs its own entry. When two fields list the same alias, the
// order of the fields here decides which is tried first.
const AliasTable NETLIST_COLUMN_ALIASES = {
    {"net",
     {"net", "netname", "signal", "net name", "node name", "signal name", "net label", "ネット", "ネット名", "信号名",
      "信号", "网络", "网络名", "网络名称", "网名", "網名", "網路", "網路名稱", "信號名"}},
    {"reference",
     {"reference", "ref", "refdes", "designator", "component", "part", "comp", "ref des", "part reference",
      "component reference", "参照", "部品記号", "リファレンス", "部品", "位号", "元件", "器件", "参考",
      "标号", "位號", "零件"}},
    {"pin",
     {"pin", "pinnumber", "pinno", "pin_number", "pin#", "pin number", "pin no", "pad", "pad number", "pin designator",
      "ピン", "ピン番号", "端子", "端子番号", "引脚", "管脚", "引脚号", "管脚号", "引脚编号", "管脚编号", "接脚", "腳位"}},
    {"pin_name",
     {"pinname", "pin_name", "pinfunction", "function", "pin_function", "pin function", "ピン名", "端子名", "ピン機能",
      "引脚名", "管脚名", "引脚名称", "腳位名稱"}},
    {"pin_type",
     {"pintype", "type", "direction", "pin_type", "electrical type", "pin electrical type", "ピンタイプ", "ピン種別",
      "引脚类型", "管脚类型"}},
    {"nodes",
     {"nodes", "connections", "pins", "node_list", "node list", "members", "connection", "connected pins", "接続",
      "接続先", "接続ピン", "ノード", "连接", "节点", "连接引脚", "連接", "節點"}},
};

// reference_category compares the whole prefix, not its beginning, so the order of rows is free:
// "FB12" gives "FB" and cannot fall to "F".
const std::vector<std::pair<std::string_view, std::string_view>> REFERENCE_PREFIX_CATEGORY = {
    {"R", "Resistor"}, {"C", "Capacitor"}, {"L", "Inductor"},       {"D", "Diode"},   {"Q", "Transistor"},
    {"U", "IC"},       {"J", "Connector"}, {"P", "Connector"},      {"Y", "Crystal"}, {"F", "Fuse"},
    {"FB", "Ferrite Bead"}, {"SW", "Switch"}, {"LED", "LED"},
};

std::size_t ColumnMap::index_of(std::string_view field) const {
  auto it = indices.find(field);
  // The largest size_t stands for "no such column"; test for it before indexing a row.
  return it == indices.end() ? static_cast<std::size_t>(-1) : it->second;
}

namespace {

// Where char is signed, a byte of a multi-byte letter is negative and would pass the comparison
// without the cast.
bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Each table's aliases as normalize_header() gives them, to the fields (in table order) that list
// them; made once per table. Header search maps up to 50 rows per file, so a look-up per cell.
using AliasIndex = std::unordered_map<std::string, std::vector<std::size_t>>;

// The cache key is the table's address, not its content: a table must not change after its first
// use, nor may another take its place at the same address. The returned reference stays valid
// after the lock is released, because std::map never moves its nodes and a finished index is not
// written again.
const AliasIndex& alias_index(const AliasTable& table) {
  static std::mutex mutex;
  static std::map<const AliasTable*, AliasIndex> cache;
  // Held while the index is built as well, so a second thread waits rather than reading a
  // half-filled one.
  std::lock_guard<std::mutex> guard(mutex);
  auto [it, fresh] = cache.try_emplace(&table);
  if (fresh)
    for (std::size_t f = 0; f < table.size(); ++f)
      for (std::string_view alias : table[f].aliases) {
        auto& fields = it->second[normalize_header(alias)];
        // "part number" and "part_number" normalise to the same text within one field. A field's
        // aliases are walked together, so comparing with the last entry is enough to keep the
        // field from being listed twice.
        if (fields.empty() || fields.back() != f) fields.push_back(f);
      }
  return it->second;
}

}  // namespace

std::string normalize_header(std::string_view header) {
  std::string s;
  // Plain ASCII headers need lower-casing only and skip the ICU work.
  if (is_ascii(header)) {
    s = util::to_lower_ascii(header);
  } else {
    // Full-width letters and brackets to ASCII, half-width katakana to full width, case folded.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCCasefoldInstance(status);
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(header.data(), static_cast<int32_t>(header.size())));
    // The normalizer pointer may be used only when fetching it succeeded. If either step fails,
    // the text goes on unfolded instead of raising an error.
    icu::UnicodeString folded = U_SUCCESS(status) ? nfkc->normalize(u, status) : u;
    if (U_FAILURE(status)) folded = u;
    folded.toUTF8String(s);
  }
  // "_" and runs of white space are one blank; full stops go ("Mfr. #", "Qty."), and so do a
  // trailing colon and a trailing unit or note in brackets ("Qty (pcs)", "Connections (Ref.pin)").
  std::string out;
  out.reserve(s.size());
  // Going byte by byte is sound in UTF-8: the bytes of a multi-byte letter are all 0x80 or above
  // and never equal the ASCII characters tested here. An ideographic space has already become a
  // plain blank through NFKC.
  for (char c : s) {
    // A full stop leaves no blank behind: "Part.No" becomes "partno", not "part no".
    if (c == '.') continue;
    if (c == '_' || c == '\t' || c == '\n' || c == '\r') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  out = util::strip(out);
  // Removing one ending can uncover another, so this repeats until the length holds still. "qty:
  // (pcs)" loses its bracket in the first pass, its colon in the second, and the third finds
  // nothing more.
  for (;;) {
    std::size_t before = out.size();
    while (!out.empty() && out.back() == ':') out.pop_back();
    if (!out.empty() && (out.back() == ')' || out.back() == ']')) {
      const char open = out.back() == ')' ? '(' : '[';
      std::size_t at = out.rfind(open);
      // A cell that is nothing but a bracketed text, such as "(ref)", is kept whole rather than
      // emptied.
      if (at != std::string::npos && at > 0) out.erase(at);
    }
    out = util::strip(out);
    if (out.size() == before) break;
  }
  return out;
}

ColumnMap build_column_map(const std::vector<std::string>& headers, const AliasTable& aliases) {
  const AliasIndex& index = alias_index(aliases);
  ColumnMap map;
  for (std::size_t col = 0; col < headers.size(); ++col) {
    std::string trimmed = util::strip(headers[col]);
    bool mapped = false;
    if (auto it = index.find(normalize_header(trimmed)); it != index.end())
      for (std::size_t f : it->second) {
        const auto& entry = aliases[f];
        // With "Ref" and then "Designator", the second finds the reference field taken; if no
        // other field lists it, it ends up in unmapped although it is a known alias.
        if (map.indices.contains(entry.field)) continue;
        map.indices[std::string(entry.field)] = col;
        map.headers[std::string(entry.field)] = trimmed;
        mapped = true;
        break;
      }
    if (!mapped) map.unmapped.push_back(std::move(trimmed));
  }
  // std::unique drops adjacent duplicates only, hence the sort first. Several blank headers shrink
  // to one empty entry.
  std::sort(map.unmapped.begin(), map.unmapped.end());
  map.unmapped.erase(std::unique(map.unmapped.begin(), map.unmapped.end()), map.unmapped.end());
  return map;
}

// Broader than is_comment_row: a line beginning "#PWR01" counts as a comment here.
bool is_comment_line(std::string_view line) {
  std::string_view t = util::strip_view(line);
  return t.starts_with("#") || t.starts_with("//");
}

bool is_comment_row(const std::vector<std::string_view>& row) {
  for (std::string_view cell : row) {
    std::string_view t = util::strip_view(cell);
    if (t.empty()) continue;
    if (t.starts_with("//")) return true;
    // "# note" and "###", not "#PWR01": KiCad's power and flag symbols have references that start with "#".
    return t.size() == 1 ? t == "#" : (t[0] == '#' && !std::isalnum(static_cast<unsigned char>(t[1])));
  }
  // A wholly blank row is not a comment; callers test for blank rows themselves.
  return false;
}

int header_score(const ColumnMap& columns, std::string_view required_field) {
  const int mapped = static_cast<int>(columns.indices.size());
  // The bonus outweighs the six or eight fields of the tables above: a row mapping just the
  // required field scores 101, one mapping five others scores 5.
  return mapped == 0 ? 0 : mapped + (columns.has(required_field) ? 100 : 0);
}

HeaderRow find_header_row(std::string_view text, const AliasTable& aliases, std::string_view required_field) {
  HeaderRow best;
  bool have_first = false;
  std::size_t offset = 0;
  std::size_t line_number = 0;
  std::size_t rows_seen = 0;
  std::vector<std::string> cells;
  while (offset < text.size() && rows_seen < HEADER_SEARCH_ROWS) {
    std::size_t end = text.find('\n', offset);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(offset, end - offset);
    // Counts blank and comment lines too, so that row_number matches the line in the file;
    // rows_seen, which limits the search, leaves them out.
    ++line_number;
    const std::size_t line_start = offset;
    offset = end + 1;
    if (util::strip_view(line).empty() || is_comment_line(line)) continue;
    ++rows_seen;
    const char delimiter = detect_delimiter(line);
    // The reader gets the rest of the text, not just this line, so that a quoted header cell
    // containing a line break can be read whole. The search itself still moves on by one physical
    // line.
    util::CsvReader reader(text.substr(line_start), delimiter);
    try {
      if (!reader.next(cells)) continue;
    } catch (const util::CsvError&) {
      // An unreadable row is passed over, but has already used up one of the rows searched.
      continue;
    }
    ColumnMap columns = build_column_map(cells, aliases);
    const int score = header_score(columns, required_field);
    // The strict comparison keeps the earlier row on a tie. best.score starts at 0, so have_first
    // is what lets a first row that maps nothing be stored.
    if (!have_first || score > best.score) {
      best.offset = line_start;
      best.row_number = line_number;
      best.delimiter = delimiter;
      // Copied, not moved, as cells is the buffer the next row is read into.
      best.cells = cells;
      best.columns = std::move(columns);
      best.score = score;
      have_first = true;
    }
  }
  if (!have_first) best.offset = text.size();
  return best;
}

std::size_t find_header_row(const std::vector<std::vector<std::string>>& rows, const AliasTable& aliases,
                            std::string_view required_field) {
  std::size_t best = rows.size();
  // Starting below zero lets the first usable row win even with a score of 0, so rows.size() comes
  // back only when no row was usable.
  int best_score = -1;
  std::size_t seen = 0;
  std::vector<std::string_view> views;
  for (std::size_t i = 0; i < rows.size() && seen < HEADER_SEARCH_ROWS; ++i) {
    views.assign(rows[i].begin(), rows[i].end());
    if (std::all_of(views.begin(), views.end(), [](std::string_view c) { return util::strip_view(c).empty(); }) ||
        is_comment_row(views))
      continue;
    ++seen;
    const int score = header_score(build_column_map(rows[i], aliases), required_field);
    if (score > best_score) {
      best = i;
      best_score = score;
    }
  }
  return best;
}

std::string describe_columns(const ColumnMap& columns) {
  std::vector<std::string> parts;
  for (const auto& [field, header] : columns.headers) parts.push_back(field + " = '" + header + "'");
  return util::join(parts, ", ");
}

char detect_delimiter(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  // The order matters when several occur: "Ref;Value, nominal" is split at the semicolon, and a
  // tab beats both.
  if (first.find('\t') != std::string_view::npos) return '\t';
  if (first.find(';') != std::string_view::npos) return ';';
  return ',';
}

std::string infer_category(std::string_view reference, std::string_view /*value*/) {
  return std::string(reference_category(reference));
}

std::string_view reference_category(std::string_view reference) {
  if (reference.empty()) return "Unknown";
  std::size_t end = reference.size();
  while (end > 0 && reference[end - 1] >= '0' && reference[end - 1] <= '9') --end;
  // Only digits at the very end are cut: "LED3" gives "LED", but "U1A" stays whole and is
  // "Unknown", as is "123", whose stem is empty.
  std::string_view stem = reference.substr(0, end);
  bool ascii = std::all_of(stem.begin(), stem.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string prefix = ascii ? util::to_upper_ascii(stem) : util::to_upper(stem);
  for (const auto& [p, category] : REFERENCE_PREFIX_CATEGORY)
    if (prefix == p) return category;
  return "Unknown";
}

std::string header_list_text(const std::vector<std::string>& headers) {
  std::string out = "[";
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i > 0) out += ", ";
    const std::string& h = headers[i];
    // Single quotes unless the text holds one and no double quote.
    char q = (h.find('\'') != std::string::npos && h.find('"') == std::string::npos) ? '"' : '\'';
    out.push_back(q);
    for (char c : h) {
      // Without the cast, bytes of non-ASCII letters could be negative and be escaped as control
      // characters; as it is, they pass through unchanged.
      auto u = static_cast<unsigned char>(c);
      // The quote needs escaping only when a text holds both kinds: a'b"c is printed as 'a\'b"c'.
      if (c == q || c == '\\') {
        out.push_back('\\');
        out.push_back(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (u < 0x20 || u == 0x7F) {
        static const char* hex = "0123456789abcdef";
        out += "\\x";
        // High digit first, always two digits: byte 0x1B becomes \x1b.
        out.push_back(hex[u >> 4]);
        out.push_back(hex[u & 0xF]);
      } else {
        out.push_back(c);
      }
    }
    out.push_back(q);
  }
  out += "]";
  return out;
}

std::string delimiter_text(char delimiter) { return std::string(1, delimiter); }

}  // namespace engine::parser
