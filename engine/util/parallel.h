// Running a handful of independent pieces of one job on several threads: for readers that cut a
// large input into pieces whose results are joined in order afterwards.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>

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

// Large texts and files are shared out in pieces of about this size.
inline constexpr std::size_t TEXT_PIECE_BYTES = std::size_t{1} << 20;

// How many pieces `bytes` of text are worth cutting into for `threads` threads: one per
// TEXT_PIECE_BYTES, no more than the threads, at least one.
inline std::size_t text_pieces(std::size_t bytes, std::size_t threads) {
  std::size_t pieces = bytes / TEXT_PIECE_BYTES;
  return pieces < 1 ? 1 : (pieces < threads ? pieces : threads);
}

// Piece k of [0, total) cut into `pieces` nearly equal pieces: [first, second).
inline std::pair<std::size_t, std::size_t> piece_bounds(std::size_t total, std::size_t pieces, std::size_t k) {
  return {total * k / pieces, total * (k + 1) / pieces};
}

// run_parallel over the `pieces` pieces of [0, total): calls each(k, from, to) for piece k.
template <typename Each>
void run_parallel_pieces(std::size_t total, std::size_t pieces, const Each& each, std::size_t max_threads) {
  run_parallel(
      pieces,
      [&](std::size_t k) {
        auto [from, to] = piece_bounds(total, pieces, k);
        each(k, from, to);
      },
      max_threads);
}

}  // namespace engine::util
