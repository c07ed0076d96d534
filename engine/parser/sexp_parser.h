// Our own reader for the S-expression notation of KiCad files: one pass over the text into a
// tree of nested sequences whose leaves are text, plus three small look-ups on that tree.
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/models/sexp.h"

namespace engine::parser {

using models::SexpNode;

// Lists nested deeper than this fail instead of growing without bound (KiCad nests about 12).
inline constexpr std::size_t MAX_SEXP_DEPTH = 512;

// The reader's error. `position` is the 0-based index, in code points of the decoded text, at
// which the problem was found, or -1; `line` and `column` (1-based, the column in code points)
// say the same as an editor shows it. The message reads "{message} (line {line}, column
// {column})", or the bare message without a position.
class SexpParseError : public std::exception {
 public:
  explicit SexpParseError(std::string message, long long position = -1, long long line = 1, long long column = -1);
  const char* what() const noexcept override { return full_.c_str(); }
  // The message without its position part.
  const std::string& message() const noexcept { return message_; }
  long long position = -1;
  long long line = 0;
  long long column = 0;

 private:
  std::string message_;
  std::string full_;
};

// A file whose bytes are not well-formed UTF-8.
class TextDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The top node: a sequence, or a leaf when the text does not start with '('. Whatever follows
// the first complete node is ignored. Throws SexpParseError.
SexpNode parse_sexp(std::string_view text);

// The same on at most `threads` threads (0: as many as the machine has). A text of several
// megabytes laid out as KiCad writes it is read in pieces at once; the tree and any error are
// those of the single pass, which `threads` 1 always uses.
SexpNode parse_sexp(std::string_view text, std::size_t threads);

// parse_sexp's way with a large text: up to `pieces` pieces, cut where an item of the top list
// starts a line as KiCad writes them, read on up to `threads` threads and joined. Nothing when
// the text does not cut that way or a piece does not hold whole items (a malformed text among
// them); parse_sexp then reads it in one pass.
std::optional<SexpNode> parse_sexp_in_pieces(std::string_view text, std::size_t pieces, std::size_t threads);

// Reads the file as strict UTF-8 (CR LF and lone CR become LF), then parse_sexp. A missing file
// raises engine::FileNotFoundError, ill-formed UTF-8 TextDecodeError; neither is wrapped.
SexpNode parse_sexp_file(const std::filesystem::path& path);

// The text parse_sexp_file reads: the file as strict UTF-8 with CR LF and lone CR turned into LF.
// Raises what parse_sexp_file raises for a missing or ill-formed file.
std::string read_sexp_text(const std::filesystem::path& path);

// Every sequence headed `tag` in the tree, `node` itself included, in document order (a match
// comes before the matches nested in it).
std::vector<const SexpNode*> find_nodes(const SexpNode& node, std::string_view tag);

// find_nodes appending to `out`: for searching several subtrees in turn without extra copies.
void collect_tagged(const SexpNode& node, std::string_view tag, std::vector<const SexpNode*>& out);

// The first such node in document order, or nullptr; stops searching at the first match.
const SexpNode* find_first_node(const SexpNode& node, std::string_view tag);

// The second element of the first direct child `(tag value ...)` as text, or `default_value`.
// A sequence in second place reads as its S-expression text.
std::string get_node_value(const SexpNode& node, std::string_view tag, std::string_view default_value = "");

// The second elements of all direct children `(tag value ...)`, in order.
std::vector<std::string> get_node_values(const SexpNode& node, std::string_view tag);

// The node written back as S-expression text (leaves quoted when they need it).
std::string to_sexp_text(const SexpNode& node);

}  // namespace engine::parser
