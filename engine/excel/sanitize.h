// Guard against formula injection: a text cell that a spreadsheet would read as a formula
// ("=", "+", "-", "@", tab, carriage return first) is stored with a leading apostrophe.
#pragma once

#include <string>
#include <string_view>

#include "engine/util/json.h"

namespace engine::excel {

// True when sanitize_cell_value changes `value` (a writer can then skip the copy).
bool needs_cell_sanitizing(std::string_view value);
std::string sanitize_cell_value(std::string_view value);
inline std::string sanitize_cell_value(const std::string& value) { return sanitize_cell_value(std::string_view(value)); }
inline std::string sanitize_cell_value(const char* value) { return sanitize_cell_value(std::string_view(value)); }
// Texts as above; every other JSON value (numbers, booleans, null) unchanged.
ordered_json sanitize_cell_value(const ordered_json& value);

}  // namespace engine::excel
