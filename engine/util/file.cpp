#include "engine/util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/exceptions.h"
#include "engine/util/parallel.h"

namespace engine::util {
namespace fs = std::filesystem;

namespace {

// Files from this size on are read in pieces on several threads: copying out of the page cache
// and faulting in the fresh buffer are most of the time of reading a large file.
constexpr std::size_t PARALLEL_READ_BYTES = std::size_t{4} << 20;

// Reads [offset, offset + size) into `out`; the bytes read (fewer at the end of the file).
// Sets `err` to errno on failure.
std::size_t read_at(int fd, char* out, std::size_t size, std::size_t offset, int& err) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return done;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::string read_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw FileNotFoundError("File not found: " + path.string());
  if (fs::is_directory(path, ec)) throw std::runtime_error("Is a directory: " + path.string());
  auto fail = [&](int err) { return std::runtime_error("Cannot read " + path.string() + ": " + std::strerror(err)); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string data;
  // One read of the known size (schematics run to megabytes), in pieces on several threads for
  // a large file; then whatever else arrives (a file still growing, or one that reports no size).
  struct stat st {};
  std::size_t expected = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
  std::size_t have = 0;
  int err = 0;
  if (expected > 0) {
    data.resize(expected);
    const std::size_t pieces = text_pieces(expected, hardware_threads());
    if (expected >= PARALLEL_READ_BYTES && pieces >= 2) {
      std::vector<std::size_t> got(pieces, 0);
      std::vector<int> errs(pieces, 0);
      run_parallel_pieces(
          expected, pieces,
          [&](std::size_t k, std::size_t from, std::size_t to) {
            got[k] = read_at(fd, data.data() + from, to - from, from, errs[k]);
          },
          pieces);
      // The bytes up to the first short piece (a file cut short while being read) are the file.
      for (std::size_t k = 0; k < pieces; ++k) {
        if (errs[k] != 0) throw fail(errs[k]);
        auto [from, to] = piece_bounds(expected, pieces, k);
        have = from + got[k];
        if (have < to) break;
      }
    } else {
      have = read_at(fd, data.data(), expected, 0, err);
      if (err != 0) throw fail(err);
    }
    data.resize(have);
  }
  if (have == expected) {
    char buf[1 << 16];
    while (true) {
      std::size_t n = read_at(fd, buf, sizeof buf, have, err);
      if (err != 0) throw fail(err);
      if (n == 0) break;
      data.append(buf, n);
      have += n;
    }
  }
  return data;
}

namespace {

[[noreturn]] void raise_write(const char* what, const fs::path& target, const fs::path& tmp, int err) {
  std::error_code ec(err, std::generic_category());
  if (tmp.empty() || tmp == target) throw fs::filesystem_error(what, target, ec);
  throw fs::filesystem_error(what, target, tmp, ec);
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const fs::path& path, std::optional<unsigned> mode) : path_(path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) raise_write("cannot write file", path_, path_, EISDIR);
    if (!S_ISREG(st.st_mode)) {
      fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
      if (fd_ < 0) raise_write("cannot write file", path_, path_, errno);
      tmp_ = path_;
      in_place_ = true;
      return;
    }
    if (!mode) replaced_mode_ = static_cast<int>(st.st_mode & 07777);
  }
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::random_device rd;
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    std::string tmp_name = ".";
    tmp_name.append(path.filename().string()).append(".tmp").append(std::to_string(rd()));
    tmp_ = dir / tmp_name;
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode.value_or(0644));
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) raise_write("cannot create temporary file", path_, tmp_, errno);
}

AtomicFileWriter::~AtomicFileWriter() { abort(); }

void AtomicFileWriter::abort() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    if (!in_place_) ::unlink(tmp_.c_str());
    fd_ = -1;
  }
}

void AtomicFileWriter::write(std::string_view data) {
  if (fd_ < 0) raise_write("file already closed", path_, tmp_, EBADF);
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t w = ::write(fd_, data.data() + off, data.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      abort();
      raise_write("cannot write file", path_, tmp_, err);
    }
    off += static_cast<std::size_t>(w);
  }
}

void AtomicFileWriter::commit() {
  if (fd_ < 0) raise_write("file already closed", path_, tmp_, EBADF);
  int fd = fd_;
  fd_ = -1;
  // Set on the descriptor at the end: a writer that opens the temporary file by name (libxlsxwriter)
  // could not open a read-only one.
  if (replaced_mode_ >= 0 && !in_place_) ::fchmod(fd, static_cast<mode_t>(replaced_mode_));
  // A full disk may only show when the data reaches it: fsync before the rename publishes it.
  // Devices and pipes need no (and may not support) fsync.
  if (::fsync(fd) != 0 && !(in_place_ && (errno == EINVAL || errno == EROFS))) {
    int err = errno;
    ::close(fd);
    if (!in_place_) ::unlink(tmp_.c_str());
    raise_write("cannot write file", path_, tmp_, err);
  }
  if (::close(fd) != 0) {
    int err = errno;
    if (!in_place_) ::unlink(tmp_.c_str());
    raise_write("cannot write file", path_, tmp_, err);
  }
  if (in_place_) return;
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp_.c_str());
    raise_write("cannot replace file", path_, tmp_, err);
  }
}

void write_file_atomic(const fs::path& path, std::string_view content) {
  AtomicFileWriter writer(path);
  writer.write(content);
  writer.commit();
}

OutputError output_error(const fs::path& target, const std::error_code& reason) {
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string detail = reason.message();
  if (reason.category() == std::generic_category() || reason.category() == std::system_category()) {
    switch (reason.value()) {
      case EACCES:
      case EPERM:
      case EROFS:
        return OutputError("Output directory is not writable: " + dir.string(), detail,
                           "Check write permissions for the output directory");
      case ENOTDIR:
      case ENOENT:
        return OutputError("Output directory is not writable: " + dir.string(), detail,
                           "Check that the output folder exists and is a folder");
      case ENOSPC:
      case EDQUOT:
        return OutputError("Not enough disk space to write " + target.string(), detail,
                           "Free some disk space or choose another output folder");
      case EFBIG:
        return OutputError("File too large to write " + target.string(), detail,
                           "Free some disk space or choose another output folder");
      case EISDIR:
        return OutputError("Cannot write " + target.string() + ": it is a folder", detail,
                           "Choose a file name, not an existing folder");
      default:
        break;
    }
  }
  return OutputError("Cannot write " + target.string() + ": " + detail, detail,
                     "Check the output path and that the disk is writable");
}

std::optional<std::string> oversize_message(const std::filesystem::path& path, std::uintmax_t limit,
                                            const std::string& what) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size <= limit) return std::nullopt;
  return what + " is too large: " + path.string() + " (" + std::to_string(size) + " bytes; the limit is " +
         std::to_string(limit) + " bytes)";
}

}  // namespace engine::util
