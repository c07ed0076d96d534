/*
 * Checks that run_parallel calls its function once for each index and returns, or throws, only
 * after the started pieces have ended. Atomic counters record what ran, since pieces may run on
 * several threads at once.
 */
#include "engine/util/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using engine::util::run_parallel;

TEST(RunParallel, EveryPieceRunsOnceWhateverTheThreadCount) {
  // The pairs include more threads than pieces, such as 64 for 1, and a count of 0, which must
  // return without calling the function.
  for (std::size_t threads : {1, 2, 3, 8, 64}) {
    SCOPED_TRACE(threads);
    for (std::size_t count : {0, 1, 2, 5, 1000}) {
      std::vector<std::atomic<int>> runs(count);
      run_parallel(count, [&](std::size_t i) { runs[i].fetch_add(1); }, threads);
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "piece " << i << " of " << count;
    }
  }
}

TEST(RunParallel, OneThreadMeansTheCallersThreadOnly) {
  // The set has no lock, which works only because a thread count of 1 keeps every piece on the
  // calling thread.
  std::set<std::thread::id> seen;
  run_parallel(50, [&](std::size_t) { seen.insert(std::this_thread::get_id()); }, 1);
  EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(RunParallel, TheFirstErrorReachesTheCallerAfterEveryStartedPieceEnded) {
  std::atomic<int> running{0};
  std::atomic<int> still_running_at_return{0};
  try {
    run_parallel(
        200,
        [&](std::size_t i) {
          running.fetch_add(1);
          if (i == 3) {
            // The throw skips the decrement at the end, so the failing piece must lower the
            // counter itself.
            running.fetch_sub(1);
            throw std::invalid_argument("piece 3 failed");
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          running.fetch_sub(1);
        },
        4);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    still_running_at_return = running.load();
    EXPECT_STREQ(e.what(), "piece 3 failed");
  }
  EXPECT_EQ(still_running_at_return.load(), 0);  // nothing of the job runs after it returned
}

// Calls from inside a piece, and from several threads at once, share the same workers and must
// neither deadlock nor lose pieces.
TEST(RunParallel, NestedAndConcurrentCallsAllFinish) {
  std::atomic<long> total{0};
  auto job = [&] {
    run_parallel(
        16,
        [&](std::size_t) {
          run_parallel(16, [&](std::size_t i) { total.fetch_add(static_cast<long>(i) + 1); }, 8);
        },
        8);
  };
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) callers.emplace_back(job);
  for (std::thread& t : callers) t.join();
  // An inner call adds 1 to 16, which is 136. With 16 outer pieces and 6 callers that makes 13056.
  EXPECT_EQ(total.load(), 6L * 16 * (16 * 17 / 2));
}

}  // namespace
