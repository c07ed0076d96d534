#include "engine/server/http.h"

#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "engine/exceptions.h"
#include "engine/logging.h"
#include "engine/paths.h"
#include "engine/server/dispatch.h"
#include "engine/server/downloads.h"
#include "engine/server/httplib_access.h"
#include "engine/server/project_archive.h"
#include "engine/util/file.h"
#include "engine/util/json.h"
#include "engine/util/text.h"
#include "engine/version.h"

#include "engine/web_ui/web_ui.h"

namespace engine::server {

namespace fs = std::filesystem;

namespace {

logging::Logger& log() {
  static logging::Logger& l = logging::get_logger("engine.server");
  return l;
}

constexpr const char* JSON_TYPE = "application/json; charset=utf-8";
constexpr const char* HTML_TYPE = "text/html; charset=utf-8";
// The format guide that links to the others: what "/docs/" shows.
constexpr const char* GUIDE_INDEX = "input_format_guide.html";
constexpr const char* NO_PAGE_HTML =
    "<html><body><h1>Faultweave</h1><p>Web UI failed to load. Check server logs.</p><p>JSON-RPC endpoint is "
    "available at <a href='/health'>/health</a></p></body></html>";
constexpr const char* FORBIDDEN_HTML =
    "<html><body><h1>Forbidden</h1><p>This page needs the access token of the service. Open the address "
    "the service printed when it started (it ends in ?token=...).</p></body></html>";
constexpr int LISTEN_BACKLOG = 1024;

std::string default_page() { return std::string(web_ui::WEB_UI_HTML); }

// Each connection on a thread of its own, so a long generation never holds up a ping. Threads
// whose connection has ended wait a while to take the next one: starting a thread (past glibc's
// small stack cache: mapping and faulting in a fresh stack, later unmapping it) costs more than
// serving a ping. A connection still never waits for another: with no thread idle, a new one is
// started. The state lives apart from the queue: httplib drops the queue when listening ends,
// while connection threads may still be finishing. One mutex for all of it, and wake-ups sent
// after it is released, so a woken thread does not at once block on it.
class ConnectionStream;

// A JSON-RPC request being answered, for the answer a shutdown gives in its place.
struct RpcInFlight {
  ConnectionStream* stream;
  ordered_json id;
};

struct ConnectionCount {
  std::mutex mutex;
  // Sockets waiting for their client to send more, longest waiting first: the first to go when
  // every connection is taken, so idle or half-open clients cannot lock out new ones.
  std::deque<int> idle_sockets;
  std::vector<RpcInFlight> rpcs;
  std::condition_variable changed;  // `active` fell, for those counted in `waiting`
  int active = 0;
  int waiting = 0;
  std::condition_variable wake;              // for idle threads
  std::deque<std::function<void()>> handed;  // never longer than `idle`
  int idle = 0;
  bool closing = false;  // listening has ended: idle threads end instead of lingering
};

// How long a connection thread that has finished waits for the next connection before it ends.
constexpr auto WORKER_LINGER = std::chrono::seconds(10);
// Idle connections dropped at once when a new one finds every place taken.
constexpr std::size_t DROP_WHEN_FULL = 16;

class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(std::shared_ptr<ConnectionCount> count) : count_(std::move(count)) {
    std::lock_guard lock(count_->mutex);
    count_->closing = false;
  }

