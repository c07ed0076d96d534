/*
 * Judges a text by its first character alone, and drops one leading apostrophe only where the rest
 * passes that test.
 */
#include "engine/excel/sanitize.h"

namespace engine::excel {

bool reads_as_formula(std::string_view value) {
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

std::string without_formula_quote(std::string_view value) {
  // "'=A1" becomes "=A1", while "'tis" and a lone apostrophe stay whole.
  if (value.size() > 1 && value.front() == '\'' && reads_as_formula(value.substr(1))) value.remove_prefix(1);
  return std::string(value);
}

}  // namespace engine::excel
