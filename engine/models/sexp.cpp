#include "engine/models/sexp.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace engine::models {

// Containers must move nodes, never copy them: a copy of a reader's node leaves its arena.
static_assert(std::is_nothrow_move_constructible_v<SexpNode>);
static_assert(sizeof(SexpNode) == 24);

// Bump allocation in growing blocks; everything goes at once with the arena.
class SexpArena {
 public:
  explicit SexpArena(std::size_t first_block) : next_size_(first_block) {}
  ~SexpArena() {
    for (char* b : blocks_) ::operator delete(b);
  }
  SexpArena(const SexpArena&) = delete;
  SexpArena& operator=(const SexpArena&) = delete;

  void set_next_block(std::size_t n) { next_size_ = std::max(next_size_, n); }

  void* allocate(std::size_t n) {
    n = (n + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
    void* p = cur_;
    cur_ += n;
    return p;
  }

 private:
  static constexpr std::size_t BLOCK_LIMIT = std::size_t{1} << 20;
  std::vector<char*> blocks_;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_size_;

  void grow(std::size_t n) {
    std::size_t size = std::max(next_size_, n);
    char* b = static_cast<char*>(::operator new(size));
    blocks_.push_back(b);
    cur_ = b;
    end_ = b + size;
    // Blocks stay at a size the C heap recycles, so reading file after file does not fault in
    // fresh pages each time.
    next_size_ = std::min<std::size_t>(size * 2, BLOCK_LIMIT);
  }
};

namespace {

std::uint32_t checked_size(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("S-expression node too large");
  return static_cast<std::uint32_t>(n);
}

}  // namespace

SexpNode SexpNode::leaf(std::string_view text) {
  SexpNode n;
  n.size_ = checked_size(text.size());
  if (text.size() <= INLINE_CAPACITY) {
    n.kind_ = INLINE_LEAF;
    if (!text.empty()) std::memcpy(n.u_.buf, text.data(), text.size());
  } else {
    n.u_.text = static_cast<char*>(::operator new(text.size()));
    std::memcpy(n.u_.text, text.data(), text.size());
    n.kind_ = HEAP_LEAF;
  }
  return n;
}

SexpNode SexpNode::list(std::vector<SexpNode> items) {
  SexpNode n;
  n.size_ = checked_size(items.size());
  if (items.empty()) return n;
  auto* block = static_cast<SexpNode*>(::operator new(items.size() * sizeof(SexpNode)));
  // The elements may be views into an arena tree: own copies keep this list independent.
  std::size_t done = 0;
  try {
    for (; done < items.size(); ++done) {
      if (items[done].owns_its_storage())
        new (block + done) SexpNode(std::move(items[done]));
      else
        new (block + done) SexpNode(static_cast<const SexpNode&>(items[done]));
    }
  } catch (...) {
    for (std::size_t i = 0; i < done; ++i) block[i].~SexpNode();
    ::operator delete(block);
    throw;
  }
  n.u_.list.items = block;
  return n;
}

void SexpNode::release() noexcept {
  switch (kind_) {
    case HEAP_LEAF:
      ::operator delete(u_.text);
      break;
    case HEAP_LIST:
      if (u_.list.items != nullptr) {
        for (std::uint32_t i = 0; i < size_; ++i) u_.list.items[i].~SexpNode();
        ::operator delete(u_.list.items);
      }
      break;
    case ARENA_LIST:
      // Nodes inside an arena own nothing outside it: dropping the arena frees the whole tree.
      delete u_.list.arena;
      break;
    default:
      break;
  }
  clear_storage();
}

void SexpNode::copy_from(const SexpNode& other) {
  // Called on an empty node only; always produces heap-owned storage.
  if (other.kind_ == INLINE_LEAF) {
    u_ = other.u_;
    size_ = other.size_;
    kind_ = INLINE_LEAF;
  } else if (other.is_leaf()) {
    *this = leaf(other.text());
  } else if (other.size_ > 0) {
    auto* block = static_cast<SexpNode*>(::operator new(other.size_ * sizeof(SexpNode)));
    std::uint32_t done = 0;
    try {
      for (; done < other.size_; ++done) new (block + done) SexpNode(other.u_.list.items[done]);
    } catch (...) {
      for (std::uint32_t i = 0; i < done; ++i) block[i].~SexpNode();
      ::operator delete(block);
      throw;
    }
    u_.list.items = block;
    u_.list.arena = nullptr;
    size_ = other.size_;
    kind_ = HEAP_LIST;
  }
}

SexpNode::SexpNode(const SexpNode& other) {
  clear_storage();
  copy_from(other);
}

SexpNode& SexpNode::operator=(const SexpNode& other) {
  if (this != &other) {
    SexpNode copy(other);
    *this = std::move(copy);
  }
  return *this;
}

SexpNode& SexpNode::operator=(SexpNode&& other) noexcept {
  if (this != &other) {
    release();
    u_ = other.u_;
    size_ = other.size_;
    kind_ = other.kind_;
    other.clear_storage();
  }
  return *this;
}

bool operator==(const SexpNode& a, const SexpNode& b) {
  if (a.is_leaf() != b.is_leaf()) return false;
  if (a.is_leaf()) return a.text() == b.text();
  if (a.size_ != b.size_) return false;
  for (std::uint32_t i = 0; i < a.size_; ++i)
    if (!(a.u_.list.items[i] == b.u_.list.items[i])) return false;
  return true;
}

SexpBuilder::SexpBuilder() : arena_(std::make_unique<SexpArena>(std::size_t{64} << 10)) {}
SexpBuilder::~SexpBuilder() = default;

void SexpBuilder::reserve(std::size_t size_hint) {
  // Measured on KiCad files: the tree takes about four times the text.
  arena_->set_next_block(std::min<std::size_t>(size_hint * 4 + 4096, std::size_t{1} << 20));
}

SexpNode SexpBuilder::long_leaf(std::string_view text) {
  SexpNode n;
  n.size_ = checked_size(text.size());
  {
    char* p = static_cast<char*>(arena_->allocate(text.size()));
    std::memcpy(p, text.data(), text.size());
    n.u_.text = p;
    n.kind_ = SexpNode::ARENA_LEAF;
  }
  return n;
}

SexpNode SexpBuilder::list(const SexpNode* first, std::size_t count) {
  SexpNode n;
  n.size_ = checked_size(count);
  if (count == 0) {
    n.kind_ = SexpNode::ARENA_LIST;
    return n;
  }
  auto* block = static_cast<SexpNode*>(arena_->allocate(count * sizeof(SexpNode)));
  // Builder nodes hold no resources of their own: their bytes are the node.
  std::memcpy(static_cast<void*>(block), static_cast<const void*>(first), count * sizeof(SexpNode));
  n.kind_ = SexpNode::ARENA_LIST;
  n.u_.list.items = block;
  n.u_.list.arena = nullptr;
  return n;
}

SexpNode SexpBuilder::finish(SexpNode top) {
  if (top.kind_ == SexpNode::ARENA_LIST) {
    top.u_.list.arena = arena_.release();
    arena_ = std::make_unique<SexpArena>(std::size_t{64} << 10);
    return top;
  }
  if (top.kind_ == SexpNode::ARENA_LEAF) return SexpNode::leaf(top.text());
  return top;
}

}  // namespace engine::models
