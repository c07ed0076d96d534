/*
 * Checks, decodes, cuts, case-maps and splits UTF-8 text, working on bytes where the encoding
 * allows it and on decoded code points elsewhere. Several functions first look for non-ASCII bytes
 * and answer plain ASCII without ICU, so both routes must agree on ASCII input. The stripping and
 * splitting functions share next_cp for decoding and is_space for the decision, while cutting by
 * code points rests on byte_offset_of. The functions share no mutable state, and apart from
 * strip_view those that return text return a copy.
 */
#include "engine/util/text.h"

#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace engine::util {

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t len = static_cast<int32_t>(s.size());
  // Very large inputs are validated in chunks to stay within int32 offsets.
  if (s.size() > static_cast<std::size_t>(INT32_MAX / 2)) {
    std::size_t off = 0;
    while (off < s.size()) {
      std::size_t chunk = std::min<std::size_t>(s.size() - off, 1 << 30);
      // Back up so a chunk never ends inside a sequence.
      while (off + chunk < s.size() && chunk > 0 && (static_cast<uint8_t>(s[off + chunk]) & 0xC0) == 0x80) --chunk;
      if (!is_valid_utf8(s.substr(off, chunk))) return false;
      off += chunk;
    }
    return true;
  }
  int32_t i = 0;
  while (i < len) {
    // Runs of ASCII, the bulk of most files, are checked eight bytes at a time.
    while (i + 8 <= len) {
      uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      // The mask picks the top bit of all eight bytes, so a nonzero result means at least one is
      // not ASCII. U8_NEXT below then steps over one code point, and also handles a tail shorter
      // than eight bytes.
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= len) break;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c < 0) return false;
  }
  return true;
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room for the whole result.
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int64_t len = static_cast<int64_t>(s.size());
  int64_t i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT_OR_FFFD(p, i, len, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

// Appends one to four bytes by the size of cp: U+3042 falls in the three-byte range and becomes E3
// 81 82. There is no check for surrogates or values above U+10FFFF, so cp must already be a valid
// code point.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) append_utf8(out, cp);
  return out;
}

namespace {

// Byte offset of the code point with index `n` (or s.size()).
std::size_t byte_offset_of(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < s.size() && count < n) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the length; continuation bytes are not checked, and a byte that
    // cannot lead a sequence counts as one character. The clamp on the next line keeps a sequence
    // cut off at the end from moving i past the text.
    std::size_t step = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    i = std::min(s.size(), i + step);
    ++count;
  }
  return i;
}

}  // namespace

// In well-formed UTF-8 each code point has exactly one byte that is not of the form 10xxxxxx, so
// counting those bytes needs no decoding.
std::size_t codepoint_length(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string truncate_codepoints(std::string_view s, std::size_t n) { return std::string(s.substr(0, byte_offset_of(s, n))); }

// The second offset is measured within rest, so the start is not scanned twice. A start beyond the
// text gives b == s.size() and an empty result.
std::string substr_codepoints(std::string_view s, std::size_t start, std::size_t count) {
  std::size_t b = byte_offset_of(s, start);
  std::string_view rest = s.substr(b);
  if (count == std::string::npos) return std::string(rest);
  return std::string(rest.substr(0, byte_offset_of(rest, count)));
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return to_lower_ascii(s);
  // Texts whose only non-ASCII characters have no lower-case mapping (arrows, degree signs, CJK)
  // need no case mapping beyond ASCII; only the others go through ICU.
  bool caseless = true;
  for (std::size_t i = 0; i < s.size() && caseless;) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    UChar32 cp = 0;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(s.data(), pos, static_cast<int32_t>(s.size()), cp);
    // Ill-formed bytes also give up the shortcut, so that ICU's conversion replaces them with
    // U+FFFD instead of their being copied through.
    if (cp < 0 || u_hasBinaryProperty(cp, UCHAR_CHANGES_WHEN_LOWERCASED)) caseless = false;
    i = static_cast<std::size_t>(pos);
  }
  if (caseless) return to_lower_ascii(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the machine's settings; under Turkish rules
  // "I" would not become "i".
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Full mappings can change the length, as "ß" becomes "SS", so the result must not be indexed with
// offsets from s.
std::string to_upper(std::string_view s) {
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return to_upper_ascii(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Bytes of multi-byte sequences lie outside A to Z, so non-ASCII characters pass through whole.
std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string to_upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_space(char32_t cp) {
  // Gives the same answer for ASCII as the property tests below, including the separators 0x1C to
  // 0x1F, without calling ICU.
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
  auto c = static_cast<UChar32>(cp);
  if (u_charType(c) == U_SPACE_SEPARATOR) return true;
  // The bidirectional class adds characters that are not space separators, such as U+0085, U+2028
  // and U+2029.
  auto bidi = u_charDirection(c);
  return bidi == U_WHITE_SPACE_NEUTRAL || bidi == U_BLOCK_SEPARATOR || bidi == U_SEGMENT_SEPARATOR;
}

namespace {

// Decodes one code point at byte i; returns its length in bytes (1 for an ill-formed byte).
std::size_t next_cp(std::string_view s, std::size_t i, char32_t& cp) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  // Four bytes are the longest sequence, so this window is enough and keeps the index small
  // however long s is. The caller must pass i < s.size().
  int32_t len = static_cast<int32_t>(std::min<std::size_t>(s.size() - i, 4)) ;
  int32_t j = 0;
  UChar32 c;
  U8_NEXT(p + i, j, len, c);
  cp = c < 0 ? 0xFFFD : static_cast<char32_t>(c);
  return static_cast<std::size_t>(j);
}

std::size_t strip_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    std::size_t n = next_cp(s, i, cp);
    if (!is_space(cp)) break;
    i += n;
  }
  return i;
}

// Returns the length left after trailing white space, stepping back one character at a time. For
// "a" followed by U+3000 (three bytes), end is 4 and start backs up to 1; the decoded length 3
// reaches end, so end becomes 1 and "a" stops the loop.
std::size_t strip_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t cp;
    std::size_t n = next_cp(s, start, cp);
    // A character that does not end exactly at end means the bytes there are ill-formed, and they
    // are kept as text.
    if (start + n != end || !is_space(cp)) break;
    end = start;
  }
  return end;
}

}  // namespace

