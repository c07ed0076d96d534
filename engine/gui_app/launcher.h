// The desktop application's entry: frees the service port from an earlier copy, starts the HTTP
// service on a background thread, waits for its health probe and shows the page in a native
// window (or the default browser when no window can be made).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace engine::gui_app {

inline constexpr const char* DEFAULT_HOST = "127.0.0.1";
inline constexpr int DEFAULT_PORT = 8765;

inline constexpr std::chrono::milliseconds PORT_PROBE_TIMEOUT{1000};
inline constexpr std::chrono::milliseconds STALE_SHUTDOWN_TIMEOUT{3000};
inline constexpr int PORT_RELEASE_CHECKS = 20;
inline constexpr std::chrono::milliseconds PORT_RELEASE_INTERVAL{250};
inline constexpr std::chrono::milliseconds HEALTH_TRY_TIMEOUT{2000};
inline constexpr std::chrono::milliseconds HEALTH_RETRY_INTERVAL{300};
inline constexpr std::chrono::milliseconds HEALTH_WAIT{15000};

// The steps of starting the service, apart for the tests.
namespace detail {

// Yes when a TCP connection to host:port succeeds within PORT_PROBE_TIMEOUT.
bool is_port_in_use(const std::string& host, int port);

// Asks an earlier copy of the service on host:port to shut down and waits up to 5 seconds for
// the port to come free. Does nothing when the port is free; never fails.
void kill_stale_server(const std::string& host, int port);

// Yes once GET /health on host:port answers 200; no when the time-out (monotonic) runs out.
bool wait_for_server(const std::string& host, int port, std::chrono::milliseconds timeout = HEALTH_WAIT);

}  // namespace detail

// Hands the URL to the operating system's default browser (`xdg-open`, `open` on macOS) as one
// argument, without a shell, and returns at once; no when the opener cannot be started.
bool open_in_default_browser(const std::string& url);

// The command line: --port (for running a second copy beside an installed one) and --help; the
// --test-... switches exist for the tests and stay out of the usage text.
struct LauncherOptions {
  int port = DEFAULT_PORT;
  // Every bridge call answers this instead of opening a dialog (empty text: as if cancelled).
  std::optional<std::string> test_dialog_answer;
  // After the page has loaded, press the schematic "Browse..." button, print what the bridge put
  // into the field, save a screenshot when asked, and quit.
  bool test_exit_after_load = false;
  std::string test_screenshot;
  // After the page has loaded, run these bridge operations one after another through the page
  // (its Browse buttons; browse_output directly), each in its real dialog for someone to answer,
  // print what the bridge and the page got, and quit. Comma-separated on the command line.
  std::vector<std::string> test_browse;
  // After the page has loaded, have it call alert() with this text, print what the window shows
  // in the page, and quit.
  std::optional<std::string> test_alert;
  bool help = false;  // -h, --help: print the usage and exit
};

// nullopt with a message on standard error for an unknown or malformed switch.
std::optional<LauncherOptions> parse_launcher_options(int argc, char** argv);

// Runs the application; the exit code. Returns when the window is closed or, without a window,
// when the service ends or the user interrupts.
int main(int argc, char** argv);

}  // namespace engine::gui_app
