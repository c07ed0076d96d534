// The two well-known directories: where the installed data files live and where logs go.
#pragma once

#include <filesystem>

namespace engine {

// The base directory: <exe dir>/../share/faultweave when it holds data/ (an installed copy),
// otherwise the source tree this binary was built from.
std::filesystem::path get_base_dir();

// `data` under the base directory. Not created and not checked: each reader reports its own
// missing file.
std::filesystem::path get_data_dir();

// `.faultweave/logs` under the user's home directory, created (with parents) on every call.
// Throws std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path get_log_dir();

// The user's home directory (HOME, else the password database).
std::filesystem::path get_home_dir();

// The values of get_data_dir() and get_log_dir() at first use.
const std::filesystem::path& DATA_DIR();
const std::filesystem::path& LOG_DIR();

}  // namespace engine
