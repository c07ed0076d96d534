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
#include <string>
#include <string_view>

#include "engine/util/json.h"

namespace engine::user_config {

// The version consent is tied to; a new minor version asks for consent again.
inline constexpr const char* APP_VERSION = "0.3.0";

// ~/.faultweave and ~/.faultweave/config.json, from the home directory at the time of the call.
std::filesystem::path CONFIG_DIR();
std::filesystem::path CONFIG_FILE();
std::filesystem::path get_config_file_path();

// The seven defaults, in file order.
const ordered_json& DEFAULT_CONFIG();

// The defaults overlaid with the file's members. Creates the file with the defaults when it is
// missing; falls back to the defaults (file untouched) when it cannot be read or is not JSON.
// Throws std::runtime_error when the file holds JSON other than an object.
ordered_json load_config();
// Writes the whole map, replacing the file. Throws on failure.
void save_config(const ordered_json& config);

ordered_json get_config_value(std::string_view key, const ordered_json& default_value = nullptr);
void set_config_value(const std::string& key, const ordered_json& value);

// Loads, applies `change`, saves: one step that no other change of this process interleaves
// with. Returns the saved map.
ordered_json update_config(const std::function<void(ordered_json&)>& change);

// Records consent now (UTC, ISO-8601 with microseconds) for APP_VERSION; sets the author when
// one is given.
void accept_disclaimer(const std::string& author_name = "");
// Consent was given under the same major.minor version as APP_VERSION.
bool is_disclaimer_accepted();

// JSON truthiness: false, null, 0, "", [] and {} are false; everything else is true.
bool is_truthy(const ordered_json& value);

}  // namespace engine::user_config
