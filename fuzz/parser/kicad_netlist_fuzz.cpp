// The KiCad S-expression netlist reader reports through its result and never throws for content.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/parser/kicad_netlist_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = engine::parser::parse_kicad_sexpr_netlist_text(text);
  if (const auto* n = r.data_as<engine::parser::NetlistParseResult>())
    if (n->connection_count != static_cast<int>(n->connections.size())) __builtin_trap();
  return 0;
}
