/*
 * Turns the bytes of an XML part, fed in blocks of any size, into calls on an XmlHandler for
 * element starts, text and element ends. feed() takes the blocks in order and finish() follows the
 * last one; both run process(), which splits the bytes into text runs and markup. Whatever is
 * incomplete at the end of a block waits in carry_ and is read again with the next one. The views
 * handed over point into the block or into reused members, so a handler must copy what it keeps.
 * Malformed input ends in an XlsxError.
 */
#include "engine/xlsx/xml_tokenizer.h"

#include <array>
#include <cstring>

#include "engine/util/text.h"
#include "engine/xlsx/xlsx.h"

namespace engine::xlsx {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Character classes by byte, looked up rather than compared: a sheet's tags are most of its bytes.
enum : unsigned char { ENDS_NAME = 1, VALUE_SPECIAL = 2 };
constexpr std::array<unsigned char, 256> CLASSES = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '/', '>', '=', '"', '\'', '<', '&'}) t[c] |= ENDS_NAME;
  // What an attribute value cannot hold as written, or holds to be decoded.
  for (unsigned char c : {'\t', '\n', '\r', '<', '&'}) t[c] |= VALUE_SPECIAL;
  return t;
}();

// A character a name cannot hold; anything else (UTF-8 included) is taken as a name character.
bool ends_name(char c) { return (CLASSES[static_cast<unsigned char>(c)] & ENDS_NAME) != 0; }
bool value_special(char c) { return (CLASSES[static_cast<unsigned char>(c)] & VALUE_SPECIAL) != 0; }

// Digits, '-' and '.' may continue a name but not open it: "a-1" is accepted, "1a" is not.
bool name_start_ok(char c) {
  return !(ends_name(c) || c == '-' || c == '.' || (c >= '0' && c <= '9'));
}

// Cuts at the first colon: "r:id" gives "id", and "a:" gives an empty name, which start_tag
// refuses for an element.
std::string_view local_name(std::string_view qualified) {
  // Names are a few bytes long: a plain scan beats a call into the library's search.
  for (std::size_t i = 0; i < qualified.size(); ++i)
    if (qualified[i] == ':') return qualified.substr(i + 1);
  return qualified;
}

// Code points XML 1.0 allows in a document.
bool xml_char(char32_t c) {
  // Only tab, line feed and carriage return are allowed below 0x20, so "&#0;" is refused although
  // it is well formed as a reference.
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

const char* find(const char* p, std::size_t n, std::string_view what) {
  if (n < what.size()) return nullptr;
  // One past the last place where a match can still begin, so memcmp never reads beyond p + n.
  // With n = 5 and a three-byte pattern, the starts tried are 0, 1 and 2.
  const char* end = p + n - what.size() + 1;
  for (const char* q = p; q < end;) {
    q = static_cast<const char*>(std::memchr(q, what[0], static_cast<std::size_t>(end - q)));
    if (q == nullptr) return nullptr;
    if (std::memcmp(q, what.data(), what.size()) == 0) return q;
    ++q;
  }
  return nullptr;
}

}  // namespace

XmlTokenizer::XmlTokenizer(XmlHandler& handler, std::string part, Limits limits)
    : handler_(handler), part_(std::move(part)), limits_(limits) {}

// The offset is where the current token or text run begins, not the exact byte at fault, because
// process sets pos_ once per piece.
void XmlTokenizer::fail(const std::string& what) const {
  throw XlsxError("Malformed XML in " + part_ + ": " + what + " at offset " + std::to_string(pos_));
}

void XmlTokenizer::feed(const char* data, std::size_t size) {
  if (!started_) {
    // A UTF-8 byte order mark may open the document; keep the bytes until it can be told.
    carry_.append(data, size);
    if (carry_.size() < 3) return;
    started_ = true;
    if (std::memcmp(carry_.data(), "\xEF\xBB\xBF", 3) == 0) {
      carry_.erase(0, 3);
      // The mark counts as consumed, so offsets in messages stay those of the bytes as fed.
      consumed_ += 3;
    }
    size = 0;  // everything is in carry_ now
  }
  std::size_t used;
  // With nothing held over, the block is parsed where it lies and only its unfinished tail is
  // copied. Otherwise the block is joined to the held bytes first, so that a token split between
  // blocks is seen in one piece.
  if (carry_.empty()) {
    base_ = consumed_;
    used = process(data, size, false);
    carry_.assign(data + used, size - used);
  } else {
    carry_.append(data, size);
    base_ = consumed_;
    used = process(carry_.data(), carry_.size(), false);
    carry_.erase(0, used);
  }
  consumed_ += used;
  // Measured on what is still unfinished after the block: without this bound, a tag that never
  // closes would make carry_ grow with the whole input.
  if (carry_.size() > limits_.max_token_bytes)
    fail("a tag, comment or CDATA section longer than " + std::to_string(limits_.max_token_bytes) + " bytes");
}

