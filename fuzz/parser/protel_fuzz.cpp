// The Protel2 reader reports through its result and never throws for content.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/parser/protel_netlist_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = engine::parser::parse_protel_netlist_text(text);
  if (r.quality_score != 0.0 && r.quality_score != 1.0) __builtin_trap();
  return 0;
}
