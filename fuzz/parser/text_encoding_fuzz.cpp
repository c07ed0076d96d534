// Encoding detection on any bytes: at least one reading, every reading well-formed UTF-8, and
// Latin-1 (the guess) only ever last unless a Latin text is recognised as such.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/util/encoding.h"
#include "engine/util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto readings = engine::util::candidate_decodings(bytes);
  if (readings.empty()) __builtin_trap();
  std::size_t guessed = 0;
  for (const auto& r : readings) {
    if (!engine::util::is_valid_utf8(r.text)) __builtin_trap();
    guessed += r.guessed;
  }
  if (guessed > 1) __builtin_trap();
  engine::util::normalize_newlines(readings.front().text);
  return 0;
}
