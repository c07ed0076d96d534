/*
 * Reads .xlsx workbooks, which are zip archives of XML parts, into sheets, cells and text.
 * ZipArchive inflates parts within ReadLimits; the workbook, relationship, style and shared-string
 * parts become pugixml documents, while worksheets pass block by block through SheetParser.
 * WorkbookReader joins the two: load() has to run before a sheet is streamed, because cells are
 * resolved against the shared strings and date styles it collects. Workbook holds the sheets in
 * memory with rows and columns sorted for binary search, while WorkbookStream hands cells to a
 * callback in file order.
 */
#include "engine/xlsx/xlsx.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <pugixml.hpp>

#include "engine/util/file.h"
#include "engine/util/format.h"
#include "engine/util/text.h"
#include "engine/xlsx/xml_tokenizer.h"

namespace engine::xlsx {
namespace {

// One table read in both directions: to_string() searches it by kind and parse_cell_kind() by
// text, so the two stay inverse to each other. A new kind needs a row here, or it prints as
// "empty".
constexpr std::array<std::pair<CellKind, std::string_view>, 5> KIND_TEXTS{{
    {CellKind::EMPTY, "empty"},
    {CellKind::NUMBER, "number"},
    {CellKind::TEXT, "text"},
    {CellKind::BOOLEAN, "boolean"},
    {CellKind::ERROR, "error"},
}};

// ---- the zip container -------------------------------------------------------------------------

class ZipArchive {
 public:
  // The zip source is laid over the caller's buffer without a copy (the 0 tells libzip not to free
  // it), so `bytes` must outlive this object.
  ZipArchive(std::string_view bytes, const ReadLimits& limits) : limits_(limits) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (src == nullptr) fail_with(&error);
    archive_ = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive_ == nullptr) {
      // zip_open_from_source takes over the source only when it succeeds. After a failure it still
      // belongs to this code, so it is freed here and the second attempt gets a new one.
      zip_source_free(src);
      // A consistency check can refuse archives that Excel and LibreOffice open; try without it.
      zip_error_fini(&error);
      // The error object was just released and must be initialised again before libzip can record
      // the second attempt in it.
      zip_error_init(&error);
      src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
      if (src == nullptr) fail_with(&error);
      archive_ = zip_open_from_source(src, ZIP_RDONLY, &error);
      if (archive_ == nullptr) {
        zip_source_free(src);
        fail_with(&error);
      }
    }
    zip_error_fini(&error);
    zip_int64_t n = zip_get_num_entries(archive_, 0);
    if (n < 0 || static_cast<std::uint64_t>(n) > limits_.max_entries)
      throw XlsxError("Workbook has too many entries (" + std::to_string(n) + ")");
  }
  ~ZipArchive() {
    // Closes the archive without writing anything back and releases the source that came with it.
    if (archive_ != nullptr) zip_discard(archive_);
  }
  // archive_ is an owning raw handle; a copied object would discard it a second time.
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  bool has(const std::string& name) const { return locate(name) >= 0; }

  // Hands the part's bytes to `fn` a block at a time (false when there is no such part), within
  // the same limits as read(): a worksheet is parsed as it inflates, never held whole.
  bool read_chunks(const std::string& name, const std::function<void(const char*, std::size_t)>& fn) {
    zip_int64_t index = locate(name);
    if (index < 0) return false;
    zip_file_t* f = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (f == nullptr) throw XlsxError("Cannot open workbook part " + name + ": " + zip_strerror(archive_));
    // Closes the part on the way out, also when a limit check or `fn` itself throws.
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(f, zip_fclose);
    std::vector<char> buf(1 << 16);
    std::uint64_t part_total = 0;
    while (true) {
      zip_int64_t got = zip_fread(f, buf.data(), buf.size());
      if (got < 0) throw XlsxError("Cannot read workbook part " + name + ": " + zip_file_strerror(f));
      if (got == 0) break;
      // Both counters go up before `fn` sees the block, so a block that crosses a limit is refused
      // rather than parsed. They count what zip_fread delivers, not what the directory states.
      part_total += static_cast<std::uint64_t>(got);
      total_ += static_cast<std::uint64_t>(got);
      if (part_total > limits_.max_entry_bytes)
        throw XlsxError("Workbook part " + name + " inflates beyond the limit of " +
                        std::to_string(limits_.max_entry_bytes) + " bytes");
      if (total_ > limits_.max_total_bytes)
        throw XlsxError("Workbook inflates beyond the limit of " + std::to_string(limits_.max_total_bytes) + " bytes");
      fn(buf.data(), static_cast<std::size_t>(got));
    }
    return true;
  }

