#include "engine/util/encoding.h"

#include <algorithm>
#include <array>
#include <memory>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "engine/util/text.h"

namespace engine::util {
namespace {

// Legacy code pages we read, with the ICU converter that decodes each as Windows writes it (CP932
// for Shift_JIS: NEC and IBM extensions, the wave dash as Windows maps it) and the names ICU's
// detector reports for it. Listed in the order that breaks ties: Japanese users first.
struct CodePage {
  std::string_view name;
  const char* converter;
  std::array<std::string_view, 2> detector_names;
};
constexpr std::array<CodePage, 4> CODE_PAGES{{
    {"Shift_JIS", "windows-31j", {"Shift_JIS", "windows-31j"}},
    {"GB18030", "gb18030", {"GB18030", "GBK"}},
    {"EUC-JP", "EUC-JP", {"EUC-JP", ""}},
    {"Big5", "windows-950", {"Big5", ""}},
}};

// The share of a reading's non-ASCII characters that real text in these code pages holds.
constexpr double MIN_PLAUSIBLE_SHARE = 0.9;
// ICU's confidence (0-100) above which its first guess is taken without a second look.
constexpr int CONFIDENT = 50;

bool has_prefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Strict decoding: any byte sequence the code page does not define fails the whole reading.
bool decode_strict(const char* converter, std::string_view bytes, std::u16string& out) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(converter, &status));
  if (U_FAILURE(status)) return false;
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return false;
  out.assign(bytes.size() + 1, u'\0');
  const char* src = bytes.data();
  UChar* dst = reinterpret_cast<UChar*>(out.data());
  ucnv_toUnicode(conv.get(), &dst, dst + out.size(), &src, src + bytes.size(), nullptr, true, &status);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<std::size_t>(dst - reinterpret_cast<UChar*>(out.data())));
  return true;
}

std::string to_utf8(const std::u16string& u) {
  std::string out;
  out.reserve(u.size() * 2);
  for (std::size_t i = 0; i < u.size();) {
    char32_t cp = u[i++];
    if (U16_IS_LEAD(cp) && i < u.size() && U16_IS_TRAIL(u[i])) cp = U16_GET_SUPPLEMENTARY(cp, u[i++]);
    append_utf8(out, cp);
  }
  return out;
}

// How much a character looks like text of a design file in a CJK code page: ideographs, kana,
// full-width forms, CJK and general punctuation, Greek (Ω, µ), symbols (±, ℃, ①).
double plausibility(char32_t cp) {
  if (cp >= 0xFF61 && cp <= 0xFF9F) return 0.5;  // half-width katakana: legacy but real
  if (cp >= 0x80 && cp < 0xA0) return 0.0;       // C1 controls
  if (cp >= 0xE000 && cp <= 0xF8FF) return 0.0;  // private use: vendor extensions, not text
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(cp), &status);
  if (script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA || script == USCRIPT_GREEK ||
      script == USCRIPT_BOPOMOFO)
    return 1.0;
  if (cp >= 0x3000 && cp <= 0x303F) return 1.0;  // CJK symbols and punctuation
  if (cp >= 0xFF01 && cp <= 0xFF60) return 1.0;  // full-width ASCII
  if (cp >= 0xFFE0 && cp <= 0xFFE6) return 1.0;
  const int8_t type = u_charType(static_cast<UChar32>(cp));
  if (type == U_UNASSIGNED || type == U_CONTROL_CHAR || type == U_SURROGATE) return 0.0;
  if (cp >= 0x2000 && cp <= 0x27BF) return 1.0;  // punctuation, letterlike, arrows, maths, shapes, ①
  if (cp >= 0xA0 && cp <= 0xFF) return 0.8;      // ±, °, ×, µ exist in these code pages too
  return 0.3;                                    // Cyrillic, box drawing, rare blocks
}

double share_plausible(const std::u16string& u) {
  double good = 0;
  std::size_t non_ascii = 0;
  for (std::size_t i = 0; i < u.size();) {
    char32_t cp = u[i++];
    if (U16_IS_LEAD(cp) && i < u.size() && U16_IS_TRAIL(u[i])) cp = U16_GET_SUPPLEMENTARY(cp, u[i++]);
    if (cp < 0x80) continue;
    ++non_ascii;
    good += plausibility(cp);
  }
  return non_ascii == 0 ? 1.0 : good / static_cast<double>(non_ascii);
}

// Latin-1 text has its few high bytes alone between ASCII ("M\xFC" "ller", "4.7\xB5" "F"); the
// two-byte code pages put them in runs. The share of high bytes that stand alone as printable
// Latin-1 characters.
double share_latin1_like(std::string_view bytes) {
  std::size_t high = 0;
  std::size_t alone = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) continue;
    ++high;
    const bool prev_ascii = i == 0 || static_cast<unsigned char>(bytes[i - 1]) < 0x80;
    const bool next_ascii = i + 1 == bytes.size() || static_cast<unsigned char>(bytes[i + 1]) < 0x80;
    if (b >= 0xA0 && prev_ascii && next_ascii) ++alone;
  }
  return high == 0 ? 1.0 : static_cast<double>(alone) / static_cast<double>(high);
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

// UTF-16 without a byte-order mark: ASCII-heavy text has a zero in every other byte.
std::string_view utf16_without_mark(std::string_view bytes) {
  if (bytes.size() < 4 || bytes.size() % 2 != 0) return {};
  std::size_t even_zero = 0;
  std::size_t odd_zero = 0;
  const std::size_t n = std::min<std::size_t>(bytes.size(), 4096);
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    even_zero += bytes[i] == '\0';
    odd_zero += bytes[i + 1] == '\0';
  }
  const std::size_t pairs = n / 2;
  if (odd_zero * 10 >= pairs * 3 && even_zero * 10 < pairs) return "UTF-16LE";
  if (even_zero * 10 >= pairs * 3 && odd_zero * 10 < pairs) return "UTF-16BE";
  return {};
}

