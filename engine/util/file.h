// Whole-file reading and safe writing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace engine::util {

// The file's bytes. Throws engine::FileNotFoundError ("File not found: {path}") when it does not
// exist, std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes a file in pieces and puts it in place only when complete: the pieces go to a new
// temporary file beside `path` (created exclusively, never through a symbolic link) and commit()
// renames it over `path`. Without commit() the temporary file is removed. Throws
// std::filesystem::filesystem_error on failure.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(const std::filesystem::path& path, unsigned mode = 0644);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void write(std::string_view data);
  void commit();
  const std::filesystem::path& path() const { return path_; }

 private:
  void abort() noexcept;
  std::filesystem::path path_;
  std::filesystem::path tmp_;
  int fd_ = -1;
};

// Writes `content` to a temporary file beside `path` and renames it over `path`, so a reader
// never sees a half-written file. Throws std::filesystem::filesystem_error on failure.
void write_file_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace engine::util
