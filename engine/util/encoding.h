// The text encoding of an exported file, found from its bytes, and the text decoded to UTF-8.
// Design tools and spreadsheets write BOMs and netlists as UTF-8 (often with a byte-order mark),
// UTF-16 (Excel's "Unicode text"), or the Windows code page of the machine: Shift_JIS (CP932) in
// Japan, GB18030/GBK in China, Big5 in Taiwan, EUC-JP from older Unix tools, Latin-1 in Europe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace engine::util {

// One way of reading the bytes.
struct DecodedText {
  std::string text;      // UTF-8, without a byte-order mark
  std::string encoding;  // "UTF-8", "UTF-16LE", "UTF-16BE", "Shift_JIS", "EUC-JP", "GB18030", "Big5", "Latin-1"
  // True when nothing recognised the bytes and they were taken as Latin-1: the reader warns,
  // since names in another code page then read wrongly.
  bool guessed = false;
  bool operator==(const DecodedText&) const = default;
};

// The readings of `bytes` that are plausible, most likely first. A byte-order mark or well-formed
// UTF-8 gives one reading. Otherwise every legacy code page that decodes the bytes without an
// error and gives mostly characters real text uses, ranked by ICU's charset detection, then
// Latin-1 (always last, always possible, `guessed` set). Callers that know what the text should
// hold (column names) may choose among the first few; decode_text takes the first.
std::vector<DecodedText> candidate_decodings(std::string_view bytes);
DecodedText decode_text(std::string_view bytes);

// CR LF and lone CR turned into LF, as a text-mode read does.
std::string normalize_newlines(std::string text);

// What the leading bytes say about a file that is not text: "XLSX" (a zip archive), "XLS" (an
// OLE2 compound file: Excel 97-2003), "PDF", or empty for anything else.
std::string_view binary_container_kind(std::string_view bytes);

// True when the decoded text holds characters no text table has: NUL and other C0 controls
// besides tab, LF, CR and form feed.
bool looks_binary(std::string_view text);

}  // namespace engine::util
