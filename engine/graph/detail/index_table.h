// Open addressing over indices: the keys stay in the caller's own records, so a table
// allocates nothing per entry and a look-up touches one slot array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace engine::graph::detail {

class IndexTable {
 public:
  // `hash` is stored with the entry; entries with an equal hash are confirmed with `eq(index)`.
  template <typename Eq>
  std::optional<std::size_t> find(std::uint64_t hash, Eq&& eq) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = mix(hash) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.value == 0) return std::nullopt;
      if (s.hash == hash && eq(static_cast<std::size_t>(s.value - 1))) return s.value - 1;
    }
  }
  // `index` must not be in the table yet.
  void insert(std::uint64_t hash, std::size_t index) {
    if ((count_ + 1) * 4 > slots_.size() * 3) reserve(count_ + 1);
    place(hash, static_cast<std::uint64_t>(index) + 1);
    ++count_;
  }
  // Room for `count` entries without growing.
  void reserve(std::size_t count) {
    // At most three quarters full.
    std::size_t slots = 16;
    while (slots * 3 < (count + 1) * 4) slots *= 2;
    if (slots > slots_.size()) rehash(slots);
  }
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t value = 0;  // index + 1; 0 is an empty slot
  };
  // splitmix64 finaliser: the low bits address the table, so they must depend on all bits.
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  void place(std::uint64_t hash, std::uint64_t value) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = mix(hash) & mask;
    while (slots_[i].value != 0) i = (i + 1) & mask;
    slots_[i] = {hash, value};
  }
  void rehash(std::size_t slot_count) {
    std::vector<Slot> old(slot_count);
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.value != 0) place(s.hash, s.value);
  }
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace engine::graph::detail
