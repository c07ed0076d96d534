// The HTTP service: JSON-RPC on POST /rpc, the page on /, a health probe, the input-format guide
// under /docs/ and file uploads, on the loopback interface. Each connection is served on its own
// thread and closed after one answer.
//
// Only the service's own pages may drive it: /rpc and /upload answer 403 unless the Origin
// header is absent or the service's own origin and the Host header names the address and port
// it listens on, so neither a web page the user visits nor a DNS-rebinding page can reach it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine::server {

// Largest accepted /rpc body.
inline constexpr std::size_t _MAX_REQUEST_SIZE = 10485760;
// Largest accepted upload body.
inline constexpr std::uintmax_t MAX_UPLOAD_SIZE = 200ull * 1024 * 1024;
// Deepest accepted nesting of arrays and objects in an /rpc body.
inline constexpr std::size_t MAX_REQUEST_DEPTH = 512;
// A connection that stays silent this long is dropped.
inline constexpr int CONNECTION_TIMEOUT_SECONDS = 300;
// Connections served at once; further ones wait in the listen queue.
inline constexpr int MAX_CONCURRENT_CONNECTIONS = 512;

// The route of a request target: cut at the first "?", then at the first "#".
std::string route_of(const std::string& target);

struct HttpOptions {
  std::string host = "127.0.0.1";
  // The first of three ports tried in turn; 0 takes any free port (one attempt).
  int port = 8765;
  // The page for / and /index.html; the built-in page when empty.
  std::function<std::string()> load_page;
  // Where guide pages are looked for, in order; data/docs and then the docs folder beside the
  // base directory when empty.
  std::vector<std::filesystem::path> docs_dirs;
  // Where uploads go; `zuntar_fmea_uploads` in the temporary directory when empty.
  std::filesystem::path upload_dir;
  // Install the terminate and interrupt handlers when run() is called on the main thread.
  bool handle_signals = true;
};

class HttpService {
 public:
  explicit HttpService(HttpOptions options = {});
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Loads the page and binds (the given port, then the next two), logging each step. Throws
  // std::runtime_error when no port could be bound.
  void bind();
  // The port actually bound (0 before bind()).
  int port() const;
  const std::string& host() const;
  // Serves until stop(), a terminate signal or an interrupt; then returns.
  void run();
  // Safe from any thread, also before run() has started.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Binds and serves until stopped, then returns. A failure to bind on all three ports is raised.
void serve_http(const std::string& host = "127.0.0.1", int port = 8765);

}  // namespace engine::server
