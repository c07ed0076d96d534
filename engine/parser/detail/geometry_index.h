// Geometry indexes of schematic connectivity: points on an exact integer grid, a flat hash map
// from point to number, and wire segments indexed by grid cell. Internal to the readers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/models/circuit.h"

namespace engine::parser::detail {

// Points compare after rounding to four decimals (0.1 um, KiCad's own schematic resolution),
// as integers in units of 1e-4. Far-off coordinates are clamped so that the exact integer
// geometry below cannot overflow.
constexpr double GRID_SCALE = 10000.0;
constexpr std::int64_t COORD_LIMIT = 1'000'000'000;  // 100 m

struct Key {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept {
    std::uint64_t h = static_cast<std::uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(k.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

inline std::int64_t to_grid(double v) {
  double scaled = std::nearbyint(v * GRID_SCALE);  // ties to even
  if (!(scaled > -static_cast<double>(COORD_LIMIT))) return -COORD_LIMIT;
  if (!(scaled < static_cast<double>(COORD_LIMIT))) return COORD_LIMIT;
  return static_cast<std::int64_t>(scaled);
}

inline Key key_of(const models::Point& p) { return Key{to_grid(p.x), to_grid(p.y)}; }

// Open-addressing hash map from a point to a number: one flat table, no allocation per point.
class PointMap {
 public:
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  std::uint32_t find(const Key& k) const {
    if (count_ == 0) return NONE;
    for (std::size_t i = KeyHash{}(k) & mask_;; i = (i + 1) & mask_) {
      if (vals_[i] == NONE) return NONE;
      if (keys_[i] == k) return vals_[i];
    }
  }
  // Room for `n` keys without growing.
  void reserve(std::size_t n) {
    std::size_t cap = 64;
    while (cap < 2 * n) cap *= 2;
    if (cap > vals_.size()) rehash(cap);
  }
  // Inserts when absent; returns the value now stored under k.
  std::uint32_t insert(const Key& k, std::uint32_t v) {
    if ((count_ + 1) * 2 > vals_.size()) grow();
    for (std::size_t i = KeyHash{}(k) & mask_;; i = (i + 1) & mask_) {
      if (vals_[i] == NONE) {
        keys_[i] = k;
        vals_[i] = v;
        ++count_;
        return v;
      }
      if (keys_[i] == k) return vals_[i];
    }
  }

 private:
  std::vector<Key> keys_;
  std::vector<std::uint32_t> vals_;
  std::size_t count_ = 0;
  std::size_t mask_ = 0;

  void grow() { rehash(vals_.empty() ? 64 : vals_.size() * 2); }
  void rehash(std::size_t cap) {
    std::vector<Key> old_keys = std::move(keys_);
    std::vector<std::uint32_t> old_vals = std::move(vals_);
    keys_.assign(cap, Key{});
    vals_.assign(cap, NONE);
    mask_ = cap - 1;
    count_ = 0;
    for (std::size_t i = 0; i < old_vals.size(); ++i)
      if (old_vals[i] != NONE) insert(old_keys[i], old_vals[i]);
  }
};

// Wire segments indexed by grid cell, so that "which wires pass through this point" looks at a
// handful of candidates instead of every wire.
class SegmentIndex {
 public:
  explicit SegmentIndex(const std::vector<std::pair<Key, Key>>& segments) : segments_(segments) {
    // Two passes over the segments: count each cell's segments, then list them cell by cell, in
    // segment order within a cell. Cells are numbered in the order they are first met.
    std::vector<std::uint32_t> count;
    auto for_each_cell = [&](const auto& visit) {
      for (std::size_t i = 0; i < segments_.size(); ++i) {
        const auto& [a, b] = segments_[i];
        if (a == b) continue;
        std::int64_t cx0 = cell(std::min(a.x, b.x)), cx1 = cell(std::max(a.x, b.x));
        std::int64_t cy0 = cell(std::min(a.y, b.y)), cy1 = cell(std::max(a.y, b.y));
        if ((cx1 - cx0 + 1) * (cy1 - cy0 + 1) > MAX_CELLS_PER_SEGMENT) {
          visit(Key{0, 0}, i, true);
          continue;
        }
        for (std::int64_t cx = cx0; cx <= cx1; ++cx)
          for (std::int64_t cy = cy0; cy <= cy1; ++cy) visit(Key{cx, cy}, i, false);
      }
    };
    cell_of_.reserve(segments_.size());
    for_each_cell([&](const Key& c, std::size_t i, bool oversized) {
      if (oversized) {
        oversized_.push_back(i);
        return;
      }
      std::uint32_t id = cell_of_.insert(c, static_cast<std::uint32_t>(count.size()));
      if (id == count.size()) count.push_back(0);
      ++count[id];
    });
    starts_.assign(count.size() + 1, 0);
    for (std::size_t id = 0; id < count.size(); ++id) starts_[id + 1] = starts_[id] + count[id];
    members_.resize(starts_.back());
    std::vector<std::uint32_t> at(starts_.begin(), starts_.end() - 1);
    for_each_cell([&](const Key& c, std::size_t i, bool oversized) {
      if (!oversized) members_[at[cell_of_.find(c)]++] = static_cast<std::uint32_t>(i);
    });
  }

  // Indices of the segments whose interior (not an end point) holds p, in segment order.
  void containing(const Key& p, std::vector<std::size_t>& out) const {
    out.clear();
    each_containing(p, [&](std::size_t i) {
      out.push_back(i);
      return true;
    });
    if (!oversized_.empty()) std::sort(out.begin(), out.end());
  }

  // Whether the interior of any segment holds p; reads the index only, so safe from several threads.
  bool holds(const Key& p) const {
    bool found = false;
    each_containing(p, [&](std::size_t) {
      found = true;
      return false;  // one is enough
    });
    return found;
  }

 private:
  static constexpr std::int64_t CELL = 101600;  // 10.16 mm
  static constexpr std::int64_t MAX_CELLS_PER_SEGMENT = 4096;
  const std::vector<std::pair<Key, Key>>& segments_;
  PointMap cell_of_;                   // cell -> its number
  std::vector<std::uint32_t> starts_;  // per cell number, its first entry in members_; then the end
  std::vector<std::uint32_t> members_;
  std::vector<std::size_t> oversized_;

  static std::int64_t cell(std::int64_t v) { return v >= 0 ? v / CELL : -((-v + CELL - 1) / CELL); }

  // Calls visit(i) for the segments whose interior holds p, those of its cell first, until visit
  // returns false.
  template <typename Visit>
  void each_containing(const Key& p, const Visit& visit) const {
    std::uint32_t id = cell_of_.find(Key{cell(p.x), cell(p.y)});
    if (id != PointMap::NONE)
      for (std::uint32_t j = starts_[id]; j < starts_[id + 1]; ++j)
        if (interior(p, segments_[members_[j]]) && !visit(members_[j])) return;
    for (std::size_t i : oversized_)
      if (interior(p, segments_[i]) && !visit(i)) return;
  }

  static bool interior(const Key& p, const std::pair<Key, Key>& s) {
    const Key& a = s.first;
    const Key& b = s.second;
    if (p == a || p == b) return false;
    if (p.x < std::min(a.x, b.x) || p.x > std::max(a.x, b.x)) return false;
    if (p.y < std::min(a.y, b.y) || p.y > std::max(a.y, b.y)) return false;
    // Coordinates are within +-1e9, so these products stay inside 64 bits.
    return (b.x - a.x) * (p.y - a.y) == (b.y - a.y) * (p.x - a.x);
  }
};


}  // namespace engine::parser::detail
