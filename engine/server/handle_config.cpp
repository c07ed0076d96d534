// Placeholder handlers: they answer a plain error until their implementation lands here.
#include <stdexcept>

#include "engine/server/handlers.h"

namespace engine::server {

ordered_json _handle_config(const ordered_json&) { throw std::runtime_error("not implemented: config"); }

}  // namespace engine::server
