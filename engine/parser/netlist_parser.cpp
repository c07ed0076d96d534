#include "engine/parser/netlist_parser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <utility>

#include <pugixml.hpp>

#include "engine/exceptions.h"
#include "engine/parser/registry.h"
#include "engine/util/csv.h"
#include "engine/util/file.h"
#include "engine/util/memory.h"
#include "engine/util/text.h"

namespace engine::parser {
namespace {

constexpr std::array<std::pair<NetlistFormatEnum, std::string_view>, 3> FORMAT_TEXTS{{
    {NetlistFormatEnum::CSV, "csv"},
    {NetlistFormatEnum::KICAD_XML, "kicad_xml"},
    {NetlistFormatEnum::UNKNOWN, "unknown"},
}};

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

constexpr std::string_view KICAD_XML_READER_NAME = "KiCad XML Netlist";

void require_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw FileNotFoundError("File not found: " + path.string());
}

// One node of the net-per-row layout: "U1.14", "R1:2" or "R5".
std::pair<std::string, std::string> split_node(const std::string& node) {
  std::size_t cut = node.find('.');
  if (cut == std::string::npos) cut = node.find(':');
  if (cut == std::string::npos) return {util::strip(node), {}};
  return {util::strip(std::string_view(node).substr(0, cut)), util::strip(std::string_view(node).substr(cut + 1))};
}

class NetlistCsvRun {
 public:
  explicit NetlistCsvRun(std::string_view text) : text_(text) {}

  NetlistParseResult run() {
    result_.format_detected = "csv";
    try {
      read();
    } catch (const NetlistParseError&) {
      throw;
    } catch (const std::exception& e) {
      throw NetlistParseError(std::string("Failed to parse netlist CSV: ") + e.what());
    }
    group_connections(result_);
    return std::move(result_);
  }

