#include "engine/models/sexp.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace engine::models {

namespace {

std::uint32_t checked_size(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("S-expression node too large");
  return static_cast<std::uint32_t>(n);
}

SexpNode* allocate_items(std::size_t n) {
  return static_cast<SexpNode*>(::operator new(n * sizeof(SexpNode)));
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

SexpNode SexpNode::list(std::vector<SexpNode> items) { return list_from(items.data(), items.size()); }

SexpNode SexpNode::list_from(SexpNode* first, std::size_t count) {
  SexpNode n;
  n.size_ = checked_size(count);
  if (count == 0) return n;
  SexpNode* block = allocate_items(count);
  for (std::size_t i = 0; i < count; ++i) new (block + i) SexpNode(std::move(first[i]));
  n.u_.items = block;
  return n;
}

void SexpNode::release() noexcept {
  if (kind_ == HEAP_LEAF) {
    ::operator delete(u_.text);
  } else if (kind_ == LIST && u_.items != nullptr) {
    for (std::uint32_t i = 0; i < size_; ++i) u_.items[i].~SexpNode();
    ::operator delete(u_.items);
  }
  kind_ = LIST;
  size_ = 0;
  u_.items = nullptr;
}

void SexpNode::copy_from(const SexpNode& other) {
  // Called on an empty list node only.
  if (other.kind_ == INLINE_LEAF) {
    u_ = other.u_;
    size_ = other.size_;
    kind_ = INLINE_LEAF;
  } else if (other.kind_ == HEAP_LEAF) {
    char* text = static_cast<char*>(::operator new(other.size_));
    std::memcpy(text, other.u_.text, other.size_);
    u_.text = text;
    size_ = other.size_;
    kind_ = HEAP_LEAF;
  } else if (other.size_ > 0) {
    SexpNode* block = allocate_items(other.size_);
    std::uint32_t done = 0;
    try {
      for (; done < other.size_; ++done) new (block + done) SexpNode(other.u_.items[done]);
    } catch (...) {
      for (std::uint32_t i = 0; i < done; ++i) block[i].~SexpNode();
      ::operator delete(block);
      throw;
    }
    u_.items = block;
    size_ = other.size_;
    kind_ = LIST;
  }
}

SexpNode::SexpNode(const SexpNode& other) {
  u_.items = nullptr;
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
    other.kind_ = LIST;
    other.size_ = 0;
    other.u_.items = nullptr;
  }
  return *this;
}

bool operator==(const SexpNode& a, const SexpNode& b) {
  if (a.is_leaf() != b.is_leaf()) return false;
  if (a.is_leaf()) return a.text() == b.text();
  if (a.size_ != b.size_) return false;
  for (std::uint32_t i = 0; i < a.size_; ++i)
    if (!(a.u_.items[i] == b.u_.items[i])) return false;
  return true;
}

}  // namespace engine::models
