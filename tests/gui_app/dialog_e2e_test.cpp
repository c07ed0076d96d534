// The desktop window's file dialogs, opened for real: faultweave-app under its own Xvfb display
// presses the page's Browse buttons (--test-browse), the GTK file chooser comes up, and this test
// answers it as a user does, with the keyboard through xdotool. What the dialog shows (title,
// modality, start folder, file types, listed files, proposed name, button labels) is read through
// the accessibility bus (AT-SPI), the way a screen reader sees it.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "engine/gui_app/window.h"
#include "engine/util/json.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* XVFB = "/usr/bin/Xvfb";
constexpr const char* XDOTOOL = "/usr/bin/xdotool";
constexpr const char* XPROP = "/usr/bin/xprop";
constexpr const char* DBUS_DAEMON = "/usr/bin/dbus-daemon";
constexpr const char* BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* LOCALEDEF = "/usr/bin/localedef";

// Why this machine cannot run these tests, or empty when it can.
std::string missing_desktop_tools() {
  std::string missing;
  for (const char* tool : {XVFB, XDOTOOL, XPROP, DBUS_DAEMON, BUS_LAUNCHER})
    if (!fs::exists(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
  return missing.empty() ? "" : "not installed: " + missing + " (xvfb, xdotool, x11-utils, dbus, at-spi2-core)";
}

fs::path app() { return fwtest::bin_dir() / "faultweave-app"; }

bool wait_until(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return check();
}

// A display and a session bus of this test's own: Xvfb picks a free display number and says which
// (-displayfd); the bus starts the accessibility bus on demand. This process talks to both, so
// the accessibility library reads them from its environment.
class DesktopSession {
 public:
  explicit DesktopSession(const fs::path& runtime_dir) {
    xvfb_ = std::make_unique<fwtest::Child>(
        std::vector<std::string>{XVFB, "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    auto number = xvfb_->read_line(20s);
    if (!number || number->empty()) throw std::runtime_error("Xvfb did not start: " + xvfb_->read_stderr());
    display_ = ":" + *number;
    fwtest::Child::Options bus_options;
    bus_options.env = {
        {"DISPLAY", display_}, {"XDG_RUNTIME_DIR", runtime_dir.string()}, {"HOME", runtime_dir.string()}};
    bus_ = std::make_unique<fwtest::Child>(
        std::vector<std::string>{DBUS_DAEMON, "--session", "--nofork", "--print-address=1"}, bus_options);
    auto address = bus_->read_line(20s);
    if (!address || address->empty()) throw std::runtime_error("dbus-daemon did not start: " + bus_->read_stderr());
    bus_address_ = *address;
    runtime_dir_ = runtime_dir.string();
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  }
  ~DesktopSession() {
    // The bus first: the accessibility bus launcher leaves with it.
    bus_->kill(SIGTERM);
    bus_->wait(5s);
    xvfb_->kill(SIGTERM);
    xvfb_->wait(5s);
  }
  std::map<std::string, std::string> env() const {
    return {{"DISPLAY", display_},
            {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
            {"XDG_RUNTIME_DIR", runtime_dir_},
            {"GSETTINGS_BACKEND", "memory"},
            // The accessibility bridge on (the other desktop tests turn it off to keep quiet).
            {"NO_AT_BRIDGE", "0"},
            // English unless a test asks for another language.
            {"LC_ALL", "C.UTF-8"},
            {"LANGUAGE", ""},
            {"WAYLAND_DISPLAY", ""}};
  }

 private:
  std::unique_ptr<fwtest::Child> xvfb_;
  std::unique_ptr<fwtest::Child> bus_;
  std::string display_;
  std::string bus_address_;
  std::string runtime_dir_;
};

// One X tool run, bounded; its standard output.
std::string x_tool(const std::vector<std::string>& argv) {
  fwtest::RunResult r = fwtest::run(argv, "", {}, 10s);
  if (r.exit_code != 0 && r.exit_code != 1) ADD_FAILURE() << argv[0] << " " << argv[1] << " failed: " << r.err;
  return r.out;
}

// The visible X windows titled exactly `title`.
std::vector<std::string> windows_titled(const std::string& title) {
  std::string out = x_tool({XDOTOOL, "search", "--onlyvisible", "--name", "^" + title + "$"});
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    if (end > start) ids.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}

// The visible X windows of a process.
std::vector<std::string> windows_of(pid_t pid) {
  std::string out = x_tool({XDOTOOL, "search", "--onlyvisible", "--pid", std::to_string(pid)});
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    if (end > start) ids.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}

std::string window_property(const std::string& window, const std::string& property) {
  return x_tool({XPROP, "-id", window, property});
}

// xprop writes window ids in hexadecimal, xdotool in decimal.
std::string hex_id(const std::string& decimal) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", std::stoul(decimal));
  return buf;
}

// --- what the accessibility bus shows ---------------------------------------------------------

struct A11yNode {
  std::string role;
  std::string name;
  std::string text;
  bool showing = false;
  bool checked = false;
  bool modal = false;
  std::vector<A11yNode> children;

  void collect(const std::function<bool(const A11yNode&)>& want, std::vector<const A11yNode*>& out) const {
    if (want(*this)) out.push_back(this);
    for (const auto& c : children) c.collect(want, out);
  }
  std::vector<const A11yNode*> all(const std::function<bool(const A11yNode&)>& want) const {
    std::vector<const A11yNode*> out;
    collect(want, out);
    return out;
  }
  const A11yNode* first(const std::function<bool(const A11yNode&)>& want) const {
    auto found = all(want);
    return found.empty() ? nullptr : found.front();
  }
};

std::string take_string(gchar* s) {
  std::string out = s != nullptr ? s : "";
  g_free(s);
  return out;
}

A11yNode snapshot(AtspiAccessible* a, int depth = 0) {
  A11yNode node;
  node.role = take_string(atspi_accessible_get_role_name(a, nullptr));
  node.name = take_string(atspi_accessible_get_name(a, nullptr));
  if (AtspiStateSet* states = atspi_accessible_get_state_set(a)) {
    node.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    node.checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
    node.modal = atspi_state_set_contains(states, ATSPI_STATE_MODAL);
    g_object_unref(states);
  }
  if (AtspiText* text = atspi_accessible_get_text_iface(a)) {
    node.text = take_string(atspi_text_get_text(text, 0, -1, nullptr));
    g_object_unref(text);
  }
  if (depth > 40) return node;
  int count = atspi_accessible_get_child_count(a, nullptr);
  for (int i = 0; i < count && i < 500; ++i) {
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, nullptr)) {
      node.children.push_back(snapshot(child, depth + 1));
      g_object_unref(child);
    }
  }
  return node;
}

class Accessibility {
 public:
  Accessibility() {
    atspi_init();
    desktop_ = atspi_get_desktop(0);
  }
  ~Accessibility() { g_object_unref(desktop_); }

  // The showing file chooser titled `title`, as it is now.
  std::optional<A11yNode> dialog(const std::string& title) {
    return showing_window([&](AtspiAccessible* window) { return is_dialog(window, title); });
  }

  // A showing question (alert) of any application, as it is now.
  std::optional<A11yNode> alert() {
    return showing_window(
        [](AtspiAccessible* window) { return atspi_accessible_get_role(window, nullptr) == ATSPI_ROLE_ALERT; });
  }

  // Puts `text` into the dialog's text field in one piece, the way an input method commits what
  // was composed: the field with the keyboard focus, or the first editable one showing while a
  // completion popup holds the focus; false when the dialog has no such field.
  bool set_field(const std::string& title, const std::string& text) {
    std::vector<EditableField> fields;
    each_window([&](AtspiAccessible*, AtspiAccessible* window) {
      if (is_dialog(window, title)) collect_fields(window, fields, 0);
      return true;
    });
    auto chosen = std::find_if(fields.begin(), fields.end(), [](const EditableField& f) { return f.focused; });
    if (chosen == fields.end()) chosen = fields.begin();
    bool done = chosen != fields.end() && atspi_editable_text_set_text_contents(chosen->text, text.c_str(), nullptr);
    for (auto& f : fields) g_object_unref(f.text);
    return done;
  }

  // The top-level windows the bus shows, for failure messages.
  std::string describe() {
    std::string out;
    AtspiAccessible* last_application = nullptr;
    each_window([&](AtspiAccessible* application, AtspiAccessible* window) {
      if (application != last_application) {
        if (last_application != nullptr) out += "]";
        out += "[" + take_string(atspi_accessible_get_name(application, nullptr)) + ":";
        last_application = application;
      }
      out += " " + take_string(atspi_accessible_get_role_name(window, nullptr)) + " '" +
             take_string(atspi_accessible_get_name(window, nullptr)) + "'";
      return true;
    });
    if (last_application != nullptr) out += "]";
    return out;
  }

  // Waits (bounded) for the dialog to satisfy `ready`; the last look at it either way.
  std::optional<A11yNode> dialog_when(const std::string& title, const std::function<bool(const A11yNode&)>& ready,
                                      std::chrono::milliseconds timeout = 15s) {
    std::optional<A11yNode> last;
    wait_until(
        [&] {
          last = dialog(title);
          return last && ready(*last);
        },
        timeout);
    return last;
  }

 private:
  struct EditableField {
    AtspiEditableText* text;  // owned
    bool focused;
  };

  static void collect_fields(AtspiAccessible* a, std::vector<EditableField>& out, int depth) {
    if (AtspiStateSet* states = atspi_accessible_get_state_set(a)) {
      if (atspi_state_set_contains(states, ATSPI_STATE_SHOWING) &&
          atspi_state_set_contains(states, ATSPI_STATE_EDITABLE)) {
        if (AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(a))
          out.push_back({editable, static_cast<bool>(atspi_state_set_contains(states, ATSPI_STATE_FOCUSED))});
      }
      g_object_unref(states);
    }
    if (depth > 40) return;
    int count = atspi_accessible_get_child_count(a, nullptr);
    for (int i = 0; i < count && i < 500; ++i) {
      if (AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, nullptr)) {
        collect_fields(child, out, depth + 1);
        g_object_unref(child);
      }
    }
  }

  static bool is_dialog(AtspiAccessible* window, const std::string& title) {
    return atspi_accessible_get_role(window, nullptr) == ATSPI_ROLE_FILE_CHOOSER &&
           take_string(atspi_accessible_get_name(window, nullptr)) == title;
  }

  // Calls visit(application, window) for the top-level windows on the bus, as they are now,
  // until it returns false.
  void each_window(const std::function<bool(AtspiAccessible*, AtspiAccessible*)>& visit) {
    // This process runs no main loop to hear of changes: forget what was seen before. (Turning
    // the cache off instead makes the library call out from inside its own event handling and
    // lock itself up.)
    atspi_accessible_clear_cache(desktop_);
    bool more = true;
    int apps = atspi_accessible_get_child_count(desktop_, nullptr);
    for (int i = 0; i < apps && more; ++i) {
      AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop_, i, nullptr);
      if (application == nullptr) continue;
      int windows = atspi_accessible_get_child_count(application, nullptr);
      for (int j = 0; j < windows && more; ++j) {
        AtspiAccessible* window = atspi_accessible_get_child_at_index(application, j, nullptr);
        if (window == nullptr) continue;
        more = visit(application, window);
        g_object_unref(window);
      }
      g_object_unref(application);
    }
  }

  // The first top-level window of any application that `wanted` picks and that is showing.
  std::optional<A11yNode> showing_window(const std::function<bool(AtspiAccessible*)>& wanted) {
    std::optional<A11yNode> found;
    each_window([&](AtspiAccessible*, AtspiAccessible* window) {
      if (wanted(window)) {
        A11yNode node = snapshot(window);
        if (node.showing) found = std::move(node);
      }
      return !found;
    });
    return found;
  }

  AtspiAccessible* desktop_ = nullptr;
};

