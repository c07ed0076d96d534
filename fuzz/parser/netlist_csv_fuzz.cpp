// The netlist CSV reader gives a result or NetlistParseError, and its counts agree with its lists.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/parser/netlist_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto r = engine::parser::parse_netlist_csv_text(text);
    if (r.connection_count != static_cast<int>(r.connections.size())) __builtin_trap();
    if (r.net_count != static_cast<int>(r.nets.size())) __builtin_trap();
    engine::parser::validate_bom_netlist(std::vector<std::string>{"R1", "U1"}, r);
  } catch (const engine::NetlistParseError&) {
  }
  return 0;
}