  // The part's bytes, or nullopt when there is no such part. Never inflates beyond the limits,
  // whatever the directory claims.
  std::optional<std::string> read(const std::string& name) {
    zip_int64_t index = locate(name);
    if (index < 0) return std::nullopt;
    zip_stat_t st;
    // Clears st.valid, so when zip_stat_index fails the tests below see no stated size: presize
    // stays 0 and the last loop reads the whole part.
    zip_stat_init(&st);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        st.size > limits_.max_entry_bytes)
      throw XlsxError("Workbook part " + name + " is larger than the limit of " +
                      std::to_string(limits_.max_entry_bytes) + " bytes");
    zip_file_t* f = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (f == nullptr) throw XlsxError("Cannot open workbook part " + name + ": " + zip_strerror(archive_));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(f, zip_fclose);
    std::string out;
    // Straight into a buffer of the size the directory states (already checked against the
    // limit), so a large sheet is neither copied chunk by chunk nor regrown; anything beyond
    // that size is still read, and bounded, below.
    // No more than deflate can inflate the stored bytes to, whatever the directory claims.
    std::uint64_t presize = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    // Deflate expands at most about 1032 to 1. A part that stores 1000 bytes but claims 500 MB
    // gets a buffer of 1000 * 1032 + 65536 = 1097536 bytes.
    if (st.valid & ZIP_STAT_COMP_SIZE) presize = std::min<std::uint64_t>(presize, st.comp_size * 1032 + 65536);
    if (presize > 0) {
      out.resize(static_cast<std::size_t>(presize));
      std::size_t filled = 0;
      // zip_fread may deliver less than asked for, so reading goes on from `filled` until the
      // buffer is full or the part ends.
      while (filled < out.size()) {
        zip_int64_t got = zip_fread(f, out.data() + filled, out.size() - filled);
        if (got < 0) throw XlsxError("Cannot read workbook part " + name + ": " + zip_file_strerror(f));
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
        total_ += static_cast<std::uint64_t>(got);
        if (total_ > limits_.max_total_bytes)
          throw XlsxError("Workbook inflates beyond the limit of " + std::to_string(limits_.max_total_bytes) + " bytes");
      }
      // Cuts off the zero bytes resize() put there beyond the data; a part shorter than stated
      // would otherwise end in NULs, which the XML parser would be given as content.
      out.resize(filled);
      // Gives memory back when less than half was used, for example 400 bytes filled out of 1000.
      if (filled < presize / 2) out.shrink_to_fit();
    }
    char buf[1 << 16];
    // Usually a single call that returns 0, because the buffer above took everything. The size
    // check uses out.size(), which includes the bytes read by the first loop.
    while (true) {
      zip_int64_t got = zip_fread(f, buf, sizeof buf);
      if (got < 0) throw XlsxError("Cannot read workbook part " + name + ": " + zip_file_strerror(f));
      if (got == 0) break;
      out.append(buf, static_cast<std::size_t>(got));
      total_ += static_cast<std::uint64_t>(got);
      if (out.size() > limits_.max_entry_bytes)
        throw XlsxError("Workbook part " + name + " inflates beyond the limit of " +
                        std::to_string(limits_.max_entry_bytes) + " bytes");
      if (total_ > limits_.max_total_bytes)
        throw XlsxError("Workbook inflates beyond the limit of " + std::to_string(limits_.max_total_bytes) + " bytes");
    }
    return out;
  }

 private:
  // The message is composed before zip_error_fini, because the text from zip_error_strerror
  // belongs to the error object and goes away with it.
  [[noreturn]] static void fail_with(zip_error_t* error) {
    std::string msg = std::string("File is not a zip file (") + zip_error_strerror(error) + ")";
    zip_error_fini(error);
    throw XlsxError(msg);
  }
  // Gives the entry's index, or a negative number when no entry has the name; callers test the
  // sign before using it as an index.
  zip_int64_t locate(const std::string& name) const {
    // Part names are case-insensitive in the package format.
    return zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
  }

  zip_t* archive_ = nullptr;
  ReadLimits limits_;
  // Bytes inflated over the archive's whole life, by read() and read_chunks() together. It is not
  // reset between parts, so a part read twice counts twice towards max_total_bytes.
  std::uint64_t total_ = 0;
};

// ---- XML helpers -------------------------------------------------------------------------------

// Element names may carry a namespace prefix ("x:row"); the local part decides.
const char* local_part(const char* qualified) {
  const char* colon = std::strchr(qualified, ':');
  return colon == nullptr ? qualified : colon + 1;
}

// Compares without measuring the name first: a sheet asks this for every cell and its parts.
bool name_is(const char* name, std::string_view expected) {
  // When the first expected.size() characters match, the name is at least that long, so reading
  // the character after them stays inside the string. That character tells "row" from "rowBreaks".
  return std::strncmp(name, expected.data(), expected.size()) == 0 && name[expected.size()] == '\0';
}

bool is_element(const pugi::xml_node& n, std::string_view local) {
  return n.type() == pugi::node_element && name_is(local_part(n.name()), local);
}

// Looks at direct children only and gives a null node when none matches. pugixml lets a null node
// be searched too, so calls can be nested without a check after each level.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view local) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
    if (is_element(n, local)) return n;
  return {};
}

// An attribute by its local name; `prefixed` asks for one written with a prefix (r:id, not Id).
pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view local, bool prefixed = false) {
  // The first match in document order wins. With no match the null attribute returned reads as an
  // empty string, or as the default given to as_int() and as_uint().
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    const char* name = a.name();
    const char* colon = std::strchr(name, ':');
    if (prefixed && colon == nullptr) continue;
    if (name_is(colon == nullptr ? name : colon + 1, local)) return a;
  }
  return {};
}

// Parses in place: the document points into `bytes`, which must outlive it (a worksheet's XML
// runs to megabytes, and a copy of it would double the reader's peak memory).
pugi::xml_document parse_xml(std::string& bytes, const std::string& part) {
  pugi::xml_document doc;
  // Whitespace-only text is kept where it is an element's only content (<t xml:space="preserve"> </t>).
  // No DOCTYPE handling and no entities beyond the predefined ones.
  auto result = doc.load_buffer_inplace(bytes.data(), bytes.size(),
                                        pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_auto);
  if (!result)
    throw XlsxError("Malformed XML in " + part + ": " + result.description() + " at offset " +
                    std::to_string(result.offset));
  return doc;
}

