/*
 * Runs the application from command line to exit: the options are parsed, an earlier copy on the
 * port is asked to stop, the HTTP service starts on a detached thread, and the window opens once
 * the health probe answers. Without a window the page goes to the default browser, and the main
 * thread waits until the service thread clears a shared flag or a signal arrives. The order
 * matters: the port has to come free before the new service binds it. The access token made on the
 * way goes both to the service and into the page's address, so the two agree.
 */
#include "engine/gui_app/launcher.h"

#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include "engine/gui_app/file_dialog_api.h"
#include "engine/gui_app/window.h"
#include "engine/logging.h"
#include "engine/server/http.h"
#include "engine/version.h"

// posix_spawnp takes the environment as an argument, and POSIX leaves this declaration to the
// program.
extern char** environ;

namespace engine::gui_app {

namespace {

using Clock = std::chrono::steady_clock;

logging::Logger& log() {
  static logging::Logger& l = logging::get_logger("gui_app");
  return l;
}

// A TCP connect with a time-out: non-blocking connect, then poll for writability.
bool connects_within(const std::string& host, int port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  // AF_UNSPEC can yield IPv4 and IPv6 addresses, tried in turn until one connects. The time-out
  // counts for each address, not for the whole call: two silent addresses at 1000 ms take about 2
  // seconds.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    bool ok = false;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
        // Writability only says that the attempt has ended. SO_ERROR says how: 0 for a connection,
        // an error number such as ECONNREFUSED otherwise.
        int err = 0;
        socklen_t len = sizeof err;
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    ::close(fd);
    if (ok) return true;
  }
  return false;
}

template <class Duration>
double seconds(Duration d) {
  return std::chrono::duration<double>(d).count();
}

void set_timeouts(httplib::Client& client, std::chrono::milliseconds timeout) {
  client.set_connection_timeout(seconds(timeout));
  client.set_read_timeout(seconds(timeout));
  client.set_write_timeout(seconds(timeout));
}

// Our own stderr handler, set before the engine's logging starts, so the engine adds none.
void setup_logging() {
  auto handler =
      std::make_shared<logging::StreamHandler>(stderr, logging::Level::NOTSET, logging::TimeFormat::Milliseconds);
  logging::Logger& engine_log = logging::get_logger("engine");
  if (!engine_log.has_handlers()) {
    engine_log.add_handler(handler);
    // The root has the same handler: without this every engine line would be written twice.
    engine_log.set_propagate(false);
  }
  engine_log.set_level(logging::Level::INFO);
  logging::Logger& root = logging::root_logger();
  if (!root.has_handlers()) root.add_handler(handler);
  root.set_level(logging::Level::INFO);
  // A failure here is only logged, and the application goes on starting.
  try {
    logging::setup_engine_logging();
  } catch (const std::exception& e) {
    log().warning(std::string("Engine logging set-up failed: ") + e.what());
  }
}

// Written by the signal handler and polled by the waiting loop; the handler does nothing but this
// store, as little else is allowed inside one.
std::atomic<bool> interrupted{false};

void on_interrupt(int) { interrupted.store(true); }

// Waits, in steps of one second, while the service thread runs; an interrupt or terminate
// signal ends the wait.
int wait_for_service(const std::shared_ptr<std::atomic<bool>>& service_running) {
  // Installed only on the browser path. While the native window runs, this code leaves both
  // signals as they were.
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  while (service_running->load()) {
    // Ten naps of 100 ms give one look at the service flag per second, while an interrupt is
    // noticed within about 100 ms.
    for (int i = 0; i < 10 && !interrupted.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (interrupted.load()) {
      log().info("Shutting down...");
      return 0;
    }
  }
  return 0;
}

bool parse_port(const std::string& text, int& port) {
  // At most five digits keep stoi in range: "99999" fits an int and then fails the range check.
  // Signs and blanks are refused, leading zeros accepted. The port is written even when it is out
  // of range, so callers must go by the result.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  port = std::stoi(text);
  return port >= 1 && port <= 65535;
}

bool parse_operation_list(const std::string& text, std::vector<std::string>& out) {
  // Collected apart and moved out at the end, so a list with one unknown name leaves the caller's
  // value untouched.
  std::vector<std::string> ops;
  std::size_t start = 0;
  while (start <= text.size()) {
    // After the last comma find gives npos, and min turns that into the end of the text. An empty
    // piece is no operation name, so an empty text, a doubled comma or a trailing comma fails the
    // whole list.
    std::size_t end = std::min(text.find(',', start), text.size());
    std::string name = text.substr(start, end - start);
    if (find_dialog_operation(name) == nullptr) return false;
    ops.push_back(name);
    start = end + 1;
  }
  out = std::move(ops);
  return true;
}

}  // namespace

namespace detail {

// A connection decides, not a trial bind: a port that is bound without listening counts as free.
bool is_port_in_use(const std::string& host, int port) { return connects_within(host, port, PORT_PROBE_TIMEOUT); }

// The answer to the request is ignored and only the port is watched: 20 checks with pauses of 250
// ms make up the 5 seconds, and each check may add its own probe time. The caller is not told the
// outcome and starts its service either way.
void kill_stale_server(const std::string& host, int port) {
  if (!is_port_in_use(host, port)) return;
  log().info("Port " + std::to_string(port) + " is in use \u2014 sending shutdown to stale server...");
  try {
    httplib::Client client(host, port);
    set_timeouts(client, STALE_SHUTDOWN_TIMEOUT);
    // The holder may not be this service at all; whatever it answers is of no interest. An
    // earlier copy of ours left its access token where only this user can read it.
    httplib::Headers headers;
    // Without a stored token the request goes out with no token header, not with an empty one.
    if (std::string token = server::read_token_file(port); !token.empty()) headers.emplace(server::TOKEN_HEADER, token);
    client.Post("/rpc", headers, R"({"id": 0, "method": "shutdown", "params": {}})", "application/json");
  } catch (const std::exception&) {
  }
  for (int i = 0; i < PORT_RELEASE_CHECKS; ++i) {
    if (!is_port_in_use(host, port)) {
      log().info("Port " + std::to_string(port) + " is now free");
      return;
    }
    std::this_thread::sleep_for(PORT_RELEASE_INTERVAL);
  }
  log().warning("Port " + std::to_string(port) + " still in use after shutdown attempt");
}

bool wait_for_server(const std::string& host, int port, std::chrono::milliseconds timeout) {
  // A fixed deadline, so the time spent inside the requests counts towards the total as well as
  // the pauses.
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    try {
      httplib::Client client(host, port);
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      set_timeouts(client, std::max(std::chrono::milliseconds(1), std::min(HEALTH_TRY_TIMEOUT, remaining)));
      // A refused connection gives an empty result, not an exception. That is the normal case
      // while the service thread has yet to bind, and it leads to another try.
      if (auto res = client.Get("/health"); res && res->status == 200) {
        log().info("Server health check passed");
        return true;
      }
    } catch (const std::exception&) {
    }
    // No probe could follow a pause that reaches the deadline, so the wait ends early: with 15000
    // ms and pauses of 300 ms, no pause starts from 14700 ms on.
    if (Clock::now() + HEALTH_RETRY_INTERVAL >= deadline) break;
    std::this_thread::sleep_for(HEALTH_RETRY_INTERVAL);
  }
  return false;
}

}  // namespace detail