// The names in the dialog's file list that are among `candidates` (the rest of the list is
// sizes, types and times).
std::set<std::string> listed(const A11yNode& dialog, const std::set<std::string>& candidates) {
  std::set<std::string> out;
  const A11yNode* table = dialog.first([](const A11yNode& n) { return n.role == "table" && n.showing; });
  if (table == nullptr) return out;
  for (const A11yNode* cell : table->all([](const A11yNode& n) { return n.role == "table cell"; }))
    if (candidates.count(cell->text)) out.insert(cell->text);
  return out;
}

// The file-type menu: its current entry and every entry in order; nothing when it is not shown.
struct FilterMenu {
  std::string current;
  std::vector<std::string> entries;
};
std::optional<FilterMenu> filter_menu(const A11yNode& dialog) {
  const A11yNode* combo = dialog.first([](const A11yNode& n) { return n.role == "combo box" && n.showing; });
  if (combo == nullptr) return std::nullopt;
  FilterMenu menu{combo->name, {}};
  for (const A11yNode* item : combo->all([](const A11yNode& n) { return n.role == "menu item"; }))
    menu.entries.push_back(item->name);
  return menu;
}

// The folder the dialog shows: the pressed button of its path bar.
std::string current_folder_button(const A11yNode& dialog) {
  const A11yNode* b = dialog.first([](const A11yNode& n) { return n.role == "toggle button" && n.checked; });
  return b != nullptr ? b->name : "";
}

