/*
 * Sends JSON requests through the dispatcher and through the line-based layer above it, and checks
 * the answers, often as exact compact text so that member order counts too. The dispatcher tests
 * pass parsed values, while the stdio tests pass raw text and so also cover input that cannot be
 * parsed. The shutdown action and the loggers are shared by the whole process, which is why tests
 * that hook into them detach their local objects again before returning.
 */
#include "engine/server/dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <atomic>
#include <thread>

#include "engine/logging.h"
#include "engine/server/stdio.h"
#include "engine/util/file.h"
#include "tests/support/support.h"

namespace {

using namespace engine;
using namespace engine::server;

ordered_json request(const std::string& text) { return ordered_json::parse(text); }

TEST(Dispatch, PingEchoesTheId) {
  // The id must keep its JSON type. Its text is pasted into both the request and the expected
  // answer, so it has to be in compact form already, such as [1,2] without a space.
  const char* ids[] = {R"(7)", R"("abc")", R"(null)", R"([1,2])", R"(1.5)"};
  for (const char* id : ids) {
    ordered_json r = handle_request(request(std::string(R"({"method":"ping","id":)") + id + "}"));
    EXPECT_EQ(util::dump_compact(r), std::string(R"({"id":)") + id + R"(,"result":{"status":"ok","version":"0.1.0"}})");
  }
  ordered_json no_id = handle_request(request(R"({"method":"ping"})"));
  EXPECT_TRUE(no_id["id"].is_null());
  EXPECT_EQ(no_id.size(), 2u);
}

TEST(Dispatch, UnknownMethodsAreCaseSensitive) {
  struct Case {
    const char* req;
    const char* message;
  };
  // A request without a method is handled like one with an empty name, hence the message that ends
  // right after the colon and space.
  const Case cases[] = {
      {R"({"id":1,"method":"Ping"})", "Unknown method: Ping"},
      {R"({"id":1})", "Unknown method: "},
      {R"({"id":1,"method":"PING"})", "Unknown method: PING"},
  };
  for (const auto& c : cases) {
    ordered_json r = handle_request(request(c.req));
    EXPECT_EQ(util::dump_compact(r),
              std::string(R"({"id":1,"error":{"code":-32601,"message":")") + c.message + R"("}})");
  }
}

TEST(Dispatch, EveryMethodOfTheTableIsDispatched) {
  const std::vector<std::string> names = {"ping",   "parse",  "analyze",   "generate", "export",  "shutdown",
                                          "status", "config", "open_file", "lint",     "progress", "profiles"};
  // The assertion stops the test before the loop could index past the end of a shorter table. The
  // order of the entries is part of the check.
  ASSERT_EQ(method_table().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(method_table()[i].first, names[i]);
}

TEST(Dispatch, StatusReportsMemoryAndUptime) {
  ordered_json r = handle_request(request(R"({"id":2,"method":"status"})"));
  const auto& res = r["result"];
  EXPECT_EQ(res["status"], "ok");
  EXPECT_EQ(res["version"], "0.1.0");
  EXPECT_TRUE(res["memory_mb"].is_number());
  EXPECT_GT(res["memory_mb"].get<double>(), 0.5);
  EXPECT_TRUE(res["uptime_seconds"].is_number_integer());
  EXPECT_GE(res["uptime_seconds"].get<long long>(), 0);
  // Two decimals at most.
  double mb = res["memory_mb"].get<double>();
  // The tolerance absorbs binary rounding: 12.34 gives 1234 almost exactly and passes, while
  // 12.345 gives 1234.5 and misses by half.
  EXPECT_NEAR(mb * 100, std::round(mb * 100), 1e-6);
}

TEST(Dispatch, ErrorResponseLeavesOutEmptyMembers) {
  EXPECT_EQ(util::dump_compact(error_response(5, "boom")), R"({"id":5,"error":{"code":-32000,"message":"boom"}})");
  EXPECT_EQ(util::dump_compact(error_response("a", "m", "trace", -32001, "hint")),
            R"({"id":"a","error":{"code":-32001,"message":"m","detail":"trace","user_hint":"hint"}})");
}

TEST(Dispatch, HandlerFailureBecomesGenericErrorWithTrace) {
  // A failure that is not one of the engine's input, processing or output errors (here: a folder
  // given as the workbook) is -32000, text untranslated.
  ordered_json params = {{"file_path", std::filesystem::path(__FILE__).parent_path().string()}};
  // The folder is the one this source was compiled from, so it must still exist where the test
  // runs.
  ordered_json r = handle_request(ordered_json{{"id", 3}, {"method", "lint"}, {"params", params}});
  ASSERT_TRUE(r.contains("error"));
  EXPECT_EQ(r["error"]["code"], -32000);
  EXPECT_TRUE(r["error"].contains("detail"));
  EXPECT_FALSE(r["error"].contains("user_hint"));
  EXPECT_EQ(r.size(), 2u);
}

TEST(Dispatch, ShutdownAnswersFirstAndExitsLater) {
  std::atomic<bool> called{false};
  // The action writes to a local of this test, so the loop below keeps that local alive while it
  // waits, for five seconds at most. This thread only sleeps there, so the call has to come from
  // another thread, hence the atomic.
  set_shutdown_action([&] { called = true; });
  auto start = std::chrono::steady_clock::now();
  ordered_json r = handle_request(request(R"({"id":9,"method":"shutdown"})"));
  EXPECT_EQ(util::dump_compact(r), R"({"id":9,"result":{"status":"shutting_down"}})");
  // The answer must be in hand before the action runs, or the caller would never get to read it.
  EXPECT_FALSE(called.load());
  while (!called && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(called.load());
  // The clock was started before the request, so the measured time includes the whole delay before
  // the action.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
  // Drops the action that refers to the local variable; a later shutdown request would otherwise
  // write to a dead stack frame.
  set_shutdown_action([] { std::_Exit(0); });
}

TEST(Dispatch, LogsEachRequest) {
  auto mem = std::make_shared<logging::MemoryHandler>();
  auto& log = logging::get_logger("engine.server");
  auto& engine_log = logging::get_logger("engine");
  // Needed for the DEBUG line that opens the handling of each request.
  engine_log.set_level(logging::Level::DEBUG);
  log.add_handler(mem);
  handle_request(request(R"({"id":"x1","method":"ping"})"));
  handle_request(request(R"({"method":"nope"})"));
  // Detached before the first ASSERT, which may leave the test early, so that later tests do not
  // log into this handler.
  log.remove_handler(mem);
  auto lines = mem->lines();
  // Two lines per request: the known method logs its start and its completion, the unknown one its
  // start and a warning in place of the completion.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("[DEBUG] engine.server: Handling request: method=ping, id=x1"), std::string::npos);
  EXPECT_NE(lines[1].find("Request x1 completed successfully"), std::string::npos);
  EXPECT_NE(lines[2].find("method=nope, id=None"), std::string::npos);
  EXPECT_NE(lines[3].find("[WARNING] engine.server: Unknown method: nope"), std::string::npos);
}

TEST(StdioLines, InvalidAndNonObjectLines) {
  std::string bad = handle_line("{not json é");
  ordered_json r = ordered_json::parse(bad);
  EXPECT_TRUE(r["id"].is_null());
  EXPECT_EQ(r["error"]["code"], -32000);
  EXPECT_EQ(r["error"]["message"].get<std::string>().rfind("Invalid JSON: ", 0), 0u);
  EXPECT_FALSE(r["error"].contains("detail"));
  // The loop variable is unsigned because a byte such as 0xC3 would be negative in a signed char
  // and pass the comparison unnoticed.
  for (unsigned char c : bad) EXPECT_LT(c, 0x80) << "invalid-JSON answers are ASCII with \\u escapes";

  for (const char* line : {"[1,2]", "42", "\"ping\""}) {
    ordered_json nr = ordered_json::parse(handle_line(line));
    EXPECT_EQ(nr["error"]["code"], -32000) << line;
    EXPECT_TRUE(nr["id"].is_null());
  }
}

TEST(StdioLines, ServeStopsAtEmptyLineAndKeepsOrder) {
  // Spaces around a request are tolerated, and a broken line gets an answer without ending the
  // loop. The empty line does end it, so the valid request with id 4 stays unanswered and three
  // answers remain.
  std::istringstream in(
      "{\"id\":1,\"method\":\"ping\"}\n  {\"id\":2,\"method\":\"Ping\"}  \nnot json\n\n{\"id\":4,\"method\":\"ping\"}\n");
  std::ostringstream out;
  serve(in, out);
  std::istringstream lines(out.str());
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(ordered_json::parse(got[0])["id"], 1);
  EXPECT_EQ(ordered_json::parse(got[1])["error"]["code"], -32601);
  EXPECT_EQ(ordered_json::parse(got[2])["error"]["code"], -32000);
}

TEST(StdioLines, NonAsciiKeptInNormalResponses) {
  std::string out = handle_line(R"({"id":"故障","method":"ping"})");
  EXPECT_EQ(out, R"({"id":"故障","result":{"status":"ok","version":"0.1.0"}})");
}

}  // namespace

namespace {

TEST(StdioLines, DeeplyNestedLineIsRefusedNotACrash) {
  // The brackets balance, so the line is well-formed and its depth is the sole reason to refuse
  // it.
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  std::string line = "{\"id\":" + deep + ",\"method\":\"ping\"}";
  auto r = engine::ordered_json::parse(engine::server::handle_line(line));
  EXPECT_TRUE(r["id"].is_null());
  EXPECT_EQ(r["error"]["code"], -32000);
  EXPECT_EQ(r["error"]["message"].get<std::string>().rfind("Invalid JSON: nesting deeper than", 0), 0u);
  // A nested but reasonable request still works.
  std::string ok = "{\"id\":" + std::string(100, '[') + std::string(100, ']') + ",\"method\":\"ping\"}";
  EXPECT_TRUE(engine::ordered_json::parse(engine::server::handle_line(ok)).contains("result"));
}

}  // namespace

namespace {

// A number beyond the range of a double is refused as invalid JSON, not thrown past the line
// handler (the reader reports it as out of range, not as a parse error): found by fuzzing.
TEST(StdioLines, NumberBeyondDoubleRangeIsInvalidJson) {
  for (const char* name : {"number_overflow_line.txt", "number_overflow_param.json"}) {
    std::string line = engine::util::read_file(fwtest::fixtures_dir() / "server" / name);
    std::string answer;
    // The answer is declared outside the macro so that it outlives the macro's own block. A throw
    // ends the test here, since parsing an empty answer next would only add a second, misleading
    // failure.
    ASSERT_NO_THROW(answer = engine::server::handle_line(line)) << name;
    auto r = engine::ordered_json::parse(answer);
    EXPECT_TRUE(r["id"].is_null()) << name;
    EXPECT_EQ(r["error"]["code"], -32000) << name;
    EXPECT_EQ(r["error"]["message"].get<std::string>().rfind("Invalid JSON: ", 0), 0u) << name;
  }
}

}  // namespace
