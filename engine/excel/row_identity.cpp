#include "engine/excel/row_identity.h"

#include <cstdint>
#include <utility>

#include "engine/excel/dfmea_writer.h"

namespace engine::excel {
using models::DFMEARow;

std::string field_text(const DFMEARow& r, std::string_view field, const Translate& shown) {
  auto opt = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string(); };
  if (field == "severity") return std::to_string(r.severity);
  if (field == "occurrence") return std::to_string(r.occurrence);
  if (field == "detection") return std::to_string(r.detection);
  if (field == "revised_severity") return opt(r.revised_severity);
  if (field == "revised_occurrence") return opt(r.revised_occurrence);
  if (field == "revised_detection") return opt(r.revised_detection);
  if (field == "revised_ap") return r.revised_ap.value_or("");
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"higher_level_element", &r.higher_level_element},
      {"focus_element", &r.focus_element},
      {"lower_level_element", &r.lower_level_element},
      {"component_role", &r.component_role},
      {"function_higher", &r.function_higher},
      {"function_focus", &r.function_focus},
      {"function_lower", &r.function_lower},
      {"failure_effect_local", &r.failure_effect_local},
      {"failure_effect_next_higher", &r.failure_effect_next_higher},
      {"failure_effect_end", &r.failure_effect_end},
      {"failure_mode", &r.failure_mode},
      {"failure_cause", &r.failure_cause},
      {"prevention_control", &r.prevention_control},
      {"detection_control", &r.detection_control},
      {"severity_why", &r.severity_why},
      {"occurrence_why", &r.occurrence_why},
      {"detection_why", &r.detection_why},
      {"action_priority", &r.action_priority},
      {"recommended_action", &r.recommended_action},
      {"responsible_person", &r.responsible_person},
      {"target_date", &r.target_date},
      {"status", &r.status},
      {"action_taken", &r.action_taken},
      {"evidence_source", &r.evidence_source},
      {"confidence", &r.confidence},
      {"safety_relevance", &r.safety_relevance},
      {"special_characteristics", &r.special_characteristics},
      {"review_status", &r.review_status},
  };
  for (const auto& [name, value] : texts)
    if (name == field) return shown_value(field, *value, shown);
  return {};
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
