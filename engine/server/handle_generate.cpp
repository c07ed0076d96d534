// Placeholder handlers: they answer a plain error until their implementation lands here.
#include <stdexcept>

#include "engine/server/handlers.h"

namespace engine::server {

ordered_json _handle_generate(const ordered_json&) { throw std::runtime_error("not implemented: generate"); }
ordered_json _handle_open_file(const ordered_json&) { throw std::runtime_error("not implemented: open_file"); }

}  // namespace engine::server
