// The real faultweave-app: a window under Xvfb whose page reaches the native bridge, the browser
// fallback without a display, taking over from an earlier copy, and the exit when no service
// answers.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int listening_socket(int& port) {
  int fd = fwtest::listen_on_loopback(0);
  if (fd < 0) throw std::runtime_error("cannot listen");
  port = fwtest::local_port(fd);
  return fd;
}

// A free port, with the two after it free as well (the service may move on to them).
int free_port() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int port = 0;
    int fd = listening_socket(port);
    ::close(fd);
    if (port > 65530) continue;
    bool all_free = true;
    for (int p = port + 1; p <= port + 2 && all_free; ++p) {
      httplib::Client probe("127.0.0.1", p);
      probe.set_connection_timeout(0, 200000);
      all_free = !probe.Get("/health");
    }
    if (all_free) return port;
  }
  throw std::runtime_error("no free port");
}

fs::path app() { return fwtest::bin_dir() / "faultweave-app"; }

fs::path artifacts_dir() {
  fs::path dir = FW_ARTIFACTS_DIR;
  fs::create_directories(dir);
  return dir;
}

void write_accepted_config(const fs::path& home) {
  fs::create_directories(home / ".faultweave");
  fwtest::write_text(home / ".faultweave" / "config.json",
                     R"({"disclaimer_accepted": true, "disclaimer_accepted_version": "0.3.0"})");
}

// A directory with an `xdg-open` that records its argument in opened.txt beside itself.
fs::path fake_opener(const fs::path& dir) {
  fs::path bin = dir / "fakebin";
  fs::create_directories(bin);
  fwtest::write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened.txt\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  return bin;
}

fwtest::Child::Options quiet_desktop(const fs::path& home) {
  fwtest::Child::Options o;
  o.env = {{"HOME", home.string()}, {"GSETTINGS_BACKEND", "memory"}, {"NO_AT_BRIDGE", "1"}};
  o.cwd = home;
  return o;
}

fwtest::Child::Options no_display(const fs::path& home, const fs::path& opener_dir) {
  fwtest::Child::Options o = quiet_desktop(home);
  o.env["DISPLAY"] = "";
  o.env["WAYLAND_DISPLAY"] = "";
  o.env["PATH"] = opener_dir.string() + ":" + std::getenv("PATH");
  return o;
}

bool waits_for(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return check();
}

bool healthy(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(1);
  auto res = c.Get("/health");
  return res && res->status == 200;
}

TEST(DesktopApp, WindowShowsThePageAndTheBridgeAnswersUnderXvfb) {
  if (!fs::exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  fwtest::TempDir home;
  write_accepted_config(home.path());
  fs::path chosen = home / "boards" / "body_controller.kicad_sch";
  fs::path shot = artifacts_dir() / "desktop-window.png";
  fs::remove(shot);
  int port = free_port();
  fwtest::Child child(
      {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", app().string(), "--port", std::to_string(port),
       "--test-dialog-answer", chosen.string(), "--test-exit-after-load", "--test-screenshot", shot.string()},
      quiet_desktop(home.path()));
  auto code = child.wait(90s);
  std::string out = child.read_remaining_stdout();
  std::string err = child.read_stderr();
  ASSERT_TRUE(code.has_value()) << err;
  EXPECT_EQ(*code, 0) << err;
  EXPECT_NE(out.find("bridge answered: " + chosen.string()), std::string::npos) << out << err;
  EXPECT_NE(err.find("Faultweave v0.1.0 starting..."), std::string::npos) << err;
  EXPECT_NE(err.find("Server health check passed"), std::string::npos) << err;
  EXPECT_NE(err.find("Server is ready \u2014 opening app window"), std::string::npos) << err;
  EXPECT_NE(err.find("Window closed \u2014 shutting down"), std::string::npos) << err;
  // With nothing on the port before, no shutdown was sent.
  EXPECT_EQ(err.find("sending shutdown to stale server"), std::string::npos) << err;

  // The screenshot is a PNG of the whole 900 x 720 window.
  std::ifstream png(shot, std::ios::binary);
  ASSERT_TRUE(png) << "no screenshot at " << shot;
  unsigned char header[24] = {};
  png.read(reinterpret_cast<char*>(header), sizeof header);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header + 1), 3), "PNG");
  auto be32 = [&](int at) {
    return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
  };
  EXPECT_EQ(be32(16), 900);
  EXPECT_EQ(be32(20), 720);
}

