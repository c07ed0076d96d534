// The HTTP service: JSON-RPC on POST /rpc, the page on /, a health probe, the input-format guide
// under /docs/, file uploads, and downloads of the workbooks and reports it wrote
// (GET /download/ID), on the loopback interface. Each connection is served on its own
// thread and closed after one answer.
//
// Only the service's own pages may drive it: /rpc and /upload answer 403 unless the Origin
// header is absent or the service's own origin and the Host header names the address and port
// it listens on, so neither a web page the user visits nor a DNS-rebinding page can reach it.
//
// Nor may another account on the same machine: every start makes a random access token, kept in
// a file only this user can read (~/.faultweave/http-PORT.token). The page, /rpc, /upload and
// /download/ answer 403 without it, given as the X-Faultweave-Token header or the `token` query parameter.
// The launcher opens, and `--http` prints, the page's address with the token in its query; the
// page passes it on with every request. /health and the guide pages stay open: they reveal nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/util/json.h"

namespace engine::server {

// Largest accepted /rpc body.
inline constexpr std::size_t _MAX_REQUEST_SIZE = 10485760;
// Largest accepted upload body.
inline constexpr std::uintmax_t MAX_UPLOAD_SIZE = 200ull * 1024 * 1024;
// Deepest accepted nesting of arrays and objects in an /rpc body.
inline constexpr std::size_t MAX_REQUEST_DEPTH = 512;
// Most object members (name-value pairs, all objects together) in one request.
inline constexpr std::size_t MAX_REQUEST_MEMBERS = 100000;
// What a request read over either transport may hold.
inline constexpr util::JsonLimits REQUEST_JSON_LIMITS{MAX_REQUEST_DEPTH, MAX_REQUEST_MEMBERS, MAX_REQUEST_MEMBERS};
// A connection that stays silent this long is dropped.
inline constexpr int CONNECTION_TIMEOUT_SECONDS = 300;
// A request's head (request line and header fields) must arrive within this time of the
// connection; a client that trickles or withholds it is dropped.
inline constexpr int HEADER_TIMEOUT_MS = 5000;
// The header that carries the access token, and its query-parameter twin.
inline constexpr const char* TOKEN_HEADER = "X-Faultweave-Token";
inline constexpr const char* TOKEN_PARAM = "token";
// Connections served at once; further ones wait in the listen queue.
inline constexpr int MAX_CONCURRENT_CONNECTIONS = 512;

// The route of a request target: cut at the first "?", then at the first "#".
std::string route_of(const std::string& target);

// The target as log lines show it: the value of a `token` query parameter becomes "...".
std::string loggable_target(const std::string& target);

// A fresh access token: 32 bytes from the system's random source, as 64 hex digits.
std::string make_access_token();
// Where the service on `port` keeps its token: ~/.faultweave/http-PORT.token.
std::filesystem::path token_file_for(int port);
// The token the service of this user on `port` wrote, or empty text when there is none.
std::string read_token_file(int port);

struct HttpOptions {
  std::string host = "127.0.0.1";
  // The first of three ports tried in turn; 0 takes any free port (one attempt).
  int port = 8765;
  // The page for / and /index.html; the built-in page when empty.
  std::function<std::string()> load_page;
  // Where guide pages are looked for, in order; data/docs and then the docs folder beside the
  // base directory when empty.
  std::vector<std::filesystem::path> docs_dirs;
  // Where uploads go; ~/.faultweave/uploads (private to this user) when empty.
  std::filesystem::path upload_dir;
  // The access token; a fresh random one when empty.
  std::string token;
  // Keep the token in token_file_for(port) while serving (removed when the service ends).
  bool write_token_file = true;
  // How long a connection may take to send its request head.
  int header_timeout_ms = HEADER_TIMEOUT_MS;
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
  const std::string& token() const;
  // The page's address with the token: http://HOST:PORT/?token=TOKEN (after bind()).
  std::string page_url() const;
  // Serves until stop(), a terminate signal or an interrupt; then returns.
  void run();
  // Safe from any thread, also before run() has started.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Binds and serves until stopped, then returns. A failure to bind on all three ports is raised.
// Prints the page's address with its token on standard output once bound.
void serve_http(const std::string& host = "127.0.0.1", int port = 8765);

}  // namespace engine::server