void XmlTokenizer::finish() {
  // A document shorter than a byte order mark is still held whole.
  std::string rest;
  rest.swap(carry_);
  if (!started_) {
    started_ = true;
    if (rest.size() >= 3 && std::memcmp(rest.data(), "\xEF\xBB\xBF", 3) == 0) rest.erase(0, 3);
  }
  if (!rest.empty()) {
    base_ = consumed_;
    consumed_ += process(rest.data(), rest.size(), true);
  }
  // The last two checks concern the document as a whole, so they report its end as the offset.
  pos_ = consumed_;
  if (!root_seen_) fail("no element found");
  if (!name_starts_.empty()) fail("unclosed element");
}

// Returns how many bytes are done with; the caller must present the rest again, with more bytes
// behind it. When final is set nothing can follow, so an incomplete token is an error instead.
std::size_t XmlTokenizer::process(const char* p, std::size_t n, bool final) {
  std::size_t i = 0;
  while (i < n) {
    pos_ = base_ + i;
    if (p[i] != '<') {
      const void* lt = std::memchr(p + i, '<', n - i);
      std::size_t stop = lt == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(lt) - p);
      // A '<' after the run proves that it is complete, so a reference cut short there is an error
      // rather than a reason to wait.
      std::size_t done = text_run(p + i, stop - i, lt != nullptr || final);
      i += done;
      if (i < stop) return i;  // the block ends inside a reference or after a carriage return
      continue;
    }
    // Markup breaks a run of ']' characters. At a mere block end the count is kept, so "]]"
    // closing one block and ">" opening the next are still caught.
    brackets_ = 0;
    std::size_t len = markup(p + i, n - i);
    if (len == 0) {
      if (final) fail("unexpected end of the document");
      return i;
    }
    i += len;
  }
  return n;
}

// Hands on character data in pieces: "a&amp;b" arrives as "a", "&" and "b", so a handler must join
// consecutive calls. Returns less than n only when complete is false and the run stops at an
// unfinished reference or a final carriage return.
std::size_t XmlTokenizer::text_run(const char* p, std::size_t n, bool complete) {
  if (name_starts_.empty()) {
    for (std::size_t k = 0; k < n; ++k)
      if (!is_space(p[k])) fail("text outside the root element");
    return n;
  }
  std::size_t i = 0, plain = 0;
  auto flush = [&](std::size_t upto) {
    if (upto > plain) handler_.text(std::string_view(p + plain, upto - plain));
  };
  while (i < n) {
    char c = p[i];
    if (c == '&') {
      brackets_ = 0;
      // Text before the reference goes out even if the reference must wait; returning i then marks
      // those bytes as consumed, so they are not delivered twice.
      flush(i);
      scratch_.clear();
      std::size_t len = reference(p + i, n - i, complete, scratch_);
      if (len == 0) return i;
      handler_.text(scratch_);
      i += len;
      plain = i;
    } else if (c == '\r') {
      brackets_ = 0;
      flush(i);
      // A line feed may open the next block, and the pair must become one line end, not two.
      if (i + 1 == n && !complete) return i;
      handler_.text("\n");
      i += (i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
      plain = i;
    } else {
      if (c == ']') {
        ++brackets_;
      } else {
        if (c == '>' && brackets_ >= 2) fail("']]>' in character data");
        brackets_ = 0;
      }
      ++i;
    }
  }
  flush(n);
  return n;
}

// Appends the decoded character to out and returns the length as written, '&' and ';' included.
// Zero asks for more bytes and leaves out untouched.
std::size_t XmlTokenizer::reference(const char* p, std::size_t n, bool complete, std::string& out) {
  // The longest reference is "&#x10FFFF;" or "&#1114111;"; allow leading zeros up to a bound.
  constexpr std::size_t MAX_REF = 16;
  const void* semi = std::memchr(p, ';', n < MAX_REF ? n : MAX_REF);
  if (semi == nullptr) {
    // Waiting makes sense only while fewer than MAX_REF bytes have been seen; beyond that, no ';'
    // can come in time.
    if (!complete && n < MAX_REF) return 0;
    fail("an unterminated entity reference");
  }
  // For "&amp;" the ';' is at 4, so len is 5 and body is the 3 bytes between.
  std::size_t len = static_cast<std::size_t>(static_cast<const char*>(semi) - p) + 1;
  std::string_view body(p + 1, len - 2);
  if (body == "amp") out += '&';
  else if (body == "lt") out += '<';
  else if (body == "gt") out += '>';
  else if (body == "quot") out += '"';
  else if (body == "apos") out += '\'';
  else if (body.size() >= 2 && body[0] == '#') {
    bool hex = body[1] == 'x';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) fail("an empty character reference");
    char32_t v = 0;
    for (char d : digits) {
      int k;
      if (d >= '0' && d <= '9') k = d - '0';
      else if (hex && d >= 'a' && d <= 'f') k = d - 'a' + 10;
      else if (hex && d >= 'A' && d <= 'F') k = d - 'A' + 10;
      else fail("a malformed character reference");
      v = v * (hex ? 16 : 10) + static_cast<char32_t>(k);
      // Checked after each digit, so v is at most 0x10FFFF before the next multiplication and
      // cannot overflow 32 bits.
      if (v > 0x10FFFF) fail("a character reference beyond Unicode");
    }
    if (!xml_char(v)) fail("a reference to a character XML does not allow");
    util::append_utf8(out, v);
  } else {
    fail("an undefined entity &" + std::string(body) + ";");
  }
  return len;
}

