// The KiCad XML netlist reader on any bytes: a result or NetlistParseError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/parser/netlist_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    auto r = engine::parser::parse_netlist_kicad_xml_text(bytes);
    if (r.connection_count != static_cast<int>(r.connections.size())) __builtin_trap();
  } catch (const engine::NetlistParseError&) {
  }
  return 0;
}
