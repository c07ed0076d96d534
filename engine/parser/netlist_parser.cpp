/*
 * Turns netlist files into one NetlistParseResult: a flat list of connections, and the same
 * connections grouped by net name. parse_netlist reads the file once, lets sniff_netlist judge the
 * bytes, and hands them to the XML, S-expression or Protel reader; undecided content goes to a
 * registered reader that recognises it, and last to the table reader. The table path fills only
 * the flat list and then has group_connections build the nets, while the XML path fills both as it
 * walks the tree. Failures arrive as NetlistParseError, apart from a missing file, while table
 * rows that fail singly are collected in the result's errors. validate_bom_netlist works on a
 * finished result and compares its references with a bill of materials.
 */
#include "engine/parser/netlist_parser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <set>
#include <utility>

#include <pugixml.hpp>

#include "engine/exceptions.h"
#include "engine/parser/kicad_netlist_parser.h"
#include "engine/parser/protel_netlist_parser.h"
#include "engine/parser/registry.h"
#include "engine/parser/table_rows.h"
#include "engine/parser/text_input.h"
#include "engine/util/encoding.h"
#include "engine/util/csv.h"
#include "engine/util/file.h"
#include "engine/util/memory.h"
#include "engine/util/text.h"

namespace engine::parser {
namespace {

// Read in both directions, by to_string and parse_netlist_format, so a format added here is known
// to both.
constexpr std::array<std::pair<NetlistFormatEnum, std::string_view>, 3> FORMAT_TEXTS{{
    {NetlistFormatEnum::CSV, "csv"},
    {NetlistFormatEnum::KICAD_XML, "kicad_xml"},
    {NetlistFormatEnum::UNKNOWN, "unknown"},
}};

// UNKNOWN is spelled as the empty string, so an empty text parses to UNKNOWN, while a text outside
// the table parses to no value at all.
constexpr std::array<std::pair<PinTypeEnum, std::string_view>, 6> PIN_TYPE_TEXTS{{
    {PinTypeEnum::POWER, "Power"},
    {PinTypeEnum::INPUT, "Input"},
    {PinTypeEnum::OUTPUT, "Output"},
    {PinTypeEnum::BIDIRECTIONAL, "Bidirectional"},
    {PinTypeEnum::PASSIVE, "Passive"},
    {PinTypeEnum::UNKNOWN, ""},
}};

// Markers in a net name that say its pins are meant to be unconnected.
constexpr std::array<std::string_view, 5> FLOATING_MARKERS{"NC", "FLOATING", "UNCONNECTED", "OPEN", "NOTCONNECTED"};

// Compared with the registry entry's name in parse_netlist, so it must stay equal to the name that
// reader is registered under.
constexpr std::string_view KICAD_XML_READER_NAME = "KiCad XML Netlist";

// Closes both column errors of the table reader: no net column, and a net column without any pins.
constexpr const char* LAYOUT_ADVICE =
    "A netlist CSV needs a net column (Net, Net Name, Signal, ネット名, 网络) and either Reference and Pin "
    "columns (one pin per row) or a column listing each net's pins (U1.3 R2.1, or U1-3 R2-1).";

// The error_code overload keeps exists() from throwing its own filesystem error; a path that
// cannot be examined is reported as not found too.
void require_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw FileNotFoundError("File not found: " + path.string());
}

// One node of the net-per-row layout: "U1.14", "R1:2", "R1-2" or "R5".
std::pair<std::string, std::string> split_node(const std::string& node) {
  // The separators are tried by rank, not by position: a dot anywhere wins over a colon, and a
  // colon over a dash, so "U1-A.3" gives "U1-A" and "3".
  std::size_t cut = node.find('.');
  if (cut == std::string::npos) cut = node.find(':');
  // The search starts at the second character, so a leading dash stays part of the reference;
  // "U1-3-4" is cut at its first dash into "U1" and "3-4".
  if (cut == std::string::npos && node.size() > 1) cut = node.find('-', 1);
  // Without a separator the whole text is the reference and the pin stays empty; read_row keeps
  // such a node as a connection.
  if (cut == std::string::npos) return {util::strip(node), {}};
  return {util::strip(std::string_view(node).substr(0, cut)), util::strip(std::string_view(node).substr(cut + 1))};
}

// One reading of one table text. read() settles the layout from the header and then passes each
// row to read_row(), which appends to result_. An object serves for a single run(), because run()
// moves the result out.
class NetlistCsvRun {
 public:
  explicit NetlistCsvRun(std::string_view text) : text_(text) {}

