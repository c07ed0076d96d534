/*
 * Exercises the launcher's start-up helpers over real loopback sockets, and its command-line
 * parser. The network tests put a bare listener or an HTTP server on a port the system picks, call
 * one helper, and judge it by its return value, the requests the server saw, the captured log or
 * the time taken. Servers run on a thread of their own, which has to be stopped before it is
 * joined.
 */
#include "engine/gui_app/launcher.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "engine/logging.h"
#include "engine/util/json.h"
#include "tests/support/support.h"

namespace {

using namespace engine;
using namespace engine::gui_app;
using namespace std::chrono_literals;

// This httplib has no wait_until_ready().
void wait_until_running(httplib::Server& server) {
  while (!server.is_running()) std::this_thread::sleep_for(5ms);
}

// A socket that listens on a free loopback port but never accepts: connections succeed (the
// kernel queues them) and nothing is ever answered.
class SilentListener {
 public:
  SilentListener() {
    fd_ = fwtest::listen_on_loopback(0);
    if (fd_ < 0) throw std::runtime_error("cannot listen");
    port_ = fwtest::local_port(fd_);
  }
  ~SilentListener() { close(); }
  // Setting the descriptor to -1 makes a second call do nothing, which the destructor relies on
  // when a test has closed the socket itself. port_ keeps its value, so the number can still be
  // probed afterwards.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

int free_port() {
  // The number is read before the local listener is destroyed, and its destructor closes the
  // socket, so the caller gets a port with this listener gone.
  SilentListener l;
  return l.port();
}

// Records the gui_app log lines of one test.
class LogCapture {
 public:
  LogCapture() : handler_(std::make_shared<logging::MemoryHandler>()) {
    logging::Logger& l = logging::get_logger("gui_app");
    // The logger is found by name and outlives this object, so the handler has to be taken off
    // again in the destructor.
    l.add_handler(handler_);
    l.set_level(logging::Level::DEBUG);
  }
  ~LogCapture() { logging::get_logger("gui_app").remove_handler(handler_); }
  std::string text() const {
    std::string all;
    for (const auto& line : handler_->lines()) all += line;
    return all;
  }

 private:
  std::shared_ptr<logging::MemoryHandler> handler_;
};

// A stand-in for an earlier copy of the service: stops listening when asked to shut down.
struct StaleService {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Atomic, because the handler runs on a server thread while the test reads the count.
  std::atomic<int> shutdown_requests{0};
  std::string body;
  std::string token;

