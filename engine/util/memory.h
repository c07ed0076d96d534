// Hints about large buffers that are filled once from end to end (a file's parse tree, a large
// reader's result lists).
#pragma once

#include <cstddef>
#include <vector>

namespace engine::util {

// Asks the kernel to back the whole 2 MB pages inside [data, data + bytes) with huge pages, where
// it offers them on request: filling the buffer then takes a few page faults instead of one per
// 4 KB. Only a hint: refused or unsupported, the memory stays on ordinary pages and holds the same
// bytes. Buffers under 4 MB are left alone (they would gain at most one huge page).
void advise_huge_pages(void* data, std::size_t bytes);

// The same for a vector's whole capacity (call it after reserve(), before filling).
template <typename T>
void advise_huge_pages(std::vector<T>& v) {
  advise_huge_pages(static_cast<void*>(v.data()), v.capacity() * sizeof(T));
}

}  // namespace engine::util