// Excel writes characters XML cannot hold as _xHHHH_ (a literal "_x" itself as _x005F_x).
std::string unescape_ooxml(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  // Value of one hex digit in either case, or -1 for another character.
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // An escape is exactly seven characters: "_x", four hex digits, "_". The length test comes
    // first, so the indexes up to i + 6 stay inside the string.
    if (i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && s[i + 6] == '_') {
      int v = 0;
      bool ok = true;
      for (std::size_t k = 2; k < 6; ++k) {
        int h = hex(s[i + k]);
        if (h < 0) ok = false;
        v = v * 16 + std::max(h, 0);
      }
      // Surrogate values have no UTF-8 form, so such an escape stays in the text as written, as
      // does one with a character that is not a hex digit.
      if (ok && !(v >= 0xD800 && v <= 0xDFFF)) {
        util::append_utf8(out, static_cast<char32_t>(v));
        // Skips the whole escape, and its result is not scanned again. "_x005F_x000D_" gives "_"
        // for its first seven characters and then copies "x000D_", ending as the literal "_x000D_"
        // and not as a carriage return.
        i += 7;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

// The text of a string item (<si> or <is>): plain <t>, or the runs' <t>; phonetic runs skipped.
std::string string_item_text(const pugi::xml_node& item) {
  // The usual item is one plain <t>: its text needs no joining.
  pugi::xml_node first = item.first_child();
  if (first && !first.next_sibling() && is_element(first, "t")) return unescape_ooxml(first.text().get());
  std::string out;
  for (pugi::xml_node n = item.first_child(); n; n = n.next_sibling()) {
    if (is_element(n, "t")) {
      out += n.text().get();
    } else if (is_element(n, "r")) {
      for (pugi::xml_node t = n.first_child(); t; t = t.next_sibling())
        if (is_element(t, "t")) out += t.text().get();
    }
  }
  // Unescaping comes after joining, so an escape split between two runs is still recognised.
  return unescape_ooxml(out);
}

// ---- part names and relationships -----------------------------------------------------------------

std::string part_dir(const std::string& part) {
  std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationship target resolved against the directory of its source part; "/x" is absolute.
std::string resolve_target(const std::string& source_dir, std::string_view target) {
  // With the source directory "xl/", "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml"
  // and "/xl/styles.xml" becomes "xl/styles.xml". The result has no leading slash, which is how
  // entries are named in the zip.
  std::string joined = !target.empty() && target.front() == '/' ? std::string(target.substr(1))
                                                                 : source_dir + std::string(target);
  std::vector<std::string> parts;
  for (auto& piece : util::split(joined, "/")) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // A ".." above the package root is dropped, so the result cannot climb out of the package.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(piece);
  }
  return util::join(parts, "/");
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". The empty name stands for the package
// itself and gives "_rels/.rels", which find_workbook_part() depends on.
std::string rels_part_of(const std::string& part) {
  std::string dir = part_dir(part);
  return dir + "_rels/" + part.substr(dir.size()) + ".rels";
}

struct Relationship {
  std::string type;  // the last path segment of the Type URI: "worksheet", "sharedStrings"
  // Already resolved to a full part name, so it can go straight to ZipArchive::read().
  std::string target;
};

// Maps relationship ids to their targets. A source without a relationships part yields an empty
// map rather than an error, and for a repeated Id the later element replaces the earlier.
std::map<std::string, Relationship> read_relationships(ZipArchive& zip, const std::string& source_part) {
  std::map<std::string, Relationship> rels;
  std::string rels_part = rels_part_of(source_part);
  auto bytes = zip.read(rels_part);
  if (!bytes) return rels;
  pugi::xml_document doc = parse_xml(*bytes, rels_part);
  std::string dir = part_dir(source_part);
  for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
    if (!is_element(r, "Relationship")) continue;
    // External targets are addresses outside the package; resolving them as part names would make
    // no sense.
    if (std::string_view(attribute(r, "TargetMode").value()) == "External") continue;
    std::string_view type = attribute(r, "Type").value();
    std::size_t slash = type.rfind('/');
    rels[attribute(r, "Id").value()] = {
        std::string(slash == std::string_view::npos ? type : type.substr(slash + 1)),
        resolve_target(dir, attribute(r, "Target").value())};
  }
  return rels;
}

// The map is ordered by id, so "first" means the lowest id as a string, not the first in the file.
// The pointer is valid as long as `rels` is.
const Relationship* first_of_type(const std::map<std::string, Relationship>& rels, std::string_view type) {
  for (const auto& [id, rel] : rels)
    if (rel.type == type) return &rel;
  return nullptr;
}

// ---- number formats ----------------------------------------------------------------------------

// Built-in formats that show dates or times.
bool builtin_is_date(int id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

// A format code shows a date or time when, outside quoted text, escapes and bracketed sections
// (colours, conditions, locales; but elapsed-time [h] [mm] [ss] count), its first section uses
// one of d m y h s.
bool format_code_is_date(std::string_view code) {
  // Finds the end of the first section, ignoring semicolons inside quotes. For `0.00;d` only
  // `0.00` is examined, so the code does not count as a date.
  std::size_t semi = std::string_view::npos;
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '"') quoted = !quoted;
    if (!quoted && code[i] == ';') {
      semi = i;
      break;
    }
  }
  code = code.substr(0, semi);
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      // Jumps to the closing quote, so letters in literal text do not count: `0 "days"` is not a
      // date.
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is literal (or a fill/spacing character)
    } else if (c == '[') {
      std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) return false;
      std::string inner = util::to_lower_ascii(code.substr(i + 1, close - i - 1));
      // True for one letter repeated, h, m or s: [h], [mm], [ss]. "[Red]" fails because its
      // letters differ, and the scan resumes after the bracket.
      if (!inner.empty() && inner.find_first_not_of(inner[0]) == std::string::npos &&
          (inner[0] == 'h' || inner[0] == 'm' || inner[0] == 's'))
        return true;
      i = close;
    } else {
      // Setting bit 0x20 turns an ASCII capital into its lower-case letter, so D and d both match;
      // no character other than those two forms yields the letter tested for.
      char l = static_cast<char>(c | 0x20);
      if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') return true;
    }
  }
  return false;
}

// Per cell-format index: whether it shows a date.
std::vector<bool> read_date_styles(ZipArchive& zip, const std::string& part) {
  std::vector<bool> out;
  auto bytes = zip.read(part);
  if (!bytes) return out;
  pugi::xml_document doc = parse_xml(*bytes, part);
  pugi::xml_node root = doc.document_element();
  // Format codes the workbook defines itself, by id. They are consulted before the built-in
  // ranges, so a workbook that defines an id in 14 to 22 has its own code decide.
  std::map<int, bool> custom;
  for (pugi::xml_node f = child(child(root, "numFmts"), "numFmt"); f; f = f.next_sibling())
    if (is_element(f, "numFmt")) custom[attribute(f, "numFmtId").as_int(-1)] = format_code_is_date(attribute(f, "formatCode").value());
  for (pugi::xml_node xf = child(child(root, "cellXfs"), "xf"); xf; xf = xf.next_sibling()) {
    if (!is_element(xf, "xf")) continue;
    int id = attribute(xf, "numFmtId").as_int(0);
    auto it = custom.find(id);
    // One entry per xf element in file order, because a cell's s attribute is an index into this
    // list. Siblings that are not xf are passed over without taking up an index.
    out.push_back(it != custom.end() ? it->second : builtin_is_date(id));
  }
  return out;
}

// ---- numbers and dates as text -------------------------------------------------------------------

bool parse_double(std::string_view s, double& out) {
  s = std::string_view(s.data(), s.size());
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  // std::from_chars accepts a minus sign but not a plus, so the plus is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be used up, so "12abc" fails. from_chars also reads "inf" and "nan";
  // isfinite turns those away.
  return ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(out);
}

std::string two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(long long z, int& y, int& m, int& d) {
  // Moves the origin to 0000-03-01. With years starting in March the leap day falls at the end of
  // a year, so month lengths follow one formula. Day 0 becomes 719468, which is era 4 (400 years
  // each) and day 135080 within it.
  z += 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  // Year within the era, corrected for leap days. For day 0 it is 369, so yy is 1969 and doy,
  // counted from 1 March, is 306.
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long yy = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March = 0. For doy 306 this is 10, which gives day 1 and month 1 below.
  long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so they take one year more: 1969
  // becomes 1970.
  y = static_cast<int>(yy + (m <= 2 ? 1 : 0));
}

