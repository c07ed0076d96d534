/*
 * Keeps the window's size and maximized flag in a JSON object, treating the file as disposable.
 * Loading starts from the defaults and overrides each field that has the right type, so one bad
 * field does not discard the others. Standard exceptions from reading, parsing or writing end
 * here, as defaults or false.
 */
#include "engine/gui_app/window_state.h"

#include <algorithm>

#include "engine/user_config/user_config.h"
#include "engine/util/file.h"
#include "engine/util/json.h"

namespace engine::gui_app {

namespace fs = std::filesystem;

fs::path window_state_file() { return user_config::CONFIG_DIR() / "window.json"; }

WindowState load_window_state(const fs::path& file, int min_width, int min_height, int max_width, int max_height) {
  WindowState state;
  try {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return state;
    json j = json::parse(util::read_file(file));
    if (!j.is_object()) return state;
    // Clamping happens in long long, before narrowing: 5000000000 becomes hi instead of
    // overflowing int. std::max(lo, hi) keeps the range valid on a small screen: lo 600 and hi 500
    // give 600. The fallback is returned unclamped.
    auto size = [&](const char* key, int fallback, int lo, int hi) {
      auto it = j.find(key);
      if (it == j.end() || !it->is_number_integer()) return fallback;
      long long v = it->get<long long>();
      return static_cast<int>(std::clamp<long long>(v, lo, std::max(lo, hi)));
    };
    state.width = size("width", state.width, min_width, max_width);
    state.height = size("height", state.height, min_height, max_height);
    if (auto it = j.find("maximized"); it != j.end() && it->is_boolean()) state.maximized = it->get<bool>();
  } catch (const std::exception&) {
    return WindowState{};
  }
  return state;
}

bool save_window_state(const fs::path& file, const WindowState& state) {
  try {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    ordered_json j = ordered_json::object();
    j["width"] = state.width;
    j["height"] = state.height;
    j["maximized"] = state.maximized;
    util::write_file_atomic(file, j.dump(2) + "\n");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace engine::gui_app