std::vector<std::string> button_labels(const A11yNode& dialog) {
  std::vector<std::string> out;
  for (const A11yNode* b : dialog.all([](const A11yNode& n) { return n.role == "push button" && n.showing; }))
    if (!b->name.empty()) out.push_back(b->name);
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// --- the application under test --------------------------------------------------------------

class Launcher {
 public:
  Launcher(const DesktopSession& session, const fs::path& home, const std::vector<std::string>& ops,
           const std::map<std::string, std::string>& extra_env = {}) {
    std::string list;
    for (const auto& op : ops) list += (list.empty() ? "" : ",") + op;
    port_ = fwtest::free_tcp_port();
    fwtest::Child::Options options;
    options.env = session.env();
    options.env["HOME"] = home.string();
    for (const auto& [k, v] : extra_env) options.env[k] = v;
    options.cwd = home;
    child_ = std::make_unique<fwtest::Child>(
        std::vector<std::string>{app().string(), "--port", std::to_string(port_), "--test-browse", list}, options);
  }

  // The next line the application prints, while keeping its standard error flowing.
  std::string next_line(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (auto line = child_->read_line(200ms)) return *line;
      if (child_->wait(1ms)) {
        if (auto line = child_->read_line(10ms)) return *line;
        break;
      }
    }
    std::string err = child_->read_stderr();
    if (err.size() > 3000) err = "..." + err.substr(err.size() - 3000);
    return "(no line within the time; standard error ends:\n" + err + ")";
  }

  int port() const { return port_; }
  fwtest::Child& child() { return *child_; }

 private:
  int port_ = 0;
  std::unique_ptr<fwtest::Child> child_;
};