// Turns a serial day number into "YYYY-MM-DD hh:mm:ss", with six decimals when there are
// milliseconds. Serial 25569.5 in the 1900 system gives "1970-01-01 12:00:00".
std::string date_text(double serial, bool date1904) {
  // Keeps the conversions to integers and the year within range. Written as a negation, the test
  // also catches NaN, which fails both comparisons.
  if (!(serial > -1e7 && serial < 1e7)) return util::format_real(serial);
  double day = std::floor(serial);
  // Rounded to milliseconds because a binary fraction seldom holds a clock time exactly;
  // truncating could show 11:59:59 for noon.
  long long ms = std::llround((serial - day) * 86400000.0);
  long long days = static_cast<long long>(day);
  // Rounding can reach a full day: a fraction of 0.999999999999 gives 86400000 ms. It is carried
  // into the day, or the clock would read 24:00:00.
  if (ms >= 86400000) {
    ms -= 86400000;
    ++days;
  }
  long long secs = ms / 1000;
  long long micro = (ms % 1000) * 1000;
  std::string clock = two(static_cast<int>(secs / 3600)) + ":" + two(static_cast<int>(secs / 60 % 60)) + ":" +
                      two(static_cast<int>(secs % 60));
  if (micro != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%06lld", micro);
    clock += buf;
  }
  // In the 1900 system a serial from 0 up to 1 is a time without a date, so 0.5 is shown as
  // "12:00:00". The test on `days` leaves out a value that was just rounded up to a full day.
  if (!date1904 && serial >= 0 && serial < 1 && days == 0) return clock;
  // 1900 system: serial 1 is 1900-01-01 and Excel counts a 29 February 1900 that never was, so
  // serials from 61 on are one day ahead of a plain count from 1899-12-31.
  long long epoch_days = date1904 ? -24107 /* 1904-01-01 */ : -25568 /* 1899-12-31 */;
  // Serial 61 becomes 60 days after 1899-12-31, which is 1900-03-01. Serials up to 59 need no
  // shift.
  if (!date1904 && days >= 61) --days;
  int y = 0, m = 0, d = 0;
  civil_from_days(epoch_days + days, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d ", y, m, d);
  return buf + clock;
}

std::string number_text(const Cell& cell) {
  std::string_view raw = cell.text;
  // Text without a point or exponent is taken as an integer and printed from its digits, so long
  // ids do not pass through a double. "9007199254740993" survives whole, while the nearest double
  // ends in 2.
  bool real = raw.find_first_of(".eE") != std::string_view::npos;
  if (!real) {
    long long v = 0;
    std::string_view s = raw;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && ptr == s.data() + s.size()) return std::to_string(v);
    if (raw.empty()) return util::format_real(cell.number);
  }
  // Reached by decimals, by exponents, and by integers that do not fit in a long long.
  return util::format_real(cell.number);
}


// ---- worksheets, streamed -------------------------------------------------------------------

// A worksheet's XML parsed as it inflates (our own tokenizer, events rather than a document): each
// cell is built from its attributes and parts and handed on, so memory is one cell's text at most,
// whatever the sheet's size.
class SheetParser : public XmlHandler {
 public:
  using CellFn = std::function<void(int row, int col, Cell&& cell)>;

  // The strings, styles and limits are held by reference and must outlive the parser. Members are
  // initialised in order of declaration, so part_ copies the name before tokenizer_ moves it away;
  // tokenizer_ has to stay declared after part_.
  SheetParser(const std::vector<std::string>& shared, const std::vector<bool>& date_styles, const ReadLimits& limits,
              std::string part, CellFn on_cell)
      : shared_(shared),
        date_styles_(date_styles),
        limits_(limits),
        part_(part),
        on_cell_(std::move(on_cell)),
        tokenizer_(*this, std::move(part), token_limits(limits)) {}

  void feed(const char* data, std::size_t size) { tokenizer_.feed(data, size); }
  void finish() { tokenizer_.finish(); }

  std::optional<CellRange> dimension;
  std::vector<CellRange> merged;

 private:
  // Where the parser is, by the local names of the open elements.
  enum class At { OTHER, ROOT, DIMENSION, SHEET_DATA, ROW, CELL, V, F, IS, IS_T, IS_R, IS_R_T, RPH, MERGE_CELLS };

  // A tag may hold a cell's worth of text in a CDATA section, and no tag of a sheet needs more.
  static XmlTokenizer::Limits token_limits(const ReadLimits& limits) {
    XmlTokenizer::Limits l;
    l.max_token_bytes = limits.max_cell_bytes + (1u << 20);
    return l;
  }

  void start_element(std::string_view name, const std::vector<XmlAttribute>& attrs) override { start(name, attrs); }
  void end_element() override { end(); }

  void text(std::string_view piece) override {
    std::string* target = nullptr;
    // Text can arrive in several pieces, so it is appended. The index tests keep the first <v>,
    // <f> or <is> of a cell and ignore the text of later ones.
    switch (at()) {
      case At::V:
        if (v_index_ == 1) target = &v_;
        break;
      case At::F:
        if (f_index_ == 1) target = &f_;
        break;
      case At::IS_T:
      case At::IS_R_T:
        if (is_index_ == 1) target = &is_;
        break;
      default:
        break;
    }
    if (target == nullptr) return;
    // Checked before appending, so a value cannot grow past the limit however many pieces it comes
    // in.
    if (target->size() + piece.size() > limits_.max_cell_bytes)
      throw XlsxError("A cell in " + part_ + " holds more text than the limit of " +
                      std::to_string(limits_.max_cell_bytes) + " bytes");
    target->append(piece);
  }

  At at() const { return stack_.empty() ? At::OTHER : stack_.back(); }

  static std::string_view attr(const std::vector<XmlAttribute>& attrs, std::string_view local_name) {
    for (const auto& a : attrs)
      if (a.name == local_name) return a.value;
    return {};
  }

