// A node of an S-expression tree: a leaf holding text, or a sequence of nodes. Numbers stay
// text; whether a leaf was quoted is not remembered. A tree is immutable once built.
//
// A node is 24 bytes. Short texts (up to 16 bytes, which covers KiCad's numbers and keywords)
// live inside the node. A tree built by the reader keeps all its nodes and longer texts in one
// arena owned by the top node, so building and freeing a many-megabyte schematic costs a few
// block allocations; copying any node gives an independent tree on the ordinary heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::models {

class SexpArena;

class SexpNode {
 public:
  SexpNode() noexcept { clear_storage(); }  // an empty sequence
  static SexpNode leaf(std::string_view text);
  static SexpNode list(std::vector<SexpNode> items = {});

  SexpNode(const SexpNode& other);
  SexpNode(SexpNode&& other) noexcept : u_(other.u_), size_(other.size_), kind_(other.kind_) {
    other.clear_storage();
  }
  SexpNode& operator=(const SexpNode& other);
  SexpNode& operator=(SexpNode&& other) noexcept;
  ~SexpNode() {
    if (owns_heap()) release();
  }

  bool is_leaf() const { return kind_ == INLINE_LEAF || kind_ == HEAP_LEAF || kind_ == ARENA_LEAF; }
  bool is_list() const { return !is_leaf(); }
  // The text of a leaf (empty for a sequence).
  std::string_view text() const {
    if (kind_ == INLINE_LEAF) return {u_.buf, size_};
    if (kind_ == HEAP_LEAF || kind_ == ARENA_LEAF) return {u_.text, size_};
    return {};
  }
  // The elements of a sequence (empty for a leaf).
  std::span<const SexpNode> items() const {
    if (is_leaf() || size_ == 0) return {};
    return {u_.list.items, size_};
  }
  // Number of elements of a sequence (0 for a leaf).
  std::size_t size() const { return is_leaf() ? 0 : size_; }
  const SexpNode& operator[](std::size_t i) const { return u_.list.items[i]; }
  // True for a sequence whose first element is a leaf equal to `tag`.
  bool has_tag(std::string_view tag) const {
    if (is_leaf() || size_ == 0) return false;
    const SexpNode& head = u_.list.items[0];
    return head.is_leaf() && head.size_ == tag.size() && head.text() == tag;
  }

  friend bool operator==(const SexpNode& a, const SexpNode& b);

 private:
  friend class SexpBuilder;
  enum Kind : std::uint8_t {
    HEAP_LIST = 0,    // owns its element block
    ARENA_LIST = 1,   // elements in an arena; the top node of a tree owns that arena
    INLINE_LEAF = 2,  // text inside the node
    HEAP_LEAF = 3,    // owns its text
    ARENA_LEAF = 4,   // text in an arena
  };
  static constexpr std::size_t INLINE_CAPACITY = 16;

  void clear_storage() noexcept {
    kind_ = HEAP_LIST;
    size_ = 0;
    u_.list.items = nullptr;
    u_.list.arena = nullptr;
  }
  void release() noexcept;
  void copy_from(const SexpNode& other);
  // Arena nodes and inline texts need no clean-up: the common case while reading.
  bool owns_heap() const {
    return kind_ == HEAP_LEAF || (kind_ == HEAP_LIST && u_.list.items != nullptr) ||
           (kind_ == ARENA_LIST && u_.list.arena != nullptr);
  }
  bool owns_its_storage() const {
    return kind_ == HEAP_LIST || kind_ == HEAP_LEAF || kind_ == INLINE_LEAF ||
           (kind_ == ARENA_LIST && u_.list.arena != nullptr);
  }

  union Storage {
    char buf[INLINE_CAPACITY];
    char* text;
    struct {
      SexpNode* items;
      SexpArena* arena;  // set on the top node of an arena tree only
    } list;
  } u_;
  std::uint32_t size_ = 0;  // bytes of text, or number of elements
  Kind kind_ = HEAP_LIST;
};

// Builds one arena tree: the reader's way of making nodes. Nodes it returns live in the arena
// until `finish` hands the top node (and with it the arena) to the caller.
class SexpBuilder {
 public:
  SexpBuilder();
  ~SexpBuilder();
  SexpBuilder(const SexpBuilder&) = delete;
  SexpBuilder& operator=(const SexpBuilder&) = delete;

  // `size_hint`: the text length, to size the arena's blocks.
  void reserve(std::size_t size_hint);
  SexpNode leaf(std::string_view text) {
    SexpNode n;
    if (text.size() <= SexpNode::INLINE_CAPACITY) {
      n.kind_ = SexpNode::INLINE_LEAF;
      n.size_ = static_cast<std::uint32_t>(text.size());
      for (std::size_t i = 0; i < text.size(); ++i) n.u_.buf[i] = text[i];
      return n;
    }
    return long_leaf(text);
  }
  // A sequence of the nodes [first, first + count), which must come from this builder.
  SexpNode list(const SexpNode* first, std::size_t count);
  // Makes `top` (a node of this builder) the owner of the arena.
  SexpNode finish(SexpNode top);

 private:
  std::unique_ptr<SexpArena> arena_;
  SexpNode long_leaf(std::string_view text);
};

}  // namespace engine::models
