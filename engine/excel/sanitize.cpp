#include "engine/excel/sanitize.h"

namespace engine::excel {

bool needs_cell_sanitizing(std::string_view value) {
  if (value.empty()) return false;
  switch (value.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    default:
      return false;
  }
}

std::string sanitize_cell_value(std::string_view value) {
  return needs_cell_sanitizing(value) ? "'" + std::string(value) : std::string(value);
}

ordered_json sanitize_cell_value(const ordered_json& value) {
  if (!value.is_string()) return value;
  return sanitize_cell_value(std::string_view(value.get_ref<const std::string&>()));
}

}  // namespace engine::excel