// Keys to the focused window, as a user types them.
void press(const std::string& keys) { x_tool({XDOTOOL, "key", "--clearmodifiers", keys}); }
void type(const std::string& text) { x_tool({XDOTOOL, "type", "--delay", "15", text}); }

void focus(const std::string& window) {
  x_tool({XDOTOOL, "windowfocus", window});
  std::this_thread::sleep_for(200ms);
}

// What the dialog's text fields hold.
std::vector<std::string> field_texts(const A11yNode& dialog) {
  std::vector<std::string> out;
  for (const A11yNode* t : dialog.all([](const A11yNode& n) { return n.role == "text" && n.showing; }))
    out.push_back(t->text);
  return out;
}

// Types `path` into the dialog's location field the way a user does (Ctrl+L opens it in an open
// or folder dialog; a save dialog's name field takes a whole path too) and presses Enter once
// the field shows all of it: a key lost on a busy machine is typed again rather than answered.
// A path with characters the keyboard map lacks (Japanese ones) goes into the field in one
// piece, as an input method commits it, and so does any path on the last try: xdotool types such
// a character by remapping a spare key for it, and a busy toolkit reads some of those keys with
// the next map and drops them.
// When the field never shows the path, the dialog is cancelled instead and the test fails here.
void answer_with_path(Accessibility& a11y, const std::string& title, const std::string& path, bool save) {
  // The field completes a folder name with its "/" as it is typed.
  auto typed = [&](const A11yNode& n) { return has(field_texts(n), path) || has(field_texts(n), path + "/"); };
  std::optional<A11yNode> d;
  constexpr int tries = 3;
  const bool keyboard_lacks = std::any_of(path.begin(), path.end(), [](char c) { return (c & 0x80) != 0; });
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (!save) press("ctrl+l");
    bool in_one_piece = keyboard_lacks || attempt + 1 == tries;
    if (!in_one_piece || !a11y.set_field(title, path)) {
      press("ctrl+a");
      type(path);
    }
    d = a11y.dialog_when(title, typed, 5s);
    if (d && typed(*d)) {
      press("Return");
      return;
    }
  }
  ADD_FAILURE() << "the location field never showed " << path << "; it shows "
                << (d ? testing::PrintToString(field_texts(*d)) : "no dialog; the bus shows " + a11y.describe());
  press("Escape");
}

