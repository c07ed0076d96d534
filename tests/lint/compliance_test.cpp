/*
 * Checks that a rating outside 1 to 10 gives one critical finding of its own, while the limits
 * themselves and an absent rating give none.
 */
#include "engine/lint/rules/compliance.h"

#include <gtest/gtest.h>

#include "tests/lint/lint_test_util.h"

using namespace engine::lint;
using linttest::full_row;

TEST(R004SODRange, EachOutOfRangeRatingInOrder) {
  FMEARow row = full_row(17);
  // 11 and 0 lie one step outside either end; -3 shows that the sign reaches the message.
  row.severity = 11;
  row.occurrence = 0;
  row.detection = -3;
  auto issues = R004SODRange().check({row}, std::nullopt);
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0].field_name, "Severity");
  EXPECT_EQ(issues[0].message, "Severity が範囲外です: 11（有効範囲: 1-10）（行 17）");
  EXPECT_EQ(issues[0].evidence, "11");
  EXPECT_EQ(issues[0].suggestion, "Severity を1-10の範囲で記入してください");
  EXPECT_EQ(issues[0].severity, Severity::CRITICAL);
  EXPECT_EQ(issues[0].category, ScoreCategory::COMPLIANCE);
  EXPECT_EQ(issues[1].field_name, "Occurrence");
  EXPECT_EQ(issues[2].message, "Detection が範囲外です: -3（有効範囲: 1-10）（行 17）");
}

TEST(R004SODRange, BoundsAndAbsentRatingsPass) {
  FMEARow row = full_row(13);
  row.severity = 1;
  row.occurrence = 10;
  // An empty rating is R001's finding, so reporting it here would count it twice.
  row.detection.reset();
  EXPECT_TRUE(R004SODRange().check({row}, std::nullopt).empty());
}
