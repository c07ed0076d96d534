/*
 * Checks how progress of long runs is recorded by job id and read back by polling. JobTable holds
 * the state: start creates or resets an entry, update overwrites its message and percentage, and
 * finish marks it done. JobRun ties those calls to a scope, taking the id from request parameters
 * and handing out a callback that reports into the table. Most tests build their own table, while
 * the dispatcher test goes through the shared one from get_job_table().
 */
#include "engine/server/jobs.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/exceptions.h"
#include "engine/server/dispatch.h"

namespace {

using namespace engine;
using namespace engine::server;

TEST(JobTable, FollowsOneRunFromStartToDone) {
  JobTable table;
  EXPECT_FALSE(table.get("a").has_value());
  table.start("a");
  EXPECT_EQ(*table.get("a"), (JobProgress{"", 0, false}));
  table.update("a", "Parsing schematic...", 10);
  table.update("a", "Generating DFMEA...", 70);
  EXPECT_EQ(*table.get("a"), (JobProgress{"Generating DFMEA...", 70, false}));
  table.finish("a");
  // Finishing only flips the done flag; the last message and percentage stay readable, so a run
  // that stopped at 70 still shows 70.
  EXPECT_EQ(*table.get("a"), (JobProgress{"Generating DFMEA...", 70, true}));
  // A late report of a finished run changes nothing.
  table.update("a", "Exporting Excel...", 85);
  EXPECT_EQ(*table.get("a"), (JobProgress{"Generating DFMEA...", 70, true}));
}

TEST(JobTable, IgnoresUnknownIdsAndClampsPercentages) {
  JobTable table;
  table.update("nobody", "x", 50);
  table.finish("nobody");
  // Only start creates entries, so a stray update or finish must not leave one behind.
  EXPECT_EQ(table.size(), 0u);
  table.start("j");
  table.update("j", "low", -5);
  EXPECT_EQ(table.get("j")->percent, 0);
  table.update("j", "high", 250);
  EXPECT_EQ(table.get("j")->percent, 100);
}

TEST(JobTable, RestartingAnIdBeginsAfresh) {
  JobTable table;
  table.start("same");
  table.update("same", "Done!", 100);
  table.finish("same");
  table.start("same");
  EXPECT_EQ(*table.get("same"), JobProgress{});
  table.update("same", "Parsing BOM...", 15);
  EXPECT_EQ(table.get("same")->message, "Parsing BOM...");
}

TEST(JobTable, ForgetsTheOldestFinishedJobsButNeverARunningOne) {
  JobTable table;
  table.start("running");
  // Ten more jobs finish than the table keeps, so f0 to f9 are dropped and f10 is the oldest left.
  // The running job is older than all of them but does not count towards the limit, hence the size
  // of MAX_FINISHED_JOBS + 1.
  for (std::size_t i = 0; i < MAX_FINISHED_JOBS + 10; ++i) {
    std::string id = "f" + std::to_string(i);
    table.start(id);
    table.finish(id);
  }
  EXPECT_EQ(table.size(), MAX_FINISHED_JOBS + 1);
  EXPECT_TRUE(table.get("running").has_value());
  EXPECT_FALSE(table.get("f0").has_value());
  EXPECT_FALSE(table.get("f9").has_value());
  EXPECT_TRUE(table.get("f10").has_value());
  EXPECT_TRUE(table.get("f" + std::to_string(MAX_FINISHED_JOBS + 9)).has_value());
}

TEST(JobTable, ParallelRunsKeepTheirOwnProgress) {
  JobTable table;
  constexpr int runs = 8;
  std::vector<std::thread> threads;
  for (int r = 0; r < runs; ++r)
    threads.emplace_back([&table, r] {
      std::string id = "run" + std::to_string(r);
      table.start(id);
      for (int p = 0; p <= 100; ++p) table.update(id, id + " at " + std::to_string(p), p);
      table.finish(id);
    });
  // Joining first means every run has finished before its entry is read, so the expected values
  // don't depend on thread timing.
  for (auto& t : threads) t.join();
  for (int r = 0; r < runs; ++r) {
    std::string id = "run" + std::to_string(r);
    EXPECT_EQ(*table.get(id), (JobProgress{id + " at 100", 100, true}));
  }
}

TEST(JobRun, RecordsOnlyWhenAJobIdIsGiven) {
  JobTable table;
  {
    JobRun run(ordered_json{{"schematic_path", "x.kicad_sch"}}, table);
    EXPECT_FALSE(static_cast<bool>(run.callback()));
  }
  {
    // A blank id counts as no id: the callback is empty and no entry is created.
    JobRun run(ordered_json{{"job_id", "   "}}, table);
    EXPECT_FALSE(static_cast<bool>(run.callback()));
  }
  EXPECT_EQ(table.size(), 0u);
  {
    // The id is trimmed, so the entry is found under "page-1". The inner block matters: leaving it
    // destroys run, which marks the job done.
    JobRun run(ordered_json{{"job_id", " page-1 "}}, table);
    auto report = run.callback();
    ASSERT_TRUE(static_cast<bool>(report));
    report("Building circuit graph...", 25);
    EXPECT_EQ(*table.get("page-1"), (JobProgress{"Building circuit graph...", 25, false}));
  }
  EXPECT_TRUE(table.get("page-1")->done);
}

TEST(JobRun, MarksTheJobDoneWhenTheRunThrows) {
  JobTable table;
  try {
    // Unwinding destroys run before the handler is entered, so the job ends as done with its last
    // report, 10 percent, intact.
    JobRun run(ordered_json{{"job_id", "boom"}}, table);
    run.callback()("Parsing schematic...", 10);
    throw std::runtime_error("parse failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(*table.get("boom"), (JobProgress{"Parsing schematic...", 10, true}));
}

TEST(JobIdParam, RejectsIdsThatAreNotShortText) {
  EXPECT_THROW(job_id_param(ordered_json{{"job_id", 12}}), InputError);
  EXPECT_THROW(job_id_param(ordered_json{{"job_id", std::string(MAX_JOB_ID_CHARS + 1, 'x')}}), InputError);
  // Characters, not bytes: 128 Japanese characters are within the limit.
  std::string japanese;
  // Each of these characters takes three bytes in UTF-8, so a limit counted in bytes would reject
  // this string.
  for (std::size_t i = 0; i < MAX_JOB_ID_CHARS; ++i) japanese += "進";
  EXPECT_EQ(job_id_param(ordered_json{{"job_id", japanese}}), japanese);
  // A null id, or parameters that are not an object, mean "no id" rather than an error.
  EXPECT_EQ(job_id_param(ordered_json{{"job_id", nullptr}}), std::nullopt);
  EXPECT_EQ(job_id_param(ordered_json::array()), std::nullopt);
}

TEST(ProgressRequest, AnswersThroughTheDispatcher) {
  // This table outlives the test, so the id should stay distinct from those of other tests using
  // it.
  get_job_table().start("dispatch-job");
  get_job_table().update("dispatch-job", "Exporting Excel...", 85);
  ordered_json r =
      handle_request(ordered_json::parse(R"({"id":3,"method":"progress","params":{"job_id":"dispatch-job"}})"));
  EXPECT_EQ(
      util::dump_compact(r),
      R"({"id":3,"result":{"job_id":"dispatch-job","found":true,"message":"Exporting Excel...","percent":85,"done":false}})");

  // An unknown id is a normal result with found set to false; only a missing id produces an error.
  ordered_json unknown =
      handle_request(ordered_json::parse(R"({"id":4,"method":"progress","params":{"job_id":"never"}})"));
  EXPECT_EQ(util::dump_compact(unknown["result"]),
            R"({"job_id":"never","found":false,"message":"","percent":0,"done":false})");

  ordered_json missing = handle_request(ordered_json::parse(R"({"id":5,"method":"progress","params":{}})"));
  EXPECT_EQ(missing["error"]["code"], CODE_INPUT);
  EXPECT_EQ(missing["error"]["message"], "job_id is required");
  get_job_table().finish("dispatch-job");
}

}  // namespace
