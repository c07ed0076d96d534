// The per-user settings file ~/.faultweave/config.json: profile, generation defaults and the
// record of consent to the terms of use. Nothing is kept in memory: every operation reads the
// file, every change writes it whole.
//
// Changes are read-modify-write steps serialised by one process-wide lock (plus an advisory
// lock on a file beside the settings, for other processes of the same user), and the file is
// replaced atomically, so two changes made at the same moment are both kept and a crash never
// leaves a truncated file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/util/json.h"

namespace engine::user_config {

// The version consent is tied to; a new minor version asks for consent again.
inline constexpr const char* APP_VERSION = "0.3.0";

// ~/.faultweave and ~/.faultweave/config.json, from the home directory at the time of the call.
std::filesystem::path CONFIG_DIR();
std::filesystem::path CONFIG_FILE();
std::filesystem::path get_config_file_path();

// Most keys the settings hold; a file with more is taken for a damaged one.
inline constexpr std::size_t MAX_SETTINGS_KEYS = 1000;
inline constexpr std::size_t MAX_SETTING_KEY_BYTES = 256;

// The seven defaults, in file order.
const ordered_json& DEFAULT_CONFIG();

// Why `value` cannot be stored under `key`: the profile texts, the consent's time and version
// are text, `disclaimer_accepted` is true or false, `max_failure_modes` a whole number from 1 to
// 50, `output_language` "en" or "ja"; any other key takes any value. Keys are 1 to 256 bytes.
std::optional<std::string> setting_problem(const std::string& key, const ordered_json& value);
// Throws InputError "Invalid setting: ..." for a value setting_problem refuses.
void check_setting(const std::string& key, const ordered_json& value);

// The defaults overlaid with the file's members (a stored value of the wrong type is skipped with
// a warning). Creates the file with the defaults when it is missing; falls back to the defaults
// when it cannot be read (file untouched). A damaged file (not JSON, not an object, beyond the
// limits) is kept aside as config.json.bak and replaced by the defaults; only the reason is
// logged, never its content.
ordered_json load_config();
// Writes the whole map, replacing the file. Throws on failure.
void save_config(const ordered_json& config);

ordered_json get_config_value(std::string_view key, const ordered_json& default_value = nullptr);
void set_config_value(const std::string& key, const ordered_json& value);

// Loads, applies `change`, saves: one step that no other change of this process interleaves
// with. Returns the saved map. Throws InputError, saving nothing, when the change leaves more
// than MAX_SETTINGS_KEYS keys.
ordered_json update_config(const std::function<void(ordered_json&)>& change);

// Records consent now (UTC, ISO-8601 with microseconds) for APP_VERSION; sets the author when
// one is given.
void accept_disclaimer(const std::string& author_name = "");
// Sets the consent, its time and its version in a map being changed (for update_config).
void record_consent(ordered_json& config);
// Consent was given under the same major.minor version as APP_VERSION.
bool is_disclaimer_accepted();

// The knowledge package overlay folders of the setting `kb_dirs`, in order (none when unset).
// Throws InputError when the setting is not a list of texts or names a folder that is missing.
std::vector<std::filesystem::path> knowledge_overlay_dirs();

// JSON truthiness: false, null, 0, "", [] and {} are false; everything else is true.
bool is_truthy(const ordered_json& value);

}  // namespace engine::user_config