 private:
  void read() {
    util::CsvReader reader(text_, detect_delimiter(text_));
    // Cells as views into the text: a connection copies the cells it keeps, nothing else is copied.
    std::vector<std::string_view> row;
    if (!reader.next(row)) throw NetlistParseError("Netlist CSV must have at least a header row and one data row");
    const std::vector<std::string> header(row.begin(), row.end());
    if (!reader.next(row)) throw NetlistParseError("Netlist CSV must have at least a header row and one data row");
    ColumnMap columns = build_column_map(header, NETLIST_COLUMN_ALIASES);
    if (!columns.has("net"))
      throw NetlistParseError("Required column 'Net' not found. Available columns: " + header_list_text(header));
    net_col_ = columns.index_of("net");
    ref_col_ = columns.index_of("reference");
    pin_col_ = columns.index_of("pin");
    pin_name_col_ = columns.index_of("pin_name");
    pin_type_col_ = columns.index_of("pin_type");
    nodes_col_ = columns.index_of("nodes");
    pin_per_row_ = columns.has("reference") && columns.has("pin");
    net_per_row_ = !pin_per_row_ && columns.has("nodes");

    result_.connections.reserve(static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n')) + 1);
    util::advise_huge_pages(result_.connections);
    std::size_t row_idx = 2;
    do {
      try {
        read_row(row);
      } catch (const std::exception& e) {
        result_.errors.push_back("Error parsing row " + std::to_string(row_idx) + ": " + e.what());
      }
      ++row_idx;
    } while (reader.next(row));
  }

  void read_row(const std::vector<std::string_view>& row) {
    if (net_col_ >= row.size()) return;  // also empty rows
    std::string_view net = util::strip_view(row[net_col_]);
    if (net.empty()) return;
    auto cell = [&](std::size_t col) { return col < row.size() ? util::strip_view(row[col]) : std::string_view(); };
    if (pin_per_row_) {
      if (ref_col_ >= row.size() || pin_col_ >= row.size()) return;
      std::string_view ref = util::strip_view(row[ref_col_]);
      std::string_view pin = util::strip_view(row[pin_col_]);
      if (ref.empty() || pin.empty()) return;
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
    std::vector<std::string> pieces;
    if (nodes.find(',') != std::string::npos) {
      for (auto& p : util::split(nodes, ",")) pieces.push_back(util::strip(p));
    } else {
      pieces = util::split_whitespace(nodes);
    }
    for (const auto& piece : pieces) {
      if (piece.empty()) continue;
      auto [ref, pin] = split_node(piece);
      if (ref.empty()) continue;
      result_.connections.push_back({std::string(net), std::move(ref), std::move(pin), {}, {}});
    }
  }

  std::string_view text_;
  NetlistParseResult result_;
  std::size_t net_col_ = 0, ref_col_ = 0, pin_col_ = 0, pin_name_col_ = 0, pin_type_col_ = 0, nodes_col_ = 0;
  bool pin_per_row_ = false;
  bool net_per_row_ = false;
};

// The element's name without a namespace prefix.
std::string_view local_name(const pugi::xml_node& node) {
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
    auto& entry = result.nets.try_emplace(name).first->second;
    for (pugi::xml_node node = net.first_child(); node; node = node.next_sibling()) {
      if (node.type() != pugi::node_element || local_name(node) != "node") continue;
      std::string ref = node.attribute("ref").value();
      std::string pin = node.attribute("pin").value();
      if (ref.empty() || pin.empty()) continue;
      NetConnection c{name, std::move(ref), std::move(pin), node.attribute("pinfunction").value(),
                      node.attribute("pintype").value()};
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
  const std::string* last_name = nullptr;
  std::uint32_t last = 0;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const std::string& name = connections[i].net_name;
    // Exports list a net's pins together, so the previous net is usually the one wanted again.
    if (last_name == nullptr || *last_name != name) {
      auto [it, inserted] = result.nets.try_emplace(name);
      if (inserted) sizes.push_back(0);
      last = static_cast<std::uint32_t>(it - result.nets.begin());
      last_name = &name;
    }
    net_of[i] = last;
    ++sizes[last];
  }
  auto first = result.nets.begin();
  for (std::size_t n = 0; n < sizes.size(); ++n) first[static_cast<std::ptrdiff_t>(n)].second.reserve(sizes[n]);
  for (std::size_t i = 0; i < connections.size(); ++i)
    first[static_cast<std::ptrdiff_t>(net_of[i])].second.push_back(connections[i]);
  result.net_count = static_cast<int>(result.nets.size());
  result.connection_count = static_cast<int>(result.connections.size());
}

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
  r.data = std::move(netlist);
  return r;
}

ParseResult netlist_reader_failed(std::string_view format_name, std::string error) {
  ParseResult r;
  r.format_name = std::string(format_name);
  r.quality_score = 0.0;
  r.errors.push_back(std::move(error));
  return r;
}

NetlistParseResult parse_netlist_csv_text(std::string_view text) { return NetlistCsvRun(text).run(); }

NetlistParseResult parse_netlist_csv(const std::filesystem::path& filepath) {
  return parse_netlist_csv_text(util::read_text_file(filepath));
}

NetlistParseResult parse_netlist_kicad_xml(const std::filesystem::path& filepath) {
  require_file(filepath);
  std::string bytes;
  try {
    bytes = util::read_file(filepath);
  } catch (const FileNotFoundError&) {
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

NetlistParseResult parse_netlist(const std::filesystem::path& filepath) {
  require_file(filepath);
  const std::string suffix = filepath.extension().string();
  const std::string ext = util::to_lower_ascii(suffix);
  if (ext == ".csv") return parse_netlist_csv(filepath);

  auto try_registered = [&]() -> std::optional<NetlistParseResult> {
    auto entry = find_parser(filepath, "netlist");
    if (!entry || entry->name == KICAD_XML_READER_NAME || !entry->parse_fn) return std::nullopt;
    ParseResult r = entry->parse_fn(filepath);
    if (!r.is_usable()) return std::nullopt;
    if (const auto* data = r.data_as<NetlistParseResult>()) return *data;
    return std::nullopt;
  };

  if (ext == ".net") {
    if (auto r = try_registered()) return std::move(*r);
    return parse_netlist_kicad_xml(filepath);
  }
  if (auto r = try_registered()) return std::move(*r);

  std::vector<std::string> supported{".csv", ".net"};
  for (const auto& e : list_supported_extensions(std::string("netlist")))
    if (std::find(supported.begin(), supported.end(), e) == supported.end()) supported.push_back(e);
  throw NetlistParseError("Unsupported netlist file format: " + suffix + ". Supported: " + util::join(supported, ", "));
}

ValidationResult validate_bom_netlist(const std::vector<std::string>& bom_references,
                                      const NetlistParseResult& netlist) {
  ValidationResult v;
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
    if (floating_seen.insert(pin).second) v.floating_pins.push_back(std::move(pin));
  }
  v.is_valid = v.unconnected_components.empty() && v.missing_bom_components.empty();
  return v;
}

}  // namespace engine::parser
