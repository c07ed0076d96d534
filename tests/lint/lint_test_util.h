// Row builders shared by the lint tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/lint/models.h"

namespace linttest {

// A row with every required field filled with specific, unremarkable content.
inline engine::lint::FMEARow full_row(int row_index) {
  // Fields not assigned below keep their defaults, so a test that needs, say, an rpn has to set it
  // itself.
  engine::lint::FMEARow r;
  r.row_index = row_index;
  r.item = "Power Supply";
  r.function = "Supply 5 V to the MCU within ±2 %";
  // The row number makes mode, effect and cause differ from row to row, so a set of these rows
  // holds no accidental duplicates. Item and function stay the same in each.
  r.failure_mode = "Output voltage drift above 5.1 V (row " + std::to_string(row_index) + ")";
  r.failure_effect = "MCU brown-out reset during cranking (row " + std::to_string(row_index) + ")";
  r.failure_cause = "Feedback divider resistor R12 drifts after thermal cycling (row " + std::to_string(row_index) + ")";
  r.severity = 6;
  r.occurrence = 3;
  r.detection = 4;
  r.action_priority = "L";
  r.prevention_control = "Derating per component guideline";
  r.detection_control = "Thermal cycling test -40..125 °C with output voltage logging";
  return r;
}

// Rows are numbered consecutively: full_rows(3) gives 13, 14 and 15. A count of zero or less gives
// an empty vector.
inline std::vector<engine::lint::FMEARow> full_rows(int n, int first_row = 13) {
  std::vector<engine::lint::FMEARow> rows;
  for (int i = 0; i < n; ++i) rows.push_back(full_row(first_row + i));
  return rows;
}

}  // namespace linttest
