// Number formatting and rounding as the system's texts show them: "85.0", "1.2", "0.85",
// percentages with one decimal, and rounding of halves to the even neighbour.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace engine::util {

// Round to a whole number, halves to even (2.5 -> 2, 3.5 -> 4).
std::int64_t round_half_even(double x);

// Round to `ndigits` decimals, deciding on the exact binary value with ties to even (the way
// round(x, n) behaves in Python: round(2.675, 2) == 2.67 because 2.675 is stored below it).
double round_to(double x, int ndigits);

// Fixed notation with `decimals` digits, rounded on the exact binary value ("{:.1f}").
std::string format_fixed(double x, int decimals);

// The shortest text that reads back as the same double, with at least one digit after the point
// in plain notation: 1.0, 1.2, 0.85, 1e-05, 1e+16 (the conventional "repr" of a real number).
std::string format_real(double x);

// Fills the named fields of a template the way str.format(**values) does for text values:
// "{name}", "{name!s}", "{name:options}" with the string part of the format mini-language
// ([[fill]align][0][width][.precision][s], width and precision in code points, nested "{name}"
// inside the options), and "{{" / "}}" for literal braces. Work goes left to right: the first field
// whose name `lookup` does not know ends it with nullopt. A malformed template (a lone brace, a
// positional field "{}" or "{0}", an attribute or index, an unknown conversion or format code)
// throws engine::ProcessingError with the reason as message and the template as detail.
using FieldLookup = std::function<std::optional<std::string_view>(std::string_view name)>;
std::optional<std::string> format_named(std::string_view tmpl, const FieldLookup& lookup);

}  // namespace engine::util
