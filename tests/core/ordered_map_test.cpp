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

// try_emplace below and beyond the size at which the index is built: new keys are appended
// once, existing keys are found where they are, and find() agrees afterwards.
TEST(OrderedMap, TryEmplaceAppendsNewKeysOnce) {
  OrderedMap<std::string, int> m;
  for (int i = 0; i < 60; ++i) {
    auto [it, inserted] = m.try_emplace("k" + std::to_string(i));
    ASSERT_TRUE(inserted) << i;
    EXPECT_EQ(it->first, "k" + std::to_string(i));
    EXPECT_EQ(it->second, 0);
    it->second = i;
  }
  for (int i : {0, 5, 16, 17, 40, 59}) {
    auto [it, inserted] = m.try_emplace("k" + std::to_string(i));
    EXPECT_FALSE(inserted) << i;
    EXPECT_EQ(it - m.begin(), i);
    EXPECT_EQ(it->second, i);
  }
  EXPECT_EQ(m.size(), 60u);
  EXPECT_EQ(std::prev(m.end())->first, "k59");
  auto [last, inserted] = m.try_emplace("k60");
  EXPECT_TRUE(inserted);
  EXPECT_EQ(last - m.begin(), 60);
  EXPECT_EQ(m.find(std::string("k60")), last);
  EXPECT_EQ(m.at("k17"), 17);

  // A copy (and a moved-from map's successor) answers from its own index.
  OrderedMap<std::string, int> copy = m;
  m.clear();
  EXPECT_FALSE(m.contains("k17"));
  EXPECT_EQ(copy.at(std::string_view("k17")), 17);
  OrderedMap<std::string, int> moved = std::move(copy);
  EXPECT_EQ(moved.find("k60") - moved.begin(), 60);
  EXPECT_FALSE(moved.contains("k61"));
}

// A map sized up front (the index made before any key) finds keys inserted in any order, and a
// map that grows far past its first size still finds the early ones.
TEST(OrderedMap, ReservedMapGrowsPastItsSize) {
  OrderedMap<std::string, int> m;
  m.reserve(100);
  for (int i = 0; i < 3000; ++i) m[std::to_string(i * 7919 % 3001)] = i;
  ASSERT_EQ(m.size(), 3000u);
  for (int i = 0; i < 3000; i += 13) EXPECT_EQ(m.at(std::to_string(i * 7919 % 3001)), i) << i;
  EXPECT_FALSE(m.contains(""));
  EXPECT_EQ(m.begin()->first, "0");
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
