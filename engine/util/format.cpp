#include "engine/util/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <system_error>

#include "engine/exceptions.h"
#include "engine/util/text.h"

namespace engine::util {

std::int64_t round_half_even(double x) {
  // nearbyint uses the current rounding mode, which is round-to-nearest-even unless changed.
  return static_cast<std::int64_t>(std::nearbyint(x));
}

std::string format_fixed(double x, int decimals) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Correctly rounded on the exact binary value, ties to even, as printf("%.*f") does; to_chars
  // does it without printf's locale and stream machinery, several times faster.
  char buf[512];
  if (decimals >= 0) {
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    if (res.ec == std::errc()) return std::string(buf, res.ptr);
  }
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, x);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

double round_to(double x, int ndigits) {
  if (!std::isfinite(x)) return x;
  if (ndigits < 0) {
    double p = std::pow(10.0, -ndigits);
    return std::nearbyint(x / p) * p;
  }
  // Most values decide without text: y = x * 10^ndigits is off the exact product by at most half
  // an ulp, and y - floor(y) by one ulp of 1 more; when that fraction is farther than both from
  // one half, the nearest integer r to the exact product is certain, and r / 10^ndigits (both
  // exact, the quotient correctly rounded) is the double nearest the decimal that printf's
  // digits spell. Values near a half, and large ones, go through the digits.
  static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (ndigits < static_cast<int>(std::size(powers))) {
    const double scale = powers[ndigits];
    const double y = x * scale;
    if (std::fabs(y) < 0x1p50) {
      const double whole = std::floor(y);
      const double fraction = y - whole;
      const double magnitude = std::max(std::fabs(y), 1.0);
      const double margin = 4.0 * (std::nextafter(magnitude, HUGE_VAL) - magnitude);
      if (std::fabs(fraction - 0.5) > margin) {
        const double r = fraction < 0.5 ? whole : whole + 1.0;
        // "-0.00" reads back as minus zero.
        return r == 0.0 ? std::copysign(0.0, x) : r / scale;
      }
    }
  }
  // The decimal text of x at ndigits, read back: both steps correctly rounded.
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, ndigits);
  if (res.ec == std::errc()) {
    double out = 0.0;
    if (std::from_chars(buf, res.ptr, out).ec == std::errc()) return out;
  }
  return std::strtod(format_fixed(x, ndigits).c_str(), nullptr);
}

std::string format_real(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form, then laid out in plain notation when the
  // decimal exponent is within [-4, 16).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  std::size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exponent = std::atoi(sci.c_str() + e + 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  std::string out = negative ? "-" : "";
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      auto int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  char ebuf[16];
  std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  out += ebuf;
  return out;
}

}  // namespace engine::util

// ---- named-field templates ----

