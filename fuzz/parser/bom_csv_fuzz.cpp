// The tolerant BOM reader never throws for content and keeps its score between 0 and 1; a
// reference cell expands to distinct, sorted, non-empty references; the bytes decode to UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/bom_parser.h"
#include "engine/parser/text_input.h"
#include "engine/util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // As a file would be read: in the encoding found, the header's column names breaking ties.
  auto input = engine::parser::decode_table_bytes(bytes, engine::parser::BOM_COLUMN_ALIASES, "reference");
  if (!engine::util::is_valid_utf8(input.text)) __builtin_trap();
  for (std::string_view text : {bytes, std::string_view(input.text)}) {
    auto r = engine::parser::parse_bom_csv_text(text);
    if (!(r.parse_quality >= 0.0 && r.parse_quality <= 1.0)) __builtin_trap();
    try {
      engine::parser::bom_parser::parse_bom_csv_text(text);
    } catch (const engine::BOMParseError&) {
    }
  }
  auto refs = engine::parser::expand_references(bytes.substr(0, 512));
  if (!std::is_sorted(refs.begin(), refs.end()) || std::adjacent_find(refs.begin(), refs.end()) != refs.end())
    __builtin_trap();
  for (const auto& ref : refs)
    if (ref.empty()) __builtin_trap();
  return 0;
}