struct Board {
  fs::path home;
  fs::path boards;
  fs::path out;
  std::set<std::string> names;  // everything in boards/
};

Board make_board(const fs::path& home) {
  Board b{home, home / "boards", home / "out", {}};
  fs::create_directories(home / ".faultweave");
  fwtest::write_text(home / ".faultweave" / "config.json",
                     R"({"disclaimer_accepted": true, "disclaimer_accepted_version": "0.3.0"})");
  fs::create_directories(b.boards / "archive");
  fs::create_directories(b.out);
  fs::copy_file(fwtest::source_dir() / "examples" / "body_controller" / "body_controller.kicad_sch",
                b.boards / "body_controller.kicad_sch");
  fs::copy_file(fwtest::source_dir() / "examples" / "body_controller" / "body_controller_bom.csv",
                b.boards / "body_controller_bom.csv");
  // Names as they come from Windows colleagues, in capitals, and files the filters must hide.
  for (const char* name : {"PLANT_BOM.CSV", "fmea_2025.xlsx", "fmea_review.xlsm", "notes.txt"})
    fwtest::write_text(b.boards / name, "x");
  for (const auto& e : fs::directory_iterator(b.boards)) b.names.insert(e.path().filename().string());
  return b;
}

std::string q(const fs::path& p) { return engine::json(p.string()).dump(); }

// A locale compiled into a folder of the test's own (LOCPATH), so nothing on the system changes.
bool compile_locale(const fs::path& dir, const std::string& name, const std::string& source) {
  if (!fs::exists(LOCALEDEF) || !fs::exists("/usr/share/i18n/locales/" + source)) return false;
  fwtest::RunResult r = fwtest::run({LOCALEDEF, "-i", source, "-f", "UTF-8", (dir / name).string()}, "", {}, 60s);
  return fs::exists(dir / name / "LC_CTYPE");
}

// Sets (or, with nullopt, removes) environment variables for a scope.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The toolkit takes the user's language for its own texts but leaves the process's numbers alone:
// the service in the same process writes and reads them with the C library ("%.1f", strtod).
TEST(ToolkitLocale, TakesTheUserLanguageButKeepsTheDecimalPoint) {
  fwtest::TempDir locales;
  if (!compile_locale(locales.path(), "ja_JP.UTF-8", "ja_JP") ||
      !compile_locale(locales.path(), "de_DE.UTF-8", "de_DE"))
    GTEST_SKIP() << "cannot compile the ja_JP and de_DE locales (localedef, package locales)";
  std::string messages, numeric;
  char buf[32] = {};
  double parsed = 0;
  {
    // No display: the toolkit's start-up sets the locale before it looks for one.
    ScopedEnv env({{"LOCPATH", locales.path().string()},
                   {"LANG", "ja_JP.UTF-8"},
                   {"LC_NUMERIC", "de_DE.UTF-8"},
                   {"LC_ALL", std::nullopt},
                   {"LANGUAGE", std::nullopt},
                   {"DISPLAY", std::nullopt}});
    engine::gui_app::init_toolkit_locale();
    gtk_init_check(nullptr, nullptr);
    messages = std::setlocale(LC_MESSAGES, nullptr);
    numeric = std::setlocale(LC_NUMERIC, nullptr);
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    parsed = std::strtod("4.7", nullptr);
    std::setlocale(LC_ALL, "C");
  }
  EXPECT_EQ(messages, "ja_JP.UTF-8");
  EXPECT_EQ(numeric, "C");
  EXPECT_STREQ(buf, "1.5");
  EXPECT_EQ(parsed, 4.7);
}

