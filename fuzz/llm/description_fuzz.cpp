// Description templates: whatever the template text, filling it gives a text or a ProcessingError,
// never a crash or a read outside the template.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/exceptions.h"
#include "engine/llm/template_backend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const engine::llm::TemplateBackend backend("ja");
  static const engine::llm::DescriptionContext context = {{"ref", "U1"}, {"value", "{ref}"}, {"w", "12"}};
  std::string_view tmpl(reinterpret_cast<const char*>(data), size);
  try {
    std::string out = backend.generate_description(tmpl, context);
    // Filling never invents braces: a text without any stays as it is.
    if (tmpl.find_first_of("{}") == std::string_view::npos && out != tmpl) __builtin_trap();
  } catch (const engine::ProcessingError&) {
  }
  return 0;
}
