#include "engine/util/ordered_map.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using engine::util::OrderedMap;

// Large text-keyed maps switch to a hash index; small ones scan. Both must agree on every answer.
TEST(OrderedMap, LargeMapKeepsOrderAndFindsEveryKey) {
  OrderedMap<std::string, int> m;
  const int n = 5000;
  for (int i = n - 1; i >= 0; --i) m["net" + std::to_string(i)] = i;
  ASSERT_EQ(m.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(m.begin()->first, "net4999");  // insertion order, not key order
  for (int i = 0; i < n; i += 97) EXPECT_EQ(m.at("net" + std::to_string(i)), i);
  EXPECT_FALSE(m.contains("net5000"));
  EXPECT_TRUE(m.contains(std::string_view("net42")));
  m["net42"] = -1;  // existing key keeps its place
  EXPECT_EQ(m.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(m.at("net42"), -1);
}

TEST(OrderedMap, EraseAndClearKeepTheIndexTrue) {
  OrderedMap<std::string, int> m;
  for (int i = 0; i < 40; ++i) m[std::to_string(i)] = i;
  EXPECT_TRUE(m.erase("3"));
  EXPECT_FALSE(m.contains("3"));
  EXPECT_EQ(m.at("39"), 39);  // positions after the erased one moved
  EXPECT_EQ(std::next(m.begin(), 3)->first, "4");
  m.clear();
  EXPECT_FALSE(m.contains("5"));
  m["5"] = 5;
  EXPECT_EQ(m.at("5"), 5);
}

TEST(OrderedMap, EqualityIgnoresOrderAtAnySize) {
  OrderedMap<std::string, int> a, b;
  for (int i = 0; i < 30; ++i) a[std::to_string(i)] = i;
  for (int i = 29; i >= 0; --i) b[std::to_string(i)] = i;
  EXPECT_EQ(a, b);
  b["7"] = 8;
  EXPECT_NE(a, b);
}

}  // namespace
