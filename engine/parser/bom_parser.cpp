/*
 * Turns a BOM table, as CSV text or an XLSX sheet, into a flat list of entries with one reference
 * each, then checks that list against a schematic and merges the two. Both formats become a
 * TableRows, which a single row loop turns into entries and warnings. Structural problems such as
 * no header, no reference column or an unreadable row end the parse with a BOMParseError, while a
 * mismatched quantity or a guessed encoding gives just a warning. read_bom picks the format by
 * content and returns everything found; the parse_ functions return the entries alone.
 */
#include "engine/parser/bom_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <functional>
#include <map>
#include <set>

#include "engine/exceptions.h"
#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/table_rows.h"
#include "engine/parser/text_input.h"
#include "engine/util/csv.h"
#include "engine/util/encoding.h"
#include "engine/util/file.h"
#include "engine/util/text.h"

namespace engine::parser::bom_parser {

// The classic short list first, then the export names and the Japanese and Chinese names of the
// shared table (column_aliases), less "comment", which is the description here.
const AliasTable BOM_PARSER_COLUMN_ALIASES = {
    {"reference",
     {"reference", "ref", "refdes", "designator", "references", "ref des", "part reference", "reference designator",
      "refs", "designators", "reference designators", "ref designator", "parts", "参照", "参照番号", "部品記号",
      "回路記号", "リファレンス", "記号", "シンボル", "参考", "参考编号", "位号", "元件", "元件编号", "标号", "器件位号",
      "元件位号", "位號", "元件編號", "零件編號"}},
    {"value",
     {"value", "val", "part value", "nominal", "name", "定数", "値", "部品値", "値・定数", "值", "参数", "规格", "數值",
      "值/规格"}},
    {"footprint",
     {"footprint", "package", "fp", "case", "pkg", "pcb footprint", "case/package", "package/case", "footprint name",
      "フットプリント", "パッケージ", "外形", "形状", "封装", "封裝"}},
    {"part_number",
     {"part number", "partnumber", "mpn", "mfr part", "manufacturer part number", "mfg part", "p/n", "part no",
      "part_number", "partn", "mfr part no", "manufacturer part", "mfr part number", "mfr part #", "mfr #",
      "mfg part number", "mfg part no", "mfg p/n", "mfr p/n", "manufacturer p/n", "manufacturer part number 1",
      "manufacturer part no", "mpn #", "型番", "メーカー型番", "メーカ型番", "部品型番", "品番", "製品型番", "型式", "型号",
      "制造商型号", "厂家型号", "厂商型号", "料号", "型號", "製造商型號"}},
    {"manufacturer",
     {"manufacturer", "mfr", "mfg", "vendor", "make", "vendor name", "manufacturer name", "manufacturer 1", "mf",
      "brand", "メーカー", "メーカ", "メーカー名", "メーカ名", "製造元", "製造者", "制造商", "厂商", "厂家", "品牌",
      "生产厂家", "製造商", "廠商"}},
    {"description",
     {"description", "desc", "comment", "remarks", "notes", "detail", "note", "説明", "仕様", "備考", "摘要", "品名",
      "部品名", "描述", "备注", "说明", "名称", "規格說明", "說明", "備註"}},
    {"quantity",
     {"quantity", "qty", "count", "qnty", "quantity per pcb", "qty per board", "qty per pcb", "数量", "個数", "員数",
      "使用数", "用量", "數量"}},
};

namespace {

using models::BomEntry;
using Rows = std::vector<std::vector<std::string>>;

// The error_code overload of exists does not throw: a path whose status cannot be read gives false
// and is reported as not found too.
void require_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw FileNotFoundError("File not found: " + path.string());
}

// A decimal number truncated toward zero; 1 for an empty cell, anything that is not a number, and
// numbers no quantity can be (infinite, beyond the integer range).
int quantity_of(const std::string& cell) {
  if (cell.empty()) return 1;
  std::string_view s = cell;
  // from_chars does not accept a leading plus sign, so "+5" needs it removed. A cell of just "+"
  // is then empty and gives 1.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole cell must be consumed, so "10 pcs" gives 1 and not 10. from_chars also reads "inf"
  // and "nan", which the isfinite test turns away.
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return 1;
  double t = std::trunc(v);
  // Checked before the cast, because converting a double outside the int range is undefined
  // behaviour. "2.9" passes as 2 and "3e9" falls back to 1.
  if (t > 2147483647.0 || t < -2147483648.0) return 1;
  return static_cast<int>(t);
}

struct Read {
  std::vector<BomEntry> entries;
  std::vector<std::string> warnings;
};

// Shared by the CSV and XLSX readers, which differ in the too_short text they pass; it is thrown
// both for a table without a header and for a header with nothing after it. Entries keep the row
// order of the table, and within one row the character order that expand_references returns, so
// "R2,R10" gives R10 first.
Read entries_from_table(TableRows& table, const char* too_short) {
  if (!table.has_header()) throw BOMParseError(too_short);
  const std::vector<std::string>& header = table.header();
  const ColumnMap& columns = table.columns();
  if (!columns.has("reference"))
    throw BOMParseError("Required column 'Reference' not found. Available columns: " + header_list_text(header) +
                        missing_reference_advice(columns, table.header_row()));
  // Marks by position the header columns that feed a known field; the rest are collected as extra
  // fields under their trimmed header text.
  std::vector<bool> mapped(header.size(), false);
  for (const auto& [field, col] : columns.indices) mapped[col] = true;
  std::vector<std::string> trimmed_header;
  for (const auto& h : header) trimmed_header.push_back(util::strip(h));

  Read out;
  std::vector<std::string_view> row;
  bool any_row = false;
  // next() is called outside the try block below, so a CsvError it throws leaves without a row
  // number and gets its wording from read_csv_text.
  while (table.next(row)) {
    // Set before the blank test: a row of blank cells delivered here counts as a data row, and
    // such a table gives an empty list instead of the too_short error.
    any_row = true;
    const std::size_t row_idx = table.row_number();
    if (std::all_of(row.begin(), row.end(), [](std::string_view c) { return util::strip_view(c).empty(); })) continue;
    try {
      auto cell = [&](std::string_view field) {
        std::size_t col = columns.index_of(field);
        // One bound covers two cases: a row shorter than the header, and a field with no column,
        // whose index is the largest size_t value. Both read as empty.
        return col < row.size() ? util::strip(row[col]) : std::string();
      };
      BomEntry e;
      const std::string ref_cell = cell("reference");
      // A row without a reference is dropped with no warning, whatever its other cells hold.
      if (ref_cell.empty()) continue;
      e.value = cell("value");
      e.footprint = cell("footprint");
      e.part_number = cell("part_number");
      e.manufacturer = cell("manufacturer");
      e.description = cell("description");
      const std::string quantity_text = cell("quantity");
      e.quantity = quantity_of(quantity_text);
      // Both bounds are needed: cells beyond the header have no name to be stored under, and a
      // short row has no cell for the later headers. If two unmapped columns share a header text,
      // the later non-empty cell is kept.
      for (std::size_t col = 0; col < header.size() && col < row.size(); ++col) {
        if (mapped[col]) continue;
        std::string v = util::strip(row[col]);
        if (!v.empty()) e.extra_fields[trimmed_header[col]] = std::move(v);
      }
      // A grouped line ("C1 C14 C19", "R1-R4") is one entry per part, each a single part.
      std::vector<std::string> refs = expand_references(ref_cell);
      // A non-empty cell can still name no part: "," holds just a separator, and the backwards
      // range "R4-R1" expands to nothing.
      if (refs.empty()) continue;
      // Compares the stated quantity with the number of distinct references, before the quantity
      // is reset below. "R1-R4" with quantity 5 warns with 5 against 4, yet still gives four
      // entries.
      if (auto q = whole_quantity(quantity_text); q && static_cast<std::size_t>(*q) != refs.size())
        out.warnings.push_back(quantity_warning(row_idx, *q, refs.size()));
      // Four entries that each kept a quantity of 4 would add up to 16. A row with a single
      // reference keeps its stated quantity, even where that was warned about.
      if (refs.size() > 1) e.quantity = 1;
      for (std::size_t i = 0; i < refs.size(); ++i) {
        // e is the template for the whole group, so it is copied for every reference but the last
        // and moved from just once, at the end.
        BomEntry& entry = out.entries.emplace_back(i + 1 == refs.size() ? std::move(e) : e);
        entry.reference = std::move(refs[i]);
      }
    } catch (const std::exception& e) {
      // Adds the row number to the message and keeps the original exception nested inside.
      std::throw_with_nested(BOMParseError("Error parsing row " + std::to_string(row_idx) + ": " + e.what()));
    }
  }
  if (!any_row) throw BOMParseError(too_short);
  return out;
}

constexpr const char* CSV_TOO_SHORT = "BOM CSV must have at least a header row and one data row";
constexpr const char* XLSX_TOO_SHORT = "BOM XLSX must have at least a header row and one data row";

// Needs no rows to have been read: the header is already located when the TableRows is built.
void describe(BomReadResult& r, const TableRows& table) {
  r.header_row = static_cast<int>(table.header_row());
  r.columns = table.columns().headers;
  r.unmapped_columns = table.columns().unmapped;
}

// Takes text that is already decoded and so leaves the encoding field alone; read_bom fills it in
// afterwards.
BomReadResult read_csv_text(std::string_view text) {
  BomReadResult r;
  r.format = "CSV";
  TableRows table = TableRows::from_text(text, BOM_PARSER_COLUMN_ALIASES, "reference");
  describe(r, table);
  try {
    Read read = entries_from_table(table, CSV_TOO_SHORT);
    r.entries = std::move(read.entries);
    r.warnings = std::move(read.warnings);
  } catch (const util::CsvError& e) {
    std::throw_with_nested(BOMParseError(std::string("CSV parsing error: ") + e.what()));
  }
  return r;
}

BomReadResult read_xlsx(const std::filesystem::path& filepath) {
  std::vector<std::vector<std::string>> rows;
  try {
    rows = read_xlsx_rows(filepath);
  } catch (const std::exception& e) {
    // Recognised by its exact text, so this must change together with the message read_xlsx_rows
    // throws. It is passed on without the "Failed to open" prefix, since the file did open.
    if (std::string_view(e.what()) == "No active worksheet found") throw BOMParseError(e.what());
    std::throw_with_nested(BOMParseError(std::string("Failed to open XLSX file: ") + e.what()));
  }
  BomReadResult r;
  r.format = "XLSX";
  TableRows table = TableRows::from_sheet(std::move(rows), BOM_PARSER_COLUMN_ALIASES, "reference");
  describe(r, table);
  Read read = entries_from_table(table, XLSX_TOO_SHORT);
  r.entries = std::move(read.entries);
  r.warnings = std::move(read.warnings);
  return r;
}

// The first few references of a list, for a warning: "R7, R8, U3" or "R7, R8, U3 and 4 more".
std::string first_few(const std::vector<std::string>& refs) {
  // Seven references give the first five followed by " and 2 more"; the min keeps the end iterator
  // inside a shorter list.
  constexpr std::size_t SHOWN = 5;
  std::vector<std::string> shown(refs.begin(), refs.begin() + static_cast<std::ptrdiff_t>(std::min(SHOWN, refs.size())));
  std::string out = util::join(shown, ", ");
  if (refs.size() > SHOWN) out += " and " + std::to_string(refs.size() - SHOWN) + " more";
  return out;
}

// Schematic symbols that are never on a BOM: power and flag symbols (references beginning "#").
bool is_virtual_reference(std::string_view ref) { return ref.empty() || ref.front() == '#'; }

}  // namespace