  void enqueue(std::function<void()> fn) override {
    ConnectionCount& c = *count_;
    std::unique_lock lock(c.mutex);
    if (c.active >= MAX_CONCURRENT_CONNECTIONS) {
      // Every connection is taken: drop those that have waited longest for their client (their
      // threads see the end of input at once and end), then wait for a free place. Connections
      // whose requests are being worked on are never dropped.
      std::size_t drop = std::min<std::size_t>(c.idle_sockets.size(), DROP_WHEN_FULL);
      for (std::size_t i = 0; i < drop; ++i) {
        ::shutdown(c.idle_sockets.front(), SHUT_RDWR);
        c.idle_sockets.pop_front();
      }
      // Back-pressure instead of unbounded threads: the accept loop waits, the backlog holds.
      ++c.waiting;
      c.changed.wait(lock, [&] { return c.active < MAX_CONCURRENT_CONNECTIONS; });
      --c.waiting;
    }
    ++c.active;
    if (static_cast<std::size_t>(c.idle) > c.handed.size()) {
      c.handed.push_back(std::move(fn));
      lock.unlock();
      c.wake.notify_one();
      return;
    }
    lock.unlock();
    try {
      std::thread([count = count_, fn = std::move(fn)]() mutable { serve(*count, std::move(fn)); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: serve it here rather than drop it.
      fn();
      lock.lock();
      ended(c, lock);
    }
  }

  void shutdown() override {
    {
      std::lock_guard lock(count_->mutex);
      count_->closing = true;
    }
    count_->wake.notify_all();
  }

 private:
  // A connection has ended; called with the mutex held, returns with it released.
  static void ended(ConnectionCount& c, std::unique_lock<std::mutex>& lock) {
    --c.active;
    bool wanted = c.waiting > 0;
    lock.unlock();
    if (wanted) c.changed.notify_all();
  }

  static void serve(ConnectionCount& c, std::function<void()> fn) {
    while (true) {
      fn();
      fn = nullptr;  // what the connection held goes before the thread idles
      std::unique_lock lock(c.mutex);
      --c.active;
      if (c.waiting > 0) c.changed.notify_all();
      if (c.closing) return;
      ++c.idle;
      c.wake.wait_for(lock, WORKER_LINGER, [&] { return !c.handed.empty() || c.closing; });
      --c.idle;
      if (c.handed.empty()) return;
      fn = std::move(c.handed.front());
      c.handed.pop_front();
    }
  }

  std::shared_ptr<ConnectionCount> count_;
};

// The socket of one connection, for httplib's request parser. Reads are buffered; writes are
// gathered and sent when the parser next waits for input or when the answer is complete, so an
// answer's head and body leave in one segment instead of two. A read or write that would block
// waits with poll() up to the server's time-outs, as httplib's own socket stream does.
//
// While it waits for its client the connection is listed among the idle ones; until the request
// head is complete every read waits at most until the head's deadline.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(ConnectionCount& count, int sock, int first_wait_ms, int read_wait_ms, int write_wait_ms,
                   int header_wait_ms)
      : count_(count),
        sock_(sock),
        first_wait_ms_(first_wait_ms),
        read_wait_ms_(read_wait_ms),
        write_wait_ms_(write_wait_ms),
        head_deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(header_wait_ms)) {}
  ~ConnectionStream() override {
    std::lock_guard lock(count_.mutex);
    unlist_idle();
    std::erase_if(count_.rpcs, [this](const RpcInFlight& r) { return r.stream == this; });
  }
  ConnectionStream(const ConnectionStream&) = delete;
  ConnectionStream& operator=(const ConnectionStream&) = delete;

  using httplib::Stream::write;

  bool is_readable() const override { return in_pos_ < in_end_ || wait_for(POLLIN, read_wait_ms_); }
  bool is_writable() const override { return wait_for(POLLOUT, write_wait_ms_); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (in_pos_ == in_end_) {
      if (!flush()) return -1;  // an interim answer ("100 Continue") goes out before the wait
      in_pos_ = in_end_ = 0;
      ssize_t n = receive(in_.data(), in_.size());
      if (n <= 0) return n;
      in_end_ = static_cast<std::size_t>(n);
      if (!head_done_) watch_head(in_.data(), in_end_);
    }
    std::size_t n = std::min(size, in_end_ - in_pos_);
    std::memcpy(ptr, in_.data() + in_pos_, n);
    in_pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    std::lock_guard lock(write_mutex_);
    if (answered_) return static_cast<ssize_t>(size);  // a shutdown answered in its place
    if (out_.size() + size > OUT_LIMIT) {
      if (!flush_locked()) return -1;
      if (size >= OUT_LIMIT) return send_all(ptr, size) ? static_cast<ssize_t>(size) : -1;
    }
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }

  // Sends what is gathered; false when the peer does not take it.
  bool flush() {
    std::lock_guard lock(write_mutex_);
    return flush_locked();
  }

  // Answers with `response` (a whole HTTP answer) in place of the one being worked on, unless
  // some of that has gone out already; what the worker writes later is dropped.
  void answer_instead(const std::string& response) {
    std::lock_guard lock(write_mutex_);
    if (answered_ || sent_any_) return;
    out_.clear();
    send_all(response.data(), response.size());
    answered_ = true;
    ::shutdown(sock_, SHUT_RDWR);
  }

 private:
  bool flush_locked() {
    if (answered_) return true;
    if (out_.empty()) return true;
    bool ok = send_all(out_.data(), out_.size());
    out_.clear();
    return ok;
  }

 public:
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(&::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(&::getsockname, ip, port); }
  int socket() const override { return sock_; }

 private:
  static constexpr std::size_t OUT_LIMIT = 64 * 1024;

  bool wait_for(short events, int timeout_ms) const {
    pollfd p{sock_, events, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      int r = ::poll(&p, 1, timeout_ms);
      if (r >= 0) return r > 0;
      if (errno != EINTR) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      timeout_ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
  }

  // Tries without waiting first: the request has usually arrived by the time it is read. The
  // first read waits only the keep-alive time-out, as httplib does for a connection's request.
  ssize_t receive(char* ptr, std::size_t size) {
    int wait_ms = first_read_ ? first_wait_ms_ : read_wait_ms_;
    first_read_ = false;
    while (true) {
      ssize_t n = ::recv(sock_, ptr, size, MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      int limit = wait_ms;
      if (!head_done_) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;  // the head is late: drop the connection
        limit = static_cast<int>(std::min<std::int64_t>(limit, left.count()));
      }
      {
        std::lock_guard lock(count_.mutex);
        count_.idle_sockets.push_back(sock_);
      }
      bool ready = wait_for(POLLIN, limit);
      {
        std::lock_guard lock(count_.mutex);
        unlist_idle();
      }
      if (!ready) return -1;
    }
  }

  // Follows the bytes of the request head for the blank line that ends it.
  void watch_head(const char* data, std::size_t n) {
    static constexpr char END[] = "\r\n\r\n";
    for (std::size_t i = 0; i < n && !head_done_; ++i) {
      char c = data[i];
      if (c == END[head_match_])
        ++head_match_;
      else
        head_match_ = c == '\r' ? 1 : 0;
      if (head_match_ == 4) head_done_ = true;
    }
  }

  // With the count's mutex held.
  void unlist_idle() {
    auto it = std::find(count_.idle_sockets.begin(), count_.idle_sockets.end(), sock_);
    if (it != count_.idle_sockets.end()) count_.idle_sockets.erase(it);
  }

  bool send_all(const char* ptr, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::send(sock_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent_any_ = true;
        ptr += n;
        size -= static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(POLLOUT, write_wait_ms_)) continue;
      return false;
    }
    return true;
  }

