#include "engine/models/sexp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "engine/util/memory.h"

namespace engine::models {

// Containers must move nodes, never copy them: a copy of a reader's node leaves its arena.
static_assert(std::is_nothrow_move_constructible_v<SexpNode>);
static_assert(sizeof(SexpNode) == 16);

// Bump allocation in growing blocks; everything goes at once with the arena.
class SexpArena {
 public:
  explicit SexpArena(std::size_t first_block) : next_size_(first_block) {}
  ~SexpArena() {
    for (char* b : blocks_) ::operator delete(b);
  }
  SexpArena(const SexpArena&) = delete;
  SexpArena& operator=(const SexpArena&) = delete;

  // Keeps `other` (and so the nodes built in it) alive for as long as this arena.
  void adopt(std::unique_ptr<SexpArena> other) { adopted_.push_back(std::move(other)); }

  // Builds in [begin, end) of memory that another arena owns, before any block of its own.
  void build_in(char* begin, char* end) {
    cur_ = begin;
    end_ = end;
  }

  // The next block holds at least `n` bytes.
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
  std::vector<std::unique_ptr<SexpArena>> adopted_;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_size_;

  void grow(std::size_t n) {
    std::size_t size = std::max(next_size_, n);
    char* b = static_cast<char*>(::operator new(size));
    blocks_.push_back(b);
    cur_ = b;
    end_ = b + size;
    // A whole file's tree, sized from its text, is filled once from end to end: on 2 MB pages
    // that is a few faults instead of thousands.
    util::advise_huge_pages(b, size);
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
  std::uint32_t size = checked_size(text.size());
  if (text.size() <= INLINE_CAPACITY) {
    if (!text.empty()) std::memcpy(n.raw_, text.data(), text.size());
    n.inline_size_ = static_cast<std::uint8_t>(size);
    n.kind_ = INLINE_LEAF;
  } else {
    char* p = static_cast<char*>(::operator new(text.size()));
    std::memcpy(p, text.data(), text.size());
    n.set_ref(p, size, HEAP_LEAF);
  }
  return n;
}

SexpNode SexpNode::list(std::vector<SexpNode> items) {
  SexpNode n;
  std::uint32_t size = checked_size(items.size());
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
  n.set_ref(block, size, HEAP_LIST);
  return n;
}

void SexpNode::release() noexcept {
  switch (kind_) {
    case HEAP_LEAF:
      ::operator delete(const_cast<void*>(ptr()));
      break;
    case HEAP_LIST:
      if (ptr() != nullptr) {
        auto* items = static_cast<SexpNode*>(const_cast<void*>(ptr()));
        for (std::uint32_t i = 0, n = count(); i < n; ++i) items[i].~SexpNode();
        ::operator delete(items);
      }
      break;
    case ARENA_ROOT: {
      // Nodes inside an arena own nothing outside it: dropping the arena frees the whole tree.
      SexpArena* arena;
      std::memcpy(&arena, static_cast<const char*>(ptr()) - sizeof arena, sizeof arena);
      delete arena;
      break;
    }
    default:
      break;
  }
  clear_storage();
}

void SexpNode::copy_from(const SexpNode& other) {
  // Called on an empty node only; always produces heap-owned storage.
  if (other.kind_ == INLINE_LEAF) {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(SexpNode));
  } else if (other.is_leaf()) {
    *this = leaf(other.text());
  } else if (other.count() > 0) {
    const std::uint32_t n = other.count();
    const SexpNode* from = static_cast<const SexpNode*>(other.ptr());
    auto* block = static_cast<SexpNode*>(::operator new(n * sizeof(SexpNode)));
    std::uint32_t done = 0;
    try {
      for (; done < n; ++done) new (block + done) SexpNode(from[done]);
    } catch (...) {
      for (std::uint32_t i = 0; i < done; ++i) block[i].~SexpNode();
      ::operator delete(block);
      throw;
    }
    set_ref(block, n, HEAP_LIST);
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
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(SexpNode));
    other.clear_storage();
  }
  return *this;
}

