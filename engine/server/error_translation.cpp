#include "engine/server/error_translation.h"

namespace engine::server {

// Until the translation table and dictionary exist, messages go out as raised (English).
std::pair<std::string, std::string> _translate_exception(const std::string& message, const std::string& user_hint) {
  return {message, user_hint};
}

}  // namespace engine::server
