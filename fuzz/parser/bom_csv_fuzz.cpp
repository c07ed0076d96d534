// The tolerant BOM reader never throws for content and keeps its score between 0 and 1.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/bom_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = engine::parser::parse_bom_csv_text(text);
  if (!(r.parse_quality >= 0.0 && r.parse_quality <= 1.0)) __builtin_trap();
  try {
    engine::parser::bom_parser::parse_bom_csv_text(text);
  } catch (const engine::parser::BomParseError&) {
  }
  return 0;
}