// One display and bus for all tests of a run: the accessibility library binds itself to the
// first bus it meets, for the life of the process.
class RealDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!missing_desktop_tools().empty()) return;
    runtime_ = new fwtest::TempDir();
    session_ = new DesktopSession(runtime_->path());
    a11y_ = new Accessibility();
  }
  static void TearDownTestSuite() {
    delete a11y_;
    delete session_;
    delete runtime_;
    a11y_ = nullptr;
    session_ = nullptr;
    runtime_ = nullptr;
  }
  void SetUp() override {
    std::string missing = missing_desktop_tools();
    if (!missing.empty()) GTEST_SKIP() << "no X server tools for the real dialogs: " << missing;
    board_ = make_board(home_.path());
  }

  // Waits for the application to say it showed the dialog for `op`, then for the X window titled
  // `title`; checks it is modal on the application's window; the dialog as the bus shows it.
  std::pair<std::string, A11yNode> dialog_for(Launcher& launcher, const std::string& op, const std::string& title,
                                              const std::function<bool(const A11yNode&)>& ready) {
    std::string shown = launcher.next_line(60s);
    EXPECT_EQ(shown, "dialog shown: " + op);
    if (shown != "dialog shown: " + op) return {"", {}};
    std::vector<std::string> ids;
    EXPECT_TRUE(wait_until([&] { return (ids = windows_titled(title)).size() == 1; }, 15s)) << title;
    std::vector<std::string> main_window = windows_titled("Faultweave");
    EXPECT_EQ(main_window.size(), 1u);
    if (ids.size() != 1 || main_window.size() != 1) return {"", {}};
    // Modal, and on the application's window, so the window manager keeps it above it.
    EXPECT_NE(window_property(ids[0], "WM_TRANSIENT_FOR").find("window id # " + hex_id(main_window[0])),
              std::string::npos);
    EXPECT_NE(window_property(ids[0], "_NET_WM_STATE").find("_NET_WM_STATE_MODAL"), std::string::npos);
    std::optional<A11yNode> dialog = a11y_->dialog_when(title, ready);
    EXPECT_TRUE(dialog) << "the accessibility bus does not show " << title;
    if (!dialog) return {ids[0], {}};
    EXPECT_TRUE(dialog->modal);
    focus(ids[0]);
    return {ids[0], *dialog};
  }

  std::set<std::string> in_boards(std::initializer_list<const char*> names) { return {names.begin(), names.end()}; }

  static fwtest::TempDir* runtime_;
  static DesktopSession* session_;
  static Accessibility* a11y_;
  fwtest::TempDir home_;
  Board board_;
};

fwtest::TempDir* RealDialogs::runtime_ = nullptr;
DesktopSession* RealDialogs::session_ = nullptr;
Accessibility* RealDialogs::a11y_ = nullptr;

