/*
 * Narrows a buffer to its whole 2 MB pages and gives that range to madvise.
 */
#include "engine/util/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace engine::util {

void advise_huge_pages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
  if (data == nullptr || bytes < 2 * HUGE_PAGE) return;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up and end down, so neighbouring memory stays out: 6 MB at address 3 MB gives 4
  // to 8 MB.
  const std::uintptr_t first = (at + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t last = (at + bytes) & ~(HUGE_PAGE - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace engine::util
