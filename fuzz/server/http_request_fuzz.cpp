// Raw bytes to the HTTP service over a loopback connection: whatever a client sends (request
// line, headers, body framing, multipart uploads), the service neither crashes nor stops
// answering. "@PORT@" in the input becomes the bound port and "@TOKEN@" the service's access
// token, so Host, Origin and token headers can name the service and reach the handlers behind the
// checks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "engine/logging.h"
#include "engine/server/dispatch.h"
#include "engine/server/http.h"
#include "engine/util/text.h"
#include "fuzz/scratch.h"

namespace fs = std::filesystem;

namespace {

engine::server::HttpService* g_service = nullptr;

// Sends the request and reads until the service closes the connection, so the request has been
// handled in full before the next one starts. A request the service is still waiting to see the
// end of gets the sending side closed after a short silence; not at once, because httplib drops a
// connection whose client has half-closed it before the request was read. Empty when the service
// could not be reached.
std::string exchange(std::string_view request) {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(g_service->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::size_t sent = 0;
    while (sent < request.size()) {
      ssize_t n = ::send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, 100) == 0) ::shutdown(sock, SHUT_WR);
    char buf[4096];
    while (::poll(&p, 1, 20000) > 0) {
      ssize_t n = ::recv(sock, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
    if (answer.empty()) answer = " ";  // reached, but closed without an answer
  }
  ::close(sock);
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::logging::root_logger().set_level(engine::logging::Level::CRITICAL);
  engine::server::set_shutdown_action([] {});
  const fs::path& uploads = fwfuzz::scratch_path("fuzz_http_uploads");
  engine::server::HttpOptions options;
  options.port = 0;
  options.upload_dir = uploads;
  options.handle_signals = false;
  options.token = "fuzz-token";
  options.write_token_file = false;
  options.load_page = [] { return std::string("<!doctype html><title>fuzz</title>"); };
  g_service = new engine::server::HttpService(options);  // lives as long as the process
  g_service->bind();
  std::thread([] { g_service->run(); }).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string port = std::to_string(g_service->port());
  std::string request = engine::util::replace_all(
      engine::util::replace_all(std::string_view(reinterpret_cast<const char*>(data), size), "@PORT@", port), "@TOKEN@",
      "fuzz-token");
  if (exchange(request).empty()) __builtin_trap();
  // Still serving after whatever came before.
  static unsigned count = 0;
  if (++count % 256 == 0) {
    std::string health = exchange("GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n");
    if (health.rfind("HTTP/1.1 200", 0) != 0) {
      std::fprintf(stderr, "health check answered: %s\n", health.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
