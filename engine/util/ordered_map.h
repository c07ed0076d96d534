// A small insertion-ordered map for records whose maps are shown in the order they were read
// (symbol properties, BOM extra columns). Look-up is linear: these maps hold a handful of keys.
// Two maps are equal when they hold the same pairs, whatever their order.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

namespace engine::util {

template <typename K, typename V>
class OrderedMap {
 public:
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> init) {
    for (const auto& kv : init) (*this)[kv.first] = kv.second;
  }

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  void reserve(std::size_t n) { items_.reserve(n); }

  template <typename Q>
  iterator find(const Q& key) {
    return std::find_if(items_.begin(), items_.end(), [&](const value_type& kv) { return kv.first == key; });
  }
  template <typename Q>
  const_iterator find(const Q& key) const {
    return std::find_if(items_.begin(), items_.end(), [&](const value_type& kv) { return kv.first == key; });
  }
  template <typename Q>
  bool contains(const Q& key) const {
    return find(key) != end();
  }
  template <typename Q>
  const V& at(const Q& key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("OrderedMap::at");
    return it->second;
  }
  // Inserts a default value at the end when the key is new; an existing key keeps its place.
  V& operator[](const K& key) {
    auto it = find(key);
    if (it != end()) return it->second;
    items_.emplace_back(key, V{});
    return items_.back().second;
  }
  void insert_or_assign(const K& key, V value) { (*this)[key] = std::move(value); }
  template <typename Q>
  bool erase(const Q& key) {
    auto it = find(key);
    if (it == end()) return false;
    items_.erase(it);
    return true;
  }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& kv : a) {
      auto it = b.find(kv.first);
      if (it == b.end() || !(it->second == kv.second)) return false;
    }
    return true;
  }

 private:
  std::vector<value_type> items_;
};

}  // namespace engine::util
