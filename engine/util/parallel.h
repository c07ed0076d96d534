// Running a handful of independent pieces of one job on several threads: for readers that cut a
// large input into pieces whose results are joined in order afterwards.
#pragma once

#include <cstddef>
#include <functional>

namespace engine::util {

// Threads worth using for work that splits evenly: the machine's hardware threads, at least 1.
std::size_t hardware_threads();

// Calls task(i) for every i in [0, count), spread over at most `max_threads` threads, the calling
// thread being one of them; returns when every call has returned. Pieces are taken in order as
// threads come free. When a task throws, the pieces not yet started are skipped and the first
// exception is rethrown here.
//
// The other threads come from one set of workers kept for the whole process (starting threads
// costs milliseconds on some machines, as much as the work they would share). Workers only help:
// when all are busy with other callers' pieces, or none could be started, the calling thread does
// the pieces itself, so calls from several threads at once, and calls from inside a task, never
// wait on each other.
void run_parallel(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t max_threads);

}  // namespace engine::util