bool open_in_default_browser(const std::string& url) {
#ifdef __APPLE__
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  // The URL is one argument of the opener, never part of a shell command line.
  std::string program = opener;
  std::string argument = url;
  // The argument list takes non-const pointers, hence the two string copies above, and must end
  // with a null pointer.
  std::vector<char*> argv = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, opener, nullptr, nullptr, argv.data(), environ) != 0) return false;
  // A child that nobody waits for stays behind as a zombie. A detached thread does the waiting,
  // because the caller may be the window's event loop. The opener's exit status is dropped: true
  // means that it started, not that a page appeared.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

// The public command line. The --test-... switches drive the window from the tests; they work
// but are no part of what a user is offered.
constexpr const char* USAGE =
    "usage: faultweave-app [--port N]\n"
    "\n"
    "Starts the Faultweave service on 127.0.0.1 and shows its page in a desktop window with native\n"
    "file dialogs (in the default browser when there is no display). An earlier copy still running\n"
    "on the port is asked to stop first. Ctrl+Q or closing the window ends the application.\n"
    "\n"
    "options:\n"
    "  --port N     the service's port, 1 to 65535 (default: 8765)\n"
    "  -h, --help   show this help and exit\n";

std::optional<LauncherOptions> parse_launcher_options(int argc, char** argv) {
  LauncherOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the switch's value and moves i past it; false when there is none.
    // The argument is taken whatever it looks like, so "--port --help" reads "--help" as the port
    // and fails.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "-h" || arg == "--help") {
      // Parsing goes on after this, so a later bad switch still makes the whole command line fail.
      options.help = true;
    } else if (arg == "--port") {
      if (!value(text) || !parse_port(text, options.port)) {
        std::cerr << "faultweave-app: --port needs a port number from 1 to 65535\n";
        return std::nullopt;
      }
    } else if (arg == "--test-dialog-answer") {
      if (!value(text)) {
        std::cerr << "faultweave-app: --test-dialog-answer needs a path\n";
        return std::nullopt;
      }
      options.test_dialog_answer = text;
    } else if (arg == "--test-browse") {
      if (!value(text) || !parse_operation_list(text, options.test_browse)) {
        std::cerr << "faultweave-app: --test-browse needs a comma-separated list of FileDialogApi operations\n";
        return std::nullopt;
      }
    } else if (arg == "--test-exit-after-load") {
      options.test_exit_after_load = true;
    } else if (arg == "--test-screenshot") {
      if (!value(options.test_screenshot)) {
        std::cerr << "faultweave-app: --test-screenshot needs a file name\n";
        return std::nullopt;
      }
    } else if (arg == "--test-alert") {
      if (!value(text)) {
        std::cerr << "faultweave-app: --test-alert needs a text\n";
        return std::nullopt;
      }
      options.test_alert = text;
    } else {
      std::cerr << "faultweave-app: unknown argument " << arg << "\n" << USAGE;
      return std::nullopt;
    }
  }
  return options;
}