  void start(std::string_view name, const std::vector<XmlAttribute>& attrs) {
    const At parent = at();
    const bool first = stack_.empty();
    At here = At::OTHER;
    auto is = [name](std::string_view n) { return name == n; };
    if (first) {
      here = At::ROOT;
    } else if (parent == At::ROOT) {
      if (is("sheetData"))
        here = At::SHEET_DATA;
      else if (is("dimension")) {
        here = At::DIMENSION;
        if (auto d = parse_range(attr(attrs, "ref"))) dimension = *d;
      } else if (is("mergeCells"))
        here = At::MERGE_CELLS;
    } else if (parent == At::SHEET_DATA && is("row")) {
      here = At::ROW;
      std::string_view r = attr(attrs, "r");
      // A row without a number follows the one before it: after row 7 it is row 8. A number that
      // cannot be read becomes 0 and is refused by the range check.
      long long next = row_ + 1;
      if (!r.empty()) {
        next = 0;
        auto [ptr, ec] = std::from_chars(r.data(), r.data() + r.size(), next);
        if (ec != std::errc()) next = 0;
      }
      if (next < 1 || next > MAX_ROWS) throw XlsxError("Row number out of range in " + part_);
      row_ = static_cast<int>(next);
      // Columns start afresh, so a first cell without a reference lands in column 1.
      col_ = 0;
    } else if (parent == At::ROW && is("c")) {
      here = At::CELL;
      begin_cell(attrs);
    } else if (parent == At::CELL) {
      if (is("v")) {
        here = At::V;
        ++v_index_;
      } else if (is("f")) {
        here = At::F;
        ++f_index_;
      } else if (is("is")) {
        here = At::IS;
        ++is_index_;
      }
    } else if (parent == At::IS) {
      if (is("t"))
        here = At::IS_T;
      else if (is("r"))
        here = At::IS_R;
      else if (is("rPh"))
        here = At::RPH;
    } else if (parent == At::IS_R && is("t")) {
      here = At::IS_R_T;
    } else if (parent == At::MERGE_CELLS && is("mergeCell")) {
      if (auto range = parse_range(attr(attrs, "ref"))) merged.push_back(*range);
    }
    // Unknown elements are pushed as well, so that end() pops the matching entry.
    stack_.push_back(here);
  }

  void end() {
    const At closing = at();
    // The stack is popped without a test, which relies on the tokenizer reporting one end for each
    // start, self-closing elements included.
    stack_.pop_back();
    if (closing == At::CELL) end_cell();
  }

  // Clears what the previous cell left behind; without this a cell lacking a type or value would
  // inherit its neighbour's.
  void begin_cell(const std::vector<XmlAttribute>& attrs) {
    r_.clear();
    s_.clear();
    t_.clear();
    bool have_r = false, have_s = false, have_t = false;
    for (const auto& a : attrs) {
      if (a.name.size() != 1) continue;
      if (a.name[0] == 'r' && !have_r) {
        r_ = a.value;
        have_r = true;
      } else if (a.name[0] == 's' && !have_s) {
        s_ = a.value;
        have_s = true;
      } else if (a.name[0] == 't' && !have_t) {
        t_ = a.value;
        have_t = true;
      }
    }
    has_r_ = have_r;
    v_.clear();
    f_.clear();
    is_.clear();
    v_index_ = f_index_ = is_index_ = 0;
    // Blank cells count too, and the check comes before the cell is built or handed on.
    if (++cells_ > limits_.max_cells)
      throw XlsxError("Worksheet " + part_ + " has more cells than the limit of " + std::to_string(limits_.max_cells));
  }

  void end_cell() {
    // The tokenizer hands text on as written; what a cell keeps must be UTF-8, as the part declares.
    for (const std::string* kept : {&v_, &f_, &is_})
      if (!util::is_valid_utf8(*kept)) throw XlsxError("Malformed XML in " + part_ + ": a cell's text is not UTF-8");
    int next_col = col_ + 1;
    if (has_r_) {
      auto rc = parse_cell_ref(r_);
      if (!rc) throw XlsxError("Invalid cell reference '" + r_ + "' in " + part_);
      // Only the column is taken from the reference; the row is that of the enclosing <row>. A
      // cell without a reference goes one to the right: A1, none, E1, none gives columns 1, 2, 5,
      // 6.
      next_col = rc->second;
    }
    if (next_col > MAX_COLUMNS) throw XlsxError("Column out of range in " + part_);
    col_ = next_col;
    on_cell_(row_, col_, make_cell());
  }

  Cell make_cell() {
    Cell cell;
    {
      int style = 0;
      std::string_view sv = s_;
      if (!sv.empty()) std::from_chars(sv.data(), sv.data() + sv.size(), style);
      cell.style = style;
    }
    const std::string_view type = t_;
    // The formula is set whenever an <f> was present, even an empty one, so a cell can carry a
    // formula and still have no value.
    if (f_index_ > 0) cell.formula = f_;
    const bool has_v = v_index_ > 0;
    // Inline strings keep their text in <is>, so they are handled before the test for <v>, which
    // they normally lack. A <v> serves as a fallback.
    if (type == "inlineStr") {
      if (is_index_ > 0) {
        cell.kind = CellKind::TEXT;
        cell.text = unescape_ooxml(is_);
      } else if (has_v) {
        cell.kind = CellKind::TEXT;
        cell.text = unescape_ooxml(v_);
      }
      return cell;
    }
    if (!has_v) return cell;
    const std::string_view value = v_;
    if (type == "s") {
      double idx = 0;
      // The range is checked on the double, before the cast to an index. If the workbook has no
      // shared strings, a cell of this type ends here with an error.
      if (!parse_double(value, idx) || idx < 0 || idx >= static_cast<double>(shared_.size()))
        throw XlsxError("Shared string index " + std::string(value) + " out of range");
      cell.kind = CellKind::TEXT;
      // Copied as it is: string_item_text() already undid the escapes when the table was loaded.
      cell.text = shared_[static_cast<std::size_t>(idx)];
    } else if (type == "str" || type == "d") {
      cell.kind = CellKind::TEXT;
      cell.text = unescape_ooxml(value);
    } else if (type == "b") {
      cell.kind = CellKind::BOOLEAN;
      cell.number = (value == "1" || value == "true") ? 1.0 : 0.0;
    } else if (type == "e") {
      cell.kind = CellKind::ERROR;
      cell.text = std::string(value);
    } else {
      double number = 0;
      if (parse_double(value, number)) {
        cell.kind = CellKind::NUMBER;
        cell.number = number;
        cell.text = std::string(value);
        // A style index outside the table, or a workbook without styles, leaves the cell a plain
        // number.
        cell.is_date = cell.style >= 0 && static_cast<std::size_t>(cell.style) < date_styles_.size() &&
                       date_styles_[static_cast<std::size_t>(cell.style)];
      } else if (!value.empty()) {
        cell.kind = CellKind::TEXT;  // a number cell that holds no number: keep what it says
        cell.text = std::string(value);
      }
    }
    return cell;
  }

