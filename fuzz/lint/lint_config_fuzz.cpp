// Any text as faultweave-lint.yaml: the loader either gives a configuration or throws the YAML reader's
// or our own input error.
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/exceptions.h"
#include "engine/lint/config.h"
#include "engine/util/file.h"
#include "fuzz/scratch.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fwfuzz::scratch_path("fw_fuzz_lint_config", ".yaml");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& path = fwfuzz::scratch_path();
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
