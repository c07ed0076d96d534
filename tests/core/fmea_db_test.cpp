#include "engine/models/fmea_db.h"

#include <gtest/gtest.h>

namespace {

using namespace engine::models;

// The defaults are part of the contract: a mode without ratings is rated 5/5, a profile without a
// modifier leaves occurrence unchanged, an unknown AP entry reads as "L".
TEST(FmeaDbRecords, Defaults) {
  FailureMode fm;
  EXPECT_EQ(fm.id, 0);
  EXPECT_EQ(fm.base_occurrence_rating, 5);
  EXPECT_EQ(fm.base_detection_rating, 5);
  EXPECT_FALSE(fm.mode_ja.has_value());
  EXPECT_FALSE(fm.typical_cause.has_value());

  EnvironmentalProfile p;
  EXPECT_DOUBLE_EQ(p.occurrence_modifier, 1.0);
  EXPECT_FALSE(p.temp_range_min.has_value());

  ApTableEntry ap;
  EXPECT_EQ(ap.action_priority, "L");
  EXPECT_EQ(ap.severity, 0);

  SeverityGuideline sg;
  EXPECT_EQ(sg.rating, 0);
  EXPECT_FALSE(sg.is_customized);
}

TEST(FmeaDbRecords, EqualityCoversOptionalFields) {
  FailureMode a{.id = 1, .mode = "Short Circuit"};
  FailureMode b = a;
  EXPECT_EQ(a, b);
  b.mode_ja = "短絡";
  EXPECT_NE(a, b);
}

TEST(FmeaDbRecords, ModeTypes) {
  for (auto t : MODE_TYPES) EXPECT_TRUE(is_mode_type(t));
  EXPECT_FALSE(is_mode_type("no function"));
  EXPECT_FALSE(is_mode_type(""));
}

}  // namespace
