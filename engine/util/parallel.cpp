/*
 * Shares the calls of one task between the calling thread and detached workers. run_parallel keeps
 * a Job on its own stack; Pool::run queues a pointer to it, works on it as well, then withdraws it
 * and waits until no helper is left inside. Threads claim indices from an atomic counter, while
 * the queue and the helper counts are guarded by the pool's mutex.
 */
#include "engine/util/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace engine::util {

namespace {

struct Job {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* task = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  // Guarded by the pool's mutex: helpers still wanted, helpers at work.
  std::size_t open_slots = 0;
  std::size_t active = 0;
  std::condition_variable helpers_done;

  void work() {
    while (!stop.load(std::memory_order_relaxed)) {
      // Hands out each index once; the counter may pass count by one step per thread, which just
      // ends their loops.
      std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        (*task)(i);
      } catch (...) {
        std::lock_guard lock(error_mutex);
        if (!error) error = std::current_exception();
        stop.store(true, std::memory_order_relaxed);
      }
    }
  }
};

class Pool {
 public:
  // Never destroyed: workers wait for jobs until the process ends.
  static Pool& instance() {
    static Pool* pool = new Pool(hardware_threads() - 1);
    return *pool;
  }

  void run(Job& job, std::size_t helpers) {
    helpers = std::min(helpers, workers_);
    if (helpers > 0) {
      std::lock_guard lock(mutex_);
      job.open_slots = helpers;
      queue_.push_back(&job);
    }
    if (helpers == 1)
      wake_.notify_one();
    else if (helpers > 1)
      wake_.notify_all();
    job.work();
    if (helpers == 0) return;
    std::unique_lock lock(mutex_);
    // No helper joins once the caller is done; those at work finish their current piece.
    if (auto it = std::find(queue_.begin(), queue_.end(), &job); it != queue_.end()) queue_.erase(it);
    // The Job lives on the caller's stack, so returning while a helper is active would leave that
    // helper a dangling pointer.
    job.helpers_done.wait(lock, [&] { return job.active == 0; });
  }

 private:
  explicit Pool(std::size_t wanted) {
    for (std::size_t t = 0; t < wanted; ++t) {
      try {
        std::thread(&Pool::serve, this).detach();
        ++workers_;
      } catch (const std::system_error&) {
        break;  // out of threads: callers do more of the work themselves
      }
    }
  }

  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Job* job = queue_.front();
      // The last helper wanted takes the job off the queue; until then it stays in front for
      // others to join.
      if (--job->open_slots == 0) queue_.pop_front();
      ++job->active;
      lock.unlock();
      job->work();
      lock.lock();
      // Notified with the mutex held, so the caller cannot wake and destroy the Job, condition
      // variable included, during this call.
      if (--job->active == 0) job->helpers_done.notify_all();
    }
  }

  std::size_t workers_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;
};

}  // namespace

std::size_t hardware_threads() {
  static const std::size_t n = std::max(1u, std::thread::hardware_concurrency());
  return n;
}

void run_parallel(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t max_threads) {
  if (count == 0) return;
  Job job;
  job.count = count;
  job.task = &task;
  // The caller counts as one thread: 3 pieces on 8 threads ask for 2 helpers, and max_threads 0
  // acts as 1.
  std::size_t helpers = std::min(count, std::max<std::size_t>(max_threads, 1)) - 1;
  if (helpers == 0)
    job.work();
  else
    Pool::instance().run(job, helpers);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace engine::util
