// The whole-design reader on a root schematic and up to seven sheet files, all from one input
// split at form feeds: board.kicad_sch, then s1.kicad_sch ... s7.kicad_sch beside it. Any input
// gives a design or one of the reader's own errors; every net pin names a component that exists,
// and a pin's net is the net that lists it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "engine/exceptions.h"
#include "engine/parser/kicad_design_parser.h"
#include "engine/parser/kicad_sch_parser.h"
#include "engine/parser/sexp_parser.h"
#include "fuzz/scratch.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_FILES = 8;

fs::path file_name(std::size_t i) {
  return fwfuzz::scratch_path() / (i == 0 ? std::string("board.kicad_sch") : "s" + std::to_string(i) + ".kicad_sch");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fs::create_directories(fwfuzz::scratch_path("fuzz_kicad_design"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t files = 0;
  while (files < MAX_FILES) {
    std::size_t cut = files + 1 < MAX_FILES ? text.find('\f') : std::string_view::npos;
    std::ofstream(file_name(files), std::ios::binary | std::ios::trunc) << text.substr(0, cut);
    ++files;
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  // A sheet file left from an earlier input would make this one's outcome depend on it.
  for (std::size_t i = files; i < MAX_FILES; ++i) {
    std::error_code ec;
    fs::remove(file_name(i), ec);
  }
  try {
    engine::models::SchematicData d = engine::parser::parse_kicad_design(file_name(0));
    std::set<std::string> refs;
    for (const auto& c : d.components) refs.insert(c.reference);
    std::set<std::pair<std::string, std::string>> on_net;  // (net, reference)
    for (const auto& n : d.nets)
      for (const auto& [ref, pin] : n.pins) {
        if (!refs.count(ref)) __builtin_trap();
        on_net.emplace(n.name, ref);
      }
    for (const auto& c : d.components)
      for (const auto& p : c.pins)
        if (p.connected_net && !on_net.count({*p.connected_net, c.reference})) __builtin_trap();
  } catch (const engine::parser::KicadSchParseError&) {
  } catch (const engine::parser::TextDecodeError&) {
  } catch (const engine::SchematicParseError&) {
  } catch (const engine::FileNotFoundError&) {
  }
  return 0;
}