  void address_of(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (query(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    int p = 0;
    if (addr.ss_family == AF_INET)
      p = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    else if (addr.ss_family == AF_INET6)
      p = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    else
      return;
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
      return;
    ip = host;
    port = p;
  }

  ConnectionCount& count_;
  int sock_;
  int first_wait_ms_;
  int read_wait_ms_;
  int write_wait_ms_;
  std::chrono::steady_clock::time_point head_deadline_;
  bool head_done_ = false;
  int head_match_ = 0;
  bool first_read_ = true;
  std::mutex write_mutex_;
  bool sent_any_ = false;
  bool answered_ = false;
  std::array<char, 4096> in_{};
  std::size_t in_pos_ = 0;
  std::size_t in_end_ = 0;
  std::string out_;
};

// The connection being served on this thread.
thread_local ConnectionStream* t_stream = nullptr;

// Serves each connection through ConnectionStream; what it needs of httplib's internals is in
// httplib_access.h.
class Server : public detail::ServerAccess {
 public:
  std::shared_ptr<ConnectionCount> count;
  int header_timeout_ms = HEADER_TIMEOUT_MS;

 private:
  // One request per connection, as httplib serves it with a keep-alive count of 1: a peer that
  // sends nothing within the keep-alive time-out is closed unanswered; later reads and writes
  // wait up to the read and write time-outs.
  bool serve_connection(socket_t sock) override {
    bool ret = false;
    if (listening()) {
      const Timeouts t = timeouts();
      ConnectionStream strm(*count, sock, t.keep_alive_ms, t.read_ms, t.write_ms, header_timeout_ms);
      t_stream = &strm;
      ret = serve_request(strm);
      ret = strm.flush() && ret;
      t_stream = nullptr;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ret;
  }
};

// Plain SO_REUSEADDR: restarts need no wait for TIME_WAIT, yet a port another process listens on
// stays taken (httplib's default SO_REUSEPORT would let two copies share one port).
void socket_options(int sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

std::string lower_ascii(std::string s) { return util::to_lower_ascii(s); }

// Content-Length: absent is 0, a non-negative whole number is its value, anything else nullopt.
std::optional<std::uint64_t> content_length(const httplib::Request& req) {
  std::size_t count = req.get_header_value_count("Content-Length");
  if (count == 0) return 0;
  std::string first;
  for (std::size_t i = 0; i < count; ++i) {
    std::string v = util::strip(req.get_header_value("Content-Length", i));
    if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    if (i == 0)
      first = v;
    else if (v != first)
      return std::nullopt;
  }
  return std::stoull(first);
}

// The upload's own name: the last component after a forward or backward slash.
std::string last_component(const std::string& name) {
  std::size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

struct Refusal {
  int status;
  std::string message;
};

// Random bytes from the kernel as hex digits.
std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("No random numbers from the system: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out.push_back(DIGITS[c >> 4]);
    out.push_back(DIGITS[c & 15]);
  }
  return out;
}

// Equal texts, in a time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The page with a nonce on each of its script elements, so that the content security policy can
// allow exactly those scripts.
std::string with_script_nonce(const std::string& page, const std::string& nonce) {
  std::string out;
  out.reserve(page.size() + 64);
  std::size_t from = 0;
  while (true) {
    std::size_t at = page.find("<script", from);
    if (at == std::string::npos) break;
    std::size_t after = at + 7;
    out.append(page, from, after - from);
    if (after < page.size() && (page[after] == '>' || page[after] == ' ')) out += " nonce=\"" + nonce + "\"";
    from = after;
  }
  out.append(page, from, std::string::npos);
  return out;
}

std::string content_security_policy(const std::string& nonce) {
  return "default-src 'none'; script-src 'nonce-" + nonce +
         "'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; connect-src 'self'; "
         "frame-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

// Makes a private folder of this user: created 0700 when missing; refused when it is a link or
// belongs to someone else; narrowed to 0700 when it is ours but open to others.
void private_dir(const fs::path& dir, const std::string& what = "directory") {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("Cannot create " + what + " " + dir.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    std::string named = what;
    named[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(named[0])));
    throw std::runtime_error(named + " " + dir.string() + " is not a private directory of this user");
  }
  if ((st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
}

fs::path settings_dir() { return get_home_dir() / ".faultweave"; }

}  // namespace

std::string loggable_target(const std::string& target) {
  std::string out = target;
  std::size_t query = out.find('?');
  if (query == std::string::npos) return out;
  const std::string name = std::string(TOKEN_PARAM) + "=";
  for (std::size_t at = out.find(name, query); at != std::string::npos; at = out.find(name, at + 1)) {
    if (out[at - 1] != '?' && out[at - 1] != '&') continue;
    std::size_t start = at + name.size();
    std::size_t end = out.find_first_of("&#", start);
    if (end == std::string::npos) end = out.size();
    out.replace(start, end - start, "...");
  }
  return out;
}

std::string make_access_token() { return random_hex(32); }

fs::path token_file_for(int port) { return settings_dir() / ("http-" + std::to_string(port) + ".token"); }

std::string read_token_file(int port) {
  try {
    return util::strip(util::read_file(token_file_for(port)));
  } catch (const std::exception&) {
    return "";
  }
}

std::string route_of(const std::string& target) {
  std::string route = target.substr(0, target.find('?'));
  return route.substr(0, route.find('#'));
}

struct HttpService::Impl {
  HttpOptions options;
  Server server;
  std::shared_ptr<ConnectionCount> connections = std::make_shared<ConnectionCount>();
  std::optional<std::string> page;
  int bound_port = 0;
  std::string own_origin;
  std::vector<std::string> allowed_hosts;  // lower-case host names this service answers to
  std::string token;
  fs::path token_file;  // written while serving; empty when none was written
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> running{false};

  explicit Impl(HttpOptions o) : options(std::move(o)) {
    if (!options.load_page) options.load_page = default_page;
    if (options.docs_dirs.empty())
      options.docs_dirs = {get_data_dir() / "docs", get_base_dir().parent_path() / "docs"};
    if (options.upload_dir.empty()) options.upload_dir = settings_dir() / "uploads";
    token = options.token.empty() ? make_access_token() : options.token;
    allowed_hosts = {lower_ascii(options.host), "127.0.0.1", "localhost"};
    setup();
  }

  void cors(httplib::Response& res) const {
    res.set_header("Access-Control-Allow-Origin", own_origin);
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Content-Type");
  }

  void json_answer(httplib::Response& res, int status, const ordered_json& body) const {
    res.status = status;
    cors(res);
    res.set_content(util::dump_compact(body), JSON_TYPE);
  }

  bool host_allowed(const std::string& host_header) const {
    std::string h = lower_ascii(util::strip(host_header));
    std::string port_text = std::to_string(bound_port);
    for (const auto& name : allowed_hosts) {
      std::string bracketed = name.find(':') != std::string::npos ? "[" + name + "]" : name;
      if (h == bracketed + ":" + port_text) return true;
      if (bound_port == 80 && h == bracketed) return true;
    }
    return false;
  }

  // Why a state-changing request must be refused, if it must.
  std::optional<Refusal> refusal(const httplib::Request& req) const {
    if (req.get_header_value_count("Host") != 1 || !host_allowed(req.get_header_value("Host")))
      return Refusal{403, "Forbidden: Host header does not name this service"};
    if (req.has_header("Origin")) {
      std::string origin = lower_ascii(util::strip(req.get_header_value("Origin")));
      bool own = false;
      for (const auto& name : allowed_hosts) {
        std::string bracketed = name.find(':') != std::string::npos ? "[" + name + "]" : name;
        if (origin == "http://" + bracketed + ":" + std::to_string(bound_port) ||
            (bound_port == 80 && origin == "http://" + bracketed))
          own = true;
      }
      if (!own) return Refusal{403, "Forbidden: cross-origin requests are not accepted"};
    }
    return std::nullopt;
  }

  // The request carries this service's token, in its header or in the query.
  bool token_ok(const httplib::Request& req) const {
    if (req.get_header_value_count(TOKEN_HEADER) == 1 && same_secret(req.get_header_value(TOKEN_HEADER), token))
      return true;
    return req.get_param_value_count(TOKEN_PARAM) == 1 && same_secret(req.get_param_value(TOKEN_PARAM), token);
  }

  // The checks that need no body: origin and host, the token, then the size. Shared by the
  // "Expect: 100-continue" answer and the request itself.
  std::optional<Refusal> precheck(const httplib::Request& req, const std::string& route) const {
    if (auto r = refusal(req)) return r;
    if (!token_ok(req)) {
      log().warning("Refused a request without the access token: " + req.method + " " + route);
      return Refusal{403, "Forbidden: the access token is missing or wrong"};
    }
    if (req.has_header("Transfer-Encoding")) return Refusal{400, "Chunked request bodies are not supported"};
    std::optional<std::uint64_t> length = content_length(req);
    if (!length) return Refusal{400, "Invalid Content-Length header"};
    if (route == "/rpc") {
      if (*length > _MAX_REQUEST_SIZE) {
        log().warning("Request too large: " + std::to_string(*length) + " bytes");
        return Refusal{413, "Request body too large (" + std::to_string(*length) + " bytes)"};
      }
      if (*length == 0) return Refusal{400, "Empty request body"};
    } else if (route == "/upload" && *length > MAX_UPLOAD_SIZE) {
      return Refusal{413, "Upload too large (" + std::to_string(*length) + " bytes, limit " +
                              std::to_string(MAX_UPLOAD_SIZE) + " bytes)"};
    }
    return std::nullopt;
  }

  void answer_refusal(httplib::Response& res, const std::string& route, const Refusal& r) const {
    if (route == "/rpc")
      json_answer(res, r.status, error_response(nullptr, r.message, "", CODE_INVALID_REQUEST));
    else
      json_answer(res, r.status, ordered_json{{"error", r.message}});
  }

  void handle_get(const httplib::Request& req, httplib::Response& res, const std::string& route) const {
    if (log().is_enabled_for(logging::Level::DEBUG))
      log().debug("GET " + loggable_target(req.target) + " (resolved: " + route + ")");
    if (route == "/health") {
      json_answer(res, 200, ordered_json{{"status", "ok"}, {"version", VERSION}});
    } else if (route == "/" || route == "/index.html") {
      if (!token_ok(req)) {
        res.status = 403;
        res.set_content(FORBIDDEN_HTML, HTML_TYPE);
      } else if (page) {
        std::string nonce = random_hex(16);
        res.status = 200;
        cors(res);
        res.set_header("Content-Security-Policy", content_security_policy(nonce));
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-store");
        res.set_content(with_script_nonce(*page, nonce), HTML_TYPE);
      } else {
        res.status = 500;
        res.set_content(NO_PAGE_HTML, "text/html");
      }
    } else if (route == "/docs/input_format_guide_en.html" || route == "/docs/input_format_guide_ja.html" ||
               route == "/docs/input_format_guide.html") {
      serve_guide(res, route.substr(route.rfind('/') + 1));
    } else if (route == "/docs/") {
      serve_guide(res, GUIDE_INDEX);  // the guide index links to the two languages' pages
    } else if (route.rfind(DOWNLOAD_ROUTE, 0) == 0) {
      serve_download(req, res, route.substr(std::string_view(DOWNLOAD_ROUTE).size()));
    } else if (route == "/docs") {
      // The index's links are relative: they work only below "/docs/".
      res.status = 301;
      res.set_header("Location", "/docs/");
    } else {
      res.status = 404;
    }
  }

  // A workbook or report this service wrote, by the id its generate answer gave; only with the
  // token, from our own host, and only while it is still the regular file that was written.
  void serve_download(const httplib::Request& req, httplib::Response& res, const std::string& id) const {
    if (auto r = refusal(req)) {
      json_answer(res, r->status, ordered_json{{"error", r->message}});
      return;
    }
    if (!token_ok(req)) {
      log().warning("Refused a download without the access token");
      json_answer(res, 403, ordered_json{{"error", "Forbidden: the access token is missing or wrong"}});
      return;
    }
    std::optional<Download> file = find_download(id);
    std::error_code ec;
    if (!file || !fs::is_regular_file(fs::symlink_status(file->path, ec))) {
      json_answer(res, 404, ordered_json{{"error", "No such download: generate the workbook again"}});
      return;
    }
    if (auto big = util::oversize_message(file->path, util::MAX_WORKBOOK_BYTES, "Download")) {
      json_answer(res, 500, ordered_json{{"error", *big}});
      return;
    }
    try {
      std::string body = util::read_file(file->path);
      res.status = 200;
      cors(res);
      res.set_header("Content-Disposition", attachment_disposition(file->file_name));
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("Cache-Control", "no-store");
      res.set_content(std::move(body), file->content_type);
    } catch (const std::exception& e) {
      log().error("Cannot read the download " + file->path.string() + ": " + e.what());
      json_answer(res, 500, ordered_json{{"error", "Cannot read the file: generate the workbook again"}});
    }
  }

  void serve_guide(httplib::Response& res, const std::string& name) const {
    for (const auto& dir : options.docs_dirs) {
      fs::path fpath = dir / name;
      std::error_code ec;
      if (!fs::exists(fpath, ec)) continue;
      try {
        std::string text = util::read_file(fpath);
        res.status = 200;
        cors(res);
        res.set_header("X-Frame-Options", "SAMEORIGIN");  // shown in the page's own frame only
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(std::move(text), HTML_TYPE);
        return;
      } catch (const std::exception& e) {
        log().error("Failed to read " + fpath.string() + ": " + e.what());
      }
    }
    res.status = 404;
    res.set_content("Format guide not found", "text/plain");
  }

  void handle_rpc(httplib::Response& res, const httplib::ContentReader& reader) const {
    std::string body;
    bool complete = reader([&](const char* data, std::size_t len) {
      body.append(data, len);
      return body.size() <= _MAX_REQUEST_SIZE;
    });
    if (!complete) {
      json_answer(res, 400, error_response(nullptr, "Incomplete request body", "", CODE_INVALID_REQUEST));
      return;
    }
    ordered_json request;
    try {
      request = util::parse_json(body, REQUEST_JSON_LIMITS);
    } catch (const std::exception& e) {
      log().error(std::string("JSON decode error: ") + e.what());
      json_answer(res, 400, error_response(nullptr, std::string("Invalid JSON: ") + e.what()));
      return;
    }
    if (!request.is_object()) {
      json_answer(res, 200,
                  error_response(nullptr, std::string("Invalid request: expected a JSON object, got ") +
                                               request.type_name()));
      return;
    }
    std::string method;
    if (auto it = request.find("method"); it != request.end())
      method = it->is_string() ? it->get<std::string>() : util::dump_compact(*it);
    ordered_json id = request.contains("id") ? request["id"] : ordered_json(nullptr);
    log().debug("Received request: " + method + " (id=" + id_text(id) + ")");
    InFlight listed(*connections, id);
    json_answer(res, 200, handle_request(request));
  }

  // Lists the connection's request while it is handled, for the answer a shutdown gives.
  struct InFlight {
    ConnectionCount& count;
    ConnectionStream* stream = t_stream;
    InFlight(ConnectionCount& c, const ordered_json& id) : count(c) {
      if (stream == nullptr) return;
      std::lock_guard lock(count.mutex);
      count.rpcs.push_back({stream, id});
    }
    ~InFlight() {
      if (stream == nullptr) return;
      std::lock_guard lock(count.mutex);
      std::erase_if(count.rpcs, [this](const RpcInFlight& r) { return r.stream == stream; });
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
  };

  // Requests still being worked on when the service stops get an answer that says so, instead
  // of a connection closed without one.
  void cancel_in_flight() {
    std::lock_guard lock(connections->mutex);
    for (const auto& r : connections->rpcs) {
      std::string body =
          util::dump_compact(error_response(r.id, "Cancelled: the service is shutting down", "", CODE_GENERIC,
                                             "Start the service again and repeat the request"));
      std::string head = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: " + std::string(JSON_TYPE) +
                         "\r\nAccess-Control-Allow-Origin: " + own_origin +
                         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      r.stream->answer_instead(head + body);
    }
    if (!connections->rpcs.empty())
      log().info("Answered " + std::to_string(connections->rpcs.size()) + " unfinished request(s) as cancelled");
    connections->rpcs.clear();
  }

  // Confines the upload directory: created private to this user, and refused when it is a link
  // or belongs to someone else (the temporary directory is shared).
  void prepare_upload_dir() const {
    const fs::path& dir = options.upload_dir;
    if (dir.parent_path() == settings_dir()) private_dir(settings_dir());
    private_dir(dir, "upload directory");
  }

  void handle_upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) const {
    std::string content_type = req.get_header_value("Content-Type");
    if (content_type.find("multipart/form-data") == std::string::npos) {
      json_answer(res, 400, ordered_json{{"error", "Expected multipart/form-data"}});
      return;
    }
    std::optional<Refusal> refused;
    std::unique_ptr<util::AtomicFileWriter> writer;
    std::string kept_name;
    std::string failure;
    bool in_file = false;
    bool seen_file = false;
    std::uintmax_t written = 0;
    try {
      bool complete = reader(
          [&](const httplib::MultipartFormData& part) {
            in_file = part.name == "file" && !seen_file;
            if (!in_file) return true;
            seen_file = true;
            if (part.filename.empty()) {
              refused = Refusal{400, "No file uploaded"};
              return false;
            }
            kept_name = last_component(part.filename);
            if (kept_name.empty() || kept_name == "." || kept_name == ".." ||
                kept_name.find('\0') != std::string::npos) {
              refused = Refusal{400, "Invalid file name: " + part.filename};
              return false;
            }
            try {
              prepare_upload_dir();
              writer = std::make_unique<util::AtomicFileWriter>(options.upload_dir / kept_name, 0600);
            } catch (const fs::filesystem_error& e) {
              failure =
                  "Upload directory is not writable: " + options.upload_dir.string() + " (" + e.code().message() + ")";
              return false;
            } catch (const std::exception& e) {
              failure = e.what();
              return false;
            }
            return true;
          },
          [&](const char* data, std::size_t len) {
            if (!in_file) return true;
            written += len;
            if (written > MAX_UPLOAD_SIZE) {
              refused = Refusal{413, "Upload too large (limit " + std::to_string(MAX_UPLOAD_SIZE) + " bytes)"};
              return false;
            }
            try {
              writer->write(std::string_view(data, len));
            } catch (const fs::filesystem_error& e) {
              // The partial upload is removed with the writer; an earlier file of that name stays.
              failure =
                  "Cannot store the upload " + (options.upload_dir / kept_name).string() + ": " + e.code().message();
              return false;
            } catch (const std::exception& e) {
              failure = e.what();
              return false;
            }
            return true;
          });
      if (refused) {
        json_answer(res, refused->status, ordered_json{{"error", refused->message}});
        return;
      }
      if (failure.empty() && !complete) failure = "Upload body could not be read";
      if (failure.empty() && !seen_file) failure = "No 'file' part in the upload";
      if (failure.empty()) writer->commit();
    } catch (const fs::filesystem_error& e) {
      failure = "Cannot store the upload " + (options.upload_dir / kept_name).string() + ": " + e.code().message();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty()) {
      log().error("Upload failed: " + failure);
      json_answer(res, 500, ordered_json{{"error", failure}});
      return;
    }
    fs::path path = options.upload_dir / kept_name;
    log().info("File uploaded: " + path.string());
    ordered_json result = ordered_json::object();
    // A zipped project folder is unpacked into a folder of its own; the answer names the
    // project in it, which is what a generate request takes.
    if (util::to_lower_ascii(fs::path(kept_name).extension().string()) == ".zip") {
      try {
        fs::path folder = options.upload_dir / (fs::path(kept_name).stem().string() + "-" + random_hex(6));
        path = unpack_project_archive(options.upload_dir / kept_name, folder);
        result["project"] = true;
      } catch (const FaultweaveError& e) {
        std::error_code ec;
        fs::remove(options.upload_dir / kept_name, ec);
        log().warning(std::string("Upload not usable: ") + e.what());
        int status = error_kind_of(e) == ErrorKind::INPUT ? 400 : 500;
        json_answer(res, status, ordered_json{{"error", e.what()}, {"hint", e.user_hint}});
        return;
      }
      std::error_code ec;
      fs::remove(options.upload_dir / kept_name, ec);
    }
    result["path"] = path.string();
    result["filename"] = kept_name;
    json_answer(res, 200, result);
  }

  void setup() {
    server.count = connections;
    server.header_timeout_ms = options.header_timeout_ms;
    server.new_task_queue = [count = connections] { return new ThreadPerConnection(count); };
    server.set_socket_options(socket_options);
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1);  // one request per connection
    server.set_read_timeout(CONNECTION_TIMEOUT_SECONDS, 0);
    server.set_write_timeout(CONNECTION_TIMEOUT_SECONDS, 0);
    server.set_payload_max_length(MAX_UPLOAD_SIZE + 1024 * 1024);

    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      if (!log().is_enabled_for(logging::Level::DEBUG)) return;  // the line is built only when kept
      log().debug(req.remote_addr + " - \"" + req.method + " " + loggable_target(req.target) + " " + req.version +
                  "\" " + std::to_string(res.status));
    });

    // Routing is ours: the route is cut from the raw target, and methods outside the table
    // get 501 before anything is read.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      std::string route = route_of(req.target);
      if (req.method == "GET") {
        handle_get(req, res, route);
        return httplib::Server::HandlerResponse::Handled;
      }
      if (req.method == "OPTIONS") {
        res.status = 200;
        cors(res);
        return httplib::Server::HandlerResponse::Handled;
      }
      if (req.method == "POST") {
        if (route == "/rpc" || route == "/upload") return httplib::Server::HandlerResponse::Unhandled;
        log().debug("404 Not Found: " + loggable_target(req.target));
        res.status = 404;
        return httplib::Server::HandlerResponse::Handled;
      }
      res.status = 501;
      return httplib::Server::HandlerResponse::Handled;
    });

    // A client that waits for "100 Continue" before sending its body learns of a refusal
    // without sending it.
    server.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
      std::string route = route_of(req.target);
      if (req.method != "POST" || (route != "/rpc" && route != "/upload")) return 100;
      if (auto r = precheck(req, route)) {
        answer_refusal(res, route, *r);
        return r->status;
      }
      return 100;
    });

    server.Post(R"([\s\S]*)", [this](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
      std::string route = route_of(req.target);
      if (auto r = precheck(req, route)) {
        answer_refusal(res, route, *r);
        return;
      }
      if (route == "/rpc")
        handle_rpc(res, reader);
      else
        handle_upload(req, res, reader);
    });

    server.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
      std::string what = "Internal server error";
      try {
        if (ep) std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      log().error("Unhandled failure while serving a request: " + what);
      json_answer(res, 500, ordered_json{{"error", what}});
    });
  }
};

