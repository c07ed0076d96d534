/*
 * Keeps a table of job progress that one request writes while another reads it. A JobRun registers
 * its id on construction, hands the pipeline a callback that updates the entry, and marks it done
 * on destruction; handle_progress polls the same shared table. One mutex guards both the map and
 * the queue of finished ids, which decides what is forgotten first.
 */
#include "engine/server/jobs.h"

#include <algorithm>

#include "engine/exceptions.h"
#include "engine/util/text.h"

namespace engine::server {

void JobTable::start(const std::string& id) {
  std::lock_guard lock(mutex_);
  // Restarting a finished id must also take it out of the queue, or a later finish could evict the
  // job while it runs again.
  jobs_[id] = JobProgress{};
  finished_.erase(std::remove(finished_.begin(), finished_.end(), id), finished_.end());
}

void JobTable::update(const std::string& id, const std::string& message, int percent) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second.done) return;
  it->second.message = message;
  it->second.percent = std::clamp(percent, 0, 100);
}

void JobTable::finish(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  // The done check keeps an id from entering the queue twice.
  if (it == jobs_.end() || it->second.done) return;
  it->second.done = true;
  finished_.push_back(id);
  // With 64 finished jobs kept, the 65th to finish erases the oldest from both containers.
  while (finished_.size() > MAX_FINISHED_JOBS) {
    jobs_.erase(finished_.front());
    finished_.pop_front();
  }
}

std::optional<JobProgress> JobTable::get(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  // Returns a copy, so the caller can read it after the lock is released.
  return it->second;
}

std::size_t JobTable::size() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

JobTable& get_job_table() {
  static JobTable table;
  return table;
}

std::optional<std::string> job_id_param(const ordered_json& params) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find("job_id");
  if (it == params.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw InputError("job_id must be text", "", "Provide the job id as a string");
  std::string id = util::strip(it->get<std::string>());
  if (id.empty()) return std::nullopt;
  if (util::codepoint_length(id) > MAX_JOB_ID_CHARS)
    throw InputError("job_id is too long", "",
                     "Use a job id of at most " + std::to_string(MAX_JOB_ID_CHARS) + " characters");
  return id;
}

JobRun::JobRun(const ordered_json& params, JobTable& table) : table_(table), id_(job_id_param(params)) {
  // If job_id_param throws, the constructor fails before this line and nothing is registered.
  if (id_) table_.start(*id_);
}

JobRun::~JobRun() {
  if (id_) table_.finish(*id_);
}

JobRun::Callback JobRun::callback() const {
  if (!id_) return {};
  // Captures the table and a copy of the id rather than this, so the callback may outlive the
  // JobRun, though not the table. Once the run has finished, update ignores late calls.
  JobTable* table = &table_;
  std::string id = *id_;
  return [table, id](const std::string& message, int percent) { table->update(id, message, percent); };
}

ordered_json handle_progress(const ordered_json& params) {
  std::optional<std::string> id = job_id_param(params);
  if (!id) throw InputError("job_id is required", "", "Provide the job_id given to generate");
  std::optional<JobProgress> progress = get_job_table().get(*id);
  ordered_json result = ordered_json::object();
  result["job_id"] = *id;
  result["found"] = progress.has_value();
  result["message"] = progress ? progress->message : "";
  result["percent"] = progress ? progress->percent : 0;
  result["done"] = progress ? progress->done : false;
  return result;
}

}  // namespace engine::server
