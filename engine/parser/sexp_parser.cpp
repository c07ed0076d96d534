#include "engine/parser/sexp_parser.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "engine/util/file.h"
#include "engine/util/parallel.h"
#include "engine/util/text.h"

namespace engine::parser {

SexpParseError::SexpParseError(std::string message, long long position_in, long long line_in, long long column_in)
    : position(position_in), message_(std::move(message)) {
  if (position >= 0) {
    line = line_in;
    // Without a column of its own the position is on the first line.
    column = column_in > 0 ? column_in : position + 1;
    full_ = message_ + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
  } else {
    full_ = message_;
  }
}

namespace {

// Character classes by byte: 1 white space, 2 ends an atom (white space or a parenthesis).
constexpr std::array<unsigned char, 256> CLASS = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] = 1 | 2;
  t['('] = 2;
  t[')'] = 2;
  return t;
}();
inline bool is_space(char c) { return CLASS[static_cast<unsigned char>(c)] & 1; }
inline bool ends_atom(char c) { return CLASS[static_cast<unsigned char>(c)] & 2; }

// A piece of a text read in pieces did not hold whole items of the top list: the text is read
// whole instead, which also gives the exact error of a malformed one.
struct PieceMismatch {};

// One pass with one cursor. Lists are built on an explicit stack of pending children, so depth
// costs heap, not call stack, and each list gets one exact-size block when it closes.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) { builder_.reserve(text.size()); }

  SexpNode parse() {
    skip_blank();
    if (i_ == s_.size()) fail("Empty input", s_.size());
    char c = s_[i_];
    if (c == ')') fail("Unexpected ')'", i_);
    SexpNode top;
    if (c == '(')
      top = read_list();
    else
      read_scalar(top);
    skip_blank();
    return builder_.finish(std::move(top));
  }

  // A reader of the piece [begin, text.size()) of a larger text, where `begin` lies inside the
  // top list, between two of its items. Not last: the piece must end between two items of the
  // top list; last: it holds the list's closing parenthesis.
  Reader(std::string_view text, std::size_t begin, bool last) : s_(text), i_(begin), piece_(true), last_(last) {}

  // The top list's items that the piece holds, as one list of this reader's builder. Throws
  // PieceMismatch when the piece is not what the constructor expects.
  SexpNode parse_piece() {
    starts_.push_back(0);  // the top list, opened before the piece
    SexpNode items = read_list_body();
    if (!last_ && i_ != s_.size()) throw PieceMismatch{};  // the top list closed inside the piece
    return items;
  }

  models::SexpBuilder& builder() { return builder_; }

 private:
  std::string_view s_;
  models::SexpBuilder builder_;
  std::size_t i_ = 0;
  bool piece_ = false;
  bool last_ = false;
  std::vector<SexpNode> pending_;
  std::vector<std::size_t> starts_;
  std::string scratch_;

  [[noreturn]] void fail(const char* message, std::size_t byte_pos) const {
    if (piece_) throw PieceMismatch{};
    // Positions and columns count code points; continuation bytes do not start one. The text's
    // line ends are LF only (the file reader turns CR LF and CR into LF).
    long long cp = 0;
    long long line = 1;
    long long column = 1;
    for (std::size_t k = 0; k < byte_pos && k < s_.size(); ++k) {
      unsigned char b = static_cast<unsigned char>(s_[k]);
      if ((b & 0xC0) == 0x80) continue;
      ++cp;
      if (b == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw SexpParseError(message, cp, line, column);
  }

  // The scanning loops keep their cursor in a local: a store through the text's char pointer
  // could alias a member, which would make the compiler write the member back on every byte.
  void skip_blank() {
    const char* p = s_.data() + i_;
    const char* end = s_.data() + s_.size();
    while (p < end) {
      if (is_space(*p)) {
        ++p;
      } else if (*p == ';') {
        while (p < end && *p != '\n') ++p;
      } else {
        break;
      }
    }
    i_ = static_cast<std::size_t>(p - s_.data());
  }

  void read_scalar(SexpNode& out) {
    if (s_[i_] == '"')
      read_string(out);
    else
      read_atom(out);
  }

  // A leaf of the text's bytes [start, start + size): a fixed-size copy where the text allows.
  void leaf(SexpNode& out, std::size_t start, std::size_t size) {
    if (start + models::SexpBuilder::INLINE_READ <= s_.size())
      builder_.leaf_at(out, s_.data() + start, size);
    else
      out = builder_.leaf(s_.substr(start, size));
  }

  void read_atom(SexpNode& out) {
    std::size_t start = i_;
    const char* p = s_.data() + i_;
    const char* end = s_.data() + s_.size();
    while (p < end && !ends_atom(*p)) ++p;
    i_ = static_cast<std::size_t>(p - s_.data());
    leaf(out, start, i_ - start);
  }

  void read_string(SexpNode& out) {
    const std::size_t n = s_.size();
    std::size_t start = ++i_;
    // Most strings hold no escape: take them straight from the text.
    {
      const char* p = s_.data() + i_;
      const char* end = s_.data() + n;
      while (p < end && *p != '"' && *p != '\\') ++p;
      i_ = static_cast<std::size_t>(p - s_.data());
    }
    if (i_ == n) fail("Unterminated quoted string", n);
    if (s_[i_] == '"') {
      leaf(out, start, i_ - start);
      ++i_;
      return;
    }
    scratch_.assign(s_.substr(start, i_ - start));
    while (true) {
      if (i_ == n) fail("Unterminated quoted string", n);
      char c = s_[i_];
      if (c == '"') break;
      if (c == '\\') {
        if (i_ + 1 == n) fail("Unexpected end in escape sequence", n);
        char e = s_[i_ + 1];
        switch (e) {
          case 'n': scratch_.push_back('\n'); break;
          case 't': scratch_.push_back('\t'); break;
          case '"': scratch_.push_back('"'); break;
          case '\\': scratch_.push_back('\\'); break;
          default:
            scratch_.push_back('\\');
            scratch_.push_back(e);
        }
        i_ += 2;
      } else {
        scratch_.push_back(c);
        ++i_;
      }
    }
    ++i_;
    out = builder_.leaf(scratch_);
  }

  SexpNode read_list() {
    starts_.push_back(pending_.size());
    ++i_;
    return read_list_body();
  }

  // Reads until the outermost open list closes (or, in a piece that is not the last, until the
  // piece ends between two items of the top list).
  SexpNode read_list_body() {
    const std::size_t n = s_.size();
    while (true) {
      skip_blank();
      if (i_ == n) {
        if (piece_ && !last_ && starts_.size() == 1) return builder_.list(pending_.data(), pending_.size());
        fail("Unclosed parenthesis", n);
      }
      char c = s_[i_];
      if (c == '(') {
        if (starts_.size() >= MAX_SEXP_DEPTH) fail("Nesting too deep (more than 512 levels)", i_);
        starts_.push_back(pending_.size());
        ++i_;
      } else if (c == ')') {
        ++i_;
        std::size_t start = starts_.back();
        starts_.pop_back();
        SexpNode list = builder_.list(pending_.data() + start, pending_.size() - start);
        pending_.resize(start);
        if (starts_.empty()) return list;
        pending_.push_back(std::move(list));
      } else {
        read_scalar(pending_.emplace_back());
      }
    }
  }
};

// Where the items of the top list start on a line of their own, as KiCad writes its files: the
// line break and indentation before the first item that begins a line ("\n\t(" in KiCad 8 and
// later, "\n  (" before). Empty when the text does not look like that near its start.
std::string item_line_start(std::string_view text, std::size_t top_open) {
  constexpr std::size_t LOOK = 1 << 16;
  std::size_t limit = std::min(text.size(), top_open + LOOK);
  for (std::size_t nl = text.find('\n', top_open); nl != std::string_view::npos && nl < limit;
       nl = text.find('\n', nl + 1)) {
    std::size_t k = nl + 1;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
    if (k < text.size() && text[k] == '(' && k > nl + 1) return std::string(text.substr(nl, k - nl + 1));
    if (k < text.size() && text[k] != '\n') return {};  // the first line under the top holds no item start
  }
  return {};
}

}  // namespace

