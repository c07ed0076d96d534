// Japanese texts for input, processing and output errors when the user chose Japanese.
#pragma once

#include <string>
#include <utility>

namespace engine::server {

// (message, hint) for the user's interface language; never throws.
std::pair<std::string, std::string> _translate_exception(const std::string& message, const std::string& user_hint);

}  // namespace engine::server