  const std::vector<std::string>& shared_;
  const std::vector<bool>& date_styles_;
  const ReadLimits& limits_;
  std::string part_;
  CellFn on_cell_;
  XmlTokenizer tokenizer_;
  std::vector<At> stack_;
  int row_ = 0;
  int col_ = 0;
  std::size_t cells_ = 0;
  // The cell being read: its attributes and the text of its first <v>, <f> and <is>.
  std::string r_, s_, t_;
  bool has_r_ = false;
  std::string v_, f_, is_;
  int v_index_ = 0, f_index_ = 0, is_index_ = 0;
};

}  // namespace

// ---- public small helpers --------------------------------------------------------------------------

std::string_view to_string(CellKind kind) {
  for (const auto& [k, t] : KIND_TEXTS)
    if (k == kind) return t;
  return "empty";
}

std::optional<CellKind> parse_cell_kind(std::string_view text) {
  for (const auto& [k, t] : KIND_TEXTS)
    if (t == text) return k;
  return std::nullopt;
}

std::string Cell::to_text(bool date1904) const {
  switch (kind) {
    case CellKind::EMPTY:
      return {};
    case CellKind::TEXT:
    case CellKind::ERROR:
      return text;
    case CellKind::BOOLEAN:
      return number != 0.0 ? "True" : "False";
    case CellKind::NUMBER:
      return is_date ? date_text(number, date1904) : number_text(*this);
  }
  // The switch covers the five kinds; this is reached only by a value outside the enum.
  return {};
}

// Returns the row first and then the column, although the text has them the other way round:
// "$AA$10" gives (10, 27).
std::optional<std::pair<int, int>> parse_cell_ref(std::string_view ref) {
  std::size_t i = 0;
  if (i < ref.size() && ref[i] == '$') ++i;
  long long col = 0;
  std::size_t letters = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    // Letters are base 26 digits from 1 to 26: "AA" is 1 and then 1 * 26 + 1 = 27. The limit is
    // tested at each letter, so a long run of letters cannot overflow.
    col = col * 26 + ((ref[i] | 0x20) - 'a' + 1);
    if (col > MAX_COLUMNS) return std::nullopt;
    ++i;
    ++letters;
  }
  if (letters == 0) return std::nullopt;
  if (i < ref.size() && ref[i] == '$') ++i;
  long long row = 0;
  std::size_t digits = 0;
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
    row = row * 10 + (ref[i] - '0');
    if (row > MAX_ROWS) return std::nullopt;
    ++i;
    ++digits;
  }
  // Requires letters followed by digits and nothing after them; "A", "A0" and "A1x" are refused.
  if (digits == 0 || i != ref.size() || row == 0) return std::nullopt;
  return std::make_pair(static_cast<int>(row), static_cast<int>(col));
}

std::optional<CellRange> parse_range(std::string_view ref) {
  std::size_t colon = ref.find(':');
  auto a = parse_cell_ref(ref.substr(0, colon));
  if (!a) return std::nullopt;
  // A single reference counts as a range of one cell.
  auto b = colon == std::string_view::npos ? a : parse_cell_ref(ref.substr(colon + 1));
  if (!b) return std::nullopt;
  // The corners are put in order, so "C5:A2" becomes rows 2 to 5 and columns 1 to 3.
  return CellRange{std::min(a->first, b->first), std::min(a->second, b->second), std::max(a->first, b->first),
                   std::max(a->second, b->second)};
}

std::string column_letters(int col) {
  std::string out;
  while (col > 0) {
    // There is no digit for zero, hence the col - 1. For 28 the remainder is 1, "B", and 27 / 26
    // leaves 1, "A", which gives "AB"; 26 gives "Z" and stops. Zero or a negative column gives an
    // empty string.
    int r = (col - 1) % 26;
    out.insert(out.begin(), static_cast<char>('A' + r));
    col = (col - 1) / 26;
  }
  return out;
}

std::string cell_ref(int row, int col) { return column_letters(col) + std::to_string(row); }

std::string CellRange::to_string() const {
  std::string a = cell_ref(first_row, first_col);
  if (first_row == last_row && first_col == last_col) return a;
  return a + ":" + cell_ref(last_row, last_col);
}

// ---- worksheet --------------------------------------------------------------------------------------

const Cell& Worksheet::cell(int row, int col) const {
  // One shared blank cell stands for positions without data, so callers get a reference in every
  // case. Both searches need rows in ascending order and columns ascending without duplicates,
  // which WorkbookReader::read_sheet() establishes.
  static const Cell empty;
  auto r = std::lower_bound(rows_.begin(), rows_.end(), row, [](const Row& x, int v) { return x.index < v; });
  if (r == rows_.end() || r->index != row) return empty;
  auto c = std::lower_bound(r->cells.begin(), r->cells.end(), col,
                            [](const std::pair<int, Cell>& x, int v) { return x.first < v; });
  if (c == r->cells.end() || c->first != col) return empty;
  return c->second;
}

std::string Worksheet::text(int row, int col) const { return cell(row, col).to_text(date1904_); }

std::vector<std::vector<std::string>> Worksheet::rows_as_text() const {
  // A full grid, gaps included: one value in row 1000 and one in column 50 make 1000 rows of 50
  // strings.
  std::vector<std::vector<std::string>> out(static_cast<std::size_t>(max_row_),
                                            std::vector<std::string>(static_cast<std::size_t>(max_col_)));
  for (const auto& r : rows_) {
    // Rows or columns past the maximum hold formulas without a value, which are stored but do not
    // extend the used area. Rows are sorted, so the loop can stop here.
    if (r.index > max_row_) break;
    for (const auto& [col, c] : r.cells)
      if (col <= max_col_) out[static_cast<std::size_t>(r.index - 1)][static_cast<std::size_t>(col - 1)] = c.to_text(date1904_);
  }
  return out;
}

void Worksheet::for_each_cell(const std::function<void(int, int, const Cell&)>& fn) const {
  for (const auto& r : rows_)
    for (const auto& [col, c] : r.cells) fn(r.index, col, c);
}