bool operator==(const SexpNode& a, const SexpNode& b) {
  if (a.is_leaf() != b.is_leaf()) return false;
  if (a.is_leaf()) return a.text() == b.text();
  std::span<const SexpNode> x = a.items();
  std::span<const SexpNode> y = b.items();
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!(x[i] == y[i])) return false;
  return true;
}

SexpBuilder::SexpBuilder() : arena_(std::make_unique<SexpArena>(std::size_t{64} << 10)) {}
SexpBuilder::~SexpBuilder() = default;

void SexpBuilder::reserve(std::size_t size_hint) {
  // One block holds the whole tree, so a large file's tree is not spread over many blocks that
  // each fault in fresh pages.
  arena_->set_next_block(tree_bytes(size_hint) + 4096);
}

void SexpBuilder::lend(SexpBuilder& to, std::size_t bytes) {
  bytes = (bytes + 7) & ~std::size_t{7};
  char* region = static_cast<char*>(arena_->allocate(bytes));
  to.arena_->build_in(region, region + bytes);
}

void SexpBuilder::adopt(SexpBuilder& other) {
  arena_->adopt(std::move(other.arena_));
  other.arena_ = std::make_unique<SexpArena>(std::size_t{64} << 10);
}

SexpNode SexpBuilder::long_leaf(std::string_view text) {
  SexpNode n;
  std::uint32_t size = checked_size(text.size());
  char* p = static_cast<char*>(arena_->allocate(text.size()));
  std::memcpy(p, text.data(), text.size());
  n.set_ref(p, size, SexpNode::ARENA_LEAF);
  return n;
}

SexpNode SexpBuilder::new_list(std::size_t count, SexpNode*& block) {
  SexpNode n;
  std::uint32_t size = checked_size(count);
  block = count == 0 ? nullptr : static_cast<SexpNode*>(arena_->allocate(count * sizeof(SexpNode)));
  n.set_ref(block, size, SexpNode::ARENA_LIST);
  return n;
}

SexpNode SexpBuilder::list(const SexpNode* first, std::size_t count) {
  SexpNode* block = nullptr;
  SexpNode n = new_list(count, block);
  // Builder nodes hold no resources of their own: their bytes are the node.
  if (count > 0) std::memcpy(static_cast<void*>(block), static_cast<const void*>(first), count * sizeof(SexpNode));
  return n;
}

SexpNode SexpBuilder::join(std::span<const SexpNode> lists) {
  std::size_t total = 0;
  for (const SexpNode& l : lists) total += l.size();
  SexpNode* block = nullptr;
  SexpNode n = new_list(total, block);
  for (const SexpNode& l : lists) {
    std::span<const SexpNode> items = l.items();
    if (items.empty()) continue;
    std::memcpy(static_cast<void*>(block), static_cast<const void*>(items.data()), items.size() * sizeof(SexpNode));
    block += items.size();
  }
  return n;
}

SexpNode SexpBuilder::finish(SexpNode top) {
  if (top.kind_ == SexpNode::ARENA_LIST) {
    if (top.count() == 0) return SexpNode();
    // The top node's elements move behind a pointer to the arena, which the top node then owns
    // without a field of its own; a tree has one top, so the copy is one list's worth.
    const std::uint32_t n = top.count();
    SexpArena* arena = arena_.get();
    char* block = static_cast<char*>(arena->allocate(sizeof(SexpArena*) + n * sizeof(SexpNode)));
    std::memcpy(block, &arena, sizeof arena);
    std::memcpy(block + sizeof arena, top.ptr(), n * sizeof(SexpNode));
    auto fresh = std::make_unique<SexpArena>(std::size_t{64} << 10);
    arena_.release();
    arena_ = std::move(fresh);
    SexpNode root;
    root.set_ref(block + sizeof arena, n, SexpNode::ARENA_ROOT);
    return root;
  }
  if (top.kind_ == SexpNode::ARENA_LEAF) return SexpNode::leaf(top.text());
  return top;
}

}  // namespace engine::models
