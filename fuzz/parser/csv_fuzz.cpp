// The CSV tokenizer on any bytes and each delimiter: rows come out, or CsvError; nothing else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/util/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (char d : {',', ';', '\t'}) {
    try {
      engine::util::CsvReader reader(text, d, 4096);
      std::vector<std::string> row;
      std::size_t bytes = 0;
      while (reader.next(row))
        for (const auto& c : row) bytes += c.size();
      if (bytes > size) __builtin_trap();  // cells never hold more than the text
    } catch (const engine::util::CsvError&) {
    }
  }
  std::string decoded = engine::util::decode_utf8_or_latin1(std::string(text));
  (void)decoded;
  return 0;
}
