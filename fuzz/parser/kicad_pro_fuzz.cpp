// The KiCad project reader on any text: a project or KicadProParseError; the root schematic
// named by the project file always comes first.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/parser/kicad_pro_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto project = engine::parser::parse_kicad_pro_text(text, "board.kicad_pro");
    if (project.schematic_files.empty() || project.schematic_files.front() != "board.kicad_sch") __builtin_trap();
    for (const auto& [name, cls] : project.net_classes) (void)cls.dump();
  } catch (const engine::parser::KicadProParseError&) {
  }
  return 0;
}
