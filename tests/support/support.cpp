/*
 * Gives tests their surroundings and puts them back afterwards: throwaway directories, another
 * HOME, child processes on pipes, places that refuse new files, and plain loopback sockets.
 * Constructors acquire and destructors undo, so the order in which a test declares these objects
 * is also the order of cleanup, reversed. Output of a child flows from its pipes through drain()
 * into two buffers, and the reading methods hand out what has gathered there. HOME, signal
 * dispositions and the file size limit belong to the whole process, so changing them touches other
 * threads too. Helpers that the system may refuse report ok() and a reason instead of throwing.
 */
#include "tests/support/support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fwtest {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  // An existing name and a failed creation both make create_directory() return false, so either
  // leads to a new random name. path_ is set only for a directory this object made, which the
  // destructor may then delete.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("fwtest-" + std::to_string(rd()) + std::to_string(getpid()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

// Permissions are added to an entry before increment() steps into it, so a directory that a test
// made unreadable can be entered by then. Errors go to `ec` because a destructor must not throw.
TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again first: some tests take write permission away.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path source_dir() { return fs::path(FW_SOURCE_DIR); }
fs::path fixtures_dir() { return fs::path(FW_FIXTURES_DIR); }
fs::path bin_dir() { return fs::path(FW_BIN_DIR); }

void write_text(const fs::path& path, const std::string& content) {
  // Parents come first so that a test can name a nested path in an empty directory; a bare file
  // name has no parent to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary);
  f << content;
  // A stream that failed to open is in a failed state as well, so this one check covers it.
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  // An empty file inserts nothing and sets the fail bit on `s`, which is not consulted: the result
  // is an empty string, not an error.
  s << f.rdbuf();
  return s.str();
}

ScopedHome::ScopedHome(const fs::path& home) {
  // The value is copied before setenv() can invalidate the pointer. An unset HOME leaves previous_
  // empty, which the destructor tells apart from a HOME set to an empty text.
  if (const char* h = std::getenv("HOME")) previous_ = h;
  setenv("HOME", home.c_str(), 1);
}

ScopedHome::~ScopedHome() {
  if (previous_)
    setenv("HOME", previous_->c_str(), 1);
  else
    unsetenv("HOME");
}

// argv[0] is the path of the program itself, since posix_spawn() does not search PATH; argv
// therefore needs at least that one element.
Child::Child(const std::vector<std::string>& argv, const Options& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the parent's ends out of every child. A child that held a copy of the
  // write end of its own input would never see end of input.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies that dup2 makes do not carry close-on-exec, so descriptors 0, 1 and 2 survive into
  // the program while the originals vanish.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

  // Collecting into a map lets an option replace an inherited variable instead of adding a second
  // entry of that name.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    // Only the first equals sign separates: "A=b=c" becomes key "A" with value "b=c".
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // The pointers refer to the strings' own storage, so env_strings must be complete before they
  // are taken and must stay unchanged until the spawn is over. The same holds for args below.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  int rc = 0;
  if (options.file_size_limit) {
    // posix_spawn has no resource limits: set the limit around the spawn (the child inherits it)
    // and ignore SIGXFSZ here, which the child inherits too, so the write fails with EFBIG
    // rather than killing the program under test.
    static std::mutex spawn_mutex;
    // Without the lock, a second limited spawn could save the lowered limit as `old` and later
    // restore that one.
    std::lock_guard lock(spawn_mutex);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    // Only the soft limit goes down. The hard limit stays, so the old value can be put back
    // without privileges.
    limited.rlim_cur = static_cast<rlim_t>(*options.file_size_limit);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // The signal is ignored before the limit drops and restored after it rises again, so this
    // process is not killed if another thread writes in between.
    sigaction(SIGXFSZ, &ignore, &previous);
    setrlimit(RLIMIT_FSIZE, &limited);
    rc = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);
  } else {
    rc = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
  }
  // The child has its own copies by now. The parent must drop these ends, or reading the output
  // would never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
  err_ = err_pipe[0];
  // posix_spawn() returns the error number itself, so `rc` and not errno holds the cause.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  // Writing to a child that has already gone now fails with EPIPE, which write() turns into an
  // exception, instead of ending the test process.
  signal(SIGPIPE, SIG_IGN);
}

Child::~Child() {
  // A known exit code means the process was already reaped and its id may belong to another one.
  // Otherwise it is killed and waited for, so no zombie remains.
  if (!exit_code_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
}

void Child::write(const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t w = ::write(in_, data.data() + off, data.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("write to child failed");
    }
    off += static_cast<std::size_t>(w);
  }
}

void Child::close_stdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

// One deadline covers the whole call, so interruptions or a slow trickle of bytes do not extend
// it. Line, timeout, end of file and error all return alike; the caller looks into `buf` to see
// what came.
void Child::drain(int fd, std::string& buf, std::chrono::milliseconds timeout, bool until_line) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fd >= 0) {
    if (until_line && buf.find('\n') != std::string::npos) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // poll() takes a negative timeout as "wait forever", so a passed deadline must end the loop
    // here.
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      return;
    }
    char chunk[65536];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
}

// One read may bring several lines. From "a\nb\nc" the calls return "a" and "b"; the unfinished
// "c" stays buffered for read_remaining_stdout().
std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  drain(out_, out_buf_, timeout, true);
  auto nl = out_buf_.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  std::string line = out_buf_.substr(0, nl);
  out_buf_.erase(0, nl + 1);
  return line;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  // A process can be reaped only once, so the code is kept and later calls answer from it.
  if (exit_code_) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 128 + 9 = 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    // Keep the pipes moving so a chatty child cannot block on a full pipe.
    drain(out_, out_buf_, std::chrono::milliseconds(10), false);
    drain(err_, err_buf_, std::chrono::milliseconds(10), false);
  }
}

