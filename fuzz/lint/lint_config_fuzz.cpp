// Any text as vettra.yaml: the loader either gives a configuration or throws the YAML reader's
// or our own input error.
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/exceptions.h"
#include "engine/lint/config.h"
#include "engine/util/file.h"

namespace {

const std::filesystem::path& input_path() {
  static const std::filesystem::path p =
      std::filesystem::temp_directory_path() / ("fw_fuzz_vettra_" + std::to_string(::getpid()) + ".yaml");
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Registered after the path exists, so it runs before the path is destroyed.
  input_path();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove(input_path(), ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& path = input_path();
  engine::util::write_file_atomic(path, std::string(reinterpret_cast<const char*>(data), size));
  try {
    auto config = engine::lint::load_config(path);
    config.get_enabled_rules();
    config.get_rule_configs();
  } catch (const YAML::Exception&) {
  } catch (const engine::InputError&) {
  }
  return 0;
}
