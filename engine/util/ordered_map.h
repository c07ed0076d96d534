// A small insertion-ordered map for records whose maps are shown in the order they were read
// (symbol properties, BOM extra columns). Look-up is linear while the map holds a handful of keys;
// text-keyed maps that grow large (the nets of a netlist) get a hash index so that filling them
// stays linear in their size. Two maps are equal when they hold the same pairs, whatever their order.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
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
  void clear() {
    items_.clear();
    index_.clear();
  }
  void reserve(std::size_t n) {
    items_.reserve(n);
    if constexpr (kIndexed) {
      if (n > kIndexThreshold) index_.reserve(n);
    }
  }

  template <typename Q>
  iterator find(const Q& key) {
    return items_.begin() + static_cast<std::ptrdiff_t>(position_of(key));
  }
  template <typename Q>
  const_iterator find(const Q& key) const {
    return items_.begin() + static_cast<std::ptrdiff_t>(position_of(key));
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
    note_appended();
    return items_.back().second;
  }
  void insert_or_assign(const K& key, V value) { (*this)[key] = std::move(value); }
  template <typename Q>
  bool erase(const Q& key) {
    auto it = find(key);
    if (it == end()) return false;
    items_.erase(it);
    index_.clear();
    if constexpr (kIndexed) {
      if (items_.size() > kIndexThreshold) build_index();
    }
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
  static constexpr bool kIndexed = std::is_same_v<K, std::string>;
  static constexpr std::size_t kIndexThreshold = 16;

  // Position of `key` in items_, or items_.size().
  template <typename Q>
  std::size_t position_of(const Q& key) const {
    if constexpr (kIndexed) {
      if (!index_.empty()) {
        auto it = [&] {
          if constexpr (std::is_same_v<Q, std::string>)
            return index_.find(key);
          else
            return index_.find(std::string(key));
        }();
        return it == index_.end() ? items_.size() : it->second;
      }
    }
    auto it = std::find_if(items_.begin(), items_.end(), [&](const value_type& kv) { return kv.first == key; });
    return static_cast<std::size_t>(it - items_.begin());
  }
  void note_appended() {
    if constexpr (kIndexed) {
      if (!index_.empty())
        index_.emplace(items_.back().first, items_.size() - 1);
      else if (items_.size() > kIndexThreshold)
        build_index();
    }
  }
  void build_index() {
    index_.clear();
    index_.reserve(std::max(items_.size() * 2, items_.capacity()));
    for (std::size_t i = 0; i < items_.size(); ++i) index_.emplace(items_[i].first, i);
  }

  std::vector<value_type> items_;
  // Key to position; empty until the map outgrows a linear scan (text keys only).
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace engine::util
