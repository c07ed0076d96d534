/*
 * Ranks rows by urgency and tallies them into the severity by occurrence matrix. Both passes read
 * the same rows but filter separately: a row rated outside the matrix can still be a top risk, and
 * a low-priority row counts in the matrix alone.
 */
#include "engine/report/risk_picture.h"

#include <algorithm>
#include <tuple>

namespace engine::report {

namespace {

// No priority ranks 0, so the first known one in a cell replaces it.
int ap_rank(std::optional<models::ActionPriority> ap) {
  if (!ap) return 0;
  return *ap == models::ActionPriority::HIGH ? 3 : *ap == models::ActionPriority::MEDIUM ? 2 : 1;
}

// Smaller is more urgent; -1 for rows that are not top risks.
int urgency_group(const models::DFMEARow& r) {
  const bool severe = r.severity >= TOP_RISK_SEVERITY;
  if (r.action_priority == models::ActionPriority::HIGH) return severe ? 0 : 1;
  if (severe) return 2;
  if (r.action_priority == models::ActionPriority::MEDIUM) return 3;
  return -1;
}

}  // namespace

std::vector<std::size_t> top_risks(const std::vector<models::DFMEARow>& rows, std::size_t limit) {
  std::vector<std::size_t> picked;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (urgency_group(rows[i]) >= 0) picked.push_back(i);
  // Negated ratings let one ascending sort put high values first: HIGH with S 9, O 4, D 3 gives
  // (0, -9, -4, -3).
  auto key = [&](std::size_t i) {
    const auto& r = rows[i];
    return std::make_tuple(urgency_group(r), -r.severity, -r.occurrence, -r.detection);
  };
  std::stable_sort(picked.begin(), picked.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  if (picked.size() > limit) picked.resize(limit);
  return picked;
}

RiskPicture build_risk_picture(const models::DFMEADocument& doc, std::size_t top_limit) {
  RiskPicture picture;
  for (const auto& r : doc.rows) {
    // Keeps both indices within 0..9; a rating of 0 would wrap to a huge unsigned index.
    if (r.severity < 1 || r.severity > 10 || r.occurrence < 1 || r.occurrence > 10) continue;
    RiskCell& cell = picture.cells[static_cast<std::size_t>(r.severity - 1)][static_cast<std::size_t>(r.occurrence - 1)];
    ++cell.count;
    if (ap_rank(r.action_priority) > ap_rank(cell.highest_ap)) cell.highest_ap = r.action_priority;
  }
  picture.top_risks = top_risks(doc.rows, top_limit);
  return picture;
}

}  // namespace engine::report
