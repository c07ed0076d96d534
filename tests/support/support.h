// Shared helpers for tests: temporary directories, fixtures, and child processes driven over pipes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fwtest {

// A fresh directory removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::filesystem::path source_dir();
std::filesystem::path fixtures_dir();
std::filesystem::path bin_dir();

void write_text(const std::filesystem::path& path, const std::string& content);
std::string read_text(const std::filesystem::path& path);

// Sets HOME for the duration of a scope (the engine finds its settings and logs there).
class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& home);
  ~ScopedHome();

 private:
  std::optional<std::string> previous_;
};

// A child process with its standard streams on pipes. Never goes through a shell.
class Child {
 public:
  struct Options {
    std::map<std::string, std::string> env;  // added to (or replacing in) the parent's environment
    std::optional<std::filesystem::path> cwd;
    // RLIMIT_FSIZE for the child, with SIGXFSZ ignored: a write past the limit fails with EFBIG
    // as a full disk would fail it, on any file system and without privileges.
    std::optional<std::uintmax_t> file_size_limit;
  };
  Child(const std::vector<std::string>& argv, const Options& options);
  explicit Child(const std::vector<std::string>& argv) : Child(argv, Options{}) {}
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void write(const std::string& data);
  void close_stdin();
  // One line from standard output without its line feed; nullopt at end of output or timeout.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for exit; the exit code (128 + signal when killed), or nullopt on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Everything left on standard output and standard error after exit.
  std::string read_remaining_stdout();
  std::string read_stderr();
  pid_t pid() const { return pid_; }
  void kill(int sig);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buf_;
  std::string err_buf_;
  std::optional<int> exit_code_;
  void drain(int fd, std::string& buf, std::chrono::milliseconds timeout, bool until_line);
};

// Makes a directory refuse new files for the life of the object, also for root (who ignores
// permission bits): the immutable attribute when running as root, mode 0555 otherwise. ok() is
// false, with reason(), where neither works (a file system without the attribute, no
// CAP_LINUX_IMMUTABLE); tests then skip.
class UnwritableDir {
 public:
  explicit UnwritableDir(const std::filesystem::path& dir);
  ~UnwritableDir();
  UnwritableDir(const UnwritableDir&) = delete;
  UnwritableDir& operator=(const UnwritableDir&) = delete;
  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
  bool immutable_ = false;
  std::string reason_;
};

// A tiny tmpfs mounted on `dir` in a mount namespace private to this test process (children
// inherit it; nothing shows outside and nothing is left behind when the process ends). ok() is
// false, with reason(), where the process may not make one (no CAP_SYS_ADMIN, a sandbox that
// refuses namespaces); tests then skip.
class SmallFilesystem {
 public:
  SmallFilesystem(const std::filesystem::path& dir, std::size_t bytes);
  ~SmallFilesystem();
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;
  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }
  // Fills the file system up to its last byte.
  void fill();

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
  std::string reason_;
};

// The names in a directory, sorted (to show that nothing, a temporary file included, was left).
std::vector<std::string> list_dir(const std::filesystem::path& dir);

// Runs a program to completion with the given standard input; returns (exit code, stdout, stderr).
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
RunResult run(const std::vector<std::string>& argv, const std::string& input = "", const Child::Options& options = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A loopback TCP port that was free a moment ago (bound to port 0, then released).
int free_tcp_port();

// A socket listening on 127.0.0.1:`port` (0: a free port of the kernel's choice), as another
// program would hold it (no port sharing; connections queue until accepted); -1 when the port is
// taken.
int listen_on_loopback(int port);
// The local port of a bound socket.
int local_port(int fd);
// A socket connected to 127.0.0.1:`port`, or -1 when nothing listens there.
int connect_to_loopback(int port);

// Sends `request` as it is to 127.0.0.1:port and returns everything the peer sends back until it
// closes the connection (or the timeout passes). Empty when the connection is refused.
std::string http_raw(int port, const std::string& request,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The status code of a raw HTTP answer, 0 when there is none.
int http_status(const std::string& response);
// The body of a raw HTTP answer (after the blank line).
std::string http_body(const std::string& response);

}  // namespace fwtest