// ICU's confidence for a code page (0 when it did not list it).
int detector_confidence(const std::vector<std::pair<std::string, int>>& matches, const CodePage& page) {
  for (const auto& [name, confidence] : matches)
    for (std::string_view n : page.detector_names)
      if (!n.empty() && name == n) return confidence;
  return 0;
}

std::vector<std::pair<std::string, int>> detect_all(std::string_view bytes) {
  std::vector<std::pair<std::string, int>> out;
  UErrorCode status = U_ZERO_ERROR;
  UCharsetDetector* det = ucsdet_open(&status);
  if (U_FAILURE(status)) return out;
  // The detector reads a prefix anyway; 64 KB is plenty and keeps large files cheap.
  const auto size = static_cast<int32_t>(std::min<std::size_t>(bytes.size(), 65536));
  ucsdet_setText(det, bytes.data(), size, &status);
  int32_t count = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(det, &count, &status);
  if (U_SUCCESS(status))
    for (int32_t i = 0; i < count; ++i) {
      UErrorCode s = U_ZERO_ERROR;
      const char* name = ucsdet_getName(matches[i], &s);
      const int confidence = ucsdet_getConfidence(matches[i], &s);
      if (U_SUCCESS(s) && name != nullptr) out.emplace_back(name, confidence);
    }
  ucsdet_close(det);
  return out;
}

std::vector<DecodedText> utf16_reading(std::string_view bytes, std::string_view encoding) {
  std::u16string u;
  const char* conv = encoding == "UTF-16LE" ? "UTF-16LE" : "UTF-16BE";
  if (!decode_strict(conv, bytes, u)) return {};
  return {DecodedText{to_utf8(u), std::string(encoding), false}};
}

}  // namespace

std::vector<DecodedText> candidate_decodings(std::string_view bytes) {
  if (has_prefix(bytes, "\xEF\xBB\xBF")) {
    std::string_view rest = bytes.substr(3);
    if (is_valid_utf8(rest)) return {DecodedText{std::string(rest), "UTF-8", false}};
    // A mark before bytes that are not UTF-8: the mark is kept out of the legacy readings below.
    bytes = rest;
  } else if (has_prefix(bytes, "\xFF\xFE") || has_prefix(bytes, "\xFE\xFF")) {
    const bool le = bytes[0] == '\xFF';
    auto r = utf16_reading(bytes.substr(2), le ? "UTF-16LE" : "UTF-16BE");
    if (!r.empty()) return r;
  } else if (std::string_view enc = utf16_without_mark(bytes); !enc.empty()) {
    // Before the UTF-8 test: ASCII in UTF-16 is well-formed UTF-8 full of NULs.
    auto r = utf16_reading(bytes, enc);
    if (!r.empty()) return r;
  }
  if (is_valid_utf8(bytes)) return {DecodedText{std::string(bytes), "UTF-8", false}};

  const auto matches = detect_all(bytes);
  struct Ranked {
    DecodedText reading;
    int confidence;
    double share;
    std::size_t order;
  };
  std::vector<Ranked> ranked;
  for (std::size_t i = 0; i < CODE_PAGES.size(); ++i) {
    const CodePage& page = CODE_PAGES[i];
    std::u16string u;
    if (!decode_strict(page.converter, bytes, u)) continue;
    const double share = share_plausible(u);
    const int confidence = detector_confidence(matches, page);
    if (share < MIN_PLAUSIBLE_SHARE && confidence < CONFIDENT) continue;
    ranked.push_back({DecodedText{to_utf8(u), std::string(page.name), false}, confidence, share, i});
  }
  // A confident detector decides; below that, the cleaner reading, then the detector, then our order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    const bool ca = a.confidence >= CONFIDENT;
    const bool cb = b.confidence >= CONFIDENT;
    if (ca != cb) return ca;
    if (ca && a.confidence != b.confidence) return a.confidence > b.confidence;
    if (a.share != b.share) return a.share > b.share;
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    return a.order < b.order;
  });

  // Latin-1 text whose accented letters also happen to spell ideographs in a two-byte code page:
  // lone high bytes and a detector that prefers a Latin code page say it is Latin-1 after all.
  int latin_confidence = 0;
  for (const auto& [name, confidence] : matches)
    if (name == "ISO-8859-1" || name == "windows-1252") latin_confidence = std::max(latin_confidence, confidence);
  const bool latin_first = !ranked.empty() && ranked.front().confidence < CONFIDENT &&
                           share_latin1_like(bytes) == 1.0 && latin_confidence > ranked.front().confidence;

  std::vector<DecodedText> out;
  DecodedText latin{latin1_to_utf8(bytes), "Latin-1", true};
  if (latin_first) out.push_back(latin);
  for (auto& r : ranked) out.push_back(std::move(r.reading));
  if (!latin_first) out.push_back(std::move(latin));
  return out;
}

DecodedText decode_text(std::string_view bytes) { return std::move(candidate_decodings(bytes).front()); }

std::string normalize_newlines(std::string text) {
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string_view binary_container_kind(std::string_view bytes) {
  if (has_prefix(bytes, "PK\x03\x04")) return "XLSX";
  if (has_prefix(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return "XLS";
  if (has_prefix(bytes, "%PDF")) return "PDF";
  return {};
}

bool looks_binary(std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 65536);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return true;
  }
  return false;
}

}  // namespace engine::util
