// The schematic reader: any text gives SchematicData or a KicadSchParseError, never a crash,
// a hang or another kind of failure; every net pin names a component that exists.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "engine/parser/kicad_sch_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    engine::models::SchematicData d = engine::parser::parse_kicad_sch_text(text);
    std::set<std::string> refs;
    for (const auto& c : d.components) refs.insert(c.reference);
    for (const auto& n : d.nets)
      for (const auto& [ref, pin] : n.pins)
        if (!refs.count(ref)) __builtin_trap();
  } catch (const engine::parser::KicadSchParseError&) {
  }
  return 0;
}
