// The `config` request: read and change the user settings file.
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "engine/exceptions.h"
#include "engine/kb/part_knowledge.h"
#include "engine/server/handlers.h"
#include "engine/user_config/user_config.h"
#include "engine/util/text.h"

namespace engine::server {

namespace {

namespace uc = user_config;

// A text parameter: absent or null gives `fallback`; any other non-text is the caller's fault.
std::string text_param(const ordered_json& params, const char* name, const std::string& fallback = "") {
  auto it = params.find(name);
  if (it == params.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw std::invalid_argument(std::string(name) + " must be a string");
  return it->get<std::string>();
}

}  // namespace

// handle_analyze and handle_generate call this before they read any input, so each of those
// requests works with the overlay directories the settings give at that moment.
void apply_knowledge_overlays() { kb::set_overlay_dirs(uc::knowledge_overlay_dirs()); }

ordered_json handle_config(const ordered_json& params_in) {
  if (!params_in.is_null() && !params_in.is_object()) throw std::invalid_argument("params must be an object");
  // Missing params become an empty object, so a bare request acts as "get" without a key and
  // returns the whole configuration. The copy is const, and operator[] on a const object must not
  // be given an absent key; hence the contains() tests below.
  const ordered_json params = params_in.is_object() ? params_in : ordered_json::object();
  std::string action = text_param(params, "action", "get");

  if (action == "get") {
    std::string key = util::strip(text_param(params, "key"));
    if (key.empty()) return uc::load_config();
    // Consent is answered by is_disclaimer_accepted as a plain true or false, not by handing out
    // the stored value.
    ordered_json value = key == "disclaimer_accepted" ? ordered_json(uc::is_disclaimer_accepted())
                                                      : uc::get_config_value(key);
    return ordered_json{{"key", key}, {"value", value}};
  }

  if (action == "set") {
    std::string key = util::strip(text_param(params, "key"));
    if (key.empty()) throw InputError("key is required for 'set' action", "", "Provide a configuration key");
    // A missing value is treated as an explicit null and goes through the same check.
    ordered_json value = params.contains("value") ? params["value"] : ordered_json(nullptr);
    // Must stay ahead of the get<bool>() below and of both writes, since a rejected setting has to
    // leave by exception before anything is stored.
    uc::check_setting(key, value);
    // Only giving consent takes this special path; setting it to false is stored like any other
    // key.
    if (key == "disclaimer_accepted" && value.get<bool>()) {
      uc::accept_disclaimer();
      return ordered_json{{"key", key}, {"value", true}};
    }
    uc::set_config_value(key, value);
    return ordered_json{{"key", key}, {"value", value}};
  }

  if (action == "set_many") {
    ordered_json values = params.contains("values") ? params["values"] : ordered_json::object();
    if (!values.is_object())
      throw InputError("values must be a dictionary for 'set_many' action", "",
                       "Provide a dict of {key: value} pairs");
    // Counts the keys of this request alone, before looking at any of them.
    if (values.size() > uc::MAX_SETTINGS_KEYS)
      throw InputError("Too many settings: at most " + std::to_string(uc::MAX_SETTINGS_KEYS) + " keys are kept", "",
                       "Remove settings that are no longer needed");
    // All pairs are checked before the first is written, so with {a: good, b: bad} the exception
    // for b leaves a unchanged too.
    for (const auto& [key, value] : values.items()) uc::check_setting(key, value);
    ordered_json keys = ordered_json::array();
    // The whole batch goes through a single update_config call rather than one write for each key.
    // record_consent runs after the loop, on a config that already holds the new values.
    uc::update_config([&](ordered_json& config) {
      for (const auto& [key, value] : values.items()) config[key] = value;
      // Consent given this way is recorded as "set" records it: with its time and version.
      if (auto it = values.find("disclaimer_accepted"); it != values.end() && it->get<bool>())
        uc::record_consent(config);
    });
    for (const auto& [key, value] : values.items()) keys.push_back(key);
    ordered_json result = ordered_json::object();
    result["updated_keys"] = keys;
    result["count"] = keys.size();
    return result;
  }

  throw InputError("Unknown config action: " + action, "", "Use one of the actions: get, set, set_many");
}

}  // namespace engine::server
