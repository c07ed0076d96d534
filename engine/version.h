#pragma once

namespace engine {
// The version the service reports in ping, status and the HTTP health answer.
inline constexpr const char* VERSION = "0.1.0";
}  // namespace engine
