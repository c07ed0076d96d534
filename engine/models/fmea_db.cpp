/*
 * Tests whether a text equals a MODE_TYPES entry exactly, case included.
 */
#include "engine/models/fmea_db.h"

#include <algorithm>

namespace engine::models {

bool is_mode_type(std::string_view text) {
  return std::find(MODE_TYPES.begin(), MODE_TYPES.end(), text) != MODE_TYPES.end();
}

}  // namespace engine::models