TEST_F(RealDialogs, OpenDialogsShowTheirFileTypesAndFillThePageFields) {
  Launcher launcher(*session_, home_.path(),
                    {"browse_schematic", "browse_schematic", "browse_bom", "browse_lint_file"});
  const fs::path schematic = board_.boards / "body_controller.kicad_sch";

  // First dialog: in the home folder, the schematic filter chosen, the toolkit's own buttons.
  {
    auto [window, dialog] = dialog_for(launcher, "browse_schematic", "Select KiCad Schematic",
                                       [&](const A11yNode& d) { return listed(d, {"boards"}).size() == 1; });
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(current_folder_button(dialog), home_.path().filename().string());
    auto menu = filter_menu(dialog);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->current, "KiCad Schematic (*.kicad_sch)");
    EXPECT_EQ(menu->entries, (std::vector<std::string>{"KiCad Schematic (*.kicad_sch)", "All files (*.*)"}));
    auto buttons = button_labels(dialog);
    EXPECT_TRUE(has(buttons, "Open") && has(buttons, "Cancel")) << testing::PrintToString(buttons);
    answer_with_path(*a11y_, "Select KiCad Schematic", schematic.string(), false);
  }
  ASSERT_EQ(launcher.next_line(20s), "bridge browse_schematic answered: " + q(schematic));
  ASSERT_EQ(launcher.next_line(20s), "page browse_schematic: " + q(schematic));

  // Again: it opens where the last answer was, offering only the schematic (and the sub-folder);
  // Escape gives nothing and the field keeps its path.
  {
    auto want = in_boards({"archive", "body_controller.kicad_sch"});
    auto [window, dialog] = dialog_for(launcher, "browse_schematic", "Select KiCad Schematic",
                                       [&](const A11yNode& d) { return listed(d, board_.names) == want; });
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(current_folder_button(dialog), "boards");
    EXPECT_EQ(listed(dialog, board_.names), want);
    press("Escape");
  }
  ASSERT_EQ(launcher.next_line(20s), "bridge browse_schematic answered: null");
  ASSERT_EQ(launcher.next_line(20s), "page browse_schematic: " + q(schematic));

  // BOM: CSV or Excel, whatever the case of the extension.
  const fs::path bom = board_.boards / "PLANT_BOM.CSV";
  {
    auto want = in_boards({"archive", "body_controller_bom.csv", "PLANT_BOM.CSV", "fmea_2025.xlsx"});
    auto [window, dialog] = dialog_for(launcher, "browse_bom", "Select BOM File",
                                       [&](const A11yNode& d) { return listed(d, board_.names) == want; });
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(listed(dialog, board_.names), want);
    auto menu = filter_menu(dialog);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->current, "BOM Files (*.csv;*.xlsx)");
    EXPECT_EQ(menu->entries, (std::vector<std::string>{"BOM Files (*.csv;*.xlsx)", "CSV (*.csv)", "Excel (*.xlsx)",
                                                       "All files (*.*)"}));
    answer_with_path(*a11y_, "Select BOM File", bom.string(), false);
  }
  ASSERT_EQ(launcher.next_line(20s), "bridge browse_bom answered: " + q(bom));
  ASSERT_EQ(launcher.next_line(20s), "page browse_bom: " + q(bom));

  // Lint workbook: .xlsx and .xlsm.
  const fs::path workbook = board_.boards / "fmea_review.xlsm";
  {
    auto want = in_boards({"archive", "fmea_2025.xlsx", "fmea_review.xlsm"});
    auto [window, dialog] = dialog_for(launcher, "browse_lint_file", "Select FMEA Excel File",
                                       [&](const A11yNode& d) { return listed(d, board_.names) == want; });
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(listed(dialog, board_.names), want);
    auto menu = filter_menu(dialog);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->entries, (std::vector<std::string>{"Excel Files (*.xlsx;*.xlsm)", "Excel (*.xlsx)",
                                                       "Excel Macro (*.xlsm)", "All files (*.*)"}));
    answer_with_path(*a11y_, "Select FMEA Excel File", workbook.string(), false);
  }
  ASSERT_EQ(launcher.next_line(20s), "bridge browse_lint_file answered: " + q(workbook));
  ASSERT_EQ(launcher.next_line(20s), "page browse_lint_file: " + q(workbook));

  ASSERT_EQ(launcher.next_line(20s), "test browse done");
  auto code = launcher.child().wait(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << launcher.child().read_stderr();
}