std::vector<BomEntry> parse_bom_csv_text(std::string_view text) { return read_csv_text(text).entries; }

// Treats the file as text without the workbook branch of read_bom, and drops the warnings and the
// detected encoding.
std::vector<BomEntry> parse_bom_csv(const std::filesystem::path& filepath) {
  TextInput input = read_table_file(filepath, BOM_PARSER_COLUMN_ALIASES, "reference");
  return read_csv_text(input.text).entries;
}

std::vector<BomEntry> parse_bom_xlsx(const std::filesystem::path& filepath) {
  // Done first so that a missing file is a FileNotFoundError; read_xlsx would wrap a failure to
  // open it in a BOMParseError.
  require_file(filepath);
  return read_xlsx(filepath).entries;
}

BomReadResult read_bom(const std::filesystem::path& filepath) {
  require_file(filepath);
  std::string bytes;
  try {
    // The file can vanish between the check above and this read, so FileNotFoundError is rethrown
    // unchanged and other failures are wrapped.
    bytes = util::read_file(filepath);
  } catch (const FileNotFoundError&) {
    throw;
  } catch (const std::exception& e) {
    std::throw_with_nested(BOMParseError(std::string("Failed to read BOM file: ") + e.what()));
  }
  // By content: exports are often named for the tool that made them, not for what they hold.
  const std::string_view container = util::binary_container_kind(bytes);
  // Must come before the test for a non-empty container, which would refuse workbooks as well. The
  // suffix is used just in error messages.
  if (container == "XLSX") return read_xlsx(filepath);
  const std::string suffix = filepath.extension().string();
  if (!container.empty())
    throw BOMParseError("Unsupported file format: " + suffix + ". " + not_a_table_message(container));
  TextInput input = decode_table_bytes(bytes, BOM_PARSER_COLUMN_ALIASES, "reference");
  if (util::looks_binary(input.text))
    throw BOMParseError("Unsupported file format: " + suffix + ". " + not_a_table_message({}));
  BomReadResult r = read_csv_text(input.text);
  r.encoding = input.encoding;
  // Placed ahead of the row warnings, as a wrong encoding would affect the text of every row.
  if (input.guessed) r.warnings.insert(r.warnings.begin(), guessed_encoding_warning());
  return r;
}