const CellRange* Worksheet::merged_range_at(int row, int col) const {
  // A linear scan in file order; if ranges overlap, the first one listed is returned. The pointer
  // is valid while the sheet is.
  for (const auto& m : merged_)
    if (m.contains(row, col)) return &m;
  return nullptr;
}

// ---- reading a workbook -----------------------------------------------------------------------------

class WorkbookReader {
 public:
  // `bytes` is not copied and must outlive the reader. Use either read(), which calls load()
  // itself, or load() once followed by stream(); a second load() would append the sheets and
  // strings again.
  WorkbookReader(std::string_view bytes, const ReadLimits& limits) : zip_(bytes, limits), limits_(limits) {}

  struct SheetEntry {
    std::string name;
    std::string state = "visible";
    bool chartsheet = false;
    std::string part;  // empty when the relationship is missing
  };

  // The workbook part, its relationships, shared strings and styles, and the list of sheets.
  void load() {
    std::string workbook_part = find_workbook_part();
    auto bytes = zip_.read(workbook_part);
    if (!bytes) throw XlsxError("Workbook part " + workbook_part + " is missing");
    pugi::xml_document doc = parse_xml(*bytes, workbook_part);
    pugi::xml_node root = doc.document_element();
    if (!is_element(root, "workbook")) throw XlsxError("Not a workbook: " + workbook_part);
    auto rels = read_relationships(zip_, workbook_part);

    std::string_view d1904 = attribute(child(root, "workbookPr"), "date1904").value();
    date1904_ = d1904 == "1" || d1904 == "true";
    active_ = attribute(child(child(root, "bookViews"), "workbookView"), "activeTab").as_uint(0);

    if (const Relationship* ss = first_of_type(rels, "sharedStrings")) read_shared_strings(ss->target);
    if (const Relationship* st = first_of_type(rels, "styles")) date_styles_ = read_date_styles(zip_, st->target);

    for (pugi::xml_node s = child(child(root, "sheets"), "sheet"); s; s = s.next_sibling()) {
      if (!is_element(s, "sheet")) continue;
      SheetEntry e;
      e.name = attribute(s, "name").value();
      std::string_view state = attribute(s, "state").value();
      if (!state.empty()) e.state = std::string(state);
      // The prefix is asked for because the link to the part is the namespaced id attribute
      // (r:id).
      auto rel = rels.find(attribute(s, "id", true).value());
      if (rel != rels.end()) {
        // A chart sheet holds no cells, so its part stays empty and is not parsed. It is still
        // listed, which keeps the indexes in step with activeTab.
        if (rel->second.type == "chartsheet")
          e.chartsheet = true;
        else
          e.part = rel->second.target;
      }
      entries_.push_back(std::move(e));
    }
  }

  Workbook read() {
    load();
    Workbook wb;
    wb.date1904_ = date1904_;
    wb.active_ = active_;
    for (const auto& e : entries_) {
      Worksheet ws;
      ws.name_ = e.name;
      ws.state_ = e.state;
      ws.chartsheet_ = e.chartsheet;
      ws.date1904_ = date1904_;
      // A sheet without a part still goes into the workbook, empty, for the same reason.
      if (!e.part.empty()) read_sheet(e.part, ws);
      wb.sheets_.push_back(std::move(ws));
    }
    return wb;
  }

  // Streams one sheet's cells; returns its merged ranges and dimension.
  WorkbookStream::SheetEnd stream(const std::string& part, const SheetParser::CellFn& on_cell) {
    SheetParser parser(shared_, date_styles_, limits_, part, on_cell);
    if (!zip_.read_chunks(part, [&](const char* data, std::size_t n) { parser.feed(data, n); }))
      throw XlsxError("Worksheet part " + part + " is missing");
    // Has to follow the last block: it tells the tokenizer that the input is over. The merged
    // ranges are taken after that, since they are collected while parsing.
    parser.finish();
    return {std::move(parser.merged), parser.dimension};
  }

  const std::vector<SheetEntry>& entries() const { return entries_; }
  std::size_t active() const { return active_; }
  bool date1904() const { return date1904_; }

 private:
  std::string find_workbook_part() {
    auto rels = read_relationships(zip_, "");
    for (const auto& [id, rel] : rels)
      if (rel.type == "officeDocument" && zip_.has(rel.target)) return rel.target;
    if (zip_.has("xl/workbook.xml")) return "xl/workbook.xml";
    throw XlsxError("No workbook part found (not an XLSX workbook)");
  }

  void read_shared_strings(const std::string& part) {
    auto bytes = zip_.read(part);
    if (!bytes) return;
    pugi::xml_document doc = parse_xml(*bytes, part);
    for (pugi::xml_node si = doc.document_element().first_child(); si; si = si.next_sibling())
      if (is_element(si, "si")) shared_.push_back(string_item_text(si));
  }

  // Fills the sheet's rows from the stream and restores the order that Worksheet::cell() searches
  // by. Files normally arrive sorted, so sorting is done only where disorder was seen.
  void read_sheet(const std::string& part, Worksheet& ws) {
    bool sorted = true;
    int last_row = 0;
    // Cells arrive row by row; a row of the file is one Row unless the file repeats or reorders them.
    bool cols_sorted = true;
    auto close_row = [&] {
      // Works on the last stored row, so it must run before the next one is pushed, and once more
      // after the stream ends.
      if (!ws.rows_.empty() && !cols_sorted) sort_unique(ws.rows_.back().cells);
      cols_sorted = true;
    };
    int last_col = 0;
    auto tail = stream(part, [&](int row, int col, Cell&& cell) {
      // A blank cell that only carries a style is not kept: a small file can hold millions.
      if (cell.empty() && !cell.formula) return;
      if (ws.rows_.empty() || ws.rows_.back().index != row || row != last_row) {
        close_row();
        // Going back, as in rows 3, 1, 3, makes a separate Row for each visit; the pass after the
        // stream joins them.
        if (row <= last_row) sorted = false;
        last_row = row;
        last_col = 0;
        Worksheet::Row r;
        r.index = row;
        ws.rows_.push_back(std::move(r));
      }
      // An equal column counts as disorder too, because sort_unique() is what removes duplicates.
      if (col <= last_col) cols_sorted = false;
      last_col = col;
      // A formula without a value is stored, but does not widen the used area.
      if (!cell.empty()) {
        ws.max_row_ = std::max(ws.max_row_, row);
        ws.max_col_ = std::max(ws.max_col_, col);
      }
      ws.rows_.back().cells.emplace_back(col, std::move(cell));
    });
    close_row();
    ws.dimension_ = tail.dimension;
    if (!sorted) {
      std::stable_sort(ws.rows_.begin(), ws.rows_.end(),
                       [](const Worksheet::Row& a, const Worksheet::Row& b) { return a.index < b.index; });
      // Two <row> elements for one row: their cells join, the later winning.
      std::vector<Worksheet::Row> merged;
      for (auto& r : ws.rows_) {
        if (!merged.empty() && merged.back().index == r.index) {
          auto& cells = merged.back().cells;
          // The later row's cells go behind the earlier ones, because sort_unique() lets the last
          // of equal columns win.
          cells.insert(cells.end(), std::make_move_iterator(r.cells.begin()), std::make_move_iterator(r.cells.end()));
          sort_unique(cells);
        } else {
          merged.push_back(std::move(r));
        }
      }
      ws.rows_ = std::move(merged);
    }
    ws.merged_ = std::move(tail.merged);
  }

