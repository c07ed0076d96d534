/*
 * Pins the small contracts of the lint model that other code builds on: the texts of the
 * enumerations, which rows count as empty, and the order and letter case of the column alias
 * table.
 */
#include "engine/lint/models.h"

#include <gtest/gtest.h>

using namespace engine::lint;

TEST(LintModels, EnumerationTextsRoundTrip) {
  for (Severity s : {Severity::CRITICAL, Severity::WARNING, Severity::INFO})
    EXPECT_EQ(parse_severity(to_string(s)), s);
  EXPECT_EQ(to_string(Severity::CRITICAL), "critical");
  // Parsing is case-sensitive; an unknown text gives no value and does not fall back to a default
  // severity.
  EXPECT_FALSE(parse_severity("Critical").has_value());
  std::vector<std::string> texts;
  for (ScoreCategory c : all_score_categories()) {
    texts.emplace_back(to_string(c));
    EXPECT_EQ(parse_score_category(to_string(c)), c);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"completeness", "consistency", "specificity", "compliance"}));
}

TEST(LintModels, RowWithOnlyAnApIsEmpty) {
  FMEARow row;
  row.action_priority = "H";
  // An action priority on its own does not make a row worth linting, while one rating or one text
  // does.
  EXPECT_TRUE(row.is_empty());
  row.detection = 3;
  EXPECT_FALSE(row.is_empty());
  FMEARow text_only;
  text_only.detection_control = "EOL test";
  EXPECT_FALSE(text_only.is_empty());
}

TEST(LintModels, AliasTableOrderAndCase) {
  const auto& table = COLUMN_ALIASES();
  ASSERT_EQ(table.size(), 11u);
  // The order matters to callers: the HeaderScore test picks severity as entry 5 and function as
  // entry 1.
  EXPECT_EQ(table.front().first, "item");
  EXPECT_EQ(table.back().first, "detection_control");
  for (const auto& [name, aliases] : table)
    for (const auto& a : aliases) {
      // Headers are lower-cased before matching, so an alias with a capital letter could never
      // match. Only ASCII letters are folded here; Japanese aliases pass through unchanged.
      std::string lower = a;
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      EXPECT_EQ(a, lower) << name;
    }
}
