// The native window: GTK 3 with a WebKitGTK 4.1 web view showing the page, and the FileDialogApi
// bridge answering the page's calls with native file dialogs (GtkFileChooserNative).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace engine::gui_app {

inline constexpr const char* WINDOW_TITLE = "Faultweave";
inline constexpr int WINDOW_WIDTH = 900;
inline constexpr int WINDOW_HEIGHT = 720;
inline constexpr int WINDOW_MIN_WIDTH = 600;
inline constexpr int WINDOW_MIN_HEIGHT = 500;
// The script message handler behind window.FileDialogApi.
inline constexpr const char* BRIDGE_HANDLER = "fileDialogApi";

struct WindowOptions {
  std::string url;     // the page, "http://127.0.0.1:8765/"
  std::string origin;  // the only origin the window shows and gives the bridge to
  std::optional<std::string> test_dialog_answer;
  bool test_exit_after_load = false;
  std::string test_screenshot;
  // Operations to run one after another through the page, each in its real dialog.
  std::vector<std::string> test_browse;
  // After the page has loaded, the page calls alert() with this text; the window prints what
  // its in-page notice shows and quits.
  std::optional<std::string> test_alert;
};

enum class WindowOutcome {
  Closed,       // the user closed the window (or a test run finished)
  Unavailable,  // no display to open a window on
  Failed,       // the window could not be made for another reason
};

struct WindowResult {
  WindowOutcome outcome = WindowOutcome::Closed;
  std::string failure;  // for Unavailable and Failed
  int exit_code = 0;    // for Closed
};

// The user's locale for the toolkit's texts and input only (LC_CTYPE, LC_MESSAGES). The toolkit
// would otherwise set every category, and then the service in this process would write and read
// numbers with the user's decimal comma. Call it before any other thread starts.
void init_toolkit_locale();

// Runs the window's event loop on the calling thread until the window is closed.
WindowResult run_window(const WindowOptions& options);

}  // namespace engine::gui_app
