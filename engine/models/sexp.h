// A node of an S-expression tree: a leaf holding text, or a sequence of nodes. Numbers stay
// text; whether a leaf was quoted is not remembered. A tree is immutable once built.
//
// A node is 16 bytes: a pointer and a length, or a short text (up to 14 bytes, which covers
// KiCad's numbers and most keywords) held inside the node. A tree built by the reader keeps all
// its nodes and longer texts in one arena owned by the top node, so building and freeing a
// many-megabyte schematic costs a few block allocations; copying any node gives an independent
// tree on the ordinary heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
  SexpNode(SexpNode&& other) noexcept {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(SexpNode));
    other.clear_storage();
  }
  SexpNode& operator=(const SexpNode& other);
  SexpNode& operator=(SexpNode&& other) noexcept;
  ~SexpNode() {
    if (owns_heap()) release();
  }

  bool is_leaf() const { return kind_ >= INLINE_LEAF; }
  bool is_list() const { return kind_ < INLINE_LEAF; }
  // The text of a leaf (empty for a sequence).
  std::string_view text() const {
    if (kind_ == INLINE_LEAF) return {raw_, inline_size_};
    if (kind_ > INLINE_LEAF) return {static_cast<const char*>(ptr()), count()};
    return {};
  }
  // The elements of a sequence (empty for a leaf).
  std::span<const SexpNode> items() const {
    if (is_leaf()) return {};
    return {static_cast<const SexpNode*>(ptr()), count()};
  }
  // Number of elements of a sequence (0 for a leaf).
  std::size_t size() const { return is_leaf() ? 0 : count(); }
  const SexpNode& operator[](std::size_t i) const { return static_cast<const SexpNode*>(ptr())[i]; }
  // True for a sequence whose first element is a leaf equal to `tag`.
  bool has_tag(std::string_view tag) const {
    if (is_leaf() || count() == 0) return false;
    const SexpNode& head = static_cast<const SexpNode*>(ptr())[0];
    return head.is_leaf() && same_text(head.text(), tag);
  }
  // Text equality for the short words that head KiCad lists: the first byte settles most
  // comparisons without a call into the C library.
  static bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0;
  }

  friend bool operator==(const SexpNode& a, const SexpNode& b);

 private:
  friend class SexpBuilder;
  enum Kind : std::uint8_t {
    HEAP_LIST = 0,    // owns its element block
    ARENA_LIST = 1,   // elements in an arena
    ARENA_ROOT = 2,   // the top node of a tree: elements in the arena it owns, found before them
    INLINE_LEAF = 3,  // text inside the node
    HEAP_LEAF = 4,    // owns its text
    ARENA_LEAF = 5,   // text in an arena
  };
  static constexpr std::size_t INLINE_CAPACITY = 14;

  // Bytes 0-7 hold the pointer and 8-11 the length, or 0-13 an inline text; memcpy keeps the
  // overlapping views well defined and compiles to plain moves.
  const void* ptr() const {
    const void* p;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  std::uint32_t count() const {
    std::uint32_t n;
    std::memcpy(&n, raw_ + 8, sizeof n);
    return n;
  }
  void set_ref(const void* p, std::uint32_t n, Kind kind) {
    std::memcpy(raw_, &p, sizeof p);
    std::memcpy(raw_ + 8, &n, sizeof n);
    kind_ = kind;
  }

  void clear_storage() noexcept { set_ref(nullptr, 0, HEAP_LIST); }
  void release() noexcept;
  void copy_from(const SexpNode& other);
  // Arena nodes and inline texts need no clean-up: the common case while reading.
  bool owns_heap() const {
    return kind_ == HEAP_LEAF || kind_ == ARENA_ROOT || (kind_ == HEAP_LIST && ptr() != nullptr);
  }
  bool owns_its_storage() const {
    return kind_ == HEAP_LIST || kind_ == HEAP_LEAF || kind_ == INLINE_LEAF || kind_ == ARENA_ROOT;
  }

  alignas(8) char raw_[INLINE_CAPACITY];
  std::uint8_t inline_size_ = 0;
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
  // Room for the tree of a text of `text_bytes`: measured on KiCad files, the tree takes two and
  // a half to three times the text.
  static constexpr std::size_t tree_bytes(std::size_t text_bytes) { return text_bytes * 3; }
  SexpNode leaf(std::string_view text) {
    SexpNode n;
    if (text.size() <= SexpNode::INLINE_CAPACITY) {
      set_inline(n, text.data(), text.size());
      return n;
    }
    return long_leaf(text);
  }
  static constexpr std::size_t INLINE_READ = SexpNode::INLINE_CAPACITY;
  // The same where at least INLINE_READ bytes can be read from `p`, whatever `size` is:
  // one fixed-size copy instead of a loop over the bytes.
  void leaf_at(SexpNode& out, const char* p, std::size_t size) {
    if (size <= SexpNode::INLINE_CAPACITY) {
      std::memcpy(out.raw_, p, SexpNode::INLINE_CAPACITY);
      out.inline_size_ = static_cast<std::uint8_t>(size);
      out.kind_ = SexpNode::INLINE_LEAF;
    } else {
      out = long_leaf({p, size});
    }
  }
  // A sequence of the nodes [first, first + count), which must come from this builder or one it
  // adopted.
  SexpNode list(const SexpNode* first, std::size_t count);
  // Takes over what `other` built so far: its nodes stay valid for as long as this builder's
  // tree and may go into this builder's lists (a text read in pieces, each on its own builder).
  void adopt(SexpBuilder& other);
  // Gives `to` the next `bytes` of this builder's memory to build in (then its own blocks, should
  // it need more). The memory stays this builder's: `to` must be adopted by this builder, or
  // finish with nothing of it in use, before this builder goes.
  void lend(SexpBuilder& to, std::size_t bytes);
  // One sequence of the elements of the sequences `lists` (nodes of this builder or one it
  // adopted), in order.
  SexpNode join(std::span<const SexpNode> lists);
  // Makes `top` (a node of this builder) the owner of the arena.
  SexpNode finish(SexpNode top);

 private:
  std::unique_ptr<SexpArena> arena_;
  SexpNode long_leaf(std::string_view text);
  // An empty list of `count` nodes in the arena, which the caller fills through `block`.
  SexpNode new_list(std::size_t count, SexpNode*& block);
  static void set_inline(SexpNode& n, const char* p, std::size_t size) {
    if (size != 0) std::memcpy(n.raw_, p, size);
    n.inline_size_ = static_cast<std::uint8_t>(size);
    n.kind_ = SexpNode::INLINE_LEAF;
  }
};

}  // namespace engine::models
