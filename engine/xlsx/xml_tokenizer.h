// A small streaming XML tokenizer for worksheet parts: start tags with their attributes, end
// tags and character data, handed to a handler as the bytes arrive in blocks of any size.
//
// It reads the XML a worksheet is written in, and no more: UTF-8, the five predefined entities
// and character references, comments, processing instructions and CDATA sections. A document
// type declaration (and with it every entity declaration) is refused, so no XML bomb can expand.
// Memory is bounded whatever the input: one tag, comment or CDATA section of at most
// max_token_bytes is held across blocks, and elements nest at most max_depth deep. Character data
// is never held: it goes to the handler in pieces (entities decoded, line ends normalised to
// "\n" as XML requires), so the handler decides what to keep.
//
//   struct Cells : engine::xlsx::XmlHandler { ... };
//   Cells cells;
//   engine::xlsx::XmlTokenizer tok(cells, "xl/worksheets/sheet1.xml");
//   while (block) tok.feed(block.data(), block.size());
//   tok.finish();
//
// Malformed input is an XlsxError naming the part and the byte offset.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace engine::xlsx {

struct XmlAttribute {
  std::string_view name;   // the local name: "t" for both t= and x:t=
  std::string_view value;  // entities decoded, tabs and line ends as spaces
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // An element opens; `name` is its local name (a prefix such as "x:" dropped). The views hold
  // only during the call.
  virtual void start_element(std::string_view name, const std::vector<XmlAttribute>& attributes) = 0;
  // The innermost open element closes (an empty element <a/> gives start and end).
  virtual void end_element() = 0;
  // Character data inside the innermost open element, one piece of it; a run of text may arrive
  // in several pieces.
  virtual void text(std::string_view piece) = 0;
};

class XmlTokenizer {
 public:
  struct Limits {
    std::size_t max_token_bytes = 4u << 20;
    std::size_t max_depth = 256;
  };

  XmlTokenizer(XmlHandler& handler, std::string part, Limits limits);
  XmlTokenizer(XmlHandler& handler, std::string part) : XmlTokenizer(handler, std::move(part), Limits{}) {}

  // The next block of the document. Handler calls happen inside; exceptions they throw pass through.
  void feed(const char* data, std::size_t size);
  // The end of the document: throws unless one root element was opened and closed.
  void finish();

 private:
  std::size_t process(const char* p, std::size_t n, bool final);
  std::size_t text_run(const char* p, std::size_t n, bool complete);
  std::size_t markup(const char* p, std::size_t n);
  void start_tag(const char* p, std::size_t n);
  void end_tag(const char* p, std::size_t n);
  void cdata(std::string_view content);
  // Decodes the reference starting at p[0] == '&' (ending before p[n]) into `out`: its length, 0
  // when the block ends inside it.
  std::size_t reference(const char* p, std::size_t n, bool complete, std::string& out);
  [[noreturn]] void fail(const std::string& what) const;

  XmlHandler& handler_;
  std::string part_;
  Limits limits_;
  std::string carry_;  // an unfinished token from the previous block
  std::size_t consumed_ = 0;  // bytes of the document before the block being processed
  std::size_t base_ = 0;      // offset of the block being processed in the document
  std::size_t pos_ = 0;       // offset of the token being read, for messages
  bool started_ = false;      // the byte order mark is behind us
  bool root_seen_ = false;
  int brackets_ = 0;  // "]" just before, in character data: "]]>" may not appear there
  bool root_closed_ = false;
  // Qualified names of the open elements, end to end, and where each begins.
  std::string names_;
  std::vector<std::size_t> name_starts_;
  std::vector<XmlAttribute> attributes_;
  std::vector<std::string_view> qnames_;  // qualified names of the tag's attributes, to refuse one given twice
  std::string values_;   // decoded attribute values of the tag being read
  std::string scratch_;  // a decoded reference or a normalised line end
};

}  // namespace engine::xlsx
