// Live progress of long requests. A client that wants to follow a `generate` run gives it a
// `job_id`; the run reports its pipeline's messages into a process-wide table under that id, and
// the `progress` request reads them back while the `generate` request is still pending. Without
// a `job_id` nothing is recorded and `generate` behaves exactly as before.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "engine/util/json.h"

namespace engine::server {

// Longest accepted job id, in characters.
inline constexpr std::size_t MAX_JOB_ID_CHARS = 128;
// Finished jobs kept for late polls; older ones are forgotten first. Running jobs are never dropped.
inline constexpr std::size_t MAX_FINISHED_JOBS = 64;

struct JobProgress {
  std::string message;
  int percent = 0;  // 0-100
  bool done = false;
  bool operator==(const JobProgress&) const = default;
};

class JobTable {
 public:
  // Registers a job, or restarts one of the same id.
  void start(const std::string& id);
  // Ignored for ids that are not registered. The percentage is clamped to 0-100.
  void update(const std::string& id, const std::string& message, int percent);
  void finish(const std::string& id);
  std::optional<JobProgress> get(const std::string& id) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, JobProgress> jobs_;
  std::deque<std::string> finished_;  // oldest first
};

// The table the service's requests share.
JobTable& get_job_table();

// The `job_id` of a request's params: nullopt when absent, null or empty after trimming. Throws
// InputError when it is not text or longer than MAX_JOB_ID_CHARS.
std::optional<std::string> job_id_param(const ordered_json& params);

// One run followed under its job id, for the length of a request: registers the job when the
// params carry a `job_id` and marks it done when the scope ends, however it ends.
class JobRun {
 public:
  using Callback = std::function<void(const std::string& message, int percent)>;

  explicit JobRun(const ordered_json& params, JobTable& table = get_job_table());
  ~JobRun();
  JobRun(const JobRun&) = delete;
  JobRun& operator=(const JobRun&) = delete;

  // Reports into the table; an empty function when the request has no job id.
  Callback callback() const;

 private:
  JobTable& table_;
  std::optional<std::string> id_;
};

// The `progress` request: params `job_id`; result {"job_id", "found", "message", "percent", "done"}.
// An id that is not (or no longer) known answers found false rather than an error, because the
// page may poll before its `generate` request has reached the service.
ordered_json handle_progress(const ordered_json& params);

}  // namespace engine::server
