/*
 * Pins the exact behaviour of the shared helpers for numbers, Unicode text, files, JSON, paths and
 * named-field templates. Many tests compare a fast or hand-written routine with a reference:
 * format_fixed with printf, strip_view with strip, PrettyJsonWriter with dump_pretty and
 * parse_json with the library's parser. The file tests work in temporary directories and also look
 * at what is left there, because a failed or abandoned write must not leave a temporary behind.
 * Error tests check the message, path and detail as well as the exception type, since callers show
 * or forward them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

#include "engine/exceptions.h"
#include "engine/paths.h"
#include "engine/util/file.h"
#include "engine/util/format.h"
#include "engine/util/json.h"
#include "engine/util/text.h"
#include "tests/support/support.h"

namespace {

using namespace engine::util;
namespace fs = std::filesystem;

TEST(Format, RealNumbersInShortestRoundTripForm) {
  // Whole numbers keep ".0" so they still read as reals. The table also fixes where exponents
  // begin: 0.0001 stays in fixed notation while 0.00001 becomes "1e-05", and 1e16 is written
  // "1e+16".
  const std::pair<double, const char*> table[] = {
      {1.0, "1.0"},     {1.2, "1.2"},       {0.85, "0.85"},   {85.0, "85.0"},  {-2.5, "-2.5"},
      {0.0001, "0.0001"}, {1e-05, "1e-05"}, {1e16, "1e+16"},  {123456789012345.0, "123456789012345.0"},
      {0.1 + 0.2, "0.30000000000000004"},  {0.0, "0.0"},
  };
  for (const auto& [x, text] : table) EXPECT_EQ(format_real(x), text) << x;
}

TEST(Format, RoundingHalvesToEven) {
  // A tie goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The value 2.51 is past the
  // half and goes up as usual.
  EXPECT_EQ(round_half_even(2.5), 2);
  EXPECT_EQ(round_half_even(3.5), 4);
  EXPECT_EQ(round_half_even(-2.5), -2);
  EXPECT_EQ(round_half_even(2.51), 3);
  // Decided on the exact binary value: 2.675 is stored a little below.
  EXPECT_DOUBLE_EQ(round_to(2.675, 2), 2.67);
  // 0.125 is stored exactly, so this is a real tie and goes to the even digit, 0.12. The same
  // holds for 0.25 at one decimal.
  EXPECT_DOUBLE_EQ(round_to(0.125, 2), 0.12);
  EXPECT_DOUBLE_EQ(round_to(12.3456, 2), 12.35);
  EXPECT_EQ(format_fixed(0.25, 1), "0.2");
  EXPECT_EQ(format_fixed(0.35, 1), "0.3");  // 0.35 is stored below the half
  EXPECT_EQ(format_fixed(85.0, 1), "85.0");
}

// Fixed notation and rounding agree with printf's correctly rounded "%.*f" over magnitudes,
// signs, ties and digit counts, the huge and the tiny included.
TEST(Format, FixedNotationAgreesWithPrintf) {
  std::vector<double> values = {0.0,   -0.0,       0.5,    1.5,     2.5,      -2.5,    0.125,   2.675,  1e-300,
                                1e300, -1.7e308,   4.9e-324, 123456.789, 0.045, 1.0005, 99.995, 1e22,    3.0e-7};
  // A fixed pseudo-random walk over many scales, so that the table is the same on every run.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 2000; ++i) {
    // Unsigned overflow wraps modulo 2^64, which this generator relies on.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The shift leaves 53 bits, which a double holds exactly. Dividing by 2^53 gives a mantissa
    // from 0 up to but not including 1.
    const double mantissa = static_cast<double>(state >> 11) / 9007199254740992.0;
    // The remainder is 0 to 39, so the exponent runs from -20 to 19. The lowest bit of the state
    // picks the sign below.
    const int exponent = static_cast<int>((state >> 3) % 40) - 20;
    values.push_back((state & 1 ? -1.0 : 1.0) * mantissa * std::pow(10.0, exponent));
  }
  // The longest text is -1.7e308 with 17 decimals: a sign, 309 digits, a point and 17 more digits,
  // 328 characters in all.
  char buf[1024];
  for (double x : values)
    for (int decimals : {0, 1, 2, 4, 6, 17}) {
      std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
      ASSERT_EQ(format_fixed(x, decimals), buf) << x << " at " << decimals;
      const double rounded = round_to(x, decimals);
      const double expected = std::strtod(buf, nullptr);
      // The sign bit is compared separately because -0.0 == 0.0 is true. A small negative number
      // that rounds to zero has to stay negative, as it does in printf's "-0".
      ASSERT_TRUE(rounded == expected && std::signbit(rounded) == std::signbit(expected))
          << x << " at " << decimals << ": " << rounded << " != " << expected;
    }
}

TEST(Text, CodePointsNotBytes) {
  std::string ja = "故障モード解析";
  // The seven characters take 21 bytes in UTF-8, so a byte count or a cut at a byte offset would
  // show here.
  EXPECT_EQ(codepoint_length(ja), 7u);
  EXPECT_EQ(truncate_codepoints(ja, 2), "故障");
  EXPECT_EQ(substr_codepoints(ja, 2, 3), "モード");
  EXPECT_EQ(truncate_codepoints("abc", 10), "abc");
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("plain and 日本語"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("abc\xE6\x97"));       // cut short
  // Decoding does not fail on an ill-formed byte but puts U+FFFD in its place. Code that must
  // reject such text has to call is_valid_utf8 first.
  EXPECT_EQ(decode_utf8("a\xFF"), (std::u32string{U'a', U'\uFFFD'}));
  EXPECT_EQ(encode_utf8(U"故A"), "故A");
}

TEST(Text, Utf8ValidationAcrossLongAsciiRuns) {
  // Long ASCII runs are checked a word at a time: a bad byte or a character at any offset must
  // still be seen.
  for (std::size_t at = 0; at < 24; ++at) {
    SCOPED_TRACE(at);
    std::string text(40, 'a');
    std::string bad = text;
    bad[at] = '\xFF';
    EXPECT_FALSE(is_valid_utf8(bad));
    // Only two bytes of a three-byte character end the text here, so the check must notice that
    // the input stops too early. The complete character below is followed by more ASCII, which
    // tests the return to the fast run.
    std::string cut = text.substr(0, at) + "\xE6\x97";
    EXPECT_FALSE(is_valid_utf8(cut));
    std::string good = text.substr(0, at) + "\xE6\x97\xA5" + text;
    EXPECT_TRUE(is_valid_utf8(good));
  }
}

TEST(Text, StripUsesUnicodeWhiteSpace) {
  EXPECT_EQ(strip(" \t\r\n x y \n"), "x y");
  EXPECT_EQ(strip("\u3000全角\u00a0"), "全角");  // ideographic and no-break space
  EXPECT_EQ(strip("\ufeffx"), "\ufeffx");         // a byte-order mark is not white space
  EXPECT_EQ(split_whitespace("  a  b\tc "), (std::vector<std::string>{"a", "b", "c"}));
  // Splitting on a separator keeps empty fields, unlike split_whitespace, which drops them.
  EXPECT_EQ(split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
}

TEST(Text, StripViewAgreesWithStrip) {
  // The samples include empty and all-blank text, control characters and ill-formed bytes, where
  // two separate scans are most likely to differ.
  for (const char* s : {"", " ", " \t\r\n x y \n", "\u3000全角\u00a0", " \u3000 a \u00a0 ", "\ufeffx", "a", "\u00a0",
                        "\x1f\x1cq\x0b", "\xff bad \xfe"})
    EXPECT_EQ(std::string(strip_view(s)), strip(s)) << s;
}

TEST(Text, CaseAndDigits) {
  EXPECT_EQ(to_lower("LDO Regulator ÄÖ"), "ldo regulator äö");
  // Caseless non-ASCII characters keep the ASCII path; cased ones still get full mapping.
  EXPECT_EQ(to_lower("Output Collapse → System At 85°C 電源"), "output collapse → system at 85°c 電源");
  EXPECT_EQ(to_lower("ΟΔΟΣ → X"), "οδος → x");  // final sigma needs context: the ICU path
  EXPECT_EQ(to_lower("A\xff→"), "a\xef\xbf\xbd→");   // ill-formed bytes are replaced as before
  EXPECT_TRUE(icontains("TJA1050 CAN Transceiver", "can"));
  EXPECT_EQ(decimal_digit_value(U'7'), 7);
  EXPECT_EQ(decimal_digit_value(U'７'), 7);  // full-width
  EXPECT_EQ(decimal_digit_value(U'٣'), 3);   // Arabic-Indic
  // The result -1 means "not a decimal digit", so it must be tested for before the value is used
  // in arithmetic.
  EXPECT_EQ(decimal_digit_value(U'x'), -1);
  EXPECT_EQ(decimal_digit_value(U'²'), -1);  // a superscript is not a decimal digit
  EXPECT_TRUE(is_other_letter(U'漢'));
  EXPECT_TRUE(is_other_letter(U'あ'));
  EXPECT_FALSE(is_other_letter(U'ー'));  // the long-vowel mark is Lm, not Lo
  EXPECT_FALSE(is_other_letter(U'A'));
  EXPECT_FALSE(is_other_letter(U'７'));
}

TEST(Text, LettersOfReferences) {
  // Letters are collected from the whole text, not just from its start: "U1A" gives "UA". Case is
  // kept, other characters are dropped, and text without letters gives an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"R10", "R"}, {"FB2", "FB"}, {"U1A", "UA"}, {"r5", "r"}, {"C_3", "C"}, {"12", ""}, {"Ω1", "Ω"}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(letters_of(in), out) << in;
  EXPECT_TRUE(is_alpha(U'あ'));
  EXPECT_FALSE(is_alpha(U'_'));
  EXPECT_FALSE(is_alpha(U'７'));
}

TEST(Text, UpperCaseAsciiAndUnicodeAgree) {
  // The ASCII fast path and the ICU path must both give full case mapping.
  EXPECT_EQ(to_upper("vcc_3v3+"), "VCC_3V3+");
  // Full mapping can change the length: "ß" becomes "SS". Code must not assume that the result has
  // as many characters as the input.
  EXPECT_EQ(to_upper("straße µ"), "STRASSE Μ");
}

TEST(Files, MissingFileRaisesFileNotFound) {
  fwtest::TempDir dir;
  try {
    read_file(dir / "nope.txt");
    FAIL();
  } catch (const engine::FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "File not found: " + (dir / "nope.txt").string());
  }
}

// Large files are read in pieces on several threads: every byte must land where it belongs.
TEST(Files, LargeFilesReadWholeAndInOrder) {
  fwtest::TempDir dir;
  // The sizes cover an empty file, a single byte, one byte less than 4 MiB, and 9 MiB plus an odd
  // remainder that leaves a short last piece.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, (std::size_t{4} << 20) - 1, (std::size_t{9} << 20) + 12345}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    std::uint32_t x = 2463534242u;  // xorshift: no period a misplaced piece could hide in
    for (char& c : content) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    fwtest::write_text(dir / "big.bin", content);
    std::string read = read_file(dir / "big.bin");
    ASSERT_EQ(read.size(), content.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary data, as
    // EXPECT_EQ would.
    EXPECT_TRUE(read == content);
  }
}

TEST(Files, AtomicWriterPublishesOnlyOnCommit) {
  fwtest::TempDir dir;
  fs::path p = dir / "upload.bin";
  write_file_atomic(p, "old");
  {
    AtomicFileWriter w(p);
    w.write("new ");
    w.write("content");
    EXPECT_EQ(read_file(p), "old");  // readers see the old file until commit
  }                                  // abandoned: the temporary goes, the old file stays
  EXPECT_EQ(read_file(p), "old");
  {
    AtomicFileWriter w(p, 0600);
    w.write("new content");
    w.commit();
    // A commit ends the writer's life: later writes throw and cannot alter the published file.
    EXPECT_THROW(w.write("more"), fs::filesystem_error);
  }
  EXPECT_EQ(read_file(p), "new content");
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Without a mode the replaced file's permissions carry over, a read-only one's too.
  for (fs::perms kept : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                         fs::perms::owner_read | fs::perms::group_read}) {
    // The second set of permissions is read-only. Replacing a file needs write access to its
    // directory, not to the old file, so the write must succeed and keep the mode.
    fs::permissions(p, kept);
    write_file_atomic(p, "again");
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, kept);
  }
  // A symbolic link in the final place is replaced, never written through.
  fs::path target = dir / "elsewhere.txt";
  write_file_atomic(target, "untouched");
  fs::path link = dir / "link.bin";
  fs::create_symlink(target, link);
  write_file_atomic(link, "replaced");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target), "untouched");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  // The three entries are upload.bin, elsewhere.txt and link.bin, so neither the committed writers
  // nor the abandoned one left a temporary.
  EXPECT_EQ(entries, 3u);
}

// The writer lays out what it is given exactly as dump_pretty lays out the same tree: nested and
// empty containers, escapes, UTF-8 and broken UTF-8, and trees handed over whole at any depth.
TEST(Json, PrettyWriterMatchesDumpPretty) {
  using engine::ordered_json;
  const std::vector<std::string> strings = {"", "plain", "quote \" and \\ back", "tab\tline\nend\r", "\x01\x1f\x7f",
                                            "故障モード", "broken \xC3\x28 byte", "\xFF"};
  for (const std::string& s : strings) {
    std::string out;
    PrettyJsonWriter w(out);
    w.begin_object();
    // The same text serves as name and value, so escaping is checked in both places.
    w.key(s);
    w.value(s);
    w.key("list");
    w.begin_array();
    w.value(s);
    w.end_array();
    w.end_object();
    ordered_json tree = ordered_json::object();
    tree[s] = s;
    tree["list"] = ordered_json::array({s});
    EXPECT_EQ(out, dump_pretty(tree)) << s;
  }

  std::string out;
  PrettyJsonWriter w(out);
  // The calls must nest like the document itself: every begin has its end, and inside an object a
  // key comes before each value. The tree built further down describes the same document.
  w.begin_array();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.value(true);
  w.value(false);
  w.null();
  w.begin_object();
  w.key("part");
  const ordered_json part = {{"class", "resistor"}, {"confidence", 0.95}, {"tags", {1, 2.5, nullptr}}, {"none", ordered_json::object()}};
  // A finished tree goes in two levels deep here, so its lines must be indented from the current
  // depth, not from the margin.
  w.value(part);
  w.key("pins");
  w.begin_array();
  w.begin_array();
  w.value("R1");
  w.value("2");
  w.end_array();
  w.end_array();
  w.end_object();
  w.value(ordered_json::array());
  w.end_array();
  // The arrays are spelled out because the JSON library reads a braced list of pairs that start
  // with a string as an object. Plain braces would turn the pins into {"R1": "2"}.
  const ordered_json tree = ordered_json::array({ordered_json::object(), ordered_json::array(), true, false, nullptr,
                                                 ordered_json{{"part", part}, {"pins", ordered_json::array({ordered_json::array({"R1", "2"})})}},
                                                 ordered_json::array()});
  EXPECT_EQ(out, dump_pretty(tree));

  std::string scalar;
  PrettyJsonWriter top(scalar);
  top.value("alone");
  EXPECT_EQ(scalar, dump_pretty(ordered_json("alone")));
}

TEST(Json, NestingDepthIgnoresBracketsInStrings) {
  struct Case {
    const char* text;
    std::size_t depth;
  };
  // The result is the deepest level reached, and the text need not be valid JSON. In "]]][" the
  // unmatched closing brackets do not take the depth below zero, so the last bracket gives 1. An
  // escaped quote does not end a string, so the brackets after it are still ignored.
  const Case cases[] = {
      {"1", 0}, {"[]", 1}, {R"({"a":[1,{"b":[]}]})", 4}, {R"(["[[[", "\"[["])", 1}, {R"({"a":"}}}"})", 1},
      {"[[[", 3}, {"]]][", 1}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_depth(c.text), c.depth) << c.text;
  // A scan that called itself for each bracket could exhaust the stack on this input.
  EXPECT_EQ(json_nesting_depth(std::string(100000, '[')), 100000u);
}

TEST(Files, AtomicWriteReplacesWholeFile) {
  fwtest::TempDir dir;
  fs::path p = dir / "settings.json";
  write_file_atomic(p, "first");
  write_file_atomic(p, "second");
  EXPECT_EQ(read_file(p), "second");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary left behind
  // Missing parent directories are not created. The caller has to make them first.
  EXPECT_THROW(write_file_atomic(dir / "missing-dir" / "x", "y"), fs::filesystem_error);
}

TEST(Paths, DirectoriesFollowTheHomeAndSourceTree) {
  fwtest::TempDir home;
  fwtest::ScopedHome scoped(home.path());
  fs::path logs = engine::get_log_dir();
  EXPECT_EQ(logs, home.path() / ".faultweave" / "logs");
  // The temporary home starts without this directory, so asking for the path must also create it.
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_EQ(engine::get_data_dir(), fwtest::source_dir() / "data");
}

TEST(Paths, UncreatableLogDirectoryFails) {
  fwtest::TempDir home;
  // A plain file takes the name of the parent directory, so creating "logs" below it cannot
  // succeed, whatever the user's rights.
  fwtest::write_text(home / ".faultweave", "a file where the directory should be");
  fwtest::ScopedHome scoped(home.path());
  EXPECT_THROW(engine::get_log_dir(), fs::filesystem_error);
}

// ---- named-field templates ----

std::optional<std::string> fill(std::string_view tmpl, std::map<std::string, std::string> values) {
  // The lookup hands out views into `values`, which this function owns until format_named has
  // returned. The result is a string of its own, so no view outlives the map.
  return format_named(tmpl, [&](std::string_view name) -> std::optional<std::string_view> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return std::string_view(it->second);
  });
}

TEST(FormatNamed, FillsFieldsLikeStrFormat) {
  const std::map<std::string, std::string> v = {{"a", "xyz"}, {"w", "6"}, {"b", "3"}, {"ja", "抵抗器"}};
  // Precision cuts before width pads: "{a:>3.1s}" shortens "xyz" to "x" and then pads it to "  x".
  // A nested field is filled in first, so "{a:{w}}" becomes a width of 6 and adds three blanks.
  // Strings align left by default, which is why "05" puts its zeros at the end. With "*^7" the
  // four fill characters are shared equally between both sides.
  const std::pair<std::string, std::string> cases[] = {
      {"Provide {a} for {b}", "Provide xyz for 3"},
      {"{{literal}} {a}", "{literal} xyz"},
      {"}}{{", "}{"},
      {"{a!s:>4}", " xyz"},
      {"{a:.2}", "xy"},
      {"{a:*^7}", "**xyz**"},
      {"{a:>3.1s}", "  x"},
      {"{a:05}", "xyz00"},
      {"{a:{w}}", "xyz   "},
      {"[{ja:>5}]", "[  抵抗器]"},  // width counts code points, not bytes
      {"{ja:.1}", "抵"},
      {"no fields", "no fields"},
      {"", ""},
  };
  for (const auto& [tmpl, expected] : cases) EXPECT_EQ(fill(tmpl, v), expected) << tmpl;
}

TEST(FormatNamed, UnknownNameEndsWithNullopt) {
  // An unknown name gives an empty optional, while a malformed template throws, so callers can
  // tell a missing value from a broken template. One known field does not produce partial output.
  EXPECT_EQ(fill("{ref} and {value}", {{"value", "10k"}}), std::nullopt);
  EXPECT_EQ(fill("{missing.attr}", {}), std::nullopt);
  // A missing name reached before a later fault wins: work goes left to right.
  EXPECT_EQ(fill("{missing} }", {}), std::nullopt);
  // The rule also covers names inside a format specification.
  EXPECT_EQ(fill("{a:{missing}}", {{"a", "x"}}), std::nullopt);
}

TEST(FormatNamed, MalformedTemplatesThrowWithReason) {
  // The row "} {missing}" is the counterpart of the left-to-right rule: here the fault comes
  // before the unknown name, so it throws. In "{a:x{b}y}" the inner field is filled in first, so
  // the message shows "x3y". Fields may nest one level deep inside a specification, and the row
  // with {c} goes one level further.
  const std::pair<std::string, std::string> cases[] = {
      {"a}", "Single '}' encountered in format string"},
      {"} {missing}", "Single '}' encountered in format string"},
      {"{a", "expected '}' before end of string"},
      {"{}", "Replacement index 0 out of range for positional args tuple"},
      {"{0}", "Replacement index 0 out of range for positional args tuple"},
      {"{a!x}", "Unknown conversion specifier x"},
      {"{a!", "end of string while looking for conversion specifier"},
      {"{a:", "unmatched '{' in format options"},
      {"{a:{b}", "unmatched '{' in format options"},
      {"{a!sx}", "expected ':' after conversion specifier"},
      {"{a{b}", "unexpected '{' in field name"},
      {"{a:d}", "Unknown format code 'd' for object of type 'str'"},
      {"{a:+}", "Sign not allowed in string format specifier"},
      {"{a:=5}", "'=' alignment not allowed in string format specifier"},
      {"{a:,}", "Cannot specify ',' with 's'."},
      {"{a:#}", "Alternate form (#) not allowed in string format specifier"},
      {"{a:.}", "Format specifier missing precision"},
      {"{a:x{b}y}", "Invalid format specifier 'x3y' for object of type 'str'"},
      {"{a:{b:{c}}}", "Max string recursion exceeded"},
      {"{a:99999999999}", "Too many decimal digits in format string"},
  };
  for (const auto& [tmpl, reason] : cases) {
    try {
      auto out = fill(tmpl, {{"a", "xyz"}, {"b", "3"}, {"c", "1"}});
      // value_or is needed because an unexpected empty optional would otherwise throw while the
      // failure is being reported.
      ADD_FAILURE() << tmpl << " gave " << out.value_or("<nullopt>");
    } catch (const engine::ProcessingError& e) {
      EXPECT_EQ(e.message(), reason) << tmpl;
      // The message holds only the reason, and the full template travels separately in the detail.
      EXPECT_EQ(e.detail, tmpl);
    }
  }
}

}  // namespace

namespace {

TEST(Files, OutputErrorsSayWhatTheUserCanDo) {
  struct Case {
    int err;
    std::string message;
    std::string hint;
  };
  const fs::path target = "/out/dir/dfmea.xlsx";
  // Permission and folder faults name the parent directory, while space, size and other faults
  // name the file itself. ENOTDIR shares its message with the permission errors but has its own
  // hint, because changing permissions would not help there.
  const Case cases[] = {
      {EACCES, "Output directory is not writable: /out/dir", "Check write permissions for the output directory"},
      {EPERM, "Output directory is not writable: /out/dir", "Check write permissions for the output directory"},
      {EROFS, "Output directory is not writable: /out/dir", "Check write permissions for the output directory"},
      {ENOTDIR, "Output directory is not writable: /out/dir", "Check that the output folder exists and is a folder"},
      {ENOSPC, "Not enough disk space to write /out/dir/dfmea.xlsx",
       "Free some disk space or choose another output folder"},
      {EDQUOT, "Not enough disk space to write /out/dir/dfmea.xlsx",
       "Free some disk space or choose another output folder"},
      {EFBIG, "File too large to write /out/dir/dfmea.xlsx", "Free some disk space or choose another output folder"},
      {EISDIR, "Cannot write /out/dir/dfmea.xlsx: it is a folder", "Choose a file name, not an existing folder"},
      {EIO, "Cannot write /out/dir/dfmea.xlsx: Input/output error",
       "Check the output path and that the disk is writable"},
  };
  for (const auto& c : cases) {
    engine::OutputError e = output_error(target, std::error_code(c.err, std::generic_category()));
    EXPECT_EQ(e.message(), c.message) << c.err;
    EXPECT_EQ(e.user_hint, c.hint) << c.err;
    EXPECT_EQ(e.detail, std::error_code(c.err, std::generic_category()).message());
  }
  // A bare file name has no parent path, so the message shows "." for the current directory
  // instead of nothing.
  EXPECT_EQ(output_error("dfmea.xlsx", std::make_error_code(std::errc::permission_denied)).message(),
            "Output directory is not writable: .");
}

TEST(Files, AtomicWriterFaultsNameTheFileAndLeaveNoTemporary) {
  fwtest::TempDir dir;
  // If nothing is thrown the returned code is zero, which matches none of the expected errors, so
  // a missing exception fails the test. The path is kept to show that errors name the final file
  // and not the temporary.
  auto code_of = [](const std::function<void()>& f) -> std::pair<std::error_code, std::string> {
    try {
      f();
    } catch (const fs::filesystem_error& e) {
      return {e.code(), e.path1().string()};
    }
    return {};
  };
  // A folder in the final place is refused at once.
  fs::create_directories(dir / "folder");
  // The constructor alone must throw, before any data is prepared or written.
  auto [folder_code, folder_path] = code_of([&] { AtomicFileWriter w(dir / "folder"); });
  EXPECT_EQ(folder_code, std::errc::is_a_directory);
  EXPECT_EQ(folder_path, (dir / "folder").string());
  // A device is written in place and stays a device: /dev/full refuses with "no space".
  auto [full_code, full_path] = code_of([] { write_file_atomic("/dev/full", "report"); });
  EXPECT_EQ(full_code, std::errc::no_space_on_device);
  EXPECT_EQ(full_path, "/dev/full");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  // /dev/null takes the write and is still /dev/null afterwards (root could otherwise rename over it).
  write_file_atomic("/dev/null", "discarded");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // Only the folder made above remains, so the refused writer left no temporary beside it.
  EXPECT_EQ(fwtest::list_dir(dir.path()), std::vector<std::string>{"folder"});
}

TEST(Files, AtomicWriterOnAFullDiskKeepsTheOldFile) {
  fwtest::TempDir dir;
  // Declared after `dir`, this object is destroyed before it, so the small filesystem is gone by
  // the time the directory is removed.
  fwtest::SmallFilesystem small(dir.path(), 64 * 1024);
  if (!small.ok()) GTEST_SKIP() << small.reason();
  fs::path p = dir / "settings.json";
  write_file_atomic(p, "old");
  small.fill();
  try {
    // 200 KiB cannot fit in a 64 KiB filesystem even if the filler left some room, so the write
    // has to fail part of the way.
    write_file_atomic(p, std::string(200 * 1024, 'n'));
    FAIL() << "the write went through";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_space_on_device);
    EXPECT_EQ(e.path1(), p);
  }
  EXPECT_EQ(read_file(p), "old");
  // The filler file comes from the test itself. No half-written temporary may remain, since it
  // would go on using the scarce space.
  EXPECT_EQ(fwtest::list_dir(dir.path()), (std::vector<std::string>{".filler", "settings.json"}));
}

TEST(Json, SyntaxErrorsInFilesNameTheFileAndStayParseErrors) {
  fwtest::TempDir dir;
  fwtest::write_text(dir / "broken.json", "{\"a\": ");
  try {
    read_json_file(dir / "broken.json");
    FAIL();
  } catch (const engine::json::parse_error& e) {
    std::string what = e.what();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The library's own text must follow the file name.
    EXPECT_EQ(what.rfind("Invalid JSON in " + (dir / "broken.json").string() + ": [json.exception.parse_error.101]", 0),
              0u)
        << what;
    // The library's type and error number are kept, so handlers written for its parse errors still
    // work on file errors.
    EXPECT_EQ(e.id, 101);
  }
}

}  // namespace

namespace {

using engine::ordered_json;

// The linear reader gives what ordered_json::parse gives, member order and repeated names
// included, and the same errors.
TEST(ParseJson, AgreesWithTheLibraryReader) {
  const char* texts[] = {
      "null",
      "true",
      "-0",
      "12345678901234567890",
      "-9223372036854775808",
      "1.5e-3",
      "\"\\u65e5\\ud83d\\ude00\"",
      "[]",
      "{}",
      "[1,[2,[3,{}]],{\"a\":[]}]",
      R"({"b":1,"a":2,"c":{"z":[1,2],"y":null}})",
      R"({"a":1,"b":2,"a":3})",  // a repeated name keeps its first place and its last value
      R"([{"k":1,"k":{"x":1},"j":0}])",
  };
  // Comparing the dumped text covers member order and number formatting as well as the values.
  for (const char* t : texts) EXPECT_EQ(parse_json(t).dump(), ordered_json::parse(t).dump()) << t;
  // A large object (past the size where names are indexed) with repeats.
  std::string big = "{";
  // Names k0 to k199 occur twice. For example, k0 is given 0 and later 300, so it must stay first
  // and end up as 300.
  for (int i = 0; i < 500; ++i) big += "\"k" + std::to_string(i % 300) + "\":" + std::to_string(i) + ",";
  big += "\"end\":true}";
  EXPECT_EQ(parse_json(big).dump(), ordered_json::parse(big).dump());
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "tru", "1 2", "\"\\x\""}) {
    EXPECT_THROW(parse_json(bad), engine::json::parse_error) << bad;
  }
  // This text is well-formed, but its value does not fit in a double, so it raises a different
  // exception from the syntax errors above.
  EXPECT_THROW(parse_json("1E400"), engine::json::out_of_range);
}

TEST(ParseJson, LimitsAndLinearTime) {
  // The limits are 3 levels of nesting, 10 members in the whole document and 4 members in one
  // object. Reaching a limit is allowed, and going one past it throws.
  const JsonLimits limits{3, 10, 4};
  EXPECT_NO_THROW(parse_json("[[[1]]]", limits));
  EXPECT_THROW(parse_json("[[[[1]]]]", limits), JsonLimitError);
  EXPECT_NO_THROW(parse_json(R"({"a":1,"b":2,"c":3,"d":4})", limits));
  EXPECT_THROW(parse_json(R"({"a":1,"b":2,"c":3,"d":4,"e":5})", limits), JsonLimitError);
  EXPECT_NO_THROW(parse_json(R"({"a":1,"a":2,"a":3,"a":4,"a":5})", limits));  // one member, five times
  // No object here has more than three members, so only the running total of 3 + 3 + 3 + 2 can
  // trigger the limit.
  EXPECT_THROW(parse_json(R"([{"a":1,"b":1,"c":1},{"a":1,"b":1,"c":1},{"a":1,"b":1,"c":1},{"a":1,"b":1}])", limits),
               JsonLimitError);  // eleven members in all
  try {
    // The object and its four arrays make five levels. The message names the limit, not the depth
    // that was found.
    parse_json(R"({"a":[[[[]]]]})", limits);
    ADD_FAILURE();
  } catch (const JsonLimitError& e) {
    EXPECT_STREQ(e.what(), "nesting deeper than 3 levels");
  }
  // 200,000 members in one object: quadratic reading took minutes, linear takes a fraction of a second.
  std::string wide = "{";
  for (int i = 0; i < 200000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  wide += "}";
  // The clock starts after the text is built, so only parsing is timed. A steady clock does not
  // jump when the system time is changed.
  auto start = std::chrono::steady_clock::now();
  ordered_json v = parse_json(wide);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(v.size(), 200000u);
  EXPECT_EQ(v.back(), 199999);
  // Position 1234 must hold k1234, which shows that looking up names quickly did not disturb the
  // order of the members.
  EXPECT_EQ(std::next(v.begin(), 1234).key(), "k1234");
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
