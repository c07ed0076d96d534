// A small insertion-ordered map for records whose maps are shown in the order they were read
// (symbol properties, BOM extra columns). Look-up is linear while the map holds a handful of keys;
// text-keyed maps that grow large (the nets of a netlist) get a hash index so that filling them
// stays linear in their size. Two maps are equal when they hold the same pairs, whatever their order.
// The index is a flat open-addressing table of (hash, position) that compares against the keys
// in place: no second copy of each key and no allocation per entry, which large netlists feel.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <cstddef>
#include <functional>
#include <string_view>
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
      if (n > kIndexThreshold && table_size_for(n) > index_.size()) rebuild_index(table_size_for(n));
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
  V& operator[](const K& key) { return try_emplace(key).first->second; }
  // The entry of `key` and true when it was new (appended with a default value), else the
  // existing entry and false: one look-up where find() and then operator[] take two or three.
  std::pair<iterator, bool> try_emplace(const K& key) {
    if constexpr (kIndexed) {
      if (!index_.empty()) {
        const std::size_t h = hash_of(key);
        Slot* slot = probe(key, h);
        if (slot->position != 0) return {items_.begin() + static_cast<std::ptrdiff_t>(slot->position - 1), false};
        items_.emplace_back(key, V{});
        note_appended(h);
        return {std::prev(items_.end()), true};
      }
    }
    auto it = find(key);
    if (it != end()) return {it, false};
    items_.emplace_back(key, V{});
    note_appended();
    return {std::prev(items_.end()), true};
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

  struct Slot {
    std::size_t hash = 0;
    std::size_t position = 0;  // 1-based place in items_; 0 is an empty slot
  };

  template <typename Q>
  static std::size_t hash_of(const Q& key) {
    return std::hash<std::string_view>{}(std::string_view(key));
  }
  // At most half full: probes stay short.
  static std::size_t table_size_for(std::size_t n) {
    std::size_t size = 32;
    while (size < n * 2) size <<= 1;
    return size;
  }
  // The slot holding `key`, or the empty slot where it would go.
  template <typename Q>
  Slot* probe(const Q& key, std::size_t h) const {
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = index_[i];
      if (s.position == 0 || (s.hash == h && items_[s.position - 1].first == key)) return const_cast<Slot*>(&s);
    }
  }

  // Position of `key` in items_, or items_.size().
  template <typename Q>
  std::size_t position_of(const Q& key) const {
    if constexpr (kIndexed) {
      if (!index_.empty()) {
        const Slot* s = probe(key, hash_of(key));
        return s->position == 0 ? items_.size() : s->position - 1;
      }
    }
    auto it = std::find_if(items_.begin(), items_.end(), [&](const value_type& kv) { return kv.first == key; });
    return static_cast<std::size_t>(it - items_.begin());
  }
  // Records the entry just appended (whose key hashes to `h` when known).
  void note_appended(std::size_t h = 0) {
    if constexpr (kIndexed) {
      if (!index_.empty()) {
        if (h == 0) h = hash_of(items_.back().first);
        if (items_.size() * 2 > index_.size()) {
          rebuild_index(index_.size() * 2);
        } else {
          place(h, items_.size());
        }
      } else if (items_.size() > kIndexThreshold) {
        rebuild_index(table_size_for(std::max(items_.size(), items_.capacity())));
      }
    }
  }
  void place(std::size_t h, std::size_t position) {
    const std::size_t mask = index_.size() - 1;
    std::size_t i = h & mask;
    while (index_[i].position != 0) i = (i + 1) & mask;
    index_[i] = {h, position};
  }
  void build_index() { rebuild_index(table_size_for(std::max(items_.size(), items_.capacity()))); }
  void rebuild_index(std::size_t size) {
    index_.assign(size, Slot{});
    for (std::size_t i = 0; i < items_.size(); ++i) place(hash_of(items_[i].first), i + 1);
  }

  std::vector<value_type> items_;
  // Every key's slot; empty until the map outgrows a linear scan (text keys only).
  std::vector<Slot> index_;
};

}  // namespace engine::util