std::vector<BomEntry> parse_bom(const std::filesystem::path& filepath) { return read_bom(filepath).entries; }

// Changes neither input. The sets make repeated references count once, such as several symbols
// sharing one, and put both result lists in character order.
BomSchematicCheck compare_bom_with_schematic(const models::SchematicData& schematic,
                                             const std::vector<BomEntry>& bom) {
  std::set<std::string> on_schematic;
  for (const auto& c : schematic.components)
    if (!is_virtual_reference(c.reference)) on_schematic.insert(c.reference);
  std::set<std::string> in_bom;
  for (const auto& e : bom) in_bom.insert(e.reference);
  BomSchematicCheck check;
  for (const auto& ref : in_bom)
    if (!on_schematic.count(ref)) check.not_on_schematic.push_back(ref);
  for (const auto& ref : on_schematic)
    if (!in_bom.count(ref)) check.missing_from_bom.push_back(ref);
  if (!check.not_on_schematic.empty())
    check.warnings.push_back("The BOM lists " + std::to_string(check.not_on_schematic.size()) +
                             (check.not_on_schematic.size() == 1 ? " reference" : " references") +
                             " not on the schematic: " + first_few(check.not_on_schematic));
  if (!check.missing_from_bom.empty())
    check.warnings.push_back(std::to_string(check.missing_from_bom.size()) +
                             (check.missing_from_bom.size() == 1 ? " schematic part is" : " schematic parts are") +
                             " missing from the BOM: " + first_few(check.missing_from_bom));
  return check;
}

