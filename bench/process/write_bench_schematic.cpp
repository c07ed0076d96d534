// Writes the synthetic KiCad 8 schematic of the benchmarks to a file, for the commands timed as
// a user runs them (scripts/bench's whole-process table).
//   write_bench_schematic OUT --bytes N       about N bytes of schematic (the in-process benchmarks'
//                                            10 MB file is --bytes 10485760)
//   write_bench_schematic OUT --components N  the smallest such schematic with at least N parts
// Prints "<bytes> <components>" of what it wrote.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/parser/kicad_sch_generator.h"
#include "engine/parser/kicad_sch_parser.h"

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[2]) != "--bytes" && std::string(argv[2]) != "--components")) {
    std::fprintf(stderr, "usage: write_bench_schematic OUT --bytes N | --components N\n");
    return 2;
  }
  const std::size_t n = std::strtoull(argv[3], nullptr, 10);
  std::string text;
  std::size_t count = 0;
  if (std::string(argv[2]) == "--bytes") {
    text = fwbench::generate_kicad_sch(n);
    count = engine::parser::parse_kicad_sch_text(text).components.size();
  } else {
    // The same search as the pipeline benchmark's boards: grow the file until it holds n parts.
    std::size_t bytes = 20000;
    while (true) {
      text = fwbench::generate_kicad_sch(bytes);
      count = engine::parser::parse_kicad_sch_text(text).components.size();
      if (count >= n) break;
      bytes = bytes * n / std::max<std::size_t>(count, 1) + 1000;
    }
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "write_bench_schematic: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%zu %zu\n", text.size(), count);
  return 0;
}
