// Any text as vettra.yaml: the loader either gives a configuration or throws the YAML reader's
// or our own input error.
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "engine/exceptions.h"
#include "engine/lint/config.h"
#include "engine/util/file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("fw_fuzz_vettra_" + std::to_string(::getpid()) + ".yaml");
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