// The end is searched only in what strip_start left, so a text of nothing but white space gives an
// empty string.
std::string strip(std::string_view s) {
  std::size_t b = strip_start(s);
  std::string_view rest = s.substr(b);
  return std::string(rest.substr(0, strip_end(rest)));
}

// The result points into s and is valid only as long as the characters behind s are.
std::string_view strip_view(std::string_view s) {
  // Plain ASCII ends are the common case (CSV cells); anything else takes the Unicode path.
  std::size_t b = 0;
  std::size_t e = s.size();
  auto ascii_space = [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F); };
  while (b < e && static_cast<unsigned char>(s[b]) < 0x80 && ascii_space(static_cast<unsigned char>(s[b]))) ++b;
  // Once a non-ASCII byte is met, strip_start takes over for the rest of the run, including any
  // ASCII spaces mixed into it.
  if (b < e && static_cast<unsigned char>(s[b]) >= 0x80) b += strip_start(s.substr(b));
  while (e > b && static_cast<unsigned char>(s[e - 1]) < 0x80 && ascii_space(static_cast<unsigned char>(s[e - 1]))) --e;
  if (e > b && static_cast<unsigned char>(s[e - 1]) >= 0x80) e = b + strip_end(s.substr(b, e - b));
  return s.substr(b, e - b);
}

std::string lstrip(std::string_view s) { return std::string(s.substr(strip_start(s))); }

std::string rstrip(std::string_view s) { return std::string(s.substr(0, strip_end(s))); }

std::vector<std::string> split_whitespace(std::string_view s) {
  std::vector<std::string> out;
  std::string current;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    std::size_t n = next_cp(s, i, cp);
    if (is_space(cp)) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it must be cleared before the next word
      // is collected.
      current.clear();
    } else {
      current.append(s.substr(i, n));
    }
    i += n;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Returns at least one piece, even for an empty text: "a,,b," on "," gives "a", "", "b" and "". An
// empty sep would match at pos forever, so it yields the whole text as one piece.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  std::size_t pos = 0;
  while (true) {
    std::size_t next = s.find(sep, pos);
    if (next == std::string_view::npos) {
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, next - pos));
    pos = next + sep.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// Searches s rather than the output, so inserted text is not matched again: replacing "aa" with
// "b" in "aaa" gives "ba". An empty from returns s unchanged, since the search would never
// advance.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t next = s.find(from, pos);
    if (next == std::string_view::npos) break;
    out.append(s.substr(pos, next - pos));
    out.append(to);
    pos = next + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

// Both sides are lowered into new strings on each call, and an empty needle matches everything.
bool icontains(std::string_view haystack, std::string_view needle) {
  return to_lower(haystack).find(to_lower(needle)) != std::string::npos;
}

bool is_alpha(char32_t cp) { return u_isalpha(static_cast<UChar32>(cp)) != 0; }

std::string letters_of(std::string_view s) {
  std::string out;
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    for (char c : s)
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out += c;
    return out;
  }
  // Ill-formed bytes decode to U+FFFD, which is not a letter, so they are dropped as well.
  for (char32_t cp : decode_utf8(s))
    if (is_alpha(cp)) append_utf8(out, cp);
  return out;
}

int decimal_digit_value(char32_t cp) {
  auto c = static_cast<UChar32>(cp);
  // The category decides first, so a superscript "²", which is not a decimal digit, gives -1.
  if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(c);
}

bool is_other_letter(char32_t cp) { return u_charType(static_cast<UChar32>(cp)) == U_OTHER_LETTER; }

}  // namespace engine::util
