// Lint's words and messages as data: both languages in every entry, placeholders filled.
#include "engine/lint/texts.h"

#include <gtest/gtest.h>

#include "engine/exceptions.h"
#include "tests/support/support.h"

using namespace engine::lint;

// Reads the shipped texts, so rewording the R001 entry or emptying one of the word lists shows up
// here.
TEST(LintTexts, ShippedEntriesHaveBothLanguages) {
  const LintTexts& texts = get_lint_texts();
  EXPECT_EQ(texts.text("ja", "R001.empty", {{"field", "Severity"}, {"row", "14"}}), "Severity が空欄です（行 14）");
  EXPECT_EQ(texts.text("en", "R001.empty", {{"field", "Severity"}, {"row", "14"}}), "Severity is blank (row 14)");
  EXPECT_EQ(texts.text("en", "no.such.key"), "no.such.key");  // a gap shows instead of failing
  for (const char* list : {"generic_vague", "cause_effect_vague", "vague_control"}) {
    EXPECT_FALSE(texts.words(list, "en").empty()) << list;
    EXPECT_FALSE(texts.words(list, "ja").empty()) << list;
    // all_words puts the Japanese words first.
    EXPECT_EQ(texts.all_words(list).front(), texts.words(list, "ja").front()) << list;
  }
}

// The steps build on each other in one directory. words.json is written first, so that the missing
// messages.json is what makes the first load fail; an empty object is accepted as a word file, as
// the final load shows.
TEST(LintTexts, PackagesOfTheWrongShapeAreRefused) {
  fwtest::TempDir dir;
  fwtest::write_text(dir / "words.json", "{}");
  EXPECT_THROW(LintTexts::load(dir.path()), engine::FileNotFoundError);  // no messages.json
  fwtest::write_text(dir / "messages.json", R"({"R001.empty": {"en": "{field} is blank"}})");
  EXPECT_THROW(LintTexts::load(dir.path()), engine::InputError);  // no Japanese text
  fwtest::write_text(dir / "messages.json", R"({"R001.empty": {"en": "{field} is blank", "ja": "{field} が空欄"}})");
  LintTexts texts = LintTexts::load(dir.path());
  EXPECT_EQ(texts.text("ja", "R001.empty", {{"field", "S"}}), "S が空欄");
  EXPECT_EQ(texts.text("en", "R001.empty"), "{field} is blank");  // no value given: left as written
}

// Case, surrounding blanks and the region and encoding parts of a locale name do not matter. "C"
// names no language and ends up as English.
TEST(LintTexts, LanguageCodes) {
  EXPECT_EQ(lint_language("ja"), "ja");
  EXPECT_EQ(lint_language(" JA "), "ja");
  EXPECT_EQ(lint_language("ja_JP.UTF-8"), "ja");
  EXPECT_EQ(lint_language("en_US.UTF-8"), "en");
  EXPECT_EQ(lint_language("C"), "en");
}
