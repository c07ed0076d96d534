// A node of an S-expression tree: a leaf holding text, or a sequence of nodes. Numbers stay
// text; whether a leaf was quoted is not remembered.
//
// A node is 24 bytes: short texts (up to 16 bytes, which covers KiCad's numbers and keywords)
// live inside the node, longer ones and the children of a sequence in one exact-size heap block.
// Schematics of many megabytes therefore read into a tree a few times the size of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::models {

class SexpNode {
 public:
  SexpNode() noexcept { u_.items = nullptr; }  // an empty sequence
  static SexpNode leaf(std::string_view text);
  static SexpNode list(std::vector<SexpNode> items = {});
  // Takes the nodes [first, first + count) by moving them; used by the reader to close a list.
  static SexpNode list_from(SexpNode* first, std::size_t count);

  SexpNode(const SexpNode& other);
  SexpNode(SexpNode&& other) noexcept : u_(other.u_), size_(other.size_), kind_(other.kind_) {
    other.kind_ = LIST;
    other.size_ = 0;
    other.u_.items = nullptr;
  }
  SexpNode& operator=(const SexpNode& other);
  SexpNode& operator=(SexpNode&& other) noexcept;
  ~SexpNode() { release(); }

  bool is_leaf() const { return kind_ != LIST; }
  bool is_list() const { return kind_ == LIST; }
  // The text of a leaf (empty for a sequence).
  std::string_view text() const {
    if (kind_ == INLINE_LEAF) return {u_.buf, size_};
    if (kind_ == HEAP_LEAF) return {u_.text, size_};
    return {};
  }
  // The elements of a sequence (empty for a leaf).
  std::span<const SexpNode> items() const {
    if (kind_ != LIST) return {};
    return {u_.items, size_};
  }
  std::span<SexpNode> items() {
    if (kind_ != LIST) return {};
    return {u_.items, size_};
  }
  // Number of elements of a sequence (0 for a leaf).
  std::size_t size() const { return kind_ == LIST ? size_ : 0; }
  const SexpNode& operator[](std::size_t i) const { return u_.items[i]; }
  // True for a sequence whose first element is a leaf equal to `tag`.
  bool has_tag(std::string_view tag) const {
    return kind_ == LIST && size_ > 0 && u_.items[0].is_leaf() && u_.items[0].text() == tag;
  }

  friend bool operator==(const SexpNode& a, const SexpNode& b);

 private:
  enum Kind : std::uint8_t { LIST = 0, INLINE_LEAF = 1, HEAP_LEAF = 2 };
  static constexpr std::size_t INLINE_CAPACITY = 16;

  void release() noexcept;
  void copy_from(const SexpNode& other);

  union Storage {
    char buf[INLINE_CAPACITY];
    char* text;
    SexpNode* items;
  } u_;
  std::uint32_t size_ = 0;  // bytes of text, or number of elements
  Kind kind_ = LIST;
};

}  // namespace engine::models
