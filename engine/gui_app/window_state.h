// The desktop window's size between runs: a small state file beside the user settings
// (~/.faultweave/window.json). It is not a setting the user edits, so it stays out of config.json.
#pragma once

#include <filesystem>

namespace engine::gui_app {

struct WindowState {
  int width = 900;
  int height = 720;
  bool maximized = false;
  bool operator==(const WindowState&) const = default;
};

// ~/.faultweave/window.json, from the home directory at the time of the call.
std::filesystem::path window_state_file();

// The remembered state, or the defaults when there is none or it cannot be used (unreadable,
// not JSON, sizes that are not whole numbers). Sizes are kept within [min, largest]: a file
// from a larger screen must not open a window the user cannot reach the edges of.
WindowState load_window_state(const std::filesystem::path& file, int min_width, int min_height, int max_width,
                              int max_height);

// Writes the state (whole, through a temporary file); false when it cannot be written. A lost
// size is no reason to bother the user, so nothing is raised.
bool save_window_state(const std::filesystem::path& file, const WindowState& state);

}  // namespace engine::gui_app
