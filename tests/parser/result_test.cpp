/*
 * Checks the result type that parsers return: how its score becomes a level and a usable flag, how
 * levels turn into text and back, and how a payload of varying type is read.
 */
#include "engine/parser/result.h"

#include <gtest/gtest.h>

namespace {

using namespace engine::parser;

TEST(ParseResult, QualityLevelsAndUsability) {
  struct Case {
    double score;
    ParseQuality level;
    bool usable;
  };
  // Scores sit on and just under the limits, whose lower ends are inclusive: 0.9 is HIGH but 0.89
  // MEDIUM, and 0.5 is still usable while 0.49 is not.
  const Case cases[] = {
      {1.0, ParseQuality::HIGH, true},   {0.9, ParseQuality::HIGH, true},  {0.89, ParseQuality::MEDIUM, true},
      {0.7, ParseQuality::MEDIUM, true}, {0.5, ParseQuality::LOW, true},   {0.49, ParseQuality::FAILED, false},
      {0.0, ParseQuality::FAILED, false},
  };
  for (const auto& c : cases) {
    ParseResult r;
    r.quality_score = c.score;
    EXPECT_EQ(r.quality_level(), c.level) << c.score;
    EXPECT_EQ(r.is_usable(), c.usable) << c.score;
  }
  ParseResult with_error;
  with_error.errors.push_back("bad");
  EXPECT_FALSE(with_error.is_usable());
}

TEST(ParseResult, QualityTextsRoundTrip) {
  for (auto q : {ParseQuality::HIGH, ParseQuality::MEDIUM, ParseQuality::LOW, ParseQuality::FAILED})
    EXPECT_EQ(parse_parse_quality(to_string(q)), q);
  EXPECT_EQ(to_string(ParseQuality::FAILED), "F");
  EXPECT_FALSE(parse_parse_quality("h").has_value());
}

TEST(ParseResult, DataIsReadByItsType) {
  ParseResult r;
  EXPECT_EQ(r.data_as<int>(), nullptr);
  r.data = std::string("payload");
  ASSERT_NE(r.data_as<std::string>(), nullptr);
  EXPECT_EQ(*r.data_as<std::string>(), "payload");
  // Asking for another type than the stored one gives null, never a conversion.
  EXPECT_EQ(r.data_as<int>(), nullptr);
}

}  // namespace