HttpService::HttpService(HttpOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpService::~HttpService() {
  stop();
  impl_->server.close_unused_socket();
  if (!impl_->token_file.empty() && read_token_file(impl_->bound_port) == impl_->token) {
    std::error_code ec;
    fs::remove(impl_->token_file, ec);
  }
  // Connection threads still use the server; give them a moment, and if they are still busy
  // (a long generation), leave the server to them rather than pull it away.
  auto& count = *impl_->connections;
  std::unique_lock lock(count.mutex);
  ++count.waiting;
  bool ended = count.changed.wait_for(lock, std::chrono::seconds(2), [&] { return count.active == 0; });
  --count.waiting;
  if (!ended) {
    lock.unlock();
    log().warning("Requests still running at shutdown; leaving them to end with the process");
    (void)impl_.release();
  }
}

int HttpService::port() const { return impl_->bound_port; }
const std::string& HttpService::host() const { return impl_->options.host; }
const std::string& HttpService::token() const { return impl_->token; }
std::string HttpService::page_url() const { return impl_->own_origin + "/?" + TOKEN_PARAM + "=" + impl_->token; }

void HttpService::bind() {
  Impl& s = *impl_;
  try {
    std::string page = s.options.load_page();
    log().info("Web UI loaded (" + std::to_string(util::codepoint_length(page)) + " bytes)");
    s.page = std::move(page);
  } catch (const std::exception& e) {
    log().error(std::string("Failed to load Web UI: ") + e.what());
  }

  const std::string& host = s.options.host;
  int first = s.options.port;
  if (first == 0) {
    int p = s.server.bind_to_any_port(host);
    if (p <= 0) throw std::runtime_error("Cannot bind " + host + ": " + std::strerror(errno));
    s.bound_port = p;
  } else {
    int actual_port = first;
    for (int attempt = 0;; ++attempt, ++actual_port) {
      errno = 0;
      if (s.server.bind_to_port(host, actual_port)) break;
      std::string reason = errno != 0 ? std::string("[Errno ") + std::to_string(errno) + "] " + std::strerror(errno)
                                      : std::string("cannot bind");
      if (attempt < 2) {
        log().warning("Port " + std::to_string(actual_port) + " in use (" + reason + "), trying port " +
                      std::to_string(actual_port + 1));
        continue;
      }
      log().error("All ports " + std::to_string(first) + "-" + std::to_string(actual_port) +
                  " in use, cannot start server");
      throw std::runtime_error("Cannot listen on " + host + " ports " + std::to_string(first) + "-" +
                               std::to_string(actual_port) + ": " + reason);
    }
    s.bound_port = actual_port;
  }
  s.server.raise_backlog(LISTEN_BACKLOG);
  std::string bracketed = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  s.own_origin = "http://" + bracketed + ":" + std::to_string(s.bound_port);
  if (s.options.write_token_file) {
    // Readable by this user only, for this user's other programs (the launcher's stale-copy
    // shutdown, scripts); the page gets it from the address it is opened with.
    fs::path file = token_file_for(s.bound_port);
    try {
      private_dir(file.parent_path());
      util::AtomicFileWriter writer(file, 0600);
      writer.write(s.token + "\n");
      writer.commit();
      s.token_file = file;
    } catch (const std::exception& e) {
      log().warning("Cannot keep the access token in " + file.string() + ": " + e.what());
    }
  }
  log().info("Faultweave Web UI: " + s.own_origin + "/");
  log().info("HTTP JSON-RPC server listening on " + s.own_origin + "/rpc");
  log().info("Health check: " + s.own_origin + "/health");
}

namespace {

// Terminate and interrupt reach the service through a pipe: the handler only writes the signal
// number, a watcher thread does the logging and the stopping.
std::atomic<int> g_signal_pipe{-1};

extern "C" void on_stop_signal(int signum) {
  int fd = g_signal_pipe.load();
  if (fd >= 0) {
    unsigned char b = static_cast<unsigned char>(signum);
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
}

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace

void HttpService::run() {
  Impl& s = *impl_;
  if (s.bound_port == 0) bind();

  int fds[2] = {-1, -1};
  std::thread watcher;
  struct sigaction old_term {}, old_int {};
  bool signals = s.options.handle_signals && on_main_thread() && ::pipe2(fds, O_CLOEXEC) == 0;
  if (signals) {
    g_signal_pipe.store(fds[1]);
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, &old_term);
    ::sigaction(SIGINT, &sa, &old_int);
    watcher = std::thread([this, rd = fds[0]] {
      unsigned char b = 0;
      while (true) {
        ssize_t n = ::read(rd, &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || b == 0) return;  // pipe closed, or the serving loop ended
        if (b == SIGINT)
          log().info("Shutting down...");
        else
          log().info("Received signal " + std::to_string(b) + ", shutting down...");
        stop();
      }
    });
  }

  s.running = true;
  if (!s.stop_requested) s.server.listen_after_bind();
  s.running = false;
  s.cancel_in_flight();

  if (signals) {
    ::sigaction(SIGTERM, &old_term, nullptr);
    ::sigaction(SIGINT, &old_int, nullptr);
    g_signal_pipe.store(-1);
    unsigned char zero = 0;
    [[maybe_unused]] ssize_t n = ::write(fds[1], &zero, 1);
    watcher.join();
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

void HttpService::stop() {
  if (!impl_) return;
  Impl& s = *impl_;
  s.stop_requested = true;
  // A stop that arrives while run() is just starting must not be lost.
  for (int i = 0; i < 200 && s.running && !s.server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  s.server.stop();
}

void serve_http(const std::string& host, int port) {
  HttpOptions options;
  options.host = host;
  options.port = port;
  HttpService service(std::move(options));
  service.bind();
  std::cout << "Open the page at " << service.page_url() << std::endl;
  service.run();
}

}  // namespace engine::server
