// Drives the real faultweave-engine binary in HTTP mode on a free loopback port.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "engine/util/json.h"
#include "engine/xlsx/xlsx.h"
#include <zip.h>
#include "tests/support/support.h"

namespace {

using engine::ordered_json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The running engine's access token, as its token file holds it.
std::string g_token;

// Reads g_token at the moment of the call, so a request built before start() has run carries
// whatever token the previous test left there. The trailing CRLF lets the result be spliced
// straight into a header block.
std::string token_line() { return "X-Faultweave-Token: " + g_token + "\r\n"; }

// `extra` goes in verbatim right before Content-Length, so it has to consist of complete header
// lines, each ending in CRLF. Content-Length counts bytes, which keeps bodies with Japanese text
// correct. Pass `with_token` as false to see how the engine treats a caller that has no token.
std::string rpc_request(int port, const std::string& body, const std::string& extra = "", bool with_token = true) {
  return "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nContent-Type: application/json\r\n" +
         (with_token ? token_line() : "") + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// Sends no token header. Targets that need the token carry it in their query string, as a browser
// opening the page would.
std::string get_request(int port, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// Googletest builds a new fixture for each test, so no two tests share a home folder, a temporary
// folder or an engine process. `child` is declared last and therefore destroyed first, while both
// directories still exist.
class EngineHttp : public ::testing::Test {
 protected:
  fwtest::TempDir home;
  fwtest::TempDir tmp;
  // Stays 0 until start() sets it; afterwards it is the port the engine answers on, which may
  // differ from the one it was asked for.
  int port = 0;
  std::unique_ptr<fwtest::Child> child;

  // Points the engine's HOME and TMPDIR at this test's own folders. That is what lets the tests
  // look for settings, tokens, logs and uploads under `home`, and check that `tmp` stays empty.
  fwtest::Child::Options options() const {
    return {{{"HOME", home.path().string()}, {"TMPDIR", tmp.path().string()}}, std::nullopt};
  }

  // Starts the engine on `wanted` (a free port when 0) and waits for its health answer on
  // `expect_port` (the same port unless the test occupies it).
  void start(int wanted = 0, int expect_port = 0, const std::vector<std::string>& extra = {}) {
    port = wanted != 0 ? wanted : fwtest::free_tcp_port();
    std::vector<std::string> argv = {(fwtest::bin_dir() / "faultweave-engine").string(), "--http", "--port",
                                     std::to_string(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    child = std::make_unique<fwtest::Child>(argv, options());
    // The command line already holds the wanted port, so this changes just where the test looks.
    // With start(base, base + 1) the engine is told `base`, while the health poll and all later
    // requests go to base + 1.
    if (expect_port != 0) port = expect_port;
    // Up to 100 attempts with 50 ms between them, so a slow start gets at least five seconds
    // before the test gives up.
    for (int i = 0; i < 100; ++i) {
      if (fwtest::http_status(fwtest::http_raw(port, get_request(port, "/health"), 1s)) == 200) {
        // The token file is named after the port the engine really listens on, hence the lookup by
        // the adjusted `port`. It is read after the first healthy answer, and its trailing
        // newlines are cut because one inside a header line would break the request.
        g_token = fwtest::read_text(home.path() / ".faultweave" / ("http-" + std::to_string(port) + ".token"));
        while (!g_token.empty() && g_token.back() == '\n') g_token.pop_back();
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    // FAIL() returns from the enclosing function, which therefore has to be void; the token
    // travels through g_token instead of a return value.
    FAIL() << "the engine did not answer on port " << port;
  }

  // Runs after failed and skipped tests too, so `child` may be null or already finished. wait()
  // yields an optional exit code, so an exit with code 0 still counts as ended. A running engine
  // gets five seconds to obey SIGTERM before SIGKILL, and the last wait collects it.
  void TearDown() override {
    if (child && !child->wait(0ms)) {
      child->kill(SIGTERM);
      if (!child->wait(5s)) child->kill(SIGKILL);
      child->wait(5s);
    }
  }

  // Expects HTTP 200 even for calls that fail inside the engine, since such errors come back as an
  // `error` member in a 200 answer. Requests meant to be refused with another status must go
  // through http_raw directly. EXPECT is used because ASSERT cannot appear in a function that
  // returns a value.
  ordered_json rpc(const std::string& body) {
    std::string r = fwtest::http_raw(port, rpc_request(port, body));
    EXPECT_EQ(fwtest::http_status(r), 200) << r;
    return ordered_json::parse(fwtest::http_body(r));
  }
};

TEST_F(EngineHttp, ServesEveryRoute) {
  start();
  // Neither a token nor the extra query may stop the health route from answering; start() relies
  // on the former, as it polls before it knows the token.
  std::string health = fwtest::http_raw(port, get_request(port, "/health?x=1"));
  EXPECT_EQ(fwtest::http_status(health), 200);
  // Compared as exact text, so key order, spacing and the version number all count. A version
  // change in the engine has to be made here as well.
  EXPECT_EQ(fwtest::http_body(health), R"({"status":"ok","version":"0.1.0"})");
  // A request without an id is still answered, with `id` set to null.
  EXPECT_EQ(engine::util::dump_compact(rpc(R"({"method":"ping"})")),
            R"({"id":null,"result":{"status":"ok","version":"0.1.0"}})");
  EXPECT_EQ(rpc(R"({"id":"s","method":"status"})")["result"]["status"], "ok");

  // The installed guide pages, in both languages.
  for (const char* page : {"/docs/input_format_guide_en.html", "/docs/input_format_guide_ja.html",
                           "/docs/input_format_guide.html?lang=ja"}) {
    std::string r = fwtest::http_raw(port, get_request(port, page));
    EXPECT_EQ(fwtest::http_status(r), 200) << page;
    EXPECT_NE(fwtest::http_body(r).find("<html"), std::string::npos) << page;
  }
  // The title text proves that the Japanese guide came back, which the `<html` check above cannot
  // tell from the English one.
  EXPECT_NE(fwtest::http_body(fwtest::http_raw(port, get_request(port, "/docs/input_format_guide_ja.html")))
                .find("入力ファイル形式ガイド"),
            std::string::npos);
  // The page itself: served when the UI is part of the build, else the 500 notice.
  int root = fwtest::http_status(fwtest::http_raw(port, get_request(port, "/index.html?token=" + g_token + "#top")));
  EXPECT_TRUE(root == 200 || root == 500) << root;

  EXPECT_EQ(fwtest::http_status(fwtest::http_raw(port, get_request(port, "/missing"))), 404);
  // Both requests name a foreign host and carry no token, yet get 200 and 501 instead of 403: the
  // answer here depends on the HTTP method alone.
  EXPECT_EQ(fwtest::http_status(fwtest::http_raw(port, "OPTIONS /rpc HTTP/1.1\r\nHost: x\r\n\r\n")), 200);
  EXPECT_EQ(fwtest::http_status(fwtest::http_raw(port, "DELETE /rpc HTTP/1.1\r\nHost: x\r\n\r\n")), 501);

  // Sent with a valid token, so the 400 can come from nothing but the malformed body.
  std::string bad = fwtest::http_raw(port, rpc_request(port, "{not json"));
  EXPECT_EQ(fwtest::http_status(bad), 400);
  EXPECT_EQ(ordered_json::parse(fwtest::http_body(bad))["error"]["code"], -32000);
  // 10485761 is 10 * 1024 * 1024 + 1. No body follows the headers, so the engine has to refuse on
  // the declared length alone; if it waited for the bytes first, this request would get no 413.
  std::string big = fwtest::http_raw(port, "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                                               token_line() + "Content-Length: 10485761\r\n\r\n");
  EXPECT_EQ(fwtest::http_status(big), 413);
  EXPECT_EQ(ordered_json::parse(fwtest::http_body(big))["error"]["message"], "Request body too large (10485761 bytes)");
  std::string empty = fwtest::http_raw(port, rpc_request(port, ""));
  EXPECT_EQ(fwtest::http_status(empty), 400);
  EXPECT_EQ(ordered_json::parse(fwtest::http_body(empty))["error"]["message"], "Empty request body");
}

TEST_F(EngineHttp, RefusesForeignOriginsAndHosts) {
  start();
  // All three attempts below send this same body with a valid token, so Origin and Host alone
  // decide the outcome. The stored value must be read back before the last attempt, because that
  // one is accepted and does change the setting.
  std::string body = R"({"id":1,"method":"config","params":{"action":"set","key":"organization_name","value":"pwned"}})";
  std::string foreign = fwtest::http_raw(port, rpc_request(port, body, "Origin: https://attacker.example\r\n"));
  EXPECT_EQ(fwtest::http_status(foreign), 403);
  // Written out by hand because rpc_request() fixes the Host header to 127.0.0.1.
  std::string rebound = "POST /rpc HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port) + "\r\n" + token_line() +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  EXPECT_EQ(fwtest::http_status(fwtest::http_raw(port, rebound)), 403);
  // Neither reached the settings.
  EXPECT_EQ(rpc(R"({"method":"config","params":{"key":"organization_name"}})")["result"]["value"], "");
  // The service's own page may.
  std::string own = fwtest::http_raw(port, rpc_request(port, body, "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n"));
  EXPECT_EQ(fwtest::http_status(own), 200);
}

TEST_F(EngineHttp, HundredConcurrentSettingChangesAreAllKept) {
  start();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 100; ++i)
    threads.emplace_back([&, i] {
      // For i = 7 this gives
      // {"id":7,"method":"config","params":{"action":"set","key":"k7","value":7}}. Every thread
      // sets a key of its own, so a change lost to a concurrent write shows up as a missing key.
      // `i` is captured by value because the loop moves on while the threads run.
      std::string body = R"({"id":)" + std::to_string(i) + R"(,"method":"config","params":{"action":"set","key":"k)" +
                         std::to_string(i) + R"(","value":)" + std::to_string(i) + "}}";
      std::string r = fwtest::http_raw(port, rpc_request(port, body));
      if (fwtest::http_status(r) == 200 && ordered_json::parse(fwtest::http_body(r)).contains("result")) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 100);
  // Read from disk while the engine is still running: a setting has to be in the file by the time
  // its request is answered, not at shutdown.
  ordered_json stored = ordered_json::parse(fwtest::read_text(home.path() / ".faultweave" / "config.json"));
  // The fallback -1 lies outside 0 to 99, so a missing key can never pass for a stored value.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(stored.value("k" + std::to_string(i), -1), i) << i;
  // No request here touches this key, so its presence shows that the hundred writes left the other
  // settings in place.
  EXPECT_EQ(stored["default_env_profile"], "Cabin");
}

TEST_F(EngineHttp, SlowRequestsDoNotHoldUpPings) {
  start();
  // Half-sent requests occupy their connections the way a long generation does.
  std::vector<int> slow;
  for (int i = 0; i < 8; ++i) {
    int fd = fwtest::connect_to_loopback(port);
    ASSERT_GE(fd, 0);
    // Announces 500 body bytes but sends 20, which leaves the engine waiting for the other 480 for
    // as long as the socket stays open.
    std::string head = "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + token_line() +
                       "Content-Length: 500\r\n\r\n{\"method\":\"generate\"";
    // MSG_NOSIGNAL turns a connection closed by the engine into an error return; otherwise SIGPIPE
    // would end the whole test program.
    ASSERT_GT(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), 0);
    slow.push_back(fd);
  }
  std::atomic<int> ok{0};
  std::vector<std::thread> pings;
  // The clock covers all 200 pings together. If the eight stalled connections blocked other
  // requests, the pings would run into their own 10 s limit and both checks below would fail.
  auto start_time = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i)
    pings.emplace_back([&] {
      std::string r = fwtest::http_raw(port, rpc_request(port, R"({"method":"ping"})"), 10s);
      if (fwtest::http_status(r) == 200) ++ok;
    });
  for (auto& t : pings) t.join();
  EXPECT_EQ(ok.load(), 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start_time, 10s);
  // Closed after the pings have been joined, because closing earlier would free the connections
  // whose occupation is being tested.
  for (int fd : slow) ::close(fd);
}

TEST_F(EngineHttp, UploadKeepsTheLastComponentOfAWindowsName) {
  start();
  // Ends in CRLF on purpose. The CRLF before the closing boundary belongs to the delimiter, so the
  // stored file must keep the first one and drop the second to match exactly.
  std::string content = "Reference,Value\r\nR1,10k\r\n";
  std::string body = "--BOUNDARY\r\nContent-Disposition: form-data; name=\"file\"; filename=\"C:\\Users\\eng\\Desktop\\bom.csv\"\r\n"
                     "Content-Type: text/csv\r\n\r\n" + content + "\r\n--BOUNDARY--\r\n";
  // Uses `localhost` as the host, which the engine must accept just like 127.0.0.1.
  std::string req =
      "POST /upload HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n" + token_line() +
      "Content-Type: multipart/form-data; boundary=BOUNDARY\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  std::string r = fwtest::http_raw(port, req);
  ASSERT_EQ(fwtest::http_status(r), 200) << r;
  ordered_json j = ordered_json::parse(fwtest::http_body(r));
  // Into a folder of this user's own, not a shared one under the temporary directory.
  fs::path expected = home.path() / ".faultweave" / "uploads" / "bom.csv";
  EXPECT_EQ(j["filename"], "bom.csv");
  EXPECT_EQ(j["path"], expected.string());
  EXPECT_EQ(fwtest::read_text(expected), content);
  struct stat st {};
  ASSERT_EQ(::stat(expected.parent_path().c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be owner access alone, with nothing for
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fwtest::list_dir(tmp.path()).empty());
}

TEST_F(EngineHttp, JapaneseErrorsWhenTheUserChoseJapanese) {
  // In place before the engine starts, so no config request is needed to select the language.
  fwtest::write_text(home.path() / ".faultweave" / "config.json", R"({"output_language": "ja"})");
  start();
  fs::path missing = tmp.path() / "nope.kicad_sch";
  // The path is pasted into the JSON text without escaping, which works as long as the temporary
  // folder's name holds no quote or backslash.
  ordered_json r = rpc(R"({"id":1,"method":"parse","params":{"schematic_path":")" + missing.string() + R"("}})");
  std::string message = r["error"]["message"];
  // rfind(text, 0) == 0 is a starts-with test. It has to come before the code and message checks,
  // which assume the method exists.
  if (message.rfind("not implemented", 0) == 0) GTEST_SKIP() << "the parse request is not part of this build yet";
  EXPECT_EQ(r["error"]["code"], -32001);
  EXPECT_EQ(message, "ファイルが見つかりません: " + missing.string());
  EXPECT_EQ(r["error"]["user_hint"], "ファイルのパスを確認して、もう一度お試しください");
}

TEST_F(EngineHttp, TakenPortMovesToTheNextOne) {
  // Both ports below the kernel's ephemeral range, where the free ports other tests ask for and
  // their client connections' own ports never fall, and both free when the engine starts.
  int base = 0;
  int fd = -1;
  for (unsigned attempt = 0; attempt < 50 && fd < 0; ++attempt) {
    // Gives a base from 20000 to 31999. With process id 1000 the first attempt yields 7919000 %
    // 12000 = 11000, so port 31000; the second adds 104729 and lands on 27729. The process id
    // keeps parallel test runs apart, and unsigned arithmetic makes overflow wrap in a defined
    // way.
    base = 20000 + static_cast<int>((static_cast<unsigned>(::getpid()) * 7919u + attempt * 104729u) % 12000u);
    fd = fwtest::listen_on_loopback(base);
    // Probes the neighbour while `base` is held. If the neighbour is taken, `base` is released and
    // fd goes back to -1, which keeps the loop going with another pair.
    int next = fd >= 0 ? fwtest::listen_on_loopback(base + 1) : -1;
    if (next < 0 && fd >= 0) {
      ::close(fd);
      fd = -1;
    }
    // Frees the neighbour for the engine to take, whereas fd stays open until the end of the test
    // so that `base` remains occupied.
    if (next >= 0) ::close(next);
  }
  ASSERT_GE(fd, 0);
  start(base, base + 1);
  EXPECT_EQ(rpc(R"({"method":"ping"})")["result"]["status"], "ok");
  child->kill(SIGTERM);
  // Waits for the exit before reading standard error, so the log is complete when it is searched.
  ASSERT_TRUE(child->wait(10s).has_value());
  std::string err = child->read_stderr();
  EXPECT_NE(err.find("[WARNING] engine.server: Port " + std::to_string(base) + " in use ("), std::string::npos) << err;
  EXPECT_NE(err.find("HTTP JSON-RPC server listening on http://127.0.0.1:" + std::to_string(base + 1) + "/rpc"),
            std::string::npos);
  ::close(fd);
}

TEST_F(EngineHttp, TerminateSignalStopsTheService) {
  start();
  child->kill(SIGTERM);
  auto code = child->wait(10s);
  ASSERT_TRUE(code.has_value());
  // An exit code of 0 shows that the engine handled the signal and left in order instead of being
  // killed by it.
  EXPECT_EQ(*code, 0);
  std::string err = child->read_stderr();
  EXPECT_NE(err.find("[INFO] engine.server: Received signal 15, shutting down..."), std::string::npos) << err;
  // An empty result means no answer at all: the port must no longer be served once the process is
  // gone.
  EXPECT_EQ(fwtest::http_raw(port, get_request(port, "/health"), 1s), "");
}

TEST_F(EngineHttp, ShutdownRequestEndsTheProcess) {
  start();
  // The answer has to reach the client before the process goes. No signal is sent in this test, so
  // the exit below is the request's own effect.
  EXPECT_EQ(rpc(R"({"id":1,"method":"shutdown"})")["result"]["status"], "shutting_down");
  auto code = child->wait(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

}  // namespace

namespace {

// A type B design of `pairs` resistor and capacitor pairs: big enough that a generation runs for
// seconds.
void write_big_design(const fs::path& dir, int pairs) {
  // Each pair adds two parts and four pin rows. For i = 1 these are R1 and C1 joined on net N1,
  // C1's second pin on GND and R1's second pin on +5V. So 2000 pairs make 4000 parts and 8000 pin
  // rows.
  std::string bom = "Reference,Value,Footprint,Manufacturer,MPN,Description,Quantity\n";
  std::string net = "Net,Reference,Pin,PinName,PinType\n";
  for (int i = 1; i <= pairs; ++i) {
    std::string n = std::to_string(i);
    bom += "R" + n + ",10k,Resistor_SMD:R_0603_1608Metric,Yageo,RC0603FR-0710KL,Thick film resistor 10k 1%,1\n";
    bom += "C" + n + ",100nF,Capacitor_SMD:C_0603_1608Metric,Murata,GRM188R71H104KA93D,Ceramic capacitor 100nF,1\n";
    net += "N" + n + ",R" + n + ",1,~,Passive\nN" + n + ",C" + n + ",1,~,Passive\nGND,C" + n + ",2,~,Passive\n+5V,R" +
           n + ",2,~,Passive\n";
  }
  // The tests build their request paths from these two fixed names, so they have to change
  // together.
  fwtest::write_text(dir / "big_bom.csv", bom);
  fwtest::write_text(dir / "big_net.csv", net);
}

// `--http` prints the page's address with its token; the log (standard error and the log file)
// never holds the token.
TEST_F(EngineHttp, PrintsThePageAddressWithItsTokenAndLogsNoToken) {
  start(0, 0, {"--log-level", "DEBUG"});  // the access lines of every request, targets included
  ASSERT_EQ(g_token.size(), 64u);
  auto line = child->read_line(5s);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, "Open the page at http://127.0.0.1:" + std::to_string(port) + "/?token=" + g_token);
  // Puts the token into a request target, which gives the access log something to leak before the
  // log checks below.
  std::string page = fwtest::http_raw(port, get_request(port, "/?token=" + g_token));
  EXPECT_EQ(fwtest::http_status(page), 200);
  EXPECT_EQ(fwtest::http_status(fwtest::http_raw(port, get_request(port, "/"))), 403);
  EXPECT_EQ(fwtest::http_status(fwtest::http_raw(port, rpc_request(port, R"({"method":"ping"})", "", false))), 403);
  child->kill(SIGTERM);
  ASSERT_TRUE(child->wait(10s).has_value());
  // Both logs are searched after the process has ended, when nothing more can be written to them.
  EXPECT_EQ(child->read_stderr().find(g_token), std::string::npos);
  EXPECT_EQ(fwtest::read_text(home.path() / ".faultweave" / "logs" / "engine.log").find(g_token), std::string::npos);
  // The token file must disappear with the service it belongs to.
  EXPECT_FALSE(fs::exists(home.path() / ".faultweave" / ("http-" + std::to_string(port) + ".token")));
}

// Another account on the same machine: it can neither read the token nor drive the service,
// though it reaches the port. Needs root to act as that account (setpriv) and curl as the client.
TEST_F(EngineHttp, AnotherAccountCannotDriveTheService) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv") || !fs::exists("/usr/bin/curl"))
    GTEST_SKIP() << "needs root, setpriv and curl to act as a second account";
  ::chmod(home.path().c_str(), 0755);  // the home itself open to others, as homes often are
  start();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto as_nobody = [](std::vector<std::string> argv) {
    // Whatever follows `--` is the command run as uid and gid 65534. Clearing the supplementary
    // groups matters, as a group inherited from root could still open files to it.
    std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return fwtest::run(full, "", {}, 30s);
  };
  fs::path token_file = home.path() / ".faultweave" / ("http-" + std::to_string(port) + ".token");
  // Since the home folder itself is open, the refusal has to come from permissions the engine set
  // below it.
  auto cat = as_nobody({"/bin/cat", token_file.string()});
  EXPECT_NE(cat.exit_code, 0) << cat.out;
  EXPECT_EQ(cat.out.find(g_token), std::string::npos);
  const std::string set =
      R"({"id":1,"method":"config","params":{"action":"set","key":"organization_name","value":"pwned"}})";
  struct Case {
    const char* what;
    std::vector<std::string> curl;
  };
  const Case cases[] = {
      {"rpc", {"-X", "POST", "-H", "Content-Type: application/json", "--data", set, base + "/rpc"}},
      {"rpc with a guessed token", {"-X", "POST", "-H", "X-Faultweave-Token: 0", "--data", set, base + "/rpc"}},
      {"page", {base + "/"}},
      {"upload", {"-F", "file=@/etc/hostname", base + "/upload"}},
  };
  for (const auto& c : cases) {
    // The body is discarded and the status code is all curl prints, so the output can be compared
    // with "403" directly. A failed connection would print 000, so a match also proves that the
    // engine was reached and said no.
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}"};
    argv.insert(argv.end(), c.curl.begin(), c.curl.end());
    auto r = as_nobody(argv);
    EXPECT_EQ(r.out, "403") << c.what << " " << r.err;
  }
  // Checks the effect as well as the status: the setting is unchanged and no uploaded file was
  // stored.
  EXPECT_EQ(rpc(R"({"method":"config","params":{"key":"organization_name"}})")["result"]["value"], "");
  EXPECT_FALSE(fs::exists(home.path() / ".faultweave" / "uploads" / "hostname"));
}

// A terminate signal during a generation: the client gets an answer that says so, not a
// connection closed without one.
TEST_F(EngineHttp, TerminateDuringAGenerationAnswersItCancelled) {
  write_big_design(tmp.path(), 2000);
  start();
  ordered_json generate = {{"id", 42},
                           {"method", "generate"},
                           {"params",
                            {{"bom_csv_path", (tmp.path() / "big_bom.csv").string()},
                             {"netlist_path", (tmp.path() / "big_net.csv").string()},
                             {"output_path", (tmp.path() / "big.xlsx").string()}}}};
  // Written by the client thread and read after join(), so it needs no lock.
  std::string answer;
  std::thread client(
      [&] { answer = fwtest::http_raw(port, rpc_request(port, engine::util::dump_compact(generate)), 60s); });
  // Gives the request time to arrive and start working. The design must take longer than this to
  // generate, otherwise the client would receive a normal 200 and the 503 check would fail.
  std::this_thread::sleep_for(700ms);
  child->kill(SIGTERM);
  // Joined before the first ASSERT, because an early return with a joinable std::thread would
  // terminate the program.
  client.join();
  auto code = child->wait(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  ASSERT_EQ(fwtest::http_status(answer), 503) << answer.substr(0, 300);
  ordered_json j = ordered_json::parse(fwtest::http_body(answer));
  EXPECT_EQ(j["id"], 42);
  EXPECT_EQ(j["error"]["message"], "Cancelled: the service is shutting down");
}

}  // namespace

namespace {

// Generations beyond a few at once wait for their turn (and say so in their progress) instead
// of all holding a design in memory together; every one of them still completes.
TEST_F(EngineHttp, GenerationsBeyondAFewAtOnceWaitTheirTurn) {
  write_big_design(tmp.path(), 1200);
  start();
  // Must exceed the limit of three checked at the end, so that at least two runs have to queue.
  const int runs = 5;
  // Sized up front so that each client writes to its own element; no lock is needed and nothing
  // moves while the threads run.
  std::vector<std::string> answers(runs);
  std::vector<std::thread> clients;
  for (int i = 0; i < runs; ++i)
    clients.emplace_back([&, i] {
      ordered_json g = {{"id", i},
                        {"method", "generate"},
                        {"params",
                         {{"bom_csv_path", (tmp.path() / "big_bom.csv").string()},
                          {"netlist_path", (tmp.path() / "big_net.csv").string()},
                          {"output_path", (tmp.path() / ("run" + std::to_string(i) + ".xlsx")).string()},
                          {"job_id", "job" + std::to_string(i)}}}};
      answers[i] = fwtest::http_raw(port, rpc_request(port, engine::util::dump_compact(g)), 120s);
    });
  std::atomic<bool> finished{false};
  // This and `saw_waiting` are plain variables: the watcher alone writes them, and the test reads
  // them after joining it.
  int most_running = 0;
  bool saw_waiting = false;
  // A sweep reads the jobs one after another, so a run that ends while the sweep is under way
  // and the one that takes its turn may both show as running: only jobs running in two
  // consecutive sweeps count.
  std::thread watcher([&] {
    std::set<int> before;
    while (!finished) {
      std::set<int> now;
      for (int i = 0; i < runs; ++i) {
        ordered_json p =
            rpc(R"({"method":"progress","params":{"job_id":"job)" + std::to_string(i) + R"("}})")["result"];
        // Running: started its steps and not at "Done!" yet.
        if (!p.value("found", false) || p.value("done", false)) continue;
        // A queued job counts as seen waiting and not as running. Jobs with an empty message or at
        // 100 percent are left out of both.
        if (p["message"] == "Waiting for other generations to finish...")
          saw_waiting = true;
        else if (p["message"] != "" && p["percent"] < 100)
          now.insert(i);
      }
      int running = 0;
      // Counts jobs present in both sweeps. If the last one saw {0, 1, 2} and this one sees {0, 1,
      // 2, 3} because job 2 ended halfway through and 3 took over, four show up but the count is
      // 3.
      for (int i : now) running += before.count(i) ? 1 : 0;
      most_running = std::max(most_running, running);
      before = std::move(now);
      std::this_thread::sleep_for(20ms);
    }
  });
  for (auto& c : clients) c.join();
  // The watcher loops until this is set, so joining it first would never return. Setting it after
  // the clients are joined keeps the watcher sampling for the whole of the runs.
  finished = true;
  watcher.join();
  for (int i = 0; i < runs; ++i) {
    ASSERT_EQ(fwtest::http_status(answers[i]), 200) << i;
    EXPECT_EQ(ordered_json::parse(fwtest::http_body(answers[i]))["result"]["success"], true) << i;
  }
  EXPECT_TRUE(saw_waiting);
  EXPECT_LE(most_running, 3);
  // Guards the upper bound above, which would also hold if the watcher had never caught a job
  // running.
  EXPECT_GE(most_running, 1);
}

}  // namespace

namespace {

// The texts of the worksheet's header block (its first rows), as the downloaded workbook holds them.
std::set<std::string> header_texts(const std::string& workbook_bytes) {
  engine::xlsx::Workbook book = engine::xlsx::Workbook::from_bytes(workbook_bytes);
  std::set<std::string> texts;
  book.sheet(0).for_each_cell([&](int row, int, const engine::xlsx::Cell& cell) {
    // A set drops positions and repeats, so callers can ask whether a text occurs in the header
    // but not in which cell.
    if (row <= 12) texts.insert(cell.to_text());
  });
  return texts;
}

// A run started from the page: the settings' organisation and author reach the header of the
// workbook the page then downloads (with the token, by the id the answer gave), unless the
// request names its own; the report comes the same way.
TEST_F(EngineHttp, SettingsReachTheHeaderOfTheDownloadedWorkbook) {
  write_big_design(tmp.path(), 3);
  fwtest::write_text(home.path() / ".faultweave" / "config.json",
                     R"({"organization_name": "Kessler Fahrzeugelektronik GmbH", "author_name": "山田 太郎"})");
  start();
  auto generate = [&](ordered_json extra) {
    ordered_json params = {{"bom_csv_path", (tmp.path() / "big_bom.csv").string()},
                           {"netlist_path", (tmp.path() / "big_net.csv").string()},
                           {"output_path", (tmp.path() / "page.xlsx").string()},
                           {"write_report", true},
                           {"fresh", true}};
    // Keys in `extra` replace the defaults above, which is how the second run switches
    // `write_report` off.
    params.update(extra);
    ordered_json answer = rpc(engine::util::dump_compact(ordered_json{{"id", 1}, {"method", "generate"}, {"params", params}}));
    EXPECT_TRUE(answer.contains("result")) << answer.dump();
    return answer["result"];
  };
  // Puts the token in the query, as a link on the page does; without it the same address serves to
  // test the refusal.
  auto download = [&](const std::string& url, bool token) {
    return fwtest::http_raw(port, get_request(port, token ? url + "?token=" + g_token : url), 30s);
  };

  // An explicit empty object, because update() needs an object and a default-made value would be
  // null.
  ordered_json result = generate(ordered_json::object());
  const std::string url = result["download_url"].get<std::string>();
  ASSERT_EQ(url.rfind("/download/", 0), 0u) << url;
  EXPECT_EQ(fwtest::http_status(download(url, false)), 403);
  std::string got = download(url, true);
  ASSERT_EQ(fwtest::http_status(got), 200);
  std::string bytes = fwtest::http_body(got);
  // The download must match the file on disk byte for byte, not merely open as a workbook.
  EXPECT_EQ(bytes, fwtest::read_text(result["excel_path"].get<std::string>()));
  std::set<std::string> header = header_texts(bytes);
  EXPECT_TRUE(header.count("Kessler Fahrzeugelektronik GmbH")) << "company from the settings";
  EXPECT_TRUE(header.count("山田 太郎")) << "design responsibility from the settings";

  std::string report = download(result["report_url"].get<std::string>(), true);
  ASSERT_EQ(fwtest::http_status(report), 200);
  EXPECT_NE(fwtest::http_body(report).find("Kessler Fahrzeugelektronik GmbH"), std::string::npos);

  // What the request names wins over the settings.
  result = generate({{"company_name", "Nordwerk AG"}, {"design_responsibility", "J. Berger"}, {"write_report", false}});
  // Uses the address from the new answer, because both runs write to the same output path and the
  // first address belongs to the earlier run.
  header = header_texts(fwtest::http_body(download(result["download_url"].get<std::string>(), true)));
  EXPECT_TRUE(header.count("Nordwerk AG"));
  EXPECT_TRUE(header.count("J. Berger"));
  // The request's name has to replace the one from the settings, not appear beside it.
  EXPECT_FALSE(header.count("Kessler Fahrzeugelektronik GmbH"));
  EXPECT_EQ(result["report_url"], "");
}

}  // namespace

namespace {

// The example project folder zipped as a browser user would pick it, uploaded, and generated from
// the project the upload's answer names.
TEST_F(EngineHttp, AZippedProjectFolderUploadsAndGenerates) {
  const fs::path example = fwtest::source_dir() / "examples" / "body_controller";
  const fs::path archive = tmp.path() / "body_controller.zip";
  int error = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const char* name : {"body_controller.kicad_pro", "body_controller.kicad_sch", "body_controller_bom.csv"}) {
    // Offset 0 and length -1 take the whole file.
    zip_source_t* src = zip_source_file(z, (example / name).c_str(), 0, -1);
    ASSERT_NE(src, nullptr);
    // The `body_controller/` prefix reproduces the folder level that zipping a directory creates.
    // Once added, the source belongs to the archive, so it is not freed here.
    ASSERT_GE(zip_file_add(z, (std::string("body_controller/") + name).c_str(), src, ZIP_FL_ENC_UTF_8), 0);
  }
  // libzip writes the archive when it is closed, so this has to succeed before the file is read
  // back for the upload.
  ASSERT_EQ(zip_close(z), 0);
  start();

  std::string content = fwtest::read_text(archive);
  std::string body = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"body_controller.zip\"\r\n"
                     "Content-Type: application/zip\r\n\r\n" + content + "\r\n--b--\r\n";
  std::string upload = fwtest::http_raw(
      port, "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + token_line() +
                "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body);
  ASSERT_EQ(fwtest::http_status(upload), 200) << upload;
  ordered_json answer = ordered_json::parse(fwtest::http_body(upload));
  const std::string project = answer["path"].get<std::string>();
  // The answer names the project file inside the unpacked folder, not the archive that was sent.
  EXPECT_EQ(fs::path(project).filename(), "body_controller.kicad_pro");
  EXPECT_EQ(project.rfind((home.path() / ".faultweave" / "uploads").string(), 0), 0u) << project;

  // Names nothing but the project file. The engine has to find the other inputs and choose the
  // output place on its own.
  ordered_json run = rpc(engine::util::dump_compact(
      ordered_json{{"id", 1}, {"method", "generate"}, {"params", {{"schematic_path", project}}}}));
  ASSERT_TRUE(run.contains("result")) << run.dump();
  EXPECT_GT(run["result"]["total_rows"].get<int>(), 0);
  // The workbook lands in the unpacked folder and comes back through its download address.
  EXPECT_EQ(fs::path(run["result"]["excel_path"].get<std::string>()).parent_path(), fs::path(project).parent_path());
  std::string got = fwtest::http_raw(
      port, get_request(port, run["result"]["download_url"].get<std::string>() + "?token=" + g_token), 30s);
  EXPECT_EQ(fwtest::http_status(got), 200);
  // An xlsx workbook is a zip container, and those begin with the letters PK.
  EXPECT_EQ(fwtest::http_body(got).substr(0, 2), "PK");
}

}  // namespace