// The tree is the one a single pass gives: each piece starts where the one before it ended, and a
// piece that does not end between two items of the top list (a cut inside a string or a nested
// list, a top list closed early, a malformed text) leaves the text to the single pass.
std::optional<SexpNode> parse_sexp_in_pieces(std::string_view text, std::size_t pieces, std::size_t threads) {
  std::size_t top = 0;
  while (top < text.size() && is_space(text[top])) ++top;
  if (top == text.size() || text[top] != '(') return std::nullopt;
  std::string marker = item_line_start(text, top);
  if (marker.empty()) return std::nullopt;
  std::vector<std::size_t> begins{top + 1};
  for (std::size_t k = 1; k < pieces; ++k) {
    std::size_t target = std::max(begins.back() + 1, top + (text.size() - top) / pieces * k);
    std::size_t at = text.find(marker, target);
    if (at == std::string_view::npos) break;
    begins.push_back(at + marker.size() - 1);  // the item's parenthesis
  }
  if (begins.size() < 2) return std::nullopt;
  const std::size_t n = begins.size();
  // The pieces' trees go into one block sized from the whole text, as a single pass would have
  // it (one large block takes a few faults on 2 MB pages where many small ones take thousands).
  models::SexpBuilder builder;
  builder.reserve(text.size());
  std::vector<std::unique_ptr<Reader>> readers(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t end = k + 1 < n ? begins[k + 1] : text.size();
    readers[k] = std::make_unique<Reader>(text.substr(0, end), begins[k], k + 1 == n);
    builder.lend(readers[k]->builder(), models::SexpBuilder::tree_bytes(end - begins[k]));
  }
  std::vector<SexpNode> items(n);
  try {
    util::run_parallel(n, [&](std::size_t k) { items[k] = readers[k]->parse_piece(); }, threads);
  } catch (const PieceMismatch&) {
    return std::nullopt;
  }
  for (auto& r : readers) builder.adopt(r->builder());
  return builder.finish(builder.join(items));
}