// Updates both sides: components take part data from the BOM, and BOM entries without a footprint
// take the schematic's. Values and quantities are not merged, and the returned check describes the
// references, which the merge leaves as they were.
BomSchematicCheck merge_bom_into_schematic(models::SchematicData& schematic, std::vector<BomEntry>& bom) {
  BomSchematicCheck check = compare_bom_with_schematic(schematic, bom);
  // Holds pointers into bom, so the vector must not grow or be reordered while this map is in use.
  std::map<std::string, const BomEntry*, std::less<>> by_ref;
  for (const auto& e : bom) by_ref[e.reference] = &e;  // the later line wins
  std::map<std::string, std::string, std::less<>> schematic_footprint;
  for (auto& c : schematic.components) {
    // Recorded before the BOM footprint is filled in below, so the map holds just what the
    // schematic itself gave. With repeated references, the first non-empty footprint stays.
    if (!c.footprint.empty()) schematic_footprint.try_emplace(c.reference, c.footprint);
    auto it = by_ref.find(c.reference);
    if (it == by_ref.end()) continue;
    const BomEntry& e = *it->second;
    // The BOM is the purchasing record: its part number, maker and description stand over the
    // symbol's fields, under the names KiCad projects use for them.
    auto put = [&](const char* key, const std::string& v) {
      // An empty BOM cell leaves the symbol's own property in place.
      if (!v.empty()) c.properties[key] = v;
    };
    put(BOM_PROPERTY_MPN, e.part_number);
    put(BOM_PROPERTY_MANUFACTURER, e.manufacturer);
    put(BOM_PROPERTY_DESCRIPTION, e.description);
    // Extra columns have the opposite priority: they fill gaps and do not replace a property,
    // including those just written by put.
    for (const auto& [name, v] : e.extra_fields)
      if (!c.properties.contains(name)) c.properties[name] = v;
    if (c.footprint.empty() && !e.footprint.empty()) c.footprint = e.footprint;
  }
  // The graph takes a BOM line's footprint over the symbol's; a BOM without one (a purchase list
  // with references) must not blank the footprints the schematic gives.
  for (auto& e : bom)
    if (e.footprint.empty())
      if (auto it = schematic_footprint.find(e.reference); it != schematic_footprint.end()) e.footprint = it->second;
  return check;
}

}  // namespace engine::parser::bom_parser
