// Drives the real faultweave-engine binary over its standard streams.
#include <gtest/gtest.h>

#include "engine/util/json.h"
#include "tests/support/support.h"

namespace {

using engine::ordered_json;
using namespace std::chrono_literals;

// Runs the engine as a child process and checks what it writes to standard output, standard error
// and its log file, and how it exits. Most tests build newline-separated JSON requests, hand them
// over as the whole standard input and read the replies back as lines; the shutdown test instead
// holds a child open and talks to it. HOME points at the fixture's temporary folder, so logs land
// under its .faultweave folder and the runs within one test share it. GoogleTest builds a new
// fixture for each test, so no logs carry over between tests.
class EngineStdio : public ::testing::Test {
 protected:
  fwtest::TempDir home;
  fwtest::Child::Options options() const { return {{{"HOME", home.path().string()}}, std::nullopt}; }
  std::string engine() const { return (fwtest::bin_dir() / "faultweave-engine").string(); }
};

TEST_F(EngineStdio, PingPrintsTheExactLine) {
  // The input ends after this one line, so exit code 0 also shows that end of input is a normal
  // way to stop.
  auto r = fwtest::run({engine()}, "{\"id\":7,\"method\":\"ping\"}\n", options());
  EXPECT_EQ(r.exit_code, 0);
  // The whole of standard output is compared, so a log line that strayed into the reply stream
  // would fail here.
  EXPECT_EQ(r.out, "{\"id\":7,\"result\":{\"status\":\"ok\",\"version\":\"0.1.0\"}}\n");
  EXPECT_NE(r.err.find("[INFO] engine: Faultweave Server v0.1.0 starting (log_level=INFO)"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".faultweave" / "logs" / "engine.log"));
}

// A log folder that cannot be written does not keep the service from starting: the log goes to
// standard error, with a warning that says why.
TEST_F(EngineStdio, AnUnwritableLogFolderLogsToStandardError) {
  for (bool folder_is_file : {true, false}) {
    SCOPED_TRACE(folder_is_file ? "a file in the folder's place" : "the log file is a folder");
    // Clears what the round before left: the first one puts a plain file at logs, and
    // create_directories could not build logs/engine.log through it.
    std::filesystem::remove_all(home.path() / ".faultweave");
    // The two rounds fail at different steps: first the logs folder cannot be made because a file
    // has its name, then the folder is there but engine.log cannot be opened as a file.
    if (folder_is_file)
      fwtest::write_text(home.path() / ".faultweave" / "logs", "not a folder");
    else
      std::filesystem::create_directories(home.path() / ".faultweave" / "logs" / "engine.log");
    auto r = fwtest::run({engine()}, "{\"id\":7,\"method\":\"ping\"}\n", options());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"id\":7,\"result\":{\"status\":\"ok\",\"version\":\"0.1.0\"}}\n");
    EXPECT_NE(r.err.find("[WARNING] engine: Cannot write the log file "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("logging to standard error only"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Faultweave Server v0.1.0 starting"), std::string::npos) << r.err;
  }
}

// Objects with very many members: bounded per request and read in linear time.
TEST_F(EngineStdio, RequestsOfManyMembersAreBounded) {
  std::string many = "{\"id\":1,\"method\":\"ping\",\"params\":{";
  // The first member gets no comma before it. With id, method and params in the outer object the
  // request has 100,003 members, just over the limit of 100,000.
  for (int i = 0; i < 100000; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  many += "}}\n";
  // The small second request shows that the engine goes on reading after it has refused the first.
  auto r = fwtest::run({engine()}, many + "{\"id\":2,\"method\":\"ping\"}\n", options());
  EXPECT_EQ(r.exit_code, 0);
  std::istringstream lines(r.out);
  std::string first, second;
  ASSERT_TRUE(std::getline(lines, first) && std::getline(lines, second)) << r.out;
  EXPECT_EQ(ordered_json::parse(first)["error"]["message"], "Invalid JSON: more than 100000 object members");
  EXPECT_EQ(ordered_json::parse(second)["result"]["status"], "ok");
}

TEST_F(EngineStdio, MixedSessionAnswersEveryLineInOrder) {
  // Method names are case-sensitive, so "Ping" is unknown; a request without a method is answered
  // as one with an empty name. "{oops" is not JSON, so no id can be read and the reply carries
  // null. The array is valid JSON but not a request object, and gets code -32000.
  std::string input =
      "{\"id\":1,\"method\":\"status\"}\n"
      "{\"id\":2,\"method\":\"Ping\"}\n"
      "{\"id\":3}\n"
      "{oops\n"
      "[1,2,3]\n"
      "{\"id\":6,\"method\":\"ping\"}\n"
      "\n"
      "{\"id\":8,\"method\":\"ping\"}\n";
  auto r = fwtest::run({engine()}, input, options());
  EXPECT_EQ(r.exit_code, 0);
  std::vector<ordered_json> responses;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) responses.push_back(ordered_json::parse(l));
  ASSERT_EQ(responses.size(), 6u) << r.out;  // the empty line ends the loop before id 8
  EXPECT_EQ(responses[0]["result"]["status"], "ok");
  EXPECT_TRUE(responses[0]["result"].contains("memory_mb"));
  EXPECT_EQ(responses[1]["error"]["message"], "Unknown method: Ping");
  EXPECT_EQ(responses[2]["error"]["message"], "Unknown method: ");
  EXPECT_EQ(responses[2]["id"], 3);
  EXPECT_TRUE(responses[3]["id"].is_null());
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // parser's own wording after the prefix is left open.
  EXPECT_EQ(responses[3]["error"]["message"].get<std::string>().rfind("Invalid JSON: ", 0), 0u);
  EXPECT_EQ(responses[4]["error"]["code"], -32000);
  EXPECT_EQ(responses[5]["id"], 6);
}

TEST_F(EngineStdio, ManyRequestsGiveWholeLines) {
  std::string input;
  for (int i = 0; i < 500; ++i) input += "{\"id\":" + std::to_string(i) + ",\"method\":\"status\"}\n";
  auto r = fwtest::run({engine(), "--log-level", "WARNING"}, input, options());
  EXPECT_EQ(r.exit_code, 0);
  std::istringstream lines(r.out);
  int n = 0;
  // n rises after each reply, so it is both the count and the id expected next: the first line
  // must carry id 0, the last 499. A torn or mixed line makes parse throw, which also fails the
  // test.
  for (std::string l; std::getline(lines, l); ++n) {
    auto j = ordered_json::parse(l);
    EXPECT_EQ(j["id"], n);
  }
  EXPECT_EQ(n, 500);
}

TEST_F(EngineStdio, ShutdownAnswersThenExitsWithZero) {
  fwtest::Child child({engine()}, options());
  child.write("{\"id\":1,\"method\":\"shutdown\"}\n");
  auto line = child.read_line(10s);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "{\"id\":1,\"result\":{\"status\":\"shutting_down\"}}");
  // The clock starts once the reply is in, so the 3 seconds cover only the exit. The wait is
  // longer, 10 seconds, so that a slow exit is still seen with its code.
  auto start = std::chrono::steady_clock::now();
  // Standard input stays open: the exit comes from the shutdown thread, not from end of input.
  auto code = child.wait(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(EngineStdio, CommandLineOptions) {
  auto help = fwtest::run({engine(), "--help"}, "", options());
  EXPECT_EQ(help.exit_code, 0);
  for (const char* text : {"Faultweave JSON-RPC Server", "HTTP port (default: 8765)", "HTTP host (default: 127.0.0.1)",
                           "Log level (default: INFO)", "--http"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  // Command-line errors end with code 2 and say what was wrong, before anything starts. (Port 0
  // stays valid: it asks for any free port.)
  struct Bad {
    std::vector<std::string> args;
    const char* says;
  };
  // Ports are tried just outside both ends of the range, -1 and 65536; 65535 is accepted further
  // down.
  const Bad bad_cases[] = {
      {{"--log-level", "TRACE"}, "--log-level"},
      {{"--log-level", ""}, "--log-level"},
      {{"--port", "70000"}, "--port"},
      {{"--port", "65536"}, "--port"},
      {{"--port", "-1"}, "--port"},
      {{"--port", "http"}, "--port"},
      {{"--http", "--port", "99999"}, "--port"},
      {{"--no-such-option"}, "--no-such-option"},
  };
  for (const auto& c : bad_cases) {
    std::vector<std::string> argv = {engine()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto bad = fwtest::run(argv, "", options(), std::chrono::seconds(20));
    EXPECT_EQ(bad.exit_code, 2) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "") << "\n" << bad.err;
    EXPECT_NE(bad.err.find(c.says), std::string::npos) << bad.err;
    // The start line is logged at INFO, the default level, so its absence shows that the arguments
    // were refused before the service started.
    EXPECT_EQ(bad.err.find("starting"), std::string::npos) << bad.err;
  }
  // Log levels in any case; the log names the level in capitals.
  for (const char* level : {"warning", "Error", "iNfO"}) {
    auto r = fwtest::run({engine(), "--log-level", level}, "{\"id\":1,\"method\":\"ping\"}\n", options());
    EXPECT_EQ(r.exit_code, 0) << level << r.err;
    EXPECT_NE(r.out.find("\"status\":\"ok\""), std::string::npos) << level;
  }
  auto info = fwtest::run({engine(), "--log-level", "info"}, "", options());
  EXPECT_NE(info.err.find("(log_level=INFO)"), std::string::npos) << info.err;
  auto edge = fwtest::run({engine(), "--port", "65535"}, "", options());  // the stdio service ignores it, accepts it
  EXPECT_EQ(edge.exit_code, 0) << edge.err;
  auto debug = fwtest::run({engine(), "--log-level", "DEBUG"}, "{\"id\":1,\"method\":\"ping\"}\n", options());
  EXPECT_EQ(debug.exit_code, 0);
  EXPECT_NE(debug.err.find("(log_level=DEBUG)"), std::string::npos);
  // Debug lines go to the log file, not to standard error (which stays at INFO).
  std::string log = fwtest::read_text(home.path() / ".faultweave" / "logs" / "engine.log");
  // Only the last run asked for DEBUG, so this line in the log file under the shared home comes
  // from that run.
  EXPECT_NE(log.find("[DEBUG] engine.server: Handling request: method=ping, id=1"), std::string::npos);
  EXPECT_EQ(debug.err.find("Handling request"), std::string::npos);
}

}  // namespace
