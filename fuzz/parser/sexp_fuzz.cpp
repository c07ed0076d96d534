// The S-expression reader: any bytes give a tree or a SexpParseError, never a crash or a hang,
// and a tree written back reads as the same tree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/parser/sexp_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    engine::parser::SexpNode node = engine::parser::parse_sexp(text);
    (void)engine::parser::find_nodes(node, "symbol");
    (void)engine::parser::get_node_value(node, "version");
    if (!(engine::parser::parse_sexp(engine::parser::to_sexp_text(node)) == node)) __builtin_trap();
  } catch (const engine::parser::SexpParseError& e) {
    if (e.position < 0) __builtin_trap();
  }
  return 0;
}
