// A node of an S-expression tree: a leaf holding text, or a sequence of nodes. Numbers stay
// text; whether a leaf was quoted is not remembered.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace engine::models {

class SexpNode {
 public:
  SexpNode() = default;  // an empty sequence
  static SexpNode leaf(std::string text) {
    SexpNode n;
    n.leaf_ = true;
    n.text_ = std::move(text);
    return n;
  }
  static SexpNode list(std::vector<SexpNode> items = {}) {
    SexpNode n;
    n.items_ = std::move(items);
    return n;
  }

  bool is_leaf() const { return leaf_; }
  bool is_list() const { return !leaf_; }
  // The text of a leaf (empty for a sequence).
  const std::string& text() const { return text_; }
  // The elements of a sequence (empty for a leaf).
  const std::vector<SexpNode>& items() const { return items_; }
  std::vector<SexpNode>& items() { return items_; }
  // True for a sequence whose first element is a leaf equal to `tag`.
  bool has_tag(std::string_view tag) const {
    return !leaf_ && !items_.empty() && items_.front().leaf_ && items_.front().text_ == tag;
  }

  bool operator==(const SexpNode&) const = default;

 private:
  bool leaf_ = false;
  std::string text_;
  std::vector<SexpNode> items_;
};

}  // namespace engine::models
