// The worksheet XML tokenizer on any bytes: the events do not depend on how the document is cut
// into blocks (the whole of it, then blocks of a size the input picks), the bytes held between
// blocks stay within the limit, and anything else is XlsxError.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/xlsx/xlsx.h"
#include "engine/xlsx/xml_tokenizer.h"

namespace {

struct Trace : engine::xlsx::XmlHandler {
  std::string out;
  int depth = 0;
  void start_element(std::string_view name, const std::vector<engine::xlsx::XmlAttribute>& attrs) override {
    if (name.empty()) __builtin_trap();
    ++depth;
    out += '<';
    out += name;
    for (const auto& a : attrs) {
      out += ' ';
      out += a.name;
      out += '=';
      out += a.value;
    }
    out += '>';
  }
  void end_element() override {
    if (--depth < 0) __builtin_trap();
    out += "</>";
  }
  void text(std::string_view piece) override {
    if (depth == 0) __builtin_trap();  // character data only inside the root element
    out += piece;
  }
};

// The trace, or "!" when the document is refused.
std::string run(std::string_view xml, std::size_t block) {
  Trace t;
  engine::xlsx::XmlTokenizer::Limits limits;
  limits.max_token_bytes = 4096;
  limits.max_depth = 64;
  try {
    engine::xlsx::XmlTokenizer tok(t, "fuzz.xml", limits);
    for (std::size_t i = 0; i < xml.size(); i += block) tok.feed(xml.data() + i, std::min(block, xml.size() - i));
    tok.finish();
  } catch (const engine::xlsx::XlsxError&) {
    return "!";
  }
  if (t.depth != 0) __builtin_trap();
  return t.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::size_t block = 1 + data[0] % 16;
  std::string_view xml(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string whole = run(xml, xml.size() == 0 ? 1 : xml.size());
  if (run(xml, block) != whole) __builtin_trap();
  return 0;
}
