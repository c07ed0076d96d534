// One line of the stdio service: whatever arrives, an answer comes back and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/server/dispatch.h"
#include "engine/server/stdio.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A fuzzed "shutdown" must not end the fuzzer.
  engine::server::set_shutdown_action([] {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  std::string answer = engine::server::handle_line(line);
  if (answer.empty() || answer.front() != '{') __builtin_trap();
  return 0;
}
