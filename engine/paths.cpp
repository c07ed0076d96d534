/*
 * Works out the program's directories from two starting points: the location of the running
 * executable and the user's home. The get_ functions look afresh on each call, while DATA_DIR and
 * LOG_DIR keep their first result, so a later change of HOME does not move them.
 */
#include "engine/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace engine {
namespace fs = std::filesystem;

namespace {

fs::path executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // An empty path tells get_base_dir to use the source tree.
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace

fs::path get_base_dir() {
  fs::path exe_dir = executable_dir();
  if (!exe_dir.empty()) {
    fs::path installed = exe_dir / ".." / "share" / "faultweave";
    std::error_code ec;
    // An executable in /opt/bin gives /opt/bin/../share/faultweave, folded here to
    // /opt/share/faultweave.
    if (fs::is_directory(installed / "data", ec)) return fs::weakly_canonical(installed, ec);
  }
  return fs::path(FW_SOURCE_ROOT);
}

fs::path get_data_dir() { return get_base_dir() / "data"; }

fs::path get_home_dir() {
  // The home directory as the platform defines it: $HOME, falling back to the password entry.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return fs::path(pw->pw_dir);
  return fs::temp_directory_path();
}

fs::path get_log_dir() {
  fs::path dir = get_home_dir() / ".faultweave" / "logs";
  fs::create_directories(dir);
  return dir;
}

const fs::path& DATA_DIR() {
  static const fs::path value = get_data_dir();
  return value;
}

const fs::path& LOG_DIR() {
  // If get_log_dir throws, the static stays unset and the next call tries again.
  static const fs::path value = get_log_dir();
  return value;
}

}  // namespace engine