  // By column; for a column given twice the later cell wins.
  static void sort_unique(std::vector<std::pair<int, Cell>>& cells) {
    // The sort must be stable: columns 2, 1, 2 become 1, 2, 2 with the two cells of column 2 still
    // in file order, so the loop below ends up with the later one.
    std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<int, Cell>> out;
    out.reserve(cells.size());
    for (auto& c : cells) {
      if (!out.empty() && out.back().first == c.first)
        out.back() = std::move(c);
      else
        out.push_back(std::move(c));
    }
    cells = std::move(out);
  }

  ZipArchive zip_;
  ReadLimits limits_;
  std::vector<std::string> shared_;
  std::vector<bool> date_styles_;
  std::vector<SheetEntry> entries_;
  std::size_t active_ = 0;
  bool date1904_ = false;
};

// Kept on the heap so that moving a WorkbookStream does not move `bytes`, which the reader points
// into. Members are destroyed in reverse order, so `reader` goes before the bytes it uses; keep
// that order.
struct WorkbookStream::Impl {
  std::string bytes;
  std::unique_ptr<WorkbookReader> reader;
  std::vector<SheetInfo> sheets;
};

namespace {

template <typename F>
auto translating_errors(F&& f) -> decltype(f()) {
  // Exceptions of our own pass with their message intact. std::bad_alloc must be caught before
  // std::exception, its base, or running out of memory would lose its specific message.
  try {
    return f();
  } catch (const XlsxError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw XlsxError("Workbook too large to read");
  } catch (const std::exception& e) {
    throw XlsxError(std::string("Cannot read workbook: ") + e.what());
  }
}

}  // namespace

WorkbookStream WorkbookStream::from_bytes(std::string bytes, const ReadLimits& limits) {
  WorkbookStream out;
  out.impl_ = std::make_unique<Impl>();
  // The bytes must reach their final place before the reader is built over them.
  out.impl_->bytes = std::move(bytes);
  translating_errors([&] {
    out.impl_->reader = std::make_unique<WorkbookReader>(out.impl_->bytes, limits);
    out.impl_->reader->load();
    return 0;
  });
  for (const auto& e : out.impl_->reader->entries()) out.impl_->sheets.push_back({e.name, e.state, e.chartsheet});
  return out;
}

WorkbookStream WorkbookStream::open(const std::filesystem::path& path, const ReadLimits& limits) {
  // The file is read outside the error translation, so a failure there arrives as
  // util::read_file() raised it.
  return from_bytes(util::read_file(path), limits);
}

// Defined here, where Impl is complete, as std::unique_ptr needs in order to delete it. A stream
// that was moved from has no Impl, so its accessors must not be called.
WorkbookStream::WorkbookStream() = default;
WorkbookStream::~WorkbookStream() = default;
WorkbookStream::WorkbookStream(WorkbookStream&&) noexcept = default;
WorkbookStream& WorkbookStream::operator=(WorkbookStream&&) noexcept = default;

const std::vector<WorkbookStream::SheetInfo>& WorkbookStream::sheets() const { return impl_->sheets; }

std::vector<std::string> WorkbookStream::sheet_names() const {
  std::vector<std::string> out;
  for (const auto& s : impl_->sheets) out.push_back(s.name);
  return out;
}

std::size_t WorkbookStream::active_index() const { return impl_->reader->active(); }
bool WorkbookStream::date1904() const { return impl_->reader->date1904(); }

WorkbookStream::SheetEnd WorkbookStream::read_sheet(std::size_t index,
                                                    const std::function<void(int, int, Cell&&)>& on_cell) {
  const auto& entries = impl_->reader->entries();
  if (index >= entries.size()) throw XlsxError("No sheet " + std::to_string(index));
  // A chart sheet or a sheet without a relationship gives no cells and an empty result, not an
  // error.
  if (entries[index].part.empty()) return {};
  // The callback gets cells in file order, including styled blanks, duplicates and rows out of
  // order, which Workbook would drop or sort. It may have received many before a later error is
  // thrown, and a standard exception from the callback itself comes out as XlsxError.
  return translating_errors([&] { return impl_->reader->stream(entries[index].part, on_cell); });
}

Workbook Workbook::from_bytes(std::string_view bytes, const ReadLimits& limits) {
  try {
    // The reader ends with this statement. The Workbook owns its text, so it does not depend on
    // `bytes` afterwards.
    return WorkbookReader(bytes, limits).read();
  } catch (const XlsxError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw XlsxError("Workbook too large to read");
  } catch (const std::exception& e) {
    throw XlsxError(std::string("Cannot read workbook: ") + e.what());
  }
}

Workbook Workbook::open(const std::filesystem::path& path, const ReadLimits& limits) {
  std::string bytes = util::read_file(path);
  return from_bytes(bytes, limits);
}

std::vector<std::string> Workbook::sheet_names() const {
  std::vector<std::string> out;
  for (const auto& s : sheets_) out.push_back(s.name());
  return out;
}

const Worksheet* Workbook::find_sheet(std::string_view name) const {
  // The comparison is exact, including case. The pointer refers into this workbook and is valid
  // only as long as its sheets are.
  for (const auto& s : sheets_)
    if (s.name() == name) return &s;
  return nullptr;
}

const Worksheet* Workbook::active_sheet() const {
  // The index comes from the file, so it is checked before use; a chart sheet gives null because
  // it has no cells to offer.
  if (active_ >= sheets_.size() || sheets_[active_].is_chartsheet()) return nullptr;
  return &sheets_[active_];
}

}  // namespace engine::xlsx