std::string Child::read_remaining_stdout() {
  drain(out_, out_buf_, std::chrono::milliseconds(2000), false);
  std::string s = std::move(out_buf_);
  // A moved-from string has unspecified content, so it is emptied explicitly.
  out_buf_.clear();
  return s;
}

std::string Child::read_stderr() {
  drain(err_, err_buf_, std::chrono::milliseconds(2000), false);
  // Returns a copy and keeps the buffer, so a repeated call gives the whole of standard error
  // again, unlike standard output.
  return err_buf_;
}

void Child::kill(int sig) { ::kill(pid_, sig); }

namespace {

bool set_immutable(const fs::path& dir, bool on, std::string& reason) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::string("cannot open ") + dir.string() + ": " + std::strerror(errno);
    return false;
  }
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // Changes a single bit of the flags just read, so the directory's other attributes are written
    // back as they were.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // The reason is built before close(), which could overwrite errno.
  if (!done) reason = std::string("cannot set the immutable attribute: ") + std::strerror(errno);
  ::close(fd);
  return done;
}

}  // namespace

UnwritableDir::UnwritableDir(const fs::path& dir) : dir_(dir) {
  if (::geteuid() == 0) {
    immutable_ = set_immutable(dir_, true, reason_);
  } else {
    std::error_code ec;
    fs::permissions(dir_,
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
    if (ec) reason_ = "cannot change the mode: " + ec.message();
  }
  // Believe only a probe: the attribute or the mode must really stop a new file.
  fs::path probe = dir_ / ".fwtest-probe";
  // O_EXCL guarantees that a file opened here is new, so unlinking it cannot remove a file of the
  // test.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
    if (reason_.empty()) reason_ = "the directory still takes new files";
    return;
  }
  ok_ = true;
}

// The attribute goes first, because the mode of an immutable directory cannot be changed. This
// object must go before the TempDir around it, or that directory cannot be emptied.
UnwritableDir::~UnwritableDir() {
  std::string ignored;
  if (immutable_) set_immutable(dir_, false, ignored);
  std::error_code ec;
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
}

SmallFilesystem::SmallFilesystem(const fs::path& dir, std::size_t bytes) : dir_(dir) {
  // The process needs its own namespace only once; later objects add their mounts to it. The flag
  // is set after both steps succeed.
  static bool private_namespace = false;
  if (!private_namespace) {
    if (::unshare(CLONE_NEWNS) != 0) {
      reason_ = std::string("cannot make a private mount namespace: ") + std::strerror(errno);
      return;
    }
    // Mounts made from here on must not propagate back to the host's namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      reason_ = std::string("cannot make mounts private: ") + std::strerror(errno);
      return;
    }
    private_namespace = true;
  }
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return;
  }
  ok_ = true;
}

SmallFilesystem::~SmallFilesystem() {
  // A lazy unmount works even while files on it are still open.
  if (ok_) ::umount2(dir_.c_str(), MNT_DETACH);
}

// Needs ok(): without the mount, these writes would go to the file system that holds the
// directory.
void SmallFilesystem::fill() {
  fs::path filler = dir_ / ".filler";
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + filler.string());
  std::string block(4096, 'x');
  // Whole blocks first, then single bytes into whatever is left of the last one.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, "x", 1) > 0) {
  }
  ::close(fd);
}

std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing or unreadable directory gives an empty list, not an exception.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A timeout gives exit code -1 with the output so far; the still running child is killed when
// `child` goes out of scope.
RunResult run(const std::vector<std::string>& argv, const std::string& input, const Child::Options& options,
              std::chrono::milliseconds timeout) {
  Child child(argv, options);
  if (!input.empty()) child.write(input);
  child.close_stdin();
  RunResult r;
  auto code = child.wait(timeout);
  r.exit_code = code ? *code : -1;
  r.out = child.read_remaining_stdout();
  r.err = child.read_stderr();
  return r;
}

namespace {

sockaddr_in loopback_address(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

}  // namespace

int free_tcp_port() {
  int fd = listen_on_loopback(0);
  if (fd < 0) throw std::runtime_error("cannot find a free port");
  // Binding to port 0 lets the kernel choose, and getsockname() tells which port it took.
  int port = local_port(fd);
  ::close(fd);
  return port;
}

int listen_on_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback_address(port);
  if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

int local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) throw std::runtime_error("getsockname failed");
  return ntohs(addr.sin_port);
}

int connect_to_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback_address(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// The answer ends when the peer closes, so a peer that keeps the connection open makes this last
// the full timeout, which starts after sending. Whatever arrived by then is returned.
std::string http_raw(int port, const std::string& request, std::chrono::milliseconds timeout) {
  int fd = connect_to_loopback(port);
  if (fd < 0) return {};
  std::size_t off = 0;
  while (off < request.size()) {
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // the peer may answer and close before reading everything
    }
    off += static_cast<std::size_t>(n);
  }
  std::string response;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char chunk[65536];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    response.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return response;
}

int http_status(const std::string& response) {
  if (response.compare(0, 5, "HTTP/") != 0) return 0;
  std::size_t sp = response.find(' ');
  if (sp == std::string::npos) return 0;
  // For "HTTP/1.1 404 Not Found" the space is at index 8, and atoi() reads "404" and stops at the
  // next space.
  return std::atoi(response.c_str() + sp + 1);
}

std::string http_body(const std::string& response) {
  std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

}  // namespace fwtest