// Returns the length of the construct that opens at p, or 0 when its end is not in the n bytes
// yet. Processing instructions, the XML declaration among them, and comments are skipped without a
// call to the handler.
std::size_t XmlTokenizer::markup(const char* p, std::size_t n) {
  if (n < 2) return 0;
  if (p[1] == '?') {
    const char* close = find(p + 2, n - 2, "?>");
    return close == nullptr ? 0 : static_cast<std::size_t>(close - p) + 2;
  }
  if (p[1] == '!') {
    static constexpr std::string_view COMMENT = "<!--", CDATA = "<![CDATA[", DOCTYPE = "<!DOCTYPE";
    std::string_view head(p, n);
    if (head.substr(0, COMMENT.size()) == COMMENT) {
      // The search starts behind the opening, so "<!-->" does not close itself with its own
      // dashes.
      const char* close = find(p + 4, n - 4, "-->");
      return close == nullptr ? 0 : static_cast<std::size_t>(close - p) + 3;
    }
    if (head.substr(0, CDATA.size()) == CDATA) {
      const char* close = find(p + CDATA.size(), n - CDATA.size(), "]]>");
      if (close == nullptr) return 0;
      if (name_starts_.empty()) fail("a CDATA section outside the root element");
      cdata(std::string_view(p + CDATA.size(), static_cast<std::size_t>(close - p) - CDATA.size()));
      return static_cast<std::size_t>(close - p) + 3;
    }
    // Still possibly one of these: wait for more, so the message does not depend on the blocks.
    if (n < CDATA.size() && (COMMENT.substr(0, n) == head || CDATA.substr(0, n) == head || DOCTYPE.substr(0, n) == head))
      return 0;
    if (head.substr(0, DOCTYPE.size()) == DOCTYPE) fail("a document type declaration is not allowed");
    fail("a markup declaration is not allowed");
  }
  // A tag: up to the '>' that no quoted attribute value holds.
  std::size_t k = 1;
  while (k < n) {
    char c = p[k];
    if (c == '>') break;
    if (c == '"' || c == '\'') {
      const void* close = std::memchr(p + k + 1, c, n - k - 1);
      // Jumps over the quoted value, so the '>' in a tag like <a b="x>y"> does not end it.
      if (close == nullptr) return 0;
      k = static_cast<std::size_t>(static_cast<const char*>(close) - p);
    }
    ++k;
  }
  if (k >= n) return 0;
  if (p[1] == '/')
    end_tag(p + 2, k - 2);
  else
    start_tag(p + 1, k - 1);
  return k + 1;
}

