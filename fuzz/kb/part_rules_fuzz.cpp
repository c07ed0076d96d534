// An overlay's parts/ files are the user's own text: any bytes as a rules file either load or
// raise KnowledgeError, and whatever loads compiles into a matcher that answers any part.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/kb/part_knowledge.h"
#include "fuzz/scratch.h"

namespace {

constexpr const char* CLASSES = R"(classes:
  - {name: resistor, group: passive, label: {en: Resistor, ja: 抵抗器}, fmea_type: Chip Resistor}
  - {name: mcu, group: ic, label: {en: MCU, ja: マイコン}, fmea_type: Digital IC}
  - {name: other, group: other, label: {en: Other, ja: その他}}
)";

void write(const std::filesystem::path& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const auto& dir = fwfuzz::scratch_path("fuzz_part_rules");
  std::filesystem::create_directories(dir / "parts");
  write(dir / "parts" / "classes.yaml", CLASSES, std::char_traits<char>::length(CLASSES));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& dir = fwfuzz::scratch_path("fuzz_part_rules");
  // The first byte picks which kind of file the rest is.
  static const char* const FILES[] = {"rules.yaml", "packages.yaml", "technologies.yaml", "fallback.yaml",
                                      "context.yaml"};
  if (size == 0) return 0;
  const char* file = FILES[data[0] % 5];
  for (const char* f : FILES) std::filesystem::remove(dir / "parts" / f);
  write(dir / "parts" / file, reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const auto knowledge = engine::kb::load_part_knowledge({dir});
    (void)engine::kb::check_part_knowledge(knowledge);
    const engine::kb::PartMatcher matcher(knowledge);
    engine::kb::PartFacts f;
    f.letters = "R";
    f.value = "0R05";
    f.lib_id = "Device:R";
    f.footprint = "Resistor_SMD:R_0603_1608Metric";
    f.context = [](std::string_view) { return true; };
    const auto r = matcher.recognise(f);
    if (r.part_class.empty()) __builtin_trap();
    (void)matcher.is_supply_net("VBAT");
  } catch (const engine::kb::KnowledgeError&) {
  }
  return 0;
}
