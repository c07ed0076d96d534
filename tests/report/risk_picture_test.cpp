/*
 * Builds FMEA rows from a handful of ratings and checks two summaries of them: the severity by
 * occurrence matrix and the ranked list of top risks. Both tests make their rows with one helper
 * that sets just the ratings, the action priority and the name the assertions look at.
 */
#include "engine/report/risk_picture.h"

#include <gtest/gtest.h>

namespace {

using namespace engine;

models::DFMEARow row(int s, int o, int d, const std::string& ap, const std::string& name = "") {
  models::DFMEARow r;
  r.severity = s;
  r.occurrence = o;
  r.detection = d;
  r.action_priority = models::parse_action_priority(ap).value();
  r.focus_element = name;
  return r;
}

TEST(RiskPicture, MatrixCountsRowsAndKeepsTheHighestAp) {
  models::DFMEADocument doc;
  // The three rows with S=8, O=3 come as M, H, L, so neither taking the first nor the last
  // priority would give the expected H.
  doc.rows = {row(8, 3, 5, "M"), row(8, 3, 9, "H"), row(8, 3, 2, "L"), row(2, 1, 1, "L"),
              row(0, 3, 3, "H"), row(11, 3, 3, "H")};
  auto p = report::build_risk_picture(doc);
  // Indices are the ratings minus one, severity first, so S=8, O=3 lands in [7][2].
  EXPECT_EQ(p.cells[7][2].count, 3);
  EXPECT_EQ(p.cells[7][2].highest_ap, models::ActionPriority::HIGH);
  EXPECT_EQ(p.cells[1][0].count, 1);
  EXPECT_EQ(p.cells[1][0].highest_ap, models::ActionPriority::LOW);
  EXPECT_EQ(p.cells[4][4].count, 0);  // an empty cell has no AP to colour it
  EXPECT_FALSE(p.cells[4][4].highest_ap);
  int total = 0;
  for (const auto& line : p.cells)
    for (const auto& cell : line) total += cell.count;
  EXPECT_EQ(total, 4);  // ratings outside 1..10 are left out
}

TEST(RiskPicture, TopRisksOrder) {
  const std::vector<models::DFMEARow> rows = {
      row(6, 4, 4, "H", "h-s6"),  row(3, 2, 2, "L", "low"),   row(9, 2, 2, "L", "l-s9"),
      row(9, 5, 3, "H", "h-s9a"), row(7, 7, 7, "M", "m"),     row(10, 2, 2, "H", "h-s10"),
      row(9, 5, 3, "H", "h-s9b"), row(9, 6, 6, "M", "m-s9"),
  };
  auto top = report::top_risks(rows);
  std::vector<std::string> names;
  // The result holds positions in rows.
  for (auto i : top) names.push_back(rows[i].focus_element);
  // AP H with S >= 9 by S then O (ties in document order), other H, S >= 9 others, then M.
  EXPECT_EQ(names, (std::vector<std::string>{"h-s10", "h-s9a", "h-s9b", "h-s6", "m-s9", "l-s9", "m"}));
  EXPECT_EQ(report::top_risks(rows, 2).size(), 2u);
  EXPECT_TRUE(report::top_risks({row(3, 2, 2, "L")}).empty());
}

}  // namespace
