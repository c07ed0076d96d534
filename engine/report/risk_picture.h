// The risk picture of a draft: how its rows spread over severity and occurrence, coloured by the
// action priority they carry, and the rows to look at first. The workbook's summary sheet and
// the Markdown report show the same picture.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/models/dfmea.h"

namespace engine::report {

// One cell of the S x O matrix: how many rows have that severity and occurrence, and the highest
// action priority among them ("H", "M", "L"; empty when no row, or none with a known AP).
struct RiskCell {
  int count = 0;
  std::optional<models::ActionPriority> highest_ap;  // none while the cell is empty
};

struct RiskPicture {
  // cells[s - 1][o - 1] for S and O from 1 to 10; rows rated outside 1..10 are left out.
  std::array<std::array<RiskCell, 10>, 10> cells;
  // Indices into the document's rows, most urgent first (see top_risks).
  std::vector<std::size_t> top_risks;
};

// Severity at or above which a failure is safety- or regulation-related in the handbook's scale.
inline constexpr int TOP_RISK_SEVERITY = 9;
inline constexpr std::size_t TOP_RISK_COUNT = 10;

// The rows to review first, at most `limit`: AP "H" with S >= 9, then the other AP "H" rows, then
// S >= 9 rows of lower priority, then AP "M"; within each group by S, O and D, highest first,
// equal ones in document order. AP "L" rows below S 9 are not top risks.
std::vector<std::size_t> top_risks(const std::vector<models::DFMEARow>& rows, std::size_t limit = TOP_RISK_COUNT);

RiskPicture build_risk_picture(const models::DFMEADocument& doc, std::size_t top_limit = TOP_RISK_COUNT);

}  // namespace engine::report
