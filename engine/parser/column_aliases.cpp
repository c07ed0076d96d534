#include "engine/parser/column_aliases.h"

#include <algorithm>

#include "engine/util/text.h"

namespace engine::parser {

const AliasTable BOM_COLUMN_ALIASES = {
    {"reference",
     {"reference", "ref", "designator", "refdes", "part reference", "reference designator", "ref des", "references",
      "part"}},
    {"value", {"value", "val", "part value", "nominal", "comment"}},
    {"footprint", {"footprint", "package", "case", "pkg", "fp"}},
    {"mpn",
     {"mpn", "part number", "p/n", "partnumber", "part no", "partn", "mfr part no", "manufacturer part number",
      "mfg part", "manufacturer part", "part_number"}},
    {"manufacturer", {"manufacturer", "mfr", "mfg", "vendor", "vendor name", "manufacturer name", "make"}},
    {"category", {"category", "type", "part type", "component type"}},
    {"description", {"description", "desc", "remarks", "notes", "detail"}},
    {"quantity", {"quantity", "qty", "count"}},
};

const AliasTable NETLIST_COLUMN_ALIASES = {
    {"net", {"net", "netname", "signal", "net name", "node name"}},
    {"reference", {"reference", "ref", "refdes", "designator", "component"}},
    {"pin", {"pin", "pinnumber", "pinno", "pin_number", "pin#"}},
    {"pin_name", {"pinname", "pin_name", "pinfunction", "function", "pin_function"}},
    {"pin_type", {"pintype", "type", "direction", "pin_type"}},
    {"nodes", {"nodes", "connections", "pins", "node_list"}},
};

const std::vector<std::pair<std::string_view, std::string_view>> REFERENCE_PREFIX_CATEGORY = {
    {"R", "Resistor"}, {"C", "Capacitor"}, {"L", "Inductor"},       {"D", "Diode"},   {"Q", "Transistor"},
    {"U", "IC"},       {"J", "Connector"}, {"P", "Connector"},      {"Y", "Crystal"}, {"F", "Fuse"},
    {"FB", "Ferrite Bead"}, {"SW", "Switch"}, {"LED", "LED"},
};

std::size_t ColumnMap::index_of(std::string_view field) const {
  auto it = indices.find(field);
  return it == indices.end() ? static_cast<std::size_t>(-1) : it->second;
}

ColumnMap build_column_map(const std::vector<std::string>& headers, const AliasTable& aliases) {
  ColumnMap map;
  for (std::size_t col = 0; col < headers.size(); ++col) {
    std::string trimmed = util::strip(headers[col]);
    std::string key = util::to_lower(trimmed);
    bool mapped = false;
    for (const auto& entry : aliases) {
      if (map.indices.contains(entry.field)) continue;
      if (std::find(entry.aliases.begin(), entry.aliases.end(), key) == entry.aliases.end()) continue;
      map.indices[std::string(entry.field)] = col;
      map.headers[std::string(entry.field)] = trimmed;
      mapped = true;
      break;
    }
    if (!mapped) map.unmapped.push_back(std::move(trimmed));
  }
  std::sort(map.unmapped.begin(), map.unmapped.end());
  map.unmapped.erase(std::unique(map.unmapped.begin(), map.unmapped.end()), map.unmapped.end());
  return map;
}

char detect_delimiter(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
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
      auto u = static_cast<unsigned char>(c);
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
