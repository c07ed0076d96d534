/*
 * Feeds byte strings in known encodings to the decoder and checks both the encoding name it
 * reports and the UTF-8 text it produces. decode_text gives one reading, while candidate_decodings
 * lists the possible ones for a caller to choose from. The encode helper has ICU make the legacy
 * inputs, so the expected texts can stay as UTF-8 in the source.
 */
#include "engine/util/encoding.h"

#include <gtest/gtest.h>

#include <unicode/ucnv.h>

namespace {

using engine::util::candidate_decodings;
using engine::util::decode_text;

// `utf8` in the ICU code page `converter`, for writing test inputs in legacy encodings.
std::string encode(const std::string& utf8, const char* converter) {
  UErrorCode status = U_ZERO_ERROR;
  // Four output bytes per input byte plus 16 leaves room to spare: an ASCII character takes one
  // byte in UTF-8 and two in UTF-16.
  std::string out(utf8.size() * 4 + 16, '\0');
  const int32_t n = ucnv_convert(converter, "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                 static_cast<int32_t>(utf8.size()), &status);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
  // must return a string.
  EXPECT_TRUE(U_SUCCESS(status)) << converter;
  // n is the number of bytes written; the unused zero bytes must go, or they would be decoded as
  // part of the input.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(Encoding, EachEncodingReadsBackAsWritten) {
  const std::string japanese =
      "部品記号,定数,説明\nJ1,MX150,車両コネクタ\nR1,10k,チップ抵抗 1/10W ±1％\nC1,100nF,積層セラミックコンデンサ\n";
  const std::string chinese = "位号,值,封装,描述\nR1,10k,0603,贴片电阻 精度1%\nC1,100nF,0603,多层陶瓷电容器 耐压50V\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string encoding;
    std::string text;
  };
  const Case cases[] = {
      {"ASCII", "Ref,Value\nR1,10k\n", "UTF-8", "Ref,Value\nR1,10k\n"},
      {"UTF-8", japanese, "UTF-8", japanese},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + japanese, "UTF-8", japanese},
      {"UTF-16LE with a mark", "\xFF\xFE" + encode(japanese, "UTF-16LE"), "UTF-16LE", japanese},
      {"UTF-16BE with a mark", "\xFE\xFF" + encode(japanese, "UTF-16BE"), "UTF-16BE", japanese},
      {"UTF-16LE without a mark", encode("Ref\tValue\nR1\t10k\n", "UTF-16LE"), "UTF-16LE", "Ref\tValue\nR1\t10k\n"},
      {"Shift_JIS", encode(japanese, "windows-31j"), "Shift_JIS", japanese},
      {"EUC-JP", encode(japanese, "EUC-JP"), "EUC-JP", japanese},
      {"GB18030", encode(chinese, "gb18030"), "GB18030", chinese},
      // CP932's own characters: the NEC circled digit and the Windows wave dash.
      {"CP932 extensions", encode("①～③\n", "windows-31j") + encode(japanese, "windows-31j"), "Shift_JIS",
       "①～③\n" + japanese},
      {"Latin-1", "Ref,Value,Mfr\nR1,4.7\xB5" "F,M\xFCller GmbH\n", "Latin-1",
       "Ref,Value,Mfr\nR1,4.7\xC2\xB5" "F,M\xC3\xBCller GmbH\n"},
  };
  for (const auto& c : cases) {
    auto d = decode_text(c.bytes);
    EXPECT_EQ(d.encoding, c.encoding) << c.name;
    EXPECT_EQ(d.text, c.text) << c.name;
    // Latin-1 gives a meaning to any byte, so fitting it proves nothing, and that reading alone
    // counts as a guess.
    EXPECT_EQ(d.guessed, c.encoding == "Latin-1") << c.name;
  }
}

TEST(Encoding, LatinOneIsAlwaysTheLastReadingAndAlwaysPossible) {
  // Bytes no code page defines (an undefined Shift_JIS lead, a lone EUC byte) still read, as Latin-1.
  const std::string odd = "Ref\n\x80\xA0\xFF\xFD\n";
  auto readings = candidate_decodings(odd);
  ASSERT_FALSE(readings.empty());
  EXPECT_EQ(readings.back().encoding, "Latin-1");
  EXPECT_TRUE(readings.back().guessed);
  // A short text that several code pages read offers them all, for the caller to choose.
  auto short_cjk = candidate_decodings(encode("位号,值\n", "gb18030"));
  ASSERT_GE(short_cjk.size(), 2u);
  // The GB18030 reading may stand anywhere in the list, but its text must be exact.
  bool has_gb = false;
  for (const auto& r : short_cjk) has_gb = has_gb || (r.encoding == "GB18030" && r.text == "位号,值\n");
  EXPECT_TRUE(has_gb);
  // Well-formed UTF-8 is one reading only.
  EXPECT_EQ(candidate_decodings("R1,4.7\xC2\xB5" "F").size(), 1u);
}

TEST(Encoding, ContainersAndBinaryContent) {
  EXPECT_EQ(engine::util::binary_container_kind("PK\x03\x04rest"), "XLSX");
  EXPECT_EQ(engine::util::binary_container_kind(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)), "XLS");
  EXPECT_EQ(engine::util::binary_container_kind("%PDF-1.7"), "PDF");
  EXPECT_EQ(engine::util::binary_container_kind("Ref,Value"), "");
  // The explicit length is needed, since a string built from the literal alone would stop at the
  // zero byte.
  EXPECT_TRUE(engine::util::looks_binary(std::string("a\0b", 3)));
  // Tab, CR, LF and form feed still count as text.
  EXPECT_FALSE(engine::util::looks_binary("a\tb\r\nc\f"));
  EXPECT_EQ(engine::util::normalize_newlines("a\r\nb\rc\n"), "a\nb\nc\n");
}

}  // namespace
