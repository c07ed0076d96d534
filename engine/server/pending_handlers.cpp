// Methods whose handlers are still to be written answer a plain error, so the envelope and
// dispatch behave the same for every name in the table from the start.
#include <stdexcept>

#include "engine/server/handlers.h"

namespace engine::server {

namespace {
[[noreturn]] void not_implemented(const char* method) {
  throw std::runtime_error(std::string("not implemented: ") + method);
}
}  // namespace

ordered_json _handle_parse(const ordered_json&) { not_implemented("parse"); }
ordered_json _handle_analyze(const ordered_json&) { not_implemented("analyze"); }
ordered_json _handle_generate(const ordered_json&) { not_implemented("generate"); }
ordered_json _handle_config(const ordered_json&) { not_implemented("config"); }
ordered_json _handle_open_file(const ordered_json&) { not_implemented("open_file"); }
ordered_json _handle_lint(const ordered_json&) { not_implemented("lint"); }

}  // namespace engine::server
