// Keyword tables with their byte masks worked out at compile time. The keyword rules run over
// every component and net; the mask test turns most misses into one AND instead of a search.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace engine::graph::detail {

// One bit per byte value modulo 64: a word can only occur in a text that holds all its bytes.
constexpr std::uint64_t byte_mask(std::string_view s) {
  std::uint64_t m = 0;
  for (char c : s) m |= std::uint64_t{1} << (static_cast<unsigned char>(c) & 63);
  return m;
}

template <std::size_t N>
struct Keywords {
  std::array<std::string_view, N> words{};
  std::array<std::uint64_t, N> masks{};
  std::size_t count = N;  // a table may leave trailing slots empty

  consteval Keywords(const std::string_view (&w)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
      words[i] = w[i];
      masks[i] = byte_mask(w[i]);
    }
  }
  template <std::size_t M>
  consteval Keywords(const std::string_view (&w)[M]) requires(M < N) : count(M) {
    for (std::size_t i = 0; i < M; ++i) {
      words[i] = w[i];
      masks[i] = byte_mask(w[i]);
    }
  }
  constexpr operator std::span<const std::string_view>() const { return {words.data(), count}; }
  constexpr std::size_t size() const { return count; }
  constexpr const std::string_view* begin() const { return words.data(); }
  constexpr const std::string_view* end() const { return words.data() + count; }
};

// A text with its byte mask, worked out once for all the tables it is tested against.
struct Text {
  std::string_view s;
  std::uint64_t mask = 0;
  constexpr Text() = default;
  constexpr Text(std::string_view v) : s(v), mask(byte_mask(v)) {}
  Text(const std::string& v) : Text(std::string_view(v)) {}
  constexpr Text(const char* v) : Text(std::string_view(v)) {}
  constexpr Text(std::string_view v, std::uint64_t m) : s(v), mask(m) {}
};

// True when the text contains one of the first `limit` words.
template <std::size_t N>
bool contains_any(Text text, const Keywords<N>& keywords, std::size_t limit = N) {
  const std::size_t n = limit < keywords.count ? limit : keywords.count;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view w = keywords.words[i];
    if (w.size() <= text.s.size() && (keywords.masks[i] & ~text.mask) == 0 && text.s.find(w) != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace engine::graph::detail