  explicit StaleService(bool obeys_shutdown) {
    server.Post("/rpc", [this, obeys_shutdown](const httplib::Request& req, httplib::Response& res) {
      body = req.body;
      token = req.get_header_value("X-Faultweave-Token");
      res.set_content(R"({"id":0,"result":{"status":"shutting_down"}})", "application/json");
      // Counted after body and token are stored, so a test that has read the new count can then
      // read both strings.
      ++shutdown_requests;
      if (obeys_shutdown)
        std::thread([this] {
          // The pause lets the reply leave before the server stops. The thread is detached and
          // uses this object, which therefore has to live until stop() has run.
          std::this_thread::sleep_for(200ms);
          server.stop();
        }).detach();
    });
    // Binding comes first so that the port is known before the accept loop starts on its own
    // thread.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    wait_until_running(server);
  }
  ~StaleService() {
    // stop() ends listen_after_bind(); without it the join would wait for a thread that does not
    // return.
    server.stop();
    thread.join();
  }
};

TEST(Launcher, PortProbeSeesListenersOnly) {
  SilentListener taken;
  EXPECT_TRUE(detail::is_port_in_use("127.0.0.1", taken.port()));
  int port = taken.port();
  taken.close();
  EXPECT_FALSE(detail::is_port_in_use("127.0.0.1", port));
}

TEST(Launcher, FreePortSendsNothingAndLogsNothing) {
  LogCapture log;
  detail::kill_stale_server("127.0.0.1", free_port());
  EXPECT_EQ(log.text(), "");
}

TEST(Launcher, StaleServiceIsAskedToShutDownAndItsPortWaitedFor) {
  LogCapture log;
  fwtest::TempDir home;
  // Redirects the home folder, so the token is written and looked up in the temporary directory.
  // Locals go in reverse order, so this scope ends before the directory is removed.
  fwtest::ScopedHome scoped(home.path());
  StaleService stale(true);
  // The earlier copy left its access token for this user; the request carries it.
  fwtest::write_text(home / ".faultweave" / ("http-" + std::to_string(stale.port) + ".token"), "abc123\n");
  detail::kill_stale_server("127.0.0.1", stale.port);
  EXPECT_EQ(stale.shutdown_requests.load(), 1);
  // The file has a newline after the token; the header must arrive without it.
  EXPECT_EQ(stale.token, "abc123");
  EXPECT_EQ(engine::ordered_json::parse(stale.body),
            engine::ordered_json::parse(R"({"id": 0, "method": "shutdown", "params": {}})"));
  // The service keeps its port for about 200 ms after replying, so the call has to go on checking
  // rather than return with the reply.
  EXPECT_FALSE(detail::is_port_in_use("127.0.0.1", stale.port));
  std::string p = std::to_string(stale.port);
  EXPECT_NE(log.text().find("Port " + p + " is in use \u2014 sending shutdown to stale server..."), std::string::npos);
  EXPECT_NE(log.text().find("Port " + p + " is now free"), std::string::npos);
}

TEST(Launcher, HolderThatKeepsThePortIsLeftWithAWarning) {
  LogCapture log;
  StaleService stubborn(false);
  auto start = std::chrono::steady_clock::now();
  detail::kill_stale_server("127.0.0.1", stubborn.port);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(stubborn.shutdown_requests.load(), 1);
  EXPECT_NE(log.text().find("Port " + std::to_string(stubborn.port) + " still in use after shutdown attempt"),
            std::string::npos);
  // Twenty checks a quarter of a second apart.
  EXPECT_GE(took, 4500ms);
}

TEST(Launcher, HealthWaitRetriesUntilTheServiceAnswers) {
  LogCapture log;
  httplib::Server server;
  std::atomic<int> probes{0};
  server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    // Starting up: the first probes see an error status.
    if (++probes < 3) {
      res.status = 503;
      return;
    }
    res.set_content(R"({"status":"ok","version":"0.1.0"})", "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  wait_until_running(server);
  EXPECT_TRUE(detail::wait_for_server("127.0.0.1", port, 5s));
  // Two probes got 503 and the third the answer, so a count of three also shows that probing ends
  // at the first success.
  EXPECT_EQ(probes.load(), 3);
  EXPECT_NE(log.text().find("Server health check passed"), std::string::npos);
  // The handler and the thread use this test's locals by reference, so both have to be finished
  // before the test returns.
  server.stop();
  t.join();
}

TEST(Launcher, HealthWaitGivesUpAtItsDeadline) {
  struct Case {
    const char* what;
    bool listening;
  };
  for (Case c : {Case{"nothing on the port", false}, Case{"a holder that never answers", true}}) {
    SCOPED_TRACE(c.what);
    SilentListener holder;
    int port = holder.port();
    // A closed port refuses the connection at once. An open one takes it and stays silent, so
    // there the time spent on a single probe has to be limited too.
    if (!c.listening) holder.close();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(detail::wait_for_server("127.0.0.1", port, 1200ms));
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound is under the 1200 ms asked for, which allows a wait that ends when another
    // pause would overrun. The upper bound catches a probe that hangs on.
    EXPECT_GE(took, 800ms);
    EXPECT_LT(took, 3s);
  }
}

TEST(Launcher, CommandLineSwitches) {
  // argv points into the strings of args, which are gone when the lambda returns. The options are
  // read after that, so they have to own their text.
  auto parse = [](std::vector<std::string> args) {
    args.insert(args.begin(), "faultweave-app");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return parse_launcher_options(static_cast<int>(argv.size()), argv.data());
  };
  auto plain = parse({});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port, DEFAULT_PORT);
  EXPECT_FALSE(plain->test_dialog_answer);
  EXPECT_FALSE(plain->test_exit_after_load);

  auto test = parse({"--port", "9123", "--test-dialog-answer", "/w/board.kicad_sch", "--test-exit-after-load",
                     "--test-screenshot", "/tmp/w.png"});
  ASSERT_TRUE(test);
  EXPECT_EQ(test->port, 9123);
  EXPECT_EQ(test->test_dialog_answer, "/w/board.kicad_sch");
  EXPECT_TRUE(test->test_exit_after_load);
  EXPECT_EQ(test->test_screenshot, "/tmp/w.png");
  EXPECT_TRUE(test->test_browse.empty());

  // Operations run in the order given, a repeat included (answer, then cancel, the same one).
  auto browse = parse({"--test-browse", "browse_schematic,browse_output,browse_schematic"});
  ASSERT_TRUE(browse);
  EXPECT_EQ(browse->test_browse, (std::vector<std::string>{"browse_schematic", "browse_output", "browse_schematic"}));

  // Each list must be refused as a whole. 0 and 65536 lie just outside the valid ports, "12ab"
  // shows that the number has to use up the whole text, and "browse_bom," leaves an empty name
  // after the comma, which is refused like the unknown name "open".
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{{"--port"},
                                                                            {"--port", "0"},
                                                                            {"--port", "65536"},
                                                                            {"--port", "12ab"},
                                                                            {"--unknown"},
                                                                            {"--test-dialog-answer"},
                                                                            {"--test-browse"},
                                                                            {"--test-browse", ""},
                                                                            {"--test-browse", "browse_bom,"},
                                                                            {"--test-browse", "browse_bom,open"},
                                                                            {"--test-alert"}})
    EXPECT_FALSE(parse(bad)) << bad[0];

  for (const char* flag : {"-h", "--help"}) {
    auto help = parse({flag});
    ASSERT_TRUE(help) << flag;
    // Asking for help is a successful parse with a flag set, not a failure, so the caller can tell
    // it from a bad command line.
    EXPECT_TRUE(help->help) << flag;
  }
  EXPECT_FALSE(plain->help);
  auto alert = parse({"--test-alert", "Lint Error: x"});
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->test_alert, "Lint Error: x");
}

}  // namespace