namespace engine::util {

namespace {

[[noreturn]] void bad_template(const std::string& reason, std::string_view tmpl) {
  throw engine::ProcessingError(reason, std::string(tmpl), "Check the braces and field names of the template.");
}

struct MissingField {};

// Applies the string part of the format mini-language to `value`.
std::string apply_string_format(std::string_view value, std::string_view options, std::string_view tmpl) {
  if (options.empty()) return std::string(value);
  std::u32string sp = decode_utf8(options);
  std::size_t i = 0;
  char32_t fill = U' ';
  char32_t align = 0;
  auto is_align = [](char32_t c) { return c == U'<' || c == U'>' || c == U'^' || c == U'='; };
  if (sp.size() >= 2 && is_align(sp[1])) {
    fill = sp[0];
    align = sp[1];
    i = 2;
  } else if (!sp.empty() && is_align(sp[0])) {
    align = sp[0];
    i = 1;
  }
  bool sign = false, alternate = false;
  if (i < sp.size() && (sp[i] == U'+' || sp[i] == U'-' || sp[i] == U' ')) {
    sign = true;
    ++i;
  }
  if (i < sp.size() && sp[i] == U'z') ++i;  // negative-zero flag: meaningless for text, refused below
  if (i < sp.size() && sp[i] == U'#') {
    alternate = true;
    ++i;
  }
  if (i < sp.size() && sp[i] == U'0') {
    if (align == 0) {
      fill = U'0';
      align = U'<';
    }
    ++i;
  }
  constexpr std::size_t MAX_DIGITS = 7;  // widths beyond a few million code points are not text
  auto read_number = [&](std::size_t& out) {
    std::size_t start = i;
    out = 0;
    while (i < sp.size() && sp[i] >= U'0' && sp[i] <= U'9') {
      if (i - start >= MAX_DIGITS) bad_template("Too many decimal digits in format string", tmpl);
      out = out * 10 + static_cast<std::size_t>(sp[i] - U'0');
      ++i;
    }
    return i > start;
  };
  std::size_t width = 0, precision = 0;
  bool has_width = read_number(width);
  char32_t grouping = 0;
  if (i < sp.size() && (sp[i] == U',' || sp[i] == U'_')) grouping = sp[i++];
  bool has_precision = false;
  if (i < sp.size() && sp[i] == U'.') {
    ++i;
    has_precision = read_number(precision);
    if (!has_precision) bad_template("Format specifier missing precision", tmpl);
  }
  if (i + 1 < sp.size())
    bad_template("Invalid format specifier '" + std::string(options) + "' for object of type 'str'", tmpl);
  if (i < sp.size() && sp[i] != U's') {
    std::string code;
    append_utf8(code, sp[i]);
    bad_template("Unknown format code '" + code + "' for object of type 'str'", tmpl);
  }
  if (sign) bad_template("Sign not allowed in string format specifier", tmpl);
  if (alternate) bad_template("Alternate form (#) not allowed in string format specifier", tmpl);
  if (grouping) bad_template(std::string("Cannot specify '") + static_cast<char>(grouping) + "' with 's'.", tmpl);
  if (align == U'=') bad_template("'=' alignment not allowed in string format specifier", tmpl);

  std::u32string text = decode_utf8(value);
  if (has_precision && text.size() > precision) text.resize(precision);
  if (has_width && text.size() < width) {
    std::size_t pad = width - text.size();
    std::size_t left = align == U'>' ? pad : align == U'^' ? pad / 2 : 0;
    text = std::u32string(left, fill) + text + std::u32string(pad - left, fill);
  }
  return encode_utf8(text);
}

// Fills the fields of `tmpl` (or of a field's format options inside it, when depth > 0). Throws
// MissingField at the first unknown name.
std::string fill_fields(std::string_view tmpl, std::string_view whole, const FieldLookup& lookup, int depth) {
  std::string out;
  out.reserve(tmpl.size());
  std::size_t i = 0;
  const std::size_t n = tmpl.size();
  while (i < n) {
    char c = tmpl[i];
    if (c == '}') {
      if (i + 1 < n && tmpl[i + 1] == '}') {
        out += '}';
        i += 2;
        continue;
      }
      bad_template("Single '}' encountered in format string", whole);
    }
    if (c != '{') {
      // Copy the literal run up to the next brace in one go.
      std::size_t next = i + 1;
      while (next < n && tmpl[next] != '{' && tmpl[next] != '}') ++next;
      out.append(tmpl.substr(i, next - i));
      i = next;
      continue;
    }
    if (i + 1 < n && tmpl[i + 1] == '{') {
      out += '{';
      i += 2;
      continue;
    }
    // A field runs to the brace that balances its opening one; its format options may nest fields.
    std::size_t j = i + 1;
    int level = 1;
    bool in_name = true;
    for (; j < n; ++j) {
      if (tmpl[j] == '{') {
        if (in_name) bad_template("unexpected '{' in field name", whole);
        ++level;
      } else if (tmpl[j] == '}' && --level == 0) {
        break;
      } else if (level == 1 && (tmpl[j] == ':' || tmpl[j] == '!')) {
        in_name = false;
      }
    }
    if (j >= n) {
      if (in_name) bad_template("expected '}' before end of string", whole);
      if (level == 1 && tmpl.back() == '!') bad_template("end of string while looking for conversion specifier", whole);
      bad_template("unmatched '{' in format options", whole);
    }
    std::string_view field = tmpl.substr(i + 1, j - i - 1);
    i = j + 1;
    if (depth > 1) bad_template("Max string recursion exceeded", whole);

    std::size_t name_end = field.find_first_of("!:");
    std::string_view name = field.substr(0, name_end);
    std::string_view options;
    if (name_end != std::string_view::npos) {
      std::string_view rest = field.substr(name_end);
      if (rest[0] == '!') {
        if (rest.size() < 2) bad_template("end of string while looking for conversion specifier", whole);
        if (rest.size() > 2 && rest[2] != ':') bad_template("expected ':' after conversion specifier", whole);
        if (rest[1] != 's') {
          if (rest[1] == 'r' || rest[1] == 'a')
            bad_template(std::string("Conversion '!") + rest[1] + "' is not supported in templates", whole);
          bad_template(std::string("Unknown conversion specifier ") + rest[1], whole);
        }
        rest.remove_prefix(rest.size() > 2 ? 3 : 2);
        options = rest;
      } else {
        options = rest.substr(1);
      }
    }
    std::size_t arg_end = name.find_first_of(".[");
    std::string_view arg = name.substr(0, arg_end);
    bool positional =
        arg.empty() || std::all_of(arg.begin(), arg.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (positional) {
      std::string index = arg.empty() ? "0" : std::string(arg);
      bad_template("Replacement index " + index + " out of range for positional args tuple", whole);
    }
    std::optional<std::string_view> value = lookup(arg);
    if (!value) throw MissingField{};
    if (arg_end != std::string_view::npos)
      bad_template("Attribute and index access in field '" + std::string(name) + "' is not supported", whole);
    std::string filled_options =
        options.find('{') == std::string_view::npos ? std::string(options) : fill_fields(options, whole, lookup, depth + 1);
    out += apply_string_format(*value, filled_options, whole);
  }
  return out;
}

}  // namespace

std::optional<std::string> format_named(std::string_view tmpl, const FieldLookup& lookup) {
  try {
    return fill_fields(tmpl, tmpl, lookup, 0);
  } catch (const MissingField&) {
    return std::nullopt;
  }
}

}  // namespace engine::util
