// Number formatting and rounding as the system's texts show them: "85.0", "1.2", "0.85",
// percentages with one decimal, and rounding of halves to the even neighbour.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace engine::util