// Takes the tag's content without its angle brackets. The whole tag is checked before the handler
// hears of it, so a malformed one yields no start_element call.
void XmlTokenizer::start_tag(const char* p, std::size_t n) {
  if (root_closed_) fail("an element after the root element");
  if (n == 0 || !name_start_ok(p[0])) fail("a malformed tag");
  std::size_t i = 0;
  while (i < n && !ends_name(p[i])) ++i;
  std::string_view qname(p, i);
  if (local_name(qname).empty()) fail("a malformed tag");
  attributes_.clear();
  values_.clear();
  values_.reserve(n);  // decoded values are never longer than written: views into it stay valid
  qnames_.clear();
  bool empty_element = false;
  while (true) {
    bool spaced = false;
    while (i < n && is_space(p[i])) {
      ++i;
      spaced = true;
    }
    if (i == n) break;
    if (p[i] == '/') {
      if (i + 1 != n) fail("a malformed tag");
      empty_element = true;
      break;
    }
    if (!spaced || !name_start_ok(p[i])) fail("a malformed attribute");
    std::size_t name_begin = i;
    while (i < n && !ends_name(p[i])) ++i;
    std::string_view aname(p + name_begin, i - name_begin);
    while (i < n && is_space(p[i])) ++i;
    if (i == n || p[i] != '=') fail("an attribute without a value");
    ++i;
    while (i < n && is_space(p[i])) ++i;
    if (i == n || (p[i] != '"' && p[i] != '\'')) fail("an attribute value without quotes");
    char quote = p[i++];
    std::size_t value_begin = i;
    const void* close = std::memchr(p + i, quote, n - i);
    if (close == nullptr) fail("an unterminated attribute value");
    i = static_cast<std::size_t>(static_cast<const char*>(close) - p);
    std::string_view raw(p + value_begin, i - value_begin);
    ++i;
    // Compares names with their prefixes, so "id" and "r:id" may stand together, although both
    // reach the handler as "id".
    for (std::string_view seen : qnames_)
      if (seen == aname) fail("a duplicate attribute " + std::string(aname));
    qnames_.push_back(aname);
    // The usual value needs nothing decoded: it is handed on where it lies.
    std::size_t special = 0;
    while (special < raw.size() && !value_special(raw[special])) ++special;
    if (special == raw.size()) {
      attributes_.push_back({local_name(aname), raw});
      continue;
    }
    // Values needing decoding share values_ one after another; v0 marks where this one begins.
    std::size_t v0 = values_.size();
    for (std::size_t k = 0; k < raw.size(); ++k) {
      char c = raw[k];
      if (c == '<') fail("'<' in an attribute value");
      if (c == '&') {
        std::size_t len = reference(raw.data() + k, raw.size() - k, true, values_);
        // The loop's own ++k steps over the last byte of the reference.
        k += len - 1;
      } else if (c == '\t' || c == '\n' || c == '\r') {
        // A line end written as CR LF is one space, as for any other line end.
        if (c == '\r' && k + 1 < raw.size() && raw[k + 1] == '\n') ++k;
        // Only line ends and tabs written literally become spaces; "&#10;" goes through reference
        // and stays a line feed.
        values_ += ' ';
      } else {
        values_ += c;
      }
    }
    attributes_.push_back({local_name(aname), std::string_view(values_.data() + v0, values_.size() - v0)});
  }
  if (name_starts_.size() >= limits_.max_depth)
    fail("elements nested deeper than " + std::to_string(limits_.max_depth));
  root_seen_ = true;
  // Open names lie end to end in names_, with their starts in name_starts_: inside <a><bc> these
  // are "abc" and {0, 1}. The prefix is kept, since the closing tag must repeat it.
  name_starts_.push_back(names_.size());
  names_.append(qname);
  handler_.start_element(local_name(qname), attributes_);
  // No closing tag will come, so the element is taken off the stack here and the handler still
  // gets its matching end_element.
  if (empty_element) {
    names_.resize(name_starts_.back());
    name_starts_.pop_back();
    if (name_starts_.empty()) root_closed_ = true;
    handler_.end_element();
  }
}

// Blanks are dropped only behind the name: "</a >" closes a, while "</ a>" fails the comparison.
void XmlTokenizer::end_tag(const char* p, std::size_t n) {
  while (n > 0 && is_space(p[n - 1])) --n;
  std::string_view name(p, n);
  if (name_starts_.empty()) fail("a closing tag without an open element");
  std::string_view open = std::string_view(names_).substr(name_starts_.back());
  if (open != name) fail("</" + std::string(name) + "> closes <" + std::string(open) + ">");
  names_.resize(name_starts_.back());
  name_starts_.pop_back();
  if (name_starts_.empty()) root_closed_ = true;
  handler_.end_element();
}

// The section arrives whole, so a carriage return at its very end needs no waiting, unlike in
// text_run. An empty section makes no call.
void XmlTokenizer::cdata(std::string_view content) {
  // Line ends are normalised here too; nothing else is decoded.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] != '\r') continue;
    if (i > plain) handler_.text(content.substr(plain, i - plain));
    handler_.text("\n");
    if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
    plain = i + 1;
  }
  if (content.size() > plain) handler_.text(content.substr(plain));
}

}  // namespace engine::xlsx