namespace {

// Called for every list of a whole file: kept lean (the tag test on the head comes first).
void collect(const SexpNode& node, std::string_view tag, std::vector<const SexpNode*>& out) {
  std::span<const SexpNode> items = node.items();
  if (items.empty()) return;
  const SexpNode& head = items.front();
  if (head.is_leaf()) {
    if (SexpNode::same_text(head.text(), tag)) out.push_back(&node);
  } else {
    collect(head, tag, out);
  }
  for (std::size_t i = 1; i < items.size(); ++i)
    if (items[i].is_list()) collect(items[i], tag, out);
}

const SexpNode* first_match(const SexpNode& node, std::string_view tag) {
  if (!node.is_list()) return nullptr;
  if (node.has_tag(tag)) return &node;
  for (const SexpNode& child : node.items()) {
    if (!child.is_list()) continue;
    if (const SexpNode* hit = first_match(child, tag)) return hit;
  }
  return nullptr;
}

std::string value_text(const SexpNode& node) {
  return node.is_leaf() ? std::string(node.text()) : to_sexp_text(node);
}

bool needs_quotes(std::string_view text) {
  if (text.empty() || text.front() == '"' || text.front() == ';') return true;
  for (char c : text)
    if (ends_atom(c) || c == '"' || c == '\\') return true;
  return false;
}

void write_sexp(const SexpNode& node, std::string& out) {
  if (node.is_leaf()) {
    std::string_view text = node.text();
    if (!needs_quotes(text)) {
      out += text;
      return;
    }
    out.push_back('"');
    for (char c : text) {
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else {
        out.push_back(c);
      }
    }
    out.push_back('"');
    return;
  }
  out.push_back('(');
  bool first = true;
  for (const SexpNode& child : node.items()) {
    if (!first) out.push_back(' ');
    first = false;
    write_sexp(child, out);
  }
  out.push_back(')');
}

}  // namespace

