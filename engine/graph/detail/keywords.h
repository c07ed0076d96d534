// Keyword tables with the byte mask of each word worked out once, when the knowledge package's
// word lists are read. The keyword rules run over every component and net; the mask test turns
// most misses into one AND instead of a search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::graph::detail {

// One bit per byte value modulo 64: a word can only occur in a text that holds all its bytes.
constexpr std::uint64_t byte_mask(std::string_view s) {
  std::uint64_t m = 0;
  for (char c : s) m |= std::uint64_t{1} << (static_cast<unsigned char>(c) & 63);
  return m;
}

class Keywords {
 public:
  Keywords() = default;
  explicit Keywords(std::vector<std::string> words) : store_(std::move(words)) { index(); }
  Keywords(const Keywords& o) : store_(o.store_) { index(); }
  Keywords& operator=(const Keywords& o) {
    if (this != &o) {
      store_ = o.store_;
      index();
    }
    return *this;
  }
  // A moved vector keeps its elements where they are, so the views stay valid.
  Keywords(Keywords&&) noexcept = default;
  Keywords& operator=(Keywords&&) noexcept = default;

  operator std::span<const std::string_view>() const { return words_; }
  std::size_t size() const { return words_.size(); }
  const std::string_view* begin() const { return words_.data(); }
  const std::string_view* end() const { return words_.data() + words_.size(); }
  std::string_view operator[](std::size_t i) const { return words_[i]; }
  std::uint64_t mask(std::size_t i) const { return masks_[i]; }

 private:
  void index() {
    words_.assign(store_.begin(), store_.end());
    masks_.clear();
    for (std::string_view w : words_) masks_.push_back(byte_mask(w));
  }
  std::vector<std::string> store_;
  std::vector<std::string_view> words_;
  std::vector<std::uint64_t> masks_;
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

// True when `word` occurs in `text`. Net names and library ids are a few bytes long: a plain
// loop beats the library's search, whose memchr and memcmp calls cost more than the compare.
inline bool occurs_in(std::string_view text, std::string_view word) {
  const std::size_t n = word.size();
  if (n == 0) return true;
  if (n > text.size()) return false;
  const char first = word[0];
  const char* t = text.data();
  for (std::size_t p = 0, last = text.size() - n; p <= last; ++p) {
    if (t[p] != first) continue;
    std::size_t k = 1;
    while (k < n && t[p + k] == word[k]) ++k;
    if (k == n) return true;
  }
  return false;
}

// True when the text contains one of the words.
inline bool contains_any(Text text, const Keywords& keywords) {
  for (std::size_t i = 0; i < keywords.size(); ++i)
    if ((keywords.mask(i) & ~text.mask) == 0 && occurs_in(text.s, keywords[i])) return true;
  return false;
}

}  // namespace engine::graph::detail