// The exit code is 2 for a wrong command line, 1 when the service does not answer in time, and the
// window's own code after a closed window.
int main(int argc, char** argv) {
  std::optional<LauncherOptions> parsed = parse_launcher_options(argc, argv);
  if (!parsed) return 2;
  const LauncherOptions& options = *parsed;
  if (options.help) {
    std::cout << USAGE;
    return 0;
  }
  // Before the service thread exists: setlocale is not safe beside running threads.
  init_toolkit_locale();
  const std::string host = DEFAULT_HOST;
  const int port = options.port;

  setup_logging();
  log().info(std::string("Faultweave v") + VERSION + " starting...");

  detail::kill_stale_server(host, port);

  // The service thread is detached: it must not keep the process alive once the window closes.
  auto service_running = std::make_shared<std::atomic<bool>>(true);
  const std::string token = server::make_access_token();
  // Everything is captured by value, the flag through its shared_ptr: the detached thread may
  // still run when this function has returned and its locals are gone.
  std::thread([host, port, token, service_running] {
    try {
      server::HttpOptions http;
      http.host = host;
      http.port = port;
      http.token = token;
      http.handle_signals = false;
      server::HttpService service(http);
      service.bind();
      service.run();
    } catch (const std::exception& e) {
      // An exception that leaves a thread's function would end the whole process, so it stops here
      // as a log line.
      log().error(std::string("HTTP service failed: ") + e.what());
    }
    // Reached after a normal end and after a caught failure alike; this is what lets
    // wait_for_service return.
    service_running->store(false);
  }).detach();

  const std::string url = "http://" + host + ":" + std::to_string(port) + "/";
  log().info("Waiting for server on " + url + " ...");
  if (!detail::wait_for_server(host, port)) {
    log().error("Server failed to start within timeout");
    std::cerr << "ERROR: Faultweave server failed to start.\nPlease check the logs for details.\n";
    std::cerr.flush();
    return 1;
  }
  log().info("Server is ready \u2014 opening app window");

  // The page takes the token from its address and sends it with every request.
  const std::string page_url = url + "?" + server::TOKEN_PARAM + "=" + token;
  WindowOptions window;
  window.url = page_url;
  // Without a trailing slash, because the bridge script compares it with window.location.origin,
  // which has none.
  window.origin = "http://" + host + ":" + std::to_string(port);
  window.test_dialog_answer = options.test_dialog_answer;
  window.test_exit_after_load = options.test_exit_after_load;
  window.test_screenshot = options.test_screenshot;
  window.test_browse = options.test_browse;
  window.test_alert = options.test_alert;
  log().info("Using native window (GTK 3, WebKitGTK 4.1)");
  // Blocks until the window is closed. A result other than Closed means that no window was shown,
  // and the same page address then goes to the browser.
  WindowResult result = run_window(window);
  if (result.outcome == WindowOutcome::Closed) {
    log().info("Window closed \u2014 shutting down");
    return result.exit_code;
  }
  if (result.outcome == WindowOutcome::Unavailable)
    log().warning("Native window not available (" + result.failure + "), opening the default browser instead");
  else
    log().warning("Failed to open the native window: " + result.failure + "; opening the default browser instead");

  if (!open_in_default_browser(page_url))
    log().warning("Could not start the default browser; open the address printed on standard output yourself");
  // Printed even when the opener has started, since its start does not prove that a page came up.
  std::cout << "Open the page at " << page_url << std::endl;
  return wait_for_service(service_running);
}

}  // namespace engine::gui_app
