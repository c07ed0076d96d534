// The single-page user interface, compiled in from engine/web_ui/index.html. The HTTP service
// serves it on / and /index.html.
#pragma once

#include <string_view>

namespace engine::web_ui {

// The page, UTF-8. Constant-initialised, so it is usable from any static initialiser.
extern const std::string_view WEB_UI_HTML;

}  // namespace engine::web_ui
