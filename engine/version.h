#pragma once

#include "engine/build_version.h"

namespace engine {
// The product version, from the build: the CLI's --version, ping, status, the HTTP health answer,
// the desktop log and the reports all show it.
inline constexpr const char* VERSION = FAULTWEAVE_VERSION;
}  // namespace engine
