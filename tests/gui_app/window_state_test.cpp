// The window's remembered size: read back as written, kept within the screen and the smallest
// size, and the defaults whenever the file cannot be used.
#include "engine/gui_app/window_state.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

using engine::gui_app::load_window_state;
using engine::gui_app::save_window_state;
using engine::gui_app::WindowState;

WindowState load(const std::filesystem::path& file) { return load_window_state(file, 600, 500, 1920, 1080); }

TEST(WindowState, SavedStateComesBack) {
  fwtest::TempDir dir;
  auto file = dir / "sub" / "window.json";  // the folder is made on the way
  ASSERT_TRUE(save_window_state(file, WindowState{1000, 640, false}));
  EXPECT_EQ(load(file), (WindowState{1000, 640, false}));
  ASSERT_TRUE(save_window_state(file, WindowState{1200, 800, true}));
  EXPECT_EQ(load(file), (WindowState{1200, 800, true}));
}

TEST(WindowState, UnusableFilesGiveTheDefaultsAndSizesStayOnTheScreen) {
  struct Case {
    const char* content;  // nullptr: no file
    WindowState expected;
  };
  const WindowState defaults;
  const Case cases[] = {
      {nullptr, defaults},
      {"", defaults},
      {"{", defaults},
      {"[1000, 640]", defaults},
      {R"({"width": "wide", "height": 640.5, "maximized": "yes"})", defaults},
      {R"({"width": 1000})", WindowState{1000, 720, false}},
      // Smaller than the window allows, larger than the screen: clamped to each.
      {R"({"width": 100, "height": -5})", WindowState{600, 500, false}},
      {R"({"width": 5000, "height": 99999999999, "maximized": true})", WindowState{1920, 1080, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(no file)");
    fwtest::TempDir dir;
    if (c.content != nullptr) fwtest::write_text(dir / "window.json", c.content);
    EXPECT_EQ(load(dir / "window.json"), c.expected);
  }
}

TEST(WindowState, AnUnwritablePlaceIsNoFailure) {
  fwtest::TempDir dir;
  fwtest::write_text(dir / "file", "x");
  EXPECT_FALSE(save_window_state(dir / "file" / "window.json", WindowState{}));
}

}  // namespace
