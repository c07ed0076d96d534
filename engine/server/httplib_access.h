// The one place where the HTTP service reaches past cpp-httplib's public interface.
//
// The service serves each connection through its own stream (buffered writes, an idle-connection
// list, a deadline for the request head, an answer a shutdown can send in place of the worker's),
// and raises the listening backlog above the library's fixed 5. The library has no public hook
// for either: both need its protected members (the listening socket, the time-outs, the request
// parser and the per-connection virtual). Everything else (the task queue, socket options,
// routing, the logger, the handlers) uses public calls.
//
// Those members are not part of the library's stable interface, so this unit is built against one
// reviewed version only: another version fails to compile here, never silently elsewhere. After
// checking that the members below still mean the same, raise the version it accepts.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <string_view>

namespace engine::server::detail {

inline constexpr std::string_view REVIEWED_HTTPLIB_VERSION = "0.11.4";
static_assert(std::string_view(CPPHTTPLIB_VERSION) == REVIEWED_HTTPLIB_VERSION,
              "cpp-httplib version changed: review engine/server/httplib_access.h against its protected members");

// A server whose connections are served by `serve_connection`, with what that needs of the
// library's internals given as plain calls.
class ServerAccess : public httplib::Server {
 public:
  struct Timeouts {
    int keep_alive_ms;  // the wait for a connection's first request
    int read_ms;
    int write_ms;
  };

  // The listening socket's queue made longer; listen() again only resizes it.
  void raise_backlog(int backlog) {
    int sock = svr_sock_;
    if (sock >= 0) ::listen(sock, backlog);
  }
  // The library closes the socket only when listening stops; a bound socket that never listened
  // would otherwise keep its port until the process ends.
  void close_unused_socket() {
    if (is_running()) return;
    int sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock >= 0) ::close(sock);
  }

 protected:
  // Whether the server still listens (a connection accepted while it stops is not served).
  bool listening() const { return svr_sock_ != INVALID_SOCKET; }
  Timeouts timeouts() const {
    return {to_ms(keep_alive_timeout_sec_, 0), to_ms(read_timeout_sec_, read_timeout_usec_),
            to_ms(write_timeout_sec_, write_timeout_usec_)};
  }
  // Reads one request from `stream`, routes it and writes the answer, closing the connection
  // after it: the library's own parser and router.
  bool serve_request(httplib::Stream& stream) {
    bool connection_closed = false;
    return process_request(stream, true, connection_closed, nullptr);
  }
  // One accepted connection; owns `sock` and closes it.
  virtual bool serve_connection(socket_t sock) = 0;

 private:
  bool process_and_close_socket(socket_t sock) final { return serve_connection(sock); }

  static int to_ms(time_t sec, time_t usec) {
    const long long ms = static_cast<long long>(sec) * 1000 + usec / 1000;
    return static_cast<int>(ms > INT32_MAX ? INT32_MAX : ms);
  }
};

}  // namespace engine::server::detail
