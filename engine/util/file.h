// Whole-file reading and safe writing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace engine::util {

// The file's bytes. Throws engine::FileNotFoundError ("File not found: {path}") when it does not
// exist, std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes `content` to a temporary file beside `path` and renames it over `path`, so a reader
// never sees a half-written file. Throws std::filesystem::filesystem_error on failure.
void write_file_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace engine::util