  NetlistParseResult run() {
    result_.format_detected = "csv";
    try {
      // Errors already worded for the user pass unchanged; anything else thrown on the way gets
      // the CSV prefix, so callers meet one exception type for a table that cannot be read.
      read();
    } catch (const NetlistParseError&) {
      throw;
    } catch (const std::exception& e) {
      throw NetlistParseError(std::string("Failed to parse netlist CSV: ") + e.what());
    }
    // Grouping has to wait until the last row is in, since it sizes each net's list from the
    // complete connection list.
    group_connections(result_);
    return std::move(result_);
  }

 private:
  void read() {
    TableRows table = TableRows::from_text(text_, NETLIST_COLUMN_ALIASES, "net");
    // Cells as views into the text: a connection copies the cells it keeps, nothing else is copied.
    std::vector<std::string_view> row;
    if (!table.has_header()) throw NetlistParseError("Netlist CSV must have at least a header row and one data row");
    const std::vector<std::string>& header = table.header();
    const ColumnMap& columns = table.columns();
    // Recorded before the column checks because the header need not be the first line; the error
    // below names the same row.
    result_.header_row = static_cast<int>(table.header_row());
    result_.detected_columns = columns.headers;
    // The first data row is fetched before the columns are judged, so a table with a header alone
    // is reported as too short and not as lacking a column.
    if (!table.next(row)) throw NetlistParseError("Netlist CSV must have at least a header row and one data row");
    if (!columns.has("net"))
      throw NetlistParseError("Required column 'Net' not found. Available columns: " + header_list_text(header) +
                              " (row " + std::to_string(table.header_row()) + " taken as the header). " +
                              LAYOUT_ADVICE);
    net_col_ = columns.index_of("net");
    ref_col_ = columns.index_of("reference");
    pin_col_ = columns.index_of("pin");
    pin_name_col_ = columns.index_of("pin_name");
    pin_type_col_ = columns.index_of("pin_type");
    nodes_col_ = columns.index_of("nodes");
    // Reference and pin columns take precedence: a nodes column is used only when that pair is
    // incomplete. Exactly one of the two flags is true once the check below has passed.
    pin_per_row_ = columns.has("reference") && columns.has("pin");
    net_per_row_ = !pin_per_row_ && columns.has("nodes");
    if (!pin_per_row_ && !net_per_row_)
      throw NetlistParseError("The netlist CSV has a net column ('" + columns.headers.at("net") +
                              "') but no column of pins: available columns " + header_list_text(header) + ". " +
                              LAYOUT_ADVICE);

    // An estimate from the line count: ample when each line gives at most one pin, while a
    // net-per-row table may hold more pins than lines and lets the vector grow.
    result_.connections.reserve(static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n')) + 1);
    util::advise_huge_pages(result_.connections);
    // The loop tests at its end because the first row is already in hand from the check above; a
    // plain while on next() would lose it.
    do {
      try {
        // A row that throws costs only itself: its number and message go to errors and reading
        // continues. A failure in next() lies outside this try and ends the whole reading.
        read_row(row);
      } catch (const std::exception& e) {
        result_.errors.push_back("Error parsing row " + std::to_string(table.row_number()) + ": " + e.what());
      }
    } while (table.next(row));
  }

  // Adds one connection in the pin-per-row layout, or one for each listed node in the other. Rows
  // without a net, or without the cells their layout needs, are passed over without an error.
  void read_row(const std::vector<std::string_view>& row) {
    if (net_col_ >= row.size()) return;  // also empty rows
    std::string_view net = util::strip_view(row[net_col_]);
    if (net.empty()) return;
    // For the optional pin name and pin type: a row too short to reach the column yields an empty
    // text, so it still counts as a connection.
    auto cell = [&](std::size_t col) { return col < row.size() ? util::strip_view(row[col]) : std::string_view(); };
    if (pin_per_row_) {
      if (ref_col_ >= row.size() || pin_col_ >= row.size()) return;
      std::string_view ref = util::strip_view(row[ref_col_]);
      std::string_view pin = util::strip_view(row[pin_col_]);
      if (ref.empty() || pin.empty()) return;
      // The entry is built in place, and only after the reference and pin were found non-empty, so
      // no half-filled connection is left behind by a skipped row.
      NetConnection& c = result_.connections.emplace_back();
      c.net_name.assign(net);
      c.reference.assign(ref);
      c.pin.assign(pin);
      c.pin_name.assign(cell(pin_name_col_));
      c.pin_type.assign(cell(pin_type_col_));
      return;
    }
    if (!net_per_row_ || nodes_col_ >= row.size()) return;
    std::string_view nodes = util::strip_view(row[nodes_col_]);
    if (nodes.empty()) return;
    // Nodes apart by commas, semicolons or white space: "U1.4, C2.1", "U1-4 C2-1".
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is closed like the others. In "U1.4, C2.1"
    // the comma at 4 closes "U1.4", the space at 5 closes nothing because start is already 5, and
    // the end at 10 closes "C2.1".
    for (std::size_t i = 0; i <= nodes.size(); ++i) {
      if (i < nodes.size() && nodes[i] != ',' && nodes[i] != ';' && !std::isspace(static_cast<unsigned char>(nodes[i])))
        continue;
      if (i > start) pieces.emplace_back(nodes.substr(start, i - start));
      start = i + 1;
    }
    for (const auto& piece : pieces) {
      if (piece.empty()) continue;
      auto [ref, pin] = split_node(piece);
      if (ref.empty()) continue;
      // This layout has no pin name or type for a single node, so both stay empty.
      result_.connections.push_back({std::string(net), std::move(ref), std::move(pin), {}, {}});
    }
  }

  // A view, not a copy: the caller's text must outlive the run, and the row cells point into it as
  // well.
  std::string_view text_;
  NetlistParseResult result_;
  std::size_t net_col_ = 0, ref_col_ = 0, pin_col_ = 0, pin_name_col_ = 0, pin_type_col_ = 0, nodes_col_ = 0;
  bool pin_per_row_ = false;
  bool net_per_row_ = false;
};

// The element's name without a namespace prefix.
std::string_view local_name(const pugi::xml_node& node) {
  // Lets a file that writes "x:net" be read like one that writes "net".
  std::string_view name = node.name();
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// "line L, column C" (1-based, the column in characters) of a byte offset, as an editor shows
// the place; a byte offset means nothing to the person who has to fix the file.
std::string line_and_column(std::string_view text, std::size_t offset) {
  long long line = 1;
  long long column = 1;
  for (std::size_t k = 0; k < offset && k < text.size(); ++k) {
    unsigned char b = static_cast<unsigned char>(text[k]);
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so a two-byte letter moves the column
    // by one, not two.
    if ((b & 0xC0) == 0x80) continue;
    if (b == '\n') {
      ++line;
      column = 1;
    } else if (b != '\r') {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Walks document element, nets, net and node, filling the map and the flat list together. It does
// not use group_connections, so a named net without usable nodes keeps an empty entry here and is
// included in net_count.
NetlistParseResult read_kicad_xml(std::string_view bytes) {
  pugi::xml_document doc;
  // Default options: no DOCTYPE processing and no entity expansion beyond the predefined ones, so
  // a hostile file can neither grow nor reach outside itself.
  pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed)
    throw NetlistParseError(std::string("Failed to parse KiCad XML: ") + parsed.description() + " (" +
                            line_and_column(bytes, static_cast<std::size_t>(parsed.offset)) + ")");
  pugi::xml_node root = doc.document_element();
  pugi::xml_node nets;
  // Only direct children of the document element are searched, and the first match is taken; the
  // document element's own name is not checked.
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && local_name(child) == "nets") {
      nets = child;
      break;
    }
  if (!nets) throw NetlistParseError("No <nets> section found in KiCad netlist XML");

  NetlistParseResult result;
  result.format_detected = "kicad_xml";
  for (pugi::xml_node net = nets.first_child(); net; net = net.next_sibling()) {
    if (net.type() != pugi::node_element || local_name(net) != "net") continue;
    std::string name = net.attribute("name").value();
    if (name.empty()) continue;
    // Two net elements of the same name share one list. The reference is used only until the next
    // net is inserted, since an insertion may move the map's entries.
    auto& entry = result.nets.try_emplace(name).first->second;
    for (pugi::xml_node node = net.first_child(); node; node = node.next_sibling()) {
      if (node.type() != pugi::node_element || local_name(node) != "node") continue;
      std::string ref = node.attribute("ref").value();
      std::string pin = node.attribute("pin").value();
      if (ref.empty() || pin.empty()) continue;
      // A missing attribute reads as an empty string in pugixml, so absent pin functions and types
      // need no test. The name is copied, not moved, because the following nodes need it too.
      NetConnection c{name, std::move(ref), std::move(pin), node.attribute("pinfunction").value(),
                      node.attribute("pintype").value()};
      // The copy must come before the move below; in the other order the net's list would receive
      // an emptied connection.
      entry.push_back(c);
      result.connections.push_back(std::move(c));
    }
  }
  result.net_count = static_cast<int>(result.nets.size());
  result.connection_count = static_cast<int>(result.connections.size());
  return result;
}

}  // namespace

std::string_view to_string(NetlistFormatEnum format) {
  for (const auto& [f, text] : FORMAT_TEXTS)
    if (f == format) return text;
  return "unknown";
}

// The match is exact, including case: "csv" is known, "CSV" is not.
std::optional<NetlistFormatEnum> parse_netlist_format(std::string_view text) {
  for (const auto& [f, t] : FORMAT_TEXTS)
    if (t == text) return f;
  return std::nullopt;
}

std::string_view to_string(PinTypeEnum type) {
  for (const auto& [t, text] : PIN_TYPE_TEXTS)
    if (t == type) return text;
  return "";
}

std::optional<PinTypeEnum> parse_pin_type_enum(std::string_view text) {
  for (const auto& [t, s] : PIN_TYPE_TEXTS)
    if (s == text) return t;
  return std::nullopt;
}

// Rebuilds nets and both counts from connections, in two passes over the list. For the net names
// A, A, B, A there are 3 changes, so room for 3 nets is reserved; net_of becomes 0, 0, 1, 0 and
// sizes becomes 3, 1. Calling it again is harmless, as the old grouping is cleared first.
void group_connections(NetlistParseResult& result) {
  result.nets.clear();
  const std::vector<NetConnection>& connections = result.connections;
  // First each connection's net (its place in the map) and each net's size; then every net's
  // list is made at its final size, so no list grows on the way.
  std::vector<std::uint32_t> net_of(connections.size());
  std::vector<std::uint32_t> sizes;
  // Each net begins where the name changes from the row before, so counting changes bounds the
  // number of nets: the map is sized once, not doubled on the way.
  std::size_t changes = connections.empty() ? 0 : 1;
  for (std::size_t i = 1; i < connections.size(); ++i) changes += connections[i].net_name != connections[i - 1].net_name;
  result.nets.reserve(changes);
  sizes.reserve(changes);
  // Points at a name inside connections, which does not change during this function, so the
  // comparison needs no copy of the string.
  const std::string* last_name = nullptr;
  std::uint32_t last = 0;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const std::string& name = connections[i].net_name;
    // Exports list a net's pins together, so the previous net is usually the one wanted again.
    if (last_name == nullptr || *last_name != name) {
      auto [it, inserted] = result.nets.try_emplace(name);
      // sizes is indexed by a net's place in the map, which holds because a newly inserted net
      // takes the last place.
      if (inserted) sizes.push_back(0);
      // The place is kept as a number, since an iterator could be invalidated by a later
      // insertion.
      last = static_cast<std::uint32_t>(it - result.nets.begin());
      last_name = &name;
    }
    net_of[i] = last;
    ++sizes[last];
  }
  auto first = result.nets.begin();
  for (std::size_t n = 0; n < sizes.size(); ++n) first[static_cast<std::ptrdiff_t>(n)].second.reserve(sizes[n]);
  // Connections are copied, so the flat list stays whole, and each net lists its pins in row
  // order.
  for (std::size_t i = 0; i < connections.size(); ++i)
    first[static_cast<std::ptrdiff_t>(net_of[i])].second.push_back(connections[i]);
  result.net_count = static_cast<int>(result.nets.size());
  result.connection_count = static_cast<int>(result.connections.size());
}

// Wraps a netlist in the registry's common result. A netlist without connections gets score 0 and
// a warning but no error, and its data is still attached.
ParseResult netlist_reader_result(std::string_view format_name, NetlistParseResult netlist, std::size_t components) {
  ParseResult r;
  r.format_name = std::string(format_name);
  r.quality_score = 1.0;
  if (netlist.connections.empty()) {
    r.quality_score = 0.0;
    r.warnings.push_back("No connections found");
  }
  r.metadata["component_count"] = components;
  r.metadata["net_count"] = netlist.net_count;
  r.metadata["connection_count"] = netlist.connection_count;
  // Moved last, because the lines above still read the counts and the connections.
  r.data = std::move(netlist);
  return r;
}

// The counterpart for a reader that failed: score 0 and one error, with no data attached.
ParseResult netlist_reader_failed(std::string_view format_name, std::string error) {
  ParseResult r;
  r.format_name = std::string(format_name);
  r.quality_score = 0.0;
  r.errors.push_back(std::move(error));
  return r;
}

NetlistParseResult parse_netlist_csv_text(std::string_view text) { return NetlistCsvRun(text).run(); }

NetlistParseResult parse_netlist_csv(const std::filesystem::path& filepath) {
  TextInput input = read_table_file(filepath, NETLIST_COLUMN_ALIASES, "net");
  NetlistParseResult r = parse_netlist_csv_text(input.text);
  r.encoding = input.encoding;
  // Put in front, so the doubt about the encoding is read before any warning that may result from
  // it.
  if (input.guessed) r.warnings.insert(r.warnings.begin(), guessed_encoding_warning());
  return r;
}

NetlistParseResult parse_netlist_kicad_xml(const std::filesystem::path& filepath) {
  require_file(filepath);
  std::string bytes;
  try {
    bytes = util::read_file(filepath);
  } catch (const FileNotFoundError&) {
    // Kept apart from the wrapping below, so a caller can still tell a missing file from an
    // unreadable one.
    throw;
  } catch (const std::exception& e) {
    throw NetlistParseError(std::string("Failed to parse KiCad netlist XML: ") + e.what());
  }
  return parse_netlist_kicad_xml_text(bytes);
}

NetlistParseResult parse_netlist_kicad_xml_text(std::string_view bytes) {
  try {
    return read_kicad_xml(bytes);
  } catch (const NetlistParseError&) {
    throw;
  } catch (const std::exception& e) {
    throw NetlistParseError(std::string("Failed to parse KiCad netlist XML: ") + e.what());
  }
}

// Names the format from the first bytes alone, ignoring the extension. An empty answer means
// undecided, which parse_netlist takes as the cue to try registered readers and then a table. The
// returned views refer to literals and do not depend on the bytes.
std::string_view sniff_netlist(std::string_view bytes) {
  // UTF-16 text (a mark or zero bytes) is XML here: no other netlist form is written that way.
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") ||
      (bytes.size() >= 2 && (bytes[0] == '\0' || bytes[1] == '\0')))
    return util::decode_text(bytes.substr(0, 4096)).text.find('<') != std::string::npos ? "kicad_xml" : "";
  // The UTF-8 mark is not white space, so it would otherwise hide the opening character from the
  // tests below.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::size_t i = 0;
  while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
  const std::string_view head = bytes.substr(i, 1024);
  if (head.starts_with("<")) return "kicad_xml";
  // KiCad 5 and older: "( { EESchema Netlist Version 1.1 ..." or "# EESchema Netlist Version ...".
  if (head.find("EESchema Netlist") != std::string_view::npos) return "legacy";
  // The old EESchema form also opens with a parenthesis and a brace, so its test has to stand
  // before this branch, or it would be taken for OrCAD. Here "( {" means OrCAD, "(export" KiCad,
  // and a parenthesis alone on its line Protel2.
  if (head.starts_with("(")) {
    std::size_t j = 1;
    while (j < head.size() && (head[j] == ' ' || head[j] == '\t')) ++j;
    if (j < head.size() && head[j] == '{') return "orcad_pcb2";
    if (head.substr(j).starts_with("export")) return "kicad_sexpr";
    if (j < head.size() && (head[j] == '\n' || head[j] == '\r')) return "protel2";
  }
  if (head.starts_with("[")) return "protel2";
  return "";
}

namespace {

// Unwraps a reader's result or turns its problems into an exception: errors are quoted if there
// are some, otherwise warnings, otherwise a fixed phrase.
NetlistParseResult from_registered(const ParseResult& r) {
  if (const auto* data = r.data_as<NetlistParseResult>(); data != nullptr && r.is_usable()) return *data;
  std::vector<std::string> problems = r.errors.empty() ? r.warnings : r.errors;
  throw NetlistParseError("The file reads as a " + r.format_name + " but cannot be used: " +
                          (problems.empty() ? std::string("no connections found") : util::join(problems, "; ")));
}

// Wording for the message about a netlist without connections; a format not listed appears under
// its own name.
std::string format_label(std::string_view format) {
  if (format == "kicad_xml") return "KiCad XML netlist";
  if (format == "kicad_sexpr") return "KiCad netlist";
  if (format == "protel2") return "Protel2 netlist";
  if (format == "csv") return "netlist CSV";
  return std::string(format);
}

}  // namespace

// Throws when the file cannot be used as a netlist, yet a result may still carry row errors, so
// callers should look at errors as well as at the connections.
NetlistParseResult parse_netlist(const std::filesystem::path& filepath) {
  require_file(filepath);
  const std::string suffix = filepath.extension().string();
  const std::string ext = util::to_lower_ascii(suffix);
  const std::string bytes = util::read_file(filepath);
  // A file of nothing but white space counts as empty and gets this plain message before any
  // format is guessed.
  if (util::strip(bytes).empty()) throw NetlistParseError("The netlist file is empty: " + filepath.string());

  // By content: the same netlist is saved as .net, .xml or .txt depending on who exported it.
  NetlistParseResult result;
  const std::string_view kind = sniff_netlist(bytes);
  if (kind == "legacy")
    throw NetlistParseError(
        "This is a legacy EESchema netlist (KiCad 5 or older), which is not read. Re-export the netlist from KiCad 6 "
        "or later (Schematic Editor: File > Export > Netlist, KiCad or KiCad XML format), or give the .kicad_sch "
        "schematic itself.");
  if (kind == "orcad_pcb2")
    throw NetlistParseError(
        "This is an OrCAD PCB2 netlist, which is not read. Export the netlist as KiCad (KiCad 6 or later), "
        "Protel2, or a CSV with net, reference and pin columns.");
  if (kind == "kicad_xml") {
    result = parse_netlist_kicad_xml_text(bytes);
  } else if (kind == "kicad_sexpr") {
    result = from_registered(parse_kicad_sexpr_netlist_text(util::decode_text(bytes).text));
  } else if (kind == "protel2") {
    // Newlines are normalised for this reader after decoding, so it sees one line ending whichever
    // system wrote the file.
    result = from_registered(parse_protel_netlist_text(util::normalize_newlines(util::decode_text(bytes).text)));
  } else {
    // A reader registered for this extension whose content check knows the file.
    std::optional<NetlistParseResult> registered;
    auto knows = [&](const ParserEntry& e) {
      try {
        return e.detect_fn(filepath);
      } catch (...) {
        return false;  // a failing content check has no opinion
      }
    };
    // XML content was already handled above, so the registry's KiCad XML reader is left out here.
    // Any other entry needs both functions and a positive content check before it is tried.
    if (auto entry = find_parser(filepath, "netlist");
        entry && entry->name != KICAD_XML_READER_NAME && entry->parse_fn && entry->detect_fn && knows(*entry)) {
      try {
        // This reader opens the file again by its path; the bytes already in memory serve the
        // table reading if it fails.
        ParseResult r = entry->parse_fn(filepath);
        if (r.is_usable())
          if (const auto* data = r.data_as<NetlistParseResult>()) registered = *data;
      } catch (const std::exception&) {
        // Not this reader's file after all: the table reading below decides.
      }
    }
    if (registered) {
      result = std::move(*registered);
    } else {
      TextInput input = decode_table_bytes(bytes, NETLIST_COLUMN_ALIASES, "net");
      // A table is recognised by a header row with a net column; text that looks binary is ruled
      // out before that search.
      const bool table = !util::looks_binary(input.text) &&
                         find_header_row(input.text, NETLIST_COLUMN_ALIASES, "net").columns.has("net");
      // A .csv file goes on even without a net column, so that the table reader can name the
      // columns it did find. Other extensions get the general message instead.
      if (ext != ".csv" && !table) {
        std::vector<std::string> supported{".csv", ".net", ".xml"};
        // Adds the registry's extensions to the three fixed ones, leaving out duplicates.
        for (const auto& e : list_supported_extensions(std::string("netlist")))
          if (std::find(supported.begin(), supported.end(), e) == supported.end()) supported.push_back(e);
        throw NetlistParseError("Unsupported netlist file format: " + suffix + ". Supported: " +
                                util::join(supported, ", ") +
                                ". The content is neither a KiCad netlist (XML or S-expression), a Protel2 netlist "
                                "nor a table with a net column.");
      }
      result = parse_netlist_csv_text(input.text);
      // Set after the call, because the assignment above replaces the whole result.
      result.encoding = input.encoding;
      if (input.guessed) result.warnings.insert(result.warnings.begin(), guessed_encoding_warning());
    }
  }
  // A netlist that connects nothing would pass for a circuit without nets.
  if (result.connections.empty() && result.errors.empty())
    throw NetlistParseError("No connections found in " + filepath.filename().string() + " (read as a " +
                            format_label(result.format_detected) + ", " + std::to_string(result.net_count) +
                            " nets): no net lists a pin. Check that the file is the design's netlist, exported after "
                            "the schematic was annotated.");
  return result;
}

// Compares references exactly, in both directions: with R1 and R2 in the BOM and R2 and R3 in the
// netlist, R1 is unconnected and R3 is missing from the BOM.
ValidationResult validate_bom_netlist(const std::vector<std::string>& bom_references,
                                      const NetlistParseResult& netlist) {
  ValidationResult v;
  // Sets fold repeated references, so a part with many pins is reported once, and the lists come
  // out in sorted order.
  std::set<std::string> bom(bom_references.begin(), bom_references.end());
  std::set<std::string> connected;
  for (const auto& c : netlist.connections) connected.insert(c.reference);
  for (const auto& ref : bom)
    if (!connected.count(ref)) {
      v.unconnected_components.push_back(ref);
      v.warnings.push_back("Component " + ref + " in BOM but not connected in netlist");
    }
  for (const auto& ref : connected)
    if (!bom.count(ref)) {
      v.missing_bom_components.push_back(ref);
      v.warnings.push_back("Component " + ref + " in netlist but not found in BOM");
    }
  std::set<std::string> floating_seen;
  for (const auto& c : netlist.connections) {
    std::string upper = util::to_upper(c.net_name);
    bool floating = std::any_of(FLOATING_MARKERS.begin(), FLOATING_MARKERS.end(),
                                [&](std::string_view m) { return upper.find(m) != std::string::npos; });
    if (!floating) continue;
    std::string pin = c.reference + ":" + c.pin;
    // A pin that occurs on several such nets is listed once. insert() copies the text, so it can
    // still be moved into the list afterwards.
    if (floating_seen.insert(pin).second) v.floating_pins.push_back(std::move(pin));
  }
  // Floating pins are reported but do not make the result invalid; only the two reference lists
  // decide.
  v.is_valid = v.unconnected_components.empty() && v.missing_bom_components.empty();
  return v;
}

}  // namespace engine::parser
