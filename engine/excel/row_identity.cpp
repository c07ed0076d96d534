#include "engine/excel/row_identity.h"

#include <cstdint>

#include "engine/excel/dfmea_writer.h"

namespace engine::excel {
using models::DFMEARow;

std::string field_text(const DFMEARow& r, std::string_view field, const Translate& shown) {
  const ColumnSpec* column = column_of(field);
  if (column == nullptr) return {};
  const FieldValue v = column->value(r);
  return v.is_number ? std::to_string(v.number) : shown_value(field, *v.text, shown);
}

std::string legacy_row_key(std::string_view focus_element, std::string_view role, std::string_view failure_mode,
                           std::string_view failure_cause) {
  std::string_view ref = focus_element.substr(0, focus_element.find(" ("));
  return models::make_row_key(ref, role, failure_mode, failure_cause);
}

std::string row_identity(const DFMEARow& row) {
  if (!row.row_key.empty()) return row.row_key;
  return legacy_row_key(row.focus_element, row.component_role, row.failure_mode, row.failure_cause);
}

std::string cell_fingerprint(std::string_view text) {
  // FNV-1a, 64 bits, folded into six letters and digits: an edit goes unnoticed with odds of
  // about one in 5e10, and the column stays short beside thousands of rows.
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char ch : text) {
    h ^= ch;
    h *= 1099511628211ull;
  }
  static constexpr char ALPHABET[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string out(FINGERPRINT_CHARS, '0');
  for (std::size_t i = 0; i < FINGERPRINT_CHARS; ++i) {
    out[i] = ALPHABET[h % 62];
    h /= 62;
  }
  return out;
}

std::string draft_fingerprint(const DFMEARow& row, const Translate& shown) {
  std::string out;
  out.reserve(26 * FINGERPRINT_CHARS);
  for (const ColumnSpec& c : COLUMNS()) {
    if (c.editable) continue;
    out += cell_fingerprint(field_text(row, c.field, shown));
  }
  return out;
}

}  // namespace engine::excel