TEST_F(RealDialogs, FolderAndSaveDialogsGiveTheChosenPathAndNothingOnCancel) {
  Launcher launcher(*session_, home_.path(), {"browse_folder", "browse_output", "browse_output", "browse_output"});
  const std::set<std::string> home_names = {"boards", "out"};
  // A design-review folder named in Japanese.
  const fs::path review = board_.out / "\u8a2d\u8a08\u5be9\u67fb";
  fs::create_directories(review);

  // In the home folder, with no file types.
  {
    auto [window, dialog] = dialog_for(launcher, "browse_folder", "Select Output Folder",
                                       [&](const A11yNode& d) { return listed(d, home_names) == home_names; });
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(current_folder_button(dialog), home_.path().filename().string());
    EXPECT_EQ(listed(dialog, home_names), home_names);
    auto menu = filter_menu(dialog);
    EXPECT_TRUE(!menu || menu->entries.empty()) << menu->current;
    EXPECT_TRUE(has(button_labels(dialog), "Select")) << testing::PrintToString(button_labels(dialog));
    answer_with_path(*a11y_, "Select Output Folder", review.string(), false);
  }
  // The Japanese name reaches the page whole.
  ASSERT_EQ(launcher.next_line(20s), "bridge browse_folder answered: " + q(review));
  ASSERT_EQ(launcher.next_line(20s), "page browse_folder: " + q(review));

  // Save: in the folder just chosen, with the proposed name; the typed path replaces it.
  const fs::path workbook = review / "ecu_dfmea.xlsx";
  {
    auto [window, dialog] = dialog_for(launcher, "browse_output", "Save DFMEA Workbook", [&](const A11yNode& d) {
      return current_folder_button(d) == review.filename().string();
    });
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(current_folder_button(dialog), review.filename().string());
    const A11yNode* name = dialog.first([](const A11yNode& n) { return n.role == "text" && n.showing; });
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text, "dfmea_output.xlsx");
    auto menu = filter_menu(dialog);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->current, "Excel (*.xlsx)");
    EXPECT_EQ(menu->entries, (std::vector<std::string>{"Excel (*.xlsx)", "All files (*.*)"}));
    auto buttons = button_labels(dialog);
    EXPECT_TRUE(has(buttons, "Save") && has(buttons, "Cancel")) << testing::PrintToString(buttons);
    // The name field has the focus: a name typed over the proposed one is saved in the folder
    // the dialog opened in.
    answer_with_path(*a11y_, "Save DFMEA Workbook", workbook.filename().string(), true);
  }
  ASSERT_EQ(launcher.next_line(20s), "bridge browse_output answered: " + q(workbook));
  ASSERT_EQ(launcher.next_line(20s), "page browse_output: " + q(workbook));

  // A workbook that is already there is replaced only when the user says so.
  const fs::path existing = review / "last_review.xlsx";
  fwtest::write_text(existing, "x");
  {
    auto [window, dialog] =
        dialog_for(launcher, "browse_output", "Save DFMEA Workbook", [](const A11yNode&) { return true; });
    ASSERT_FALSE(window.empty());
    answer_with_path(*a11y_, "Save DFMEA Workbook", existing.filename().string(), true);
    std::optional<A11yNode> question;
    ASSERT_TRUE(wait_until([&] { return (question = a11y_->alert()).has_value(); }, 15s))
        << "no question before replacing; the bus shows " << a11y_->describe();
    auto buttons = button_labels(*question);
    EXPECT_TRUE(has(buttons, "Replace") && has(buttons, "Cancel")) << testing::PrintToString(buttons);
    // Nothing is answered while the question is open.
    EXPECT_FALSE(launcher.child().read_line(500ms).has_value());
    std::vector<std::string> windows;
    for (const std::string& w : windows_of(launcher.child().pid()))
      if (w != window && !has(windows_titled("Faultweave"), w)) windows.push_back(w);
    ASSERT_EQ(windows.size(), 1u);
    focus(windows[0]);
    press("Return");
  }
  ASSERT_EQ(launcher.next_line(20s), "bridge browse_output answered: " + q(existing));
  ASSERT_EQ(launcher.next_line(20s), "page browse_output: " + q(existing));

  {
    auto [window, dialog] =
        dialog_for(launcher, "browse_output", "Save DFMEA Workbook", [](const A11yNode&) { return true; });
    ASSERT_FALSE(window.empty());
    press("Escape");
  }
  ASSERT_EQ(launcher.next_line(20s), "bridge browse_output answered: null");
  ASSERT_EQ(launcher.next_line(20s), "page browse_output: null");

  ASSERT_EQ(launcher.next_line(20s), "test browse done");
  auto code = launcher.child().wait(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << launcher.child().read_stderr();
}

TEST_F(RealDialogs, ButtonsSpeakTheUserLanguage) {
  fwtest::TempDir locales;
  if (!compile_locale(locales.path(), "ja_JP.UTF-8", "ja_JP"))
    GTEST_SKIP() << "cannot compile the ja_JP locale (localedef, package locales)";
  Launcher launcher(*session_, home_.path(), {"browse_schematic"},
                    {{"LOCPATH", locales.path().string()}, {"LANG", "ja_JP.UTF-8"}, {"LC_ALL", ""}, {"LANGUAGE", ""}});
  auto [window, dialog] = dialog_for(launcher, "browse_schematic", "Select KiCad Schematic",
                                     [](const A11yNode& d) { return !button_labels(d).empty(); });
  ASSERT_FALSE(window.empty());
  auto buttons = button_labels(dialog);
  EXPECT_TRUE(has(buttons, "\u958b\u304f(O)") && has(buttons, "\u30ad\u30e3\u30f3\u30bb\u30eb(C)"))
      << testing::PrintToString(buttons);
  press("Escape");
  ASSERT_EQ(launcher.next_line(20s), "bridge browse_schematic answered: null");
  ASSERT_EQ(launcher.next_line(20s), "page browse_schematic: \"\"");
  ASSERT_EQ(launcher.next_line(20s), "test browse done");
  auto code = launcher.child().wait(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << launcher.child().read_stderr();
}

}  // namespace
