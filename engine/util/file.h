// Whole-file reading and safe writing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/exceptions.h"

namespace engine::util {

// The file's bytes. Throws engine::FileNotFoundError ("File not found: {path}") when it does not
// exist, std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes a file in pieces and puts it in place only when complete: the pieces go to a new
// temporary file beside `path` (created exclusively, never through a symbolic link) and commit()
// flushes it to disk and renames it over `path`. Without commit() the temporary file is removed,
// so a failed write (full disk, file-size limit) leaves the earlier file as it was.
//
// Without `mode`, a new file gets 0644 (less the umask) and a replaced regular file's permissions
// carry over to the new one; a `mode` given is always the new file's.
//
// An existing directory at `path` is refused at once (EISDIR). An existing device, FIFO or
// socket is written in place: renaming over it would replace the device node itself.
//
// Throws std::filesystem::filesystem_error whose first path is `path` (the file the user named)
// and whose code is the system's reason.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(const std::filesystem::path& path, std::optional<unsigned> mode = std::nullopt);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void write(std::string_view data);
  void commit();
  const std::filesystem::path& path() const { return path_; }
  // Where the content goes until commit(): for a writer that opens the file by name itself (a
  // library that only takes a file name). commit() then publishes what it wrote there.
  const std::filesystem::path& temp_path() const { return tmp_; }

 private:
  void abort() noexcept;
  std::filesystem::path path_;
  std::filesystem::path tmp_;
  int fd_ = -1;
  bool in_place_ = false;
  int replaced_mode_ = -1;  // permissions of the file being replaced, kept by the new one
};

// The largest input files read, checked before any is read: far beyond real designs, well
// short of what would exhaust the memory of a desktop machine.
inline constexpr std::uintmax_t MAX_SCHEMATIC_BYTES = std::uintmax_t{200} << 20;
inline constexpr std::uintmax_t MAX_BOM_BYTES = std::uintmax_t{100} << 20;
inline constexpr std::uintmax_t MAX_NETLIST_BYTES = std::uintmax_t{200} << 20;
inline constexpr std::uintmax_t MAX_WORKBOOK_BYTES = std::uintmax_t{100} << 20;

// "{what} is too large: {path} ({size} bytes; the limit is {limit} bytes)" when the file at
// `path` is larger than `limit`, else nothing (also when its size cannot be read: the reader
// then says why).
std::optional<std::string> oversize_message(const std::filesystem::path& path, std::uintmax_t limit,
                                            const std::string& what);

// Writes `content` to a temporary file beside `path` and renames it over `path`, so a reader
// never sees a half-written file. Throws std::filesystem::filesystem_error on failure.
void write_file_atomic(const std::filesystem::path& path, std::string_view content);

// The OutputError that tells the user why `target` could not be written, from the system's
// reason: a folder that refuses new files gives "Output directory is not writable: {folder}",
// a full disk or a file-size limit says so with the file named, anything else names the file
// and the reason. Each carries a hint; `detail` holds the system's text.
OutputError output_error(const std::filesystem::path& target, const std::error_code& reason);

}  // namespace engine::util
