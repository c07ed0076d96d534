// Placeholder handlers: they answer a plain error until their implementation lands here.
#include <stdexcept>

#include "engine/server/handlers.h"

namespace engine::server {

ordered_json _handle_parse(const ordered_json&) { throw std::runtime_error("not implemented: parse"); }
ordered_json _handle_analyze(const ordered_json&) { throw std::runtime_error("not implemented: analyze"); }

}  // namespace engine::server
