/*
 * Checks two ways of reading a locale code: parse_locale takes the exact code and otherwise
 * answers nullopt, while from_code trims, ignores case and throws on an unknown code.
 */
#include "engine/i18n/locale.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using namespace engine::i18n;

TEST(Locale, CodesRoundTrip) {
  EXPECT_EQ(to_string(Locale::EN), "en");
  EXPECT_EQ(to_string(Locale::JA), "ja");
  EXPECT_EQ(parse_locale("ja"), Locale::JA);
  EXPECT_EQ(parse_locale("JA"), std::nullopt);  // the exact code only
  EXPECT_EQ(get_default_locale(), Locale::EN);
}

TEST(Locale, FromCodeTrimsAndIgnoresCase) {
  struct Case {
    const char* code;
    Locale expected;
  };
  const Case cases[] = {{"en", Locale::EN}, {" JA ", Locale::JA}, {"Ja", Locale::JA}, {"\tEN\n", Locale::EN},
                        {"\u3000ja\u3000", Locale::JA}};
  for (const auto& c : cases) EXPECT_EQ(from_code(c.code), c.expected) << c.code;
}

TEST(Locale, UnknownCodesNameTheCodeAsWritten) {
  for (const char* code : {"fr", " Fr ", "", "en-US", "jp"}) {
    try {
      from_code(code);
      FAIL() << code;
    } catch (const std::invalid_argument& e) {
      // " Fr " comes back with its blanks, as the message quotes the input before trimming.
      EXPECT_EQ(std::string(e.what()), std::string("Unknown locale code: ") + code);
    }
  }
}

}  // namespace
