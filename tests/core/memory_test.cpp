#include "engine/util/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using engine::util::advise_huge_pages;

constexpr std::size_t MB = std::size_t{1} << 20;

// The VmFlags line of the mapping of /proc/self/smaps that holds `p`.
std::string vm_flags_at(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long lo = 0;
    unsigned long hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2) {
      inside = at >= lo && at < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

// A private anonymous mapping of its own, so its flags are only what the test set.
struct Mapping {
  explicit Mapping(std::size_t n) : size(n) {
    data = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  ~Mapping() {
    if (data != MAP_FAILED) ::munmap(data, size);
  }
  std::size_t size;
  void* data;
};

// The hint never changes what a buffer holds (advice such as MADV_DONTNEED would zero it), at any
// size or alignment, and ignores empty input.
TEST(Memory, AdviceKeepsTheBytes) {
  advise_huge_pages(nullptr, 64 * MB);
  std::vector<int> empty;
  advise_huge_pages(empty);
  struct Case {
    std::size_t size;
    std::size_t offset;
  };
  for (const Case& c : {Case{4096, 0}, Case{3 * MB, 1}, Case{9 * MB, 0}, Case{9 * MB, 12345}}) {
    Mapping m(c.size + c.offset);
    ASSERT_NE(m.data, MAP_FAILED);
    auto* bytes = static_cast<unsigned char*>(m.data) + c.offset;
    for (std::size_t i = 0; i < c.size; i += 511) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    advise_huge_pages(bytes, c.size);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < c.size; i += 511) wrong += bytes[i] != static_cast<unsigned char>(i * 7 + 1);
    EXPECT_EQ(wrong, 0u) << c.size << "+" << c.offset;
  }
}

// Large buffers get the huge-page flag on their whole 2 MB pages; small ones are left alone.
TEST(Memory, OnlyLargeBuffersAreAdvised) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
    GTEST_SKIP() << "kernel without transparent huge pages";
  Mapping large(12 * MB);
  Mapping small(3 * MB);
  ASSERT_NE(large.data, MAP_FAILED);
  ASSERT_NE(small.data, MAP_FAILED);
  advise_huge_pages(large.data, large.size);
  advise_huge_pages(small.data, small.size);
  const auto at = reinterpret_cast<std::uintptr_t>(large.data);
  const std::uintptr_t inner = (at + 2 * MB - 1) & ~(2 * MB - 1);
  EXPECT_NE(vm_flags_at(reinterpret_cast<void*>(inner)).find(" hg"), std::string::npos);
  EXPECT_NE(vm_flags_at(small.data), std::string());
  EXPECT_EQ(vm_flags_at(small.data).find(" hg"), std::string::npos);
}

}  // namespace
