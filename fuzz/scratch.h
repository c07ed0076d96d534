// Scratch space for fuzz targets whose reader takes a path rather than bytes: a file or folder
// name under the temporary folder that is this process's own (parallel fuzz jobs never share
// one), removed with everything below it when the process exits.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fwfuzz {

// `<temp>/<stem>_<pid><extension>`. The first call fixes the name (later arguments are ignored)
// and registers the clean-up; call it from LLVMFuzzerInitialize so that the clean-up, registered
// after the path exists, runs before the path is destroyed.
inline const std::filesystem::path& scratch_path(std::string_view stem, std::string_view extension = {}) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      (std::string(stem) + "_" + std::to_string(::getpid()) + std::string(extension));
  static const bool registered = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    });
    return true;
  }();
  (void)registered;
  return path;
}

// The path of scratch_path, once it has been fixed.
inline const std::filesystem::path& scratch_path() { return scratch_path({}, {}); }

// Replaces the file's contents with the fuzz input, byte for byte.
inline void write_input(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace fwfuzz