TEST(DesktopApp, WithoutADisplayTheDefaultBrowserOpensThePage) {
  fwtest::TempDir home;
  fs::path bin = fake_opener(home.path());
  int port = free_port();
  fwtest::Child child({app().string(), "--port", std::to_string(port)}, no_display(home.path(), bin));
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_TRUE(waits_for([&] { return fs::exists(bin / "opened.txt"); }, 30s));
  // The page's address with the service's access token, which opens the page; without it the
  // page is refused.
  std::string opened = fwtest::read_text(bin / "opened.txt");
  ASSERT_EQ(opened.rfind(url + "?token=", 0), 0u) << opened;
  std::string token = opened.substr(url.size() + 7, opened.size() - url.size() - 8);
  EXPECT_EQ(token.size(), 64u) << opened;
  auto page = [&](const std::string& target) {
    return fwtest::http_status(fwtest::http_raw(
        port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n", 5s));
  };
  EXPECT_EQ(page("/?token=" + token), 200);
  EXPECT_EQ(page("/"), 403);
  // The service keeps running for the browser.
  EXPECT_TRUE(healthy(port));
  child.kill(SIGTERM);
  auto code = child.wait(10s);
  std::string err = child.read_stderr();
  ASSERT_TRUE(code.has_value()) << err;
  EXPECT_EQ(*code, 0) << err;
  EXPECT_NE(err.find("Native window not available"), std::string::npos) << err;
  EXPECT_NE(err.find("Shutting down..."), std::string::npos) << err;
}

TEST(DesktopApp, ASecondCopyStopsTheFirstAndTakesOverThePort) {
  fwtest::TempDir home;
  fs::path bin = fake_opener(home.path());
  int port = free_port();
  fwtest::Child first({app().string(), "--port", std::to_string(port)}, no_display(home.path(), bin));
  ASSERT_TRUE(waits_for([&] { return healthy(port); }, 30s));
  fwtest::Child second({app().string(), "--port", std::to_string(port)}, no_display(home.path(), bin));
  auto first_code = first.wait(15s);
  ASSERT_TRUE(first_code.has_value());
  EXPECT_EQ(*first_code, 0);
  // The second copy serves on the same port once the first has gone.
  EXPECT_TRUE(waits_for(
      [&] {
        std::ifstream opened(bin / "opened.txt");
        std::string line;
        int lines = 0;
        while (std::getline(opened, line)) ++lines;
        return lines == 2;
      },
      30s));
  EXPECT_TRUE(healthy(port));
  second.kill(SIGTERM);
  ASSERT_TRUE(second.wait(10s).has_value());
  std::string err = second.read_stderr();
  std::string p = std::to_string(port);
  EXPECT_NE(err.find("Port " + p + " is in use \u2014 sending shutdown to stale server..."), std::string::npos) << err;
  EXPECT_NE(err.find("Port " + p + " is now free"), std::string::npos) << err;
}

TEST(DesktopApp, EndsWithCodeOneWhenTheServiceNeverAnswers) {
  // Something else holds the port, takes connections and never answers: the stale-service
  // shutdown gets nowhere, the service moves to the next port, and the health probe on this
  // one runs out after 15 seconds.
  fwtest::TempDir home;
  int port = 0;
  int holder = listening_socket(port);
  fwtest::Child child({app().string(), "--port", std::to_string(port)}, quiet_desktop(home.path()));
  auto code = child.wait(60s);
  std::string err = child.read_stderr();
  ::close(holder);
  ASSERT_TRUE(code.has_value()) << err;
  EXPECT_EQ(*code, 1) << err;
  EXPECT_NE(err.find("Server failed to start within timeout"), std::string::npos) << err;
  EXPECT_NE(err.find("ERROR: Faultweave server failed to start.\nPlease check the logs for details.\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("sending shutdown to stale server"), std::string::npos) << err;
}

}  // namespace

namespace {

// Another web server holds the port: it answers, but with 404 to the shutdown request and to
// the health probe. The launcher leaves it alone with a warning, its own service moves to the
// next port, and since the port it shows answers no health, it gives up with code 1 and the
// two-line message instead of showing a stranger's page.
TEST(DesktopApp, AForeignWebServerOnThePortEndsWithCodeOne) {
  fwtest::TempDir home;
  httplib::Server foreign;
  std::atomic<int> requests{0};
  foreign.set_error_handler([&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  int port = foreign.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { foreign.listen_after_bind(); });
  fwtest::Child child({app().string(), "--port", std::to_string(port)}, quiet_desktop(home.path()));
  auto code = child.wait(60s);
  std::string err = child.read_stderr();
  foreign.stop();
  serving.join();
  ASSERT_TRUE(code.has_value()) << err;
  EXPECT_EQ(*code, 1) << err;
  std::string p = std::to_string(port);
  EXPECT_NE(err.find("Port " + p + " still in use after shutdown attempt"), std::string::npos) << err;
  EXPECT_NE(err.find("Port " + p + " in use ("), std::string::npos) << err;  // the service moved on
  EXPECT_NE(err.find("ERROR: Faultweave server failed to start.\nPlease check the logs for details.\n"),
            std::string::npos)
      << err;
  EXPECT_GT(requests.load(), 1);  // the shutdown request and health probes reached it, and were refused
}

}  // namespace

namespace {

constexpr const char* XVFB = "/usr/bin/Xvfb";
constexpr const char* XDOTOOL = "/usr/bin/xdotool";

TEST(DesktopApp, HelpShowsThePublicUsageOnly) {
  auto help = fwtest::run({app().string(), "--help"}, "", {}, 20s);
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_EQ(help.out.rfind("usage: faultweave-app [--port N]\n", 0), 0u) << help.out;
  for (const char* text : {"--port N", "-h, --help", "Ctrl+Q"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  EXPECT_EQ(help.out.find("--test"), std::string::npos) << help.out;
  EXPECT_EQ(fwtest::run({app().string(), "-h"}, "", {}, 20s).out, help.out);
  // A wrong switch shows the same usage, test switches still left out, and starts nothing.
  auto wrong = fwtest::run({app().string(), "--frobnicate"}, "", {}, 20s);
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_NE(wrong.err.find("unknown argument --frobnicate\nusage: faultweave-app [--port N]"), std::string::npos)
      << wrong.err;
  EXPECT_EQ(wrong.err.find("--test"), std::string::npos) << wrong.err;
  EXPECT_EQ(wrong.err.find("starting"), std::string::npos) << wrong.err;
}

// An X display of this test's own, so that it can size the window and press keys as a user does.
class Display {
 public:
  Display() {
    xvfb_ = std::make_unique<fwtest::Child>(
        std::vector<std::string>{XVFB, "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    auto number = xvfb_->read_line(20s);
    if (!number || number->empty()) throw std::runtime_error("Xvfb did not start: " + xvfb_->read_stderr());
    name_ = ":" + *number;
  }
  ~Display() {
    xvfb_->kill(SIGTERM);
    xvfb_->wait(5s);
  }
  const std::string& name() const { return name_; }
  std::string tool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {XDOTOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return fwtest::run(argv, "", {{{"DISPLAY", name_}}, std::nullopt}, 10s).out;
  }

 private:
  std::unique_ptr<fwtest::Child> xvfb_;
  std::string name_;
};

fwtest::Child::Options on_display(const fs::path& home, const Display& display) {
  fwtest::Child::Options o = quiet_desktop(home);
  o.env["DISPLAY"] = display.name();
  o.env["WAYLAND_DISPLAY"] = "";
  return o;
}

std::pair<int, int> png_size(const fs::path& file) {
  std::ifstream png(file, std::ios::binary);
  unsigned char header[24] = {};
  png.read(reinterpret_cast<char*>(header), sizeof header);
  auto be32 = [&](int at) {
    return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
  };
  return {be32(16), be32(20)};
}

// The user makes the window smaller and quits with Ctrl+Q; the next start opens it at that size.
TEST(DesktopApp, CtrlQQuitsAndTheNextStartHasTheSameSize) {
  if (!fs::exists(XVFB) || !fs::exists(XDOTOOL)) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  Display display;
  fwtest::TempDir home;
  write_accepted_config(home.path());
  int port = free_port();
  fwtest::Child first({app().string(), "--port", std::to_string(port)}, on_display(home.path(), display));
  std::string window;
  ASSERT_TRUE(waits_for(
      [&] {
        std::string out = display.tool({"search", "--onlyvisible", "--pid", std::to_string(first.pid())});
        window = out.substr(0, out.find('\n'));
        return !window.empty();
      },
      60s))
      << first.read_stderr();
  display.tool({"windowsize", "--sync", window, "1000", "640"});
  EXPECT_TRUE(waits_for(
      [&] {
        return display.tool({"getwindowgeometry", window}).find("Geometry: 1000x640") != std::string::npos;
      },
      10s));
  // Kept as soon as the resizing stops, before the window closes: a process ended from outside
  // keeps its size too.
  const fs::path state_file = home / ".faultweave" / "window.json";
  EXPECT_TRUE(waits_for(
      [&] {
        std::string state = fs::exists(state_file) ? fwtest::read_text(state_file) : "";
        return state.find("\"width\": 1000") != std::string::npos && state.find("\"height\": 640") != std::string::npos;
      },
      10s));
  display.tool({"windowfocus", "--sync", window});
  display.tool({"key", "--clearmodifiers", "ctrl+q"});
  auto code = first.wait(30s);
  std::string err = first.read_stderr();
  ASSERT_TRUE(code.has_value()) << "Ctrl+Q did not end the application\n" << err;
  EXPECT_EQ(*code, 0) << err;
  EXPECT_NE(err.find("Window closed \u2014 shutting down"), std::string::npos) << err;
  std::string state = fwtest::read_text(state_file);
  EXPECT_NE(state.find("\"width\": 1000"), std::string::npos) << state;
  EXPECT_NE(state.find("\"height\": 640"), std::string::npos) << state;

  fs::path shot = artifacts_dir() / "desktop-window-remembered.png";
  fs::remove(shot);
  fwtest::Child second({app().string(), "--port", std::to_string(port), "--test-dialog-answer", "/x.kicad_sch",
                        "--test-exit-after-load", "--test-screenshot", shot.string()},
                       on_display(home.path(), display));
  auto second_code = second.wait(90s);
  ASSERT_TRUE(second_code.has_value()) << second.read_stderr();
  EXPECT_EQ(*second_code, 0) << second.read_stderr();
  EXPECT_EQ(png_size(shot), (std::pair<int, int>{1000, 640}));
}

// The page's alert() and the window's own messages show inside the page, not in a separate
// dialog (which would hold the page until someone answered it).
TEST(DesktopApp, AnAlertShowsInThePage) {
  if (!fs::exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  fwtest::TempDir home;
  write_accepted_config(home.path());
  int port = free_port();
  const std::string text = "Lint Error: File not found: /w/\u65e5\u672c.xlsx <b>not markup</b>";
  fs::path shot = artifacts_dir() / "desktop-window-notice.png";
  fwtest::Child child({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", app().string(), "--port",
                       std::to_string(port), "--test-alert", text, "--test-screenshot", shot.string()},
                      quiet_desktop(home.path()));
  auto code = child.wait(90s);
  std::string out = child.read_remaining_stdout();
  std::string err = child.read_stderr();
  ASSERT_TRUE(code.has_value()) << "the alert held the page\n" << err;
  EXPECT_EQ(*code, 0) << out << err;
  EXPECT_NE(out.find("notice shown: \"" + text + "\""), std::string::npos) << out << err;
}

}  // namespace
