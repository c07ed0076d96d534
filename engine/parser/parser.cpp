#include "engine/parser/parser.h"

namespace engine::parser::detail {

// Every reader that ships with the engine and announces itself to the registry.
void register_builtin_entries() {
  register_protel_parser();
  register_kicad_sexpr_netlist_parser();
}

}  // namespace engine::parser::detail
