// The few word lists that more than one analysis reads, each written once. Lists used by a
// single rule sit next to that rule instead.
#pragma once

#include <array>
#include <string_view>

#include "engine/graph/detail/keywords.h"

namespace engine::graph {

// The arrow of every path description.
inline constexpr std::string_view ARROW = "\u2192";

// Ground net names, compared in upper case (power paths, rails, roles, resistor context).
inline constexpr detail::Keywords<4> GROUND_NAMES{{"GND", "VSS", "AGND", "DGND"}};

// Voltage regulators, by substring of the lower-case library id or value (power paths, roles).
inline constexpr detail::Keywords<18> REGULATOR_KEYWORDS{{
    "regulator", "ldo",    "ams1117", "lm1117", "lm7805", "lm317",  "ap2112", "tps7a", "rt9013",
    "me6211",    "xc6206", "dcdc",    "tps5",   "lm2596", "mp1584", "mp2307", "buck",  "boost"}};

// Microcontrollers, by substring of the lower-case library id or value. The signal analysis
// reads all of them; the role estimator reads the first 11 (without "microcontroller").
inline constexpr detail::Keywords<12> CONTROLLER_KEYWORDS{{
    "stm32", "atmega", "attiny", "pic", "esp32", "nrf5", "rp2040", "samd", "efm32", "lpc", "mcu", "microcontroller"}};
inline constexpr std::size_t ROLE_CONTROLLER_KEYWORD_COUNT = 11;

}  // namespace engine::graph