SexpNode parse_sexp(std::string_view text) { return parse_sexp(text, 0); }

SexpNode parse_sexp(std::string_view text, std::size_t threads) {
  if (threads == 0) threads = util::hardware_threads();
  // Texts of at least two pieces are read on several threads.
  std::size_t pieces = util::text_pieces(text.size(), threads);
  if (pieces >= 2)
    if (std::optional<SexpNode> tree = parse_sexp_in_pieces(text, pieces, threads)) return std::move(*tree);
  return Reader(text).parse();
}

SexpNode parse_sexp_file(const std::filesystem::path& path) { return parse_sexp(read_sexp_text(path)); }

std::string read_sexp_text(const std::filesystem::path& path) {
  std::string bytes = util::read_file(path);
  // Checked in pieces on several threads for a large file. Pieces start where a character
  // starts, so each is well-formed on its own exactly when the whole is.
  const std::size_t threads = util::hardware_threads();
  const std::size_t pieces = util::text_pieces(bytes.size(), threads);
  std::vector<std::size_t> begins;
  for (std::size_t k = 0; k < pieces; ++k) {
    std::size_t b = util::piece_bounds(bytes.size(), pieces, k).first;
    while (b > 0 && b < bytes.size() && (static_cast<unsigned char>(bytes[b]) & 0xC0) == 0x80) ++b;
    if (begins.empty() || b > begins.back()) begins.push_back(b);
  }
  std::vector<char> valid(begins.size(), 0), has_cr(begins.size(), 0);
  util::run_parallel(
      begins.size(),
      [&](std::size_t k) {
        std::string_view piece = std::string_view(bytes).substr(begins[k]);
        if (k + 1 < begins.size()) piece = piece.substr(0, begins[k + 1] - begins[k]);
        valid[k] = util::is_valid_utf8(piece);
        has_cr[k] = piece.find('\r') != std::string_view::npos;
      },
      threads);
  if (std::find(valid.begin(), valid.end(), 0) != valid.end())
    throw TextDecodeError("File is not valid UTF-8 text: " + path.string());
  // CR LF and lone CR read as LF, in place.
  if (std::find(has_cr.begin(), has_cr.end(), 1) != has_cr.end()) {
    std::size_t w = 0;
    for (std::size_t r = 0; r < bytes.size(); ++r) {
      if (bytes[r] == '\r') {
        bytes[w++] = '\n';
        if (r + 1 < bytes.size() && bytes[r + 1] == '\n') ++r;
      } else {
        bytes[w++] = bytes[r];
      }
    }
    bytes.resize(w);
  }
  return bytes;
}

void collect_tagged(const SexpNode& node, std::string_view tag, std::vector<const SexpNode*>& out) {
  collect(node, tag, out);
}

std::vector<const SexpNode*> find_nodes(const SexpNode& node, std::string_view tag) {
  std::vector<const SexpNode*> out;
  collect(node, tag, out);
  return out;
}

const SexpNode* find_first_node(const SexpNode& node, std::string_view tag) { return first_match(node, tag); }

std::string get_node_value(const SexpNode& node, std::string_view tag, std::string_view default_value) {
  for (const SexpNode& child : node.items())
    if (child.size() >= 2 && child.has_tag(tag)) return value_text(child[1]);
  return std::string(default_value);
}

std::vector<std::string> get_node_values(const SexpNode& node, std::string_view tag) {
  std::vector<std::string> out;
  for (const SexpNode& child : node.items())
    if (child.size() >= 2 && child.has_tag(tag)) out.push_back(value_text(child[1]));
  return out;
}

std::string to_sexp_text(const SexpNode& node) {
  std::string out;
  write_sexp(node, out);
  return out;
}

}  // namespace engine::parser
