// UTF-8 text helpers. "Characters" are code points everywhere in the engine: Japanese text is
// never cut inside a character. Unicode properties come from ICU, never from tables of our own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace engine::util {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Decodes UTF-8; ill-formed sequences become U+FFFD.
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t cp);

// Number of code points.
std::size_t codepoint_length(std::string_view s);
// The first `n` code points of `s` (all of it when shorter).
std::string truncate_codepoints(std::string_view s, std::size_t n);
// Code points [start, start + count) of `s`.
std::string substr_codepoints(std::string_view s, std::size_t start, std::size_t count = std::string::npos);

// Unicode lower and upper case (full mappings, root locale).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// ASCII-only lower case: for keywords and identifiers where other letters must stay as they are.
std::string to_lower_ascii(std::string_view s);
std::string to_upper_ascii(std::string_view s);

// White space as Python's str.isspace sees it: Unicode space separators and the characters whose
// bidirectional class is white space, paragraph or segment separator.
bool is_space(char32_t cp);
// Removes white space (is_space) at both ends, at the start or at the end.
std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// strip() without a copy: the part of `s` between its leading and trailing white space.
std::string_view strip_view(std::string_view s);
// Splits on runs of white space, dropping empty pieces.
std::vector<std::string> split_whitespace(std::string_view s);
// Splits on every occurrence of `sep` (keeps empty pieces).
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

bool contains(std::string_view haystack, std::string_view needle);
// Case-insensitive substring test (Unicode lower case on both sides).
bool icontains(std::string_view haystack, std::string_view needle);

// Letters as Python's str.isalpha sees them (general category L: Lu, Ll, Lt, Lm, Lo).
bool is_alpha(char32_t cp);
// The letters of `s` in order, every other character dropped: the "prefix" of a reference
// designator (R10 -> R, FB2 -> FB, U1A -> UA). Case is kept.
std::string letters_of(std::string_view s);

// The value 0-9 of a Unicode decimal digit (general category Nd: "7", "７", "٧"), else -1.
int decimal_digit_value(char32_t cp);

// True for general category Lo (other letters: kanji, kana, hangul, ...).
bool is_other_letter(char32_t cp);

}  // namespace engine::util
