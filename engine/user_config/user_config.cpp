/*
 * Keeps the user's settings in one JSON file and hands them out merged over built-in defaults. The
 * public functions take a ConfigLock and then work through load_unlocked and save_unlocked, which
 * expect it to be held already. Loading drops stored values that setting_problem rejects and sets
 * a malformed file aside, so a bad file leads back to defaults rather than to an error. Changes go
 * through update_config, which reads, changes and writes under one lock. The consent functions and
 * the knowledge folder list are built on top of these.
 */
#include "engine/user_config/user_config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "engine/exceptions.h"
#include "engine/logging.h"
#include "engine/paths.h"
#include "engine/util/file.h"
#include "engine/util/json.h"
#include "engine/util/text.h"

namespace engine::user_config {

namespace fs = std::filesystem;

namespace {

// Deeper nesting of arrays and objects in the settings file is taken for a malformed file, as
// are more members than a settings file of ours could hold.
constexpr std::size_t MAX_CONFIG_DEPTH = 64;
constexpr util::JsonLimits CONFIG_FILE_LIMITS{MAX_CONFIG_DEPTH, 100000, MAX_SETTINGS_KEYS};

logging::Logger& log() {
  static logging::Logger& l = logging::get_logger("engine.user_config");
  return l;
}

// This mutex is not recursive: code that holds a ConfigLock must call the _unlocked functions,
// since load_config or save_config would lock it a second time.
std::mutex& config_mutex() {
  static std::mutex m;
  return m;
}

// Holds the process-wide lock and, where the directory allows it, an advisory lock on
// config.json.lock so that another process of the same user does not interleave either.
class ConfigLock {
 public:
  // The mutex is taken before the file lock and, because the destructor body runs before guard_ is
  // destroyed, released after it. If the directory or lock file cannot be made, the object still
  // guards the threads of this process.
  ConfigLock() : guard_(config_mutex()) {
    std::error_code ec;
    fs::path dir = CONFIG_DIR();
    fs::create_directories(dir, ec);
    // The lock sits on a file of its own because config.json itself gets renamed and replaced, and
    // a lock would stay with the old file. O_CLOEXEC keeps a started program from inheriting the
    // descriptor and holding the lock on; O_NOFOLLOW refuses a symbolic link at this path.
    fd_ = ::open((dir / "config.json.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      // A signal can interrupt the wait, so EINTR tries again; another failure goes on with the
      // mutex alone.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~ConfigLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the advisory lock
  }
  // A copy would close the same descriptor twice.
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;

 private:
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

// The caller holds the ConfigLock. Failures are logged here and thrown on, so callers need not log
// them again.
void save_unlocked(const ordered_json& config) {
  fs::path file = CONFIG_FILE();
  try {
    fs::create_directories(file.parent_path());
    util::write_file_atomic(file, util::dump_pretty(config, 2));
  } catch (const fs::filesystem_error& e) {
    // The replacement never went in: the file keeps its earlier content.
    log().error(std::string("Failed to save config: ") + e.what());
    // Rethrown as a plain runtime_error that names the settings file and the system's reason.
    throw std::runtime_error("Cannot save settings to " + file.string() + ": " + e.code().message());
  } catch (const std::exception& e) {
    log().error(std::string("Failed to save config: ") + e.what());
    throw;
  }
  log().debug("Saved config to " + file.string());
}

// Puts a damaged settings file aside as config.json.bak (replacing an earlier one) and starts
// again from the defaults. The reason is logged, never the file's content.
ordered_json recover_damaged(const fs::path& file, const std::string& reason) {
  fs::path backup = file;
  backup += ".bak";
  std::error_code ec;
  fs::rename(file, backup, ec);
  if (ec) {
    // Defaults are not written in this case, as that would overwrite the one copy of the damaged
    // content.
    log().warning("Failed to load config: " + reason +
                  ". Using defaults (the file could not be kept aside: " + ec.message() + ").");
    return DEFAULT_CONFIG();
  }
  log().warning("Failed to load config: " + reason + ". Using defaults; the damaged file is kept as " +
                backup.string() + ".");
  try {
    save_unlocked(DEFAULT_CONFIG());
  } catch (const std::exception&) {
    // Logged by save_unlocked; the defaults still hold for this read.
  }
  return DEFAULT_CONFIG();
}

// The caller holds the ConfigLock, since even a load may write: a missing file is created with the
// defaults, and a malformed one is replaced. Failing to create the missing file throws, whereas
// recover_damaged carries on with the defaults.
ordered_json load_unlocked() {
  fs::path file = CONFIG_FILE();
  fs::create_directories(file.parent_path());
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    log().debug("Config file not found, creating with defaults: " + file.string());
    save_unlocked(DEFAULT_CONFIG());
    return DEFAULT_CONFIG();
  }
  std::string text;
  try {
    text = util::read_file(file);
  } catch (const std::exception& e) {
    // Unreadable is not damaged: the file stays where it is.
    log().warning(std::string("Failed to load config: ") + e.what() + ". Using defaults.");
    return DEFAULT_CONFIG();
  }
  ordered_json stored;
  try {
    stored = util::parse_json(text, CONFIG_FILE_LIMITS);
  } catch (const json::parse_error& e) {
    // The reader's own description quotes the bytes it read: only the place goes to the log.
    return recover_damaged(file, "not valid JSON (at byte " + std::to_string(e.byte) + ")");
  } catch (const util::JsonLimitError& e) {
    return recover_damaged(file, e.what());
  } catch (const std::exception&) {
    // Reached by errors that are not syntax errors, such as a number too large for a double.
    return recover_damaged(file, "not valid JSON");
  }
  if (!stored.is_object())
    return recover_damaged(file, std::string("it holds a JSON ") + stored.type_name() + ", not an object");
  // Starting from the defaults fills in keys the file lacks. A rejected value leaves its default
  // standing: a stored max_failure_modes of 80 loads as 5, and the next update_config writes that
  // 5 back.
  ordered_json config = DEFAULT_CONFIG();
  for (auto& [key, value] : stored.items()) {
    if (auto problem = setting_problem(key, value)) {
      log().warning("Ignoring the stored setting " + key + ": " + *problem);
      continue;
    }
    config[key] = std::move(value);
  }
  log().debug("Loaded config from " + file.string());
  return config;
}

// The first two dot-separated parts of a version text.
std::vector<std::string> major_minor(const std::string& version) {
  // "1.4.2" gives "1" and "4"; a shorter text such as "1" keeps the parts it has.
  std::vector<std::string> parts = util::split(version, ".");
  if (parts.size() > 2) parts.resize(2);
  return parts;
}

std::string utc_now_iso() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  // The remainder takes the sign of the count, so a clock set before 1970 gives a negative one:
  // -250000 becomes 750000.
  if (micros < 0) micros += 1000000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[64];
  // The fraction is padded to six digits: 1500 microseconds print as ".001500".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
  return buf;
}

}  // namespace

fs::path CONFIG_DIR() { return get_home_dir() / ".faultweave"; }
fs::path CONFIG_FILE() { return CONFIG_DIR() / "config.json"; }
fs::path get_config_file_path() { return CONFIG_FILE(); }

// Returns the reason a setting is refused, or nullopt when it is accepted. A key not named here
// passes with whatever value it has, so new or foreign settings survive a load; kb_dirs is one of
// these and is checked where it is used.
std::optional<std::string> setting_problem(const std::string& key, const ordered_json& value) {
  if (key.empty()) return "the key is empty";
  if (key.size() > MAX_SETTING_KEY_BYTES)
    return "the key is longer than " + std::to_string(MAX_SETTING_KEY_BYTES) + " bytes";
  if (key == "organization_name" || key == "author_name" || key == "default_env_profile" || key == "default_product_type" ||
      key == "disclaimer_accepted_at" || key == "disclaimer_accepted_version") {
    if (!value.is_string()) return key + " must be text";
  } else if (key == "disclaimer_accepted") {
    if (!value.is_boolean()) return key + " must be true or false";
  } else if (key == "max_failure_modes") {
    bool whole = value.is_number_integer() || value.is_number_unsigned();
    // Signed and unsigned numbers are each read in their own type, so a huge unsigned value cannot
    // wrap. 5.0 is stored as a floating-point number and is refused.
    bool in_range =
        whole && (value.is_number_unsigned() ? value.get<std::uint64_t>() >= 1 && value.get<std::uint64_t>() <= 50
                                             : value.get<std::int64_t>() >= 1 && value.get<std::int64_t>() <= 50);
    if (!in_range) return key + " must be a whole number from 1 to 50";
  } else if (key == "output_language") {
    if (!value.is_string() || (value.get<std::string>() != "en" && value.get<std::string>() != "ja"))
      return key + " must be \"en\" or \"ja\"";
  }
  return std::nullopt;
}

// The throwing form of setting_problem, for callers that want to refuse a value rather than skip
// it.
void check_setting(const std::string& key, const ordered_json& value) {
  if (auto problem = setting_problem(key, value))
    throw InputError("Invalid setting: " + *problem, "",
                     key.empty() ? std::string("Give every setting a name") : "Check the value's type for " + key);
}

const ordered_json& DEFAULT_CONFIG() {
  // Built once, on first use, and shared by reference; callers that change settings work on a
  // copy. Settings without an entry here, such as output_language, stay absent until stored.
  static const ordered_json defaults = [] {
    ordered_json d = ordered_json::object();
    d["organization_name"] = "";
    d["author_name"] = "";
    d["default_env_profile"] = "Cabin";
    d["max_failure_modes"] = 5;
    d["disclaimer_accepted"] = false;
    d["disclaimer_accepted_at"] = "";
    d["disclaimer_accepted_version"] = "";
    return d;
  }();
  return defaults;
}

// Judges text by length, not meaning, so "false" and "0" both count as true.
bool is_truthy(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::null:
      return false;
    case ordered_json::value_t::boolean:
      return value.get<bool>();
    case ordered_json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case ordered_json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case ordered_json::value_t::number_float:
      return value.get<double>() != 0.0;
    case ordered_json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case ordered_json::value_t::array:
    case ordered_json::value_t::object:
      return !value.empty();
    default:
      return true;
  }
}

ordered_json load_config() {
  ConfigLock lock;
  return load_unlocked();
}

// Replaces the whole file: a key missing from config is lost, or comes back as its default on the
// next load.
void save_config(const ordered_json& config) {
  ConfigLock lock;
  save_unlocked(config);
}

// One lock spans the load, the change and the save, so two updates at once cannot undo each other.
// The callback must not call load_config or other functions here that take the lock. If it throws,
// its changes are not saved.
ordered_json update_config(const std::function<void(ordered_json&)>& change) {
  ConfigLock lock;
  ordered_json config = load_unlocked();
  change(config);
  // Checked after the change, so it counts the merged result, defaults included.
  if (config.size() > MAX_SETTINGS_KEYS)
    throw InputError("Too many settings: at most " + std::to_string(MAX_SETTINGS_KEYS) + " keys are kept", "",
                     "Remove settings that are no longer needed");
  save_unlocked(config);
  return config;
}

ordered_json get_config_value(std::string_view key, const ordered_json& default_value) {
  ordered_json config = load_config();
  auto it = config.find(std::string(key));
  // The fallback serves absent keys; a stored null is returned as null.
  return it == config.end() ? default_value : *it;
}

void set_config_value(const std::string& key, const ordered_json& value) {
  // The value is stored as given. One that setting_problem rejects would be skipped at the next
  // load, so check_setting belongs before this call.
  update_config([&](ordered_json& config) { config[key] = value; });
  log().debug("Set " + key + " = " + util::dump_compact(value));
}

// Changes just the object passed in; saving is up to the caller. The flag and the version belong
// together, because is_disclaimer_accepted needs both.
void record_consent(ordered_json& config) {
  config["disclaimer_accepted"] = true;
  config["disclaimer_accepted_at"] = utc_now_iso();
  config["disclaimer_accepted_version"] = APP_VERSION;
}

void accept_disclaimer(const std::string& author_name) {
  update_config([&](ordered_json& config) {
    record_consent(config);
    // An empty name leaves the stored author as it is.
    if (!author_name.empty()) config["author_name"] = author_name;
  });
  log().debug(std::string("Disclaimer accepted for version ") + APP_VERSION);
}

bool is_disclaimer_accepted() {
  ordered_json config = load_config();
  auto accepted = config.find("disclaimer_accepted");
  if (accepted == config.end() || !accepted->is_boolean() || !accepted->get<bool>()) return false;
  auto it = config.find("disclaimer_accepted_version");
  if (it == config.end() || !it->is_string() || it->get<std::string>().empty()) return false;
  // Consent lasts across patch releases: given for 1.4.0 it still holds in 1.4.9, but 1.5.0 asks
  // again.
  return major_minor(it->get<std::string>()) == major_minor(APP_VERSION);
}

// An absent or null setting gives an empty list. The first bad entry throws, so the caller gets
// either the full list, in its stored order, or an error.
std::vector<std::filesystem::path> knowledge_overlay_dirs() {
  const ordered_json dirs = get_config_value("kb_dirs", ordered_json::array());
  std::vector<std::filesystem::path> out;
  if (dirs.is_null()) return out;
  if (!dirs.is_array())
    throw InputError("Setting kb_dirs must be a list of folders", "", "Set kb_dirs to a list of knowledge package folders");
  for (const auto& d : dirs) {
    if (!d.is_string())
      throw InputError("Setting kb_dirs must be a list of folders", "", "Set kb_dirs to a list of knowledge package folders");
    std::error_code ec;
    // With the error_code form, a path that cannot be examined counts as not found and gets the
    // same InputError.
    if (!std::filesystem::is_directory(d.get<std::string>(), ec))
      throw InputError("Knowledge package folder not found: " + d.get<std::string>(), "",
                       "Correct the kb_dirs setting or create the folder");
    out.emplace_back(d.get<std::string>());
  }
  return out;
}

}  // namespace engine::user_config
