#include "engine/excel/sanitize.h"

namespace engine::excel {

std::string sanitize_cell_value(std::string_view value) {
  if (value.empty()) return {};
  switch (value.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return "'" + std::string(value);
    default:
      return std::string(value);
  }
}

ordered_json sanitize_cell_value(const ordered_json& value) {
  if (!value.is_string()) return value;
  return sanitize_cell_value(std::string_view(value.get_ref<const std::string&>()));
}

}  // namespace engine::excel
