// The netlist dispatch on any bytes as a file, which it reads by content (KiCad XML or
// S-expression, Protel2, legacy EESchema, a table in any encoding): a netlist with at least one
// connection and counts that agree, or NetlistParseError.
#include <cstddef>
#include <cstdint>

#include "engine/parser/netlist_parser.h"
#include "fuzz/scratch.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fwfuzz::scratch_path("fuzz_netlist_file", ".net");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fwfuzz::write_input(fwfuzz::scratch_path(), data, size);
  engine::parser::sniff_netlist(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    auto r = engine::parser::parse_netlist(fwfuzz::scratch_path());
    if (r.connections.empty() && r.errors.empty()) __builtin_trap();  // no netlist without a connection
    if (r.connection_count != static_cast<int>(r.connections.size())) __builtin_trap();
    if (r.net_count != static_cast<int>(r.nets.size())) __builtin_trap();
  } catch (const engine::NetlistParseError&) {
  }
  return 0;
}
