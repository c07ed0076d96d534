#include "engine/util/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

#include "engine/exceptions.h"

namespace engine::util {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw FileNotFoundError("File not found: " + path.string());
  if (fs::is_directory(path, ec)) throw std::runtime_error("Is a directory: " + path.string());
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("Cannot read " + path.string() + ": " + std::strerror(errno));
  std::string data;
  // One read of the known size (schematics run to megabytes); then whatever else arrives.
  std::uintmax_t expected = fs::file_size(path, ec);
  if (!ec && expected > 0) {
    data.resize(static_cast<std::size_t>(expected));
    data.resize(std::fread(data.data(), 1, data.size(), f));
  }
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw std::runtime_error("Cannot read " + path.string());
  return data;
}

AtomicFileWriter::AtomicFileWriter(const fs::path& path, unsigned mode) : path_(path) {
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::random_device rd;
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    std::string tmp_name = ".";
    tmp_name.append(path.filename().string()).append(".tmp").append(std::to_string(rd()));
    tmp_ = dir / tmp_name;
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0)
    throw fs::filesystem_error("cannot create temporary file", tmp_, std::error_code(errno, std::generic_category()));
}

AtomicFileWriter::~AtomicFileWriter() { abort(); }

void AtomicFileWriter::abort() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(tmp_.c_str());
    fd_ = -1;
  }
}

void AtomicFileWriter::write(std::string_view data) {
  if (fd_ < 0) throw fs::filesystem_error("file already closed", tmp_, std::make_error_code(std::errc::bad_file_descriptor));
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t w = ::write(fd_, data.data() + off, data.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      abort();
      throw fs::filesystem_error("cannot write file", tmp_, std::error_code(err, std::generic_category()));
    }
    off += static_cast<std::size_t>(w);
  }
}

void AtomicFileWriter::commit() {
  if (fd_ < 0) throw fs::filesystem_error("file already closed", tmp_, std::make_error_code(std::errc::bad_file_descriptor));
  int fd = fd_;
  fd_ = -1;
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp_.c_str());
    throw fs::filesystem_error("cannot write file", tmp_, std::error_code(err, std::generic_category()));
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp_.c_str());
    throw fs::filesystem_error("cannot write file", tmp_, std::error_code(err, std::generic_category()));
  }
  std::error_code ec;
  fs::rename(tmp_, path_, ec);
  if (ec) {
    ::unlink(tmp_.c_str());
    throw fs::filesystem_error("cannot replace file", path_, ec);
  }
}

void write_file_atomic(const fs::path& path, std::string_view content) {
  AtomicFileWriter writer(path);
  writer.write(content);
  writer.commit();
}

}  // namespace engine::util
