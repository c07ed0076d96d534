/*
 * Exercises the HTTP service from the outside: a test starts it on a loopback port, sends
 * hand-built request text over a socket and checks status, headers and body. Running owns the
 * service and the thread that serves it, and the fixture supplies a temporary home, a fixed page,
 * docs and upload folders and a known token. Requests pass checks on origin, host, token and
 * length before they reach a route, so the helpers fill in valid values and a case spoils only the
 * one it is about. Other tests hold connections open, occupy ports or break the upload folder, and
 * then show that the service still answers.
 */
#include "engine/server/http.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "engine/logging.h"
#include "engine/util/file.h"
#include "engine/util/json.h"
#include "tests/support/support.h"

namespace {

using namespace engine;
using namespace engine::server;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A service on a free port, served on a background thread for the length of a test.
class Running {
 public:
  // The order matters: bind() settles the port before the thread starts, so port() can be read as
  // soon as the constructor returns. If bind() throws, no thread has been started yet.
  explicit Running(HttpOptions options) : service_(with_defaults(std::move(options))) {
    service_.bind();
    thread_ = std::thread([this] { service_.run(); });
  }
  // stop() makes run() return, and only then can join() finish. Without the join, destroying a
  // thread that is still joinable would end the whole test program.
  ~Running() {
    service_.stop();
    thread_.join();
  }
  int port() const { return service_.port(); }
  HttpService& service() { return service_; }

 private:
  static HttpOptions with_defaults(HttpOptions o) {
    // 8765 is taken to mean that the test chose no port and is replaced by 0, which lets the
    // system pick a free one. Another port set by a test is kept.
    if (o.port == 8765) o.port = 0;
    // The signal handling of a process is shared by all its threads, so a service inside the test
    // program leaves it alone.
    o.handle_signals = false;
    return o;
  }
  // Declared before thread_, so the service is built first and destroyed last, and it outlives the
  // thread that runs it.
  HttpService service_;
  std::thread thread_;
};

// The services of these tests take this token; raw requests carry it in this header line.
const std::string TOKEN = "0123456789abcdef-test-token";
// Built from TOKEN, which therefore has to stand above it: objects of one source file are
// initialised in the order of their definitions.
const std::string TOKEN_LINE = "X-Faultweave-Token: " + TOKEN + "\r\n";

std::string request(const std::string& method, const std::string& target, const std::string& body = "",
                    const std::string& extra_headers = "", std::optional<std::string> host = std::nullopt, int port = 0,
                    bool with_token = true) {
  std::string r = method + " " + target + " HTTP/1.1\r\n";
  r += "Host: " + (host ? *host : "127.0.0.1:" + std::to_string(port)) + "\r\n";
  if (with_token) r += TOKEN_LINE;
  r += extra_headers;
  // A POST states its length even when the body is empty, giving "Content-Length: 0"; other
  // methods state one only if they carry a body.
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n" + body;
  return r;
}

// What arrives until `end` has been seen (byte by byte, so nothing after it is taken), the
// peer closes, or the time is up. An empty `end` reads to the close.
std::string read_until(int fd, const std::string& end, std::chrono::milliseconds timeout) {
  std::string got;
  // One deadline covers the whole read. The time left is worked out again on each pass, so a peer
  // that sends a byte now and then cannot stretch the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Goes on until the tail of what was read equals the end mark. The size test comes before
  // compare, because the subtraction would wrap round while fewer bytes than the mark have
  // arrived.
  while (end.empty() || got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end) != 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // A signal may interrupt poll; the loop then tries again with the time that is left. Other
    // errors and a time-out end the read with what has arrived so far.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char c[4096];
    ssize_t n = ::recv(fd, c, end.empty() ? sizeof c : 1, 0);
    if (n <= 0) break;
    got.append(c, static_cast<std::size_t>(n));
  }
  return got;
}

// Looks the field up by its exact spelling and gives its first value, or an empty string when it
// is absent. A test that expects "" therefore cannot tell a missing field from an empty one.
std::string header_of(const std::string& response, const std::string& name) {
  std::string head = response.substr(0, response.find("\r\n\r\n"));
  // The leading line break ties the match to the start of a line, so a search for "Type" does not
  // hit inside "Content-Type".
  std::string needle = "\r\n" + name + ": ";
  std::size_t at = head.find(needle);
  if (at == std::string::npos) return "";
  std::size_t start = at + needle.size();
  // For the last field, find() returns npos since the closing line break was cut off with the
  // body. The count is then very large, and substr stops at the end of the head.
  return head.substr(start, head.find("\r\n", start) - start);
}

// Holds what the service tests share. Nothing listens yet when a test begins: it changes the
// options it needs and starts its own service, usually through Running.
class Http : public ::testing::Test {
 protected:
  fwtest::TempDir tmp;
  fwtest::ScopedHome home{tmp.path()};
  HttpOptions options() {
    HttpOptions o;
    o.load_page = [] { return std::string("<html>ページ</html>"); };
    // Two folders in order of preference: a guide present in both is served from the first.
    // Neither folder exists until a test writes into it.
    o.docs_dirs = {tmp / "docs-first", tmp / "docs-second"};
    o.upload_dir = tmp / "uploads";
    o.token = TOKEN;
    return o;
  }
  // The empty braces are an absent host, so request() names the service's own address and port.
  std::string get(int port, const std::string& target) { return fwtest::http_raw(port, request("GET", target, "", "", {}, port)); }
  std::string post(int port, const std::string& target, const std::string& body, const std::string& headers = "") {
    return fwtest::http_raw(port, request("POST", target, body, headers, {}, port));
  }
};

// Whichever mark comes first ends the route: "/a?b#c" and "/a#b?c" both give "/a". An empty target
// gives an empty route and not "/".
TEST(RouteOf, CutsAtQueryThenFragment) {
  struct Case {
    const char* target;
    const char* route;
  };
  const Case cases[] = {{"/health", "/health"},         {"/health?x=1", "/health"}, {"/index.html#top", "/index.html"},
                        {"/a?b#c", "/a"},               {"/a#b?c", "/a"},           {"/", "/"},
                        {"/docs/x.html?#", "/docs/x.html"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(route_of(c.target), c.route) << c.target;
}

// Only a query parameter named exactly "token" is masked, and each time it occurs. "mytoken" keeps
// its value, and so does "/token=abc", where the text is part of the path.
TEST(LoggableTarget, HidesTheToken) {
  struct Case {
    const char* target;
    const char* shown;
  };
  const Case cases[] = {{"/", "/"},
                        {"/?token=abc", "/?token=..."},
                        {"/index.html?lang=ja&token=abc#top", "/index.html?lang=ja&token=...#top"},
                        {"/?token=a&token=b", "/?token=...&token=..."},
                        {"/?mytoken=abc", "/?mytoken=abc"},
                        {"/token=abc", "/token=abc"}};
  for (const auto& c : cases) EXPECT_EQ(loggable_target(c.target), c.shown) << c.target;
}

TEST_F(Http, GetRoutesAnswerAsTheTableSays) {
  // The Japanese guide is put in both folders with different text, the English one only in the
  // second. The answers then show which folder was read.
  fwtest::write_text(tmp / "docs-second" / "input_format_guide_en.html", "<html>guide en</html>");
  fwtest::write_text(tmp / "docs-first" / "input_format_guide_ja.html", "<html>ガイド</html>");
  fwtest::write_text(tmp / "docs-second" / "input_format_guide_ja.html", "<html>second</html>");
  fwtest::write_text(tmp / "docs-first" / "other.html", "not a guide route");
  Running s(options());
  // The origin a browser would send for this service's own page; answers name it and not a
  // wildcard.
  const std::string own = "http://127.0.0.1:" + std::to_string(s.port());

  std::string health = get(s.port(), "/health?probe=1");
  EXPECT_EQ(fwtest::http_status(health), 200);
  EXPECT_EQ(fwtest::http_body(health), R"({"status":"ok","version":"0.1.0"})");
  EXPECT_EQ(header_of(health, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(header_of(health, "Access-Control-Allow-Origin"), own);
  EXPECT_EQ(header_of(health, "Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(header_of(health, "Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_EQ(header_of(health, "Connection"), "close");

  for (const char* target : {"/", "/index.html", "/index.html#section", "/?lang=ja"}) {
    std::string page = get(s.port(), target);
    EXPECT_EQ(fwtest::http_status(page), 200) << target;
    EXPECT_EQ(fwtest::http_body(page), "<html>ページ</html>");
    EXPECT_EQ(header_of(page, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(header_of(page, "Access-Control-Allow-Origin"), own);
  }

  std::string en = get(s.port(), "/docs/input_format_guide_en.html");  // only the second folder has it
  EXPECT_EQ(fwtest::http_status(en), 200);
  EXPECT_EQ(fwtest::http_body(en), "<html>guide en</html>");
  EXPECT_EQ(header_of(en, "Access-Control-Allow-Origin"), own);
  EXPECT_EQ(fwtest::http_body(get(s.port(), "/docs/input_format_guide_ja.html")), "<html>ガイド</html>");
  // A known guide route whose file is absent gets a 404 with a text, unlike the unknown routes
  // further down, whose 404 has no body.
  std::string missing = get(s.port(), "/docs/input_format_guide.html");
  EXPECT_EQ(fwtest::http_status(missing), 404);
  EXPECT_EQ(fwtest::http_body(missing), "Format guide not found");
  EXPECT_EQ(header_of(missing, "Content-Type"), "text/plain");

  // "/docs/" is the guide index; "/docs" sends the browser there, so the index's relative links work.
  fwtest::write_text(tmp / "docs-second" / "input_format_guide.html", "<html>index</html>");
  // The index was written while the service was already running, so the folders are looked at when
  // a request comes and not just once at the start.
  std::string index = get(s.port(), "/docs/?lang=ja");
  EXPECT_EQ(fwtest::http_status(index), 200);
  EXPECT_EQ(fwtest::http_body(index), "<html>index</html>");
  EXPECT_EQ(header_of(index, "Content-Type"), "text/html; charset=utf-8");
  std::string bare = get(s.port(), "/docs");
  EXPECT_EQ(fwtest::http_status(bare), 301);
  EXPECT_EQ(header_of(bare, "Location"), "/docs/");

  // Exact, case-sensitive routes; nothing else is served from the docs folders.
  for (const char* target : {"/docs/other.html", "/Docs/", "/docs//", "/Health", "/health/", "/docs/../docs/input_format_guide_en.html",
                             "/%68ealth", "/nothing"}) {
    // The route is compared as it was sent: "/%68ealth" spells the h of "/health" as an escape and
    // is not decoded, and the path with ".." is not shortened to the guide it would lead to.
    std::string r = get(s.port(), target);
    EXPECT_EQ(fwtest::http_status(r), 404) << target;
    EXPECT_EQ(fwtest::http_body(r), "") << target;
    EXPECT_EQ(header_of(r, "Access-Control-Allow-Origin"), "") << target;
  }
}

TEST_F(Http, WithoutAPageTheRootAnswers500AndRpcStillWorks) {
  HttpOptions o = options();
  // The return type has to be written out: a lambda that only throws would be taken to return void
  // and would not fit load_page.
  o.load_page = []() -> std::string { throw std::runtime_error("no page"); };
  Running s(std::move(o));
  std::string r = get(s.port(), "/");
  EXPECT_EQ(fwtest::http_status(r), 500);
  EXPECT_EQ(fwtest::http_body(r),
            "<html><body><h1>Faultweave</h1><p>Web UI failed to load. Check server logs.</p><p>JSON-RPC endpoint is "
            "available at <a href='/health'>/health</a></p></body></html>");
  EXPECT_EQ(header_of(r, "Access-Control-Allow-Origin"), "");
  // The failed page is a matter of the page routes only; the same service goes on answering
  // requests.
  EXPECT_EQ(fwtest::http_status(post(s.port(), "/rpc", R"({"method":"ping"})")), 200);
}

TEST_F(Http, OtherMethodsAndPostRoutes) {
  Running s(options());
  // OPTIONS is answered for an arbitrary path, so it does not depend on the route table.
  std::string options_answer = fwtest::http_raw(s.port(), request("OPTIONS", "/anything?x", "", "", {}, s.port()));
  EXPECT_EQ(fwtest::http_status(options_answer), 200);
  EXPECT_EQ(header_of(options_answer, "Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(fwtest::http_body(options_answer), "");
  // 501 is given for the method itself, although "/rpc" is a known route; HEAD is not treated as a
  // GET without its body.
  for (const char* method : {"PUT", "DELETE", "PATCH", "HEAD"})
    EXPECT_EQ(fwtest::http_status(fwtest::http_raw(s.port(), request(method, "/rpc", "", "", {}, s.port()))), 501)
        << method;
  std::string r = post(s.port(), "/elsewhere", R"({"method":"ping"})");
  EXPECT_EQ(fwtest::http_status(r), 404);
  EXPECT_EQ(fwtest::http_body(r), "");
  EXPECT_EQ(fwtest::http_status(post(s.port(), "/rpc/", R"({"method":"ping"})")), 404);
}

TEST_F(Http, RpcBodiesAreCheckedBeforeTheyReachTheDispatcher) {
  Running s(options());
  // A whole request as text, since some cases need heads that request() would not write. The
  // message is compared only by its beginning, as the JSON reader's own wording may follow.
  struct Case {
    std::string raw;
    int status;
    int code;
    std::string message_prefix;
  };
  // Valid host and token, so that a case gets as far as the length and body checks instead of
  // being refused with 403.
  std::string host = "Host: 127.0.0.1:" + std::to_string(s.port()) + "\r\n" + TOKEN_LINE;
  // The status tells how far a request got. Faults of the length or of the JSON text end in 413 or
  // 400, while a body that parses gets 200 even when the request in it is refused, as with the
  // list and the unknown method.
  const Case cases[] = {
      // One byte over the limit: refused from the header alone, no body is sent at all.
      {"POST /rpc HTTP/1.1\r\n" + host + "Content-Length: 10485761\r\n\r\n", 413, -32600,
       "Request body too large (10485761 bytes)"},
      {"POST /rpc HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 400, -32600, "Empty request body"},
      {"POST /rpc HTTP/1.1\r\n" + host + "\r\n", 400, -32600, "Empty request body"},
      {"POST /rpc HTTP/1.1\r\n" + host + "Content-Length: abc\r\n\r\n", 400, -32600, "Invalid Content-Length header"},
      {"POST /rpc HTTP/1.1\r\n" + host + "Content-Length: -5\r\n\r\n", 400, -32600, "Invalid Content-Length header"},
      {"POST /rpc HTTP/1.1\r\n" + host + "Content-Length: 1.5\r\n\r\n", 400, -32600, "Invalid Content-Length header"},
      {"POST /rpc HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999999\r\n\r\n", 400, -32600,
       "Invalid Content-Length header"},
      {"POST /rpc HTTP/1.1\r\n" + host + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400, -32600,
       "Invalid Content-Length header"},
      {request("POST", "/rpc", "{oops", "", {}, s.port()), 400, -32000, "Invalid JSON: "},
      {request("POST", "/rpc", std::string(2000, '[') + std::string(2000, ']'), "", {}, s.port()), 400, -32000,
       "Invalid JSON: nesting deeper than 512 levels"},
      {request("POST", "/rpc", "[1,2]", "", {}, s.port()), 200, -32000,
       "Invalid request: expected a JSON object, got array"},
      {request("POST", "/rpc", R"({"id":"x","method":"Nope"})", "", {}, s.port()), 200, -32601, "Unknown method: Nope"},
  };
  for (const auto& c : cases) {
    std::string r = fwtest::http_raw(s.port(), c.raw, 10s);
    ASSERT_EQ(fwtest::http_status(r), c.status) << c.raw.substr(0, 120);
    ordered_json body = ordered_json::parse(fwtest::http_body(r));
    EXPECT_EQ(body["error"]["code"], c.code) << c.raw.substr(0, 120);
    std::string message = body["error"]["message"];
    // rfind with start 0 can match only at the very beginning, so this is a starts-with test that
    // does not search the rest.
    EXPECT_EQ(message.rfind(c.message_prefix, 0), 0u) << message;
    EXPECT_EQ(header_of(r, "Content-Type"), "application/json; charset=utf-8");
  }

  // Exactly at the limit the body is read and handled. Parsing 10 MB takes tens of seconds under
  // ThreadSanitizer, so this answer gets longer than the usual wait.
  std::string big = R"({"method":"ping"})";
  // The request is 17 bytes long and the remainder is spaces. JSON allows white space after the
  // value, so the body reaches the limit exactly and is still valid.
  big.append(_MAX_REQUEST_SIZE - big.size(), ' ');
  std::string r = fwtest::http_raw(s.port(), request("POST", "/rpc", big, "", {}, s.port()), 180s);
  ASSERT_EQ(fwtest::http_status(r), 200);
  // The request had no id, and the answer carries null in its place.
  EXPECT_EQ(fwtest::http_body(r), R"({"id":null,"result":{"status":"ok","version":"0.1.0"}})");
}

TEST_F(Http, ForeignOriginsAndHostsAreRefused) {
  Running s(options());
  std::string p = std::to_string(s.port());
  struct Case {
    std::optional<std::string> origin;
    // Kept as an optional so that a missing header and one with an unexpected value are separate
    // cases.
    std::optional<std::string> host;  // nullopt: no Host header at all
    int status;
  };
  // Origin and Host must both fit. A missing Origin is accepted, a missing Host is not, and the
  // port counts in both: the same address with the next port number, or with no port, is refused.
  const Case cases[] = {
      {std::nullopt, "127.0.0.1:" + p, 200},
      {std::nullopt, "localhost:" + p, 200},
      {std::nullopt, "LOCALHOST:" + p, 200},
      {"http://127.0.0.1:" + p, "127.0.0.1:" + p, 200},
      {"http://localhost:" + p, "localhost:" + p, 200},
      {"http://evil.example", "127.0.0.1:" + p, 403},
      {"null", "127.0.0.1:" + p, 403},
      {"http://127.0.0.1:" + std::to_string(s.port() + 1), "127.0.0.1:" + p, 403},
      {"https://127.0.0.1:" + p, "127.0.0.1:" + p, 403},
      {"http://127.0.0.1:" + p + ".evil.example", "127.0.0.1:" + p, 403},
      {std::nullopt, "evil.example:" + p, 403},  // DNS rebinding: the name is not ours
      {std::nullopt, "127.0.0.1", 403},
      {std::nullopt, "127.0.0.1:" + std::to_string(s.port() + 1), 403},
      {std::nullopt, std::nullopt, 403},
  };
  for (const auto& c : cases) {
    // Written by hand because request() adds a Host line in all cases, and one case needs a head
    // without it. The token is valid throughout, so a 403 can only come from Origin or Host.
    std::string raw = "POST /rpc HTTP/1.1\r\n";
    if (c.host) raw += "Host: " + *c.host + "\r\n";
    if (c.origin) raw += "Origin: " + *c.origin + "\r\n";
    raw += TOKEN_LINE;
    std::string body = R"({"id":1,"method":"ping"})";
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string r = fwtest::http_raw(s.port(), raw);
    EXPECT_EQ(fwtest::http_status(r), c.status) << c.origin.value_or("-") << " " << c.host.value_or("-");
    if (c.status == 403) {
      ordered_json j = ordered_json::parse(fwtest::http_body(r));
      EXPECT_EQ(j["error"]["code"], -32600);
    }
  }
  // Uploads are guarded the same way; a refused upload writes nothing.
  std::string raw = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n" + TOKEN_LINE +
                    "Origin: http://evil.example\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                    "Content-Length: 4\r\n\r\n--b-";
  // The body is an unfinished multipart text of four bytes. The answer is still 403 and not a
  // complaint about the form, so the origin is judged before the body is.
  std::string r = fwtest::http_raw(s.port(), raw);
  EXPECT_EQ(fwtest::http_status(r), 403);
  EXPECT_TRUE(ordered_json::parse(fwtest::http_body(r)).contains("error"));
  // The folder is not even created for a refused upload.
  EXPECT_FALSE(fs::exists(tmp / "uploads"));
}

TEST_F(Http, ExpectContinueRefusesOversizedBodiesBeforeTheyAreSent) {
  Running s(options());
  std::string raw = "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\n" + TOKEN_LINE +
                    "Expect: 100-continue\r\nContent-Length: 20000000\r\n\r\n";
  // Just the head goes out. The service has to give its final answer straight away, because the
  // 20000000 bytes it was promised do not come.
  std::string r = fwtest::http_raw(s.port(), raw, 10s);
  EXPECT_EQ(fwtest::http_status(r), 413);
  EXPECT_NE(fwtest::http_body(r).find("Request body too large (20000000 bytes)"), std::string::npos);
}

// A client that sends its body only after "100 Continue", as curl does for large bodies.
TEST_F(Http, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  Running s(options());
  // Uses the socket itself, because the test has to read between two sends: first the head, then
  // the interim answer, then the body.
  int fd = fwtest::connect_to_loopback(s.port());
  ASSERT_GE(fd, 0);
  std::string body = R"({"id":7,"method":"ping"})";
  std::string head = "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\n" + TOKEN_LINE +
                     "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // Reads up to the blank line and not a byte further, so the final answer stays in the socket for
  // the next read.
  std::string interim = read_until(fd, "\r\n\r\n", 10s);
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_EQ(::send(fd, body.data(), body.size(), MSG_NOSIGNAL), static_cast<ssize_t>(body.size()));
  // An empty end mark reads until the service closes the connection, which it does after one
  // answer.
  std::string rest = read_until(fd, "", 10s);
  ::close(fd);
  EXPECT_EQ(fwtest::http_status(rest), 200);
  EXPECT_EQ(fwtest::http_body(rest), R"({"id":7,"result":{"status":"ok","version":"0.1.0"}})");
}

// Answers are gathered before they are sent: small ones in one piece, large ones in several,
// and ones far beyond the socket buffer with waits for the reader.
TEST_F(Http, AnswersOfEverySizeArriveWhole) {
  // The sizes lie on both sides of 65536 and at it, and the last, 3 << 20, is 3145728 bytes.
  // Headers come on top, so the 65000-byte page also comes close to that mark.
  for (std::size_t size :
       {std::size_t{1}, std::size_t{65000}, std::size_t{65536}, std::size_t{70000}, std::size_t{3} << 20}) {
    std::string page;
    page.reserve(size);
    // Steps through the alphabet by 7, giving a, h, o, v, c and so on, and repeats only after 26
    // characters. A piece that is lost, doubled or out of place mostly changes the text and not
    // just its length.
    for (std::size_t i = 0; page.size() < size; ++i) page += static_cast<char>('a' + (i * 7) % 26);
    HttpOptions o = options();
    o.load_page = [page] { return page; };
    Running s(std::move(o));
    std::string r = fwtest::http_raw(s.port(), request("GET", "/", "", "", {}, s.port()), 30s);
    ASSERT_EQ(fwtest::http_status(r), 200) << size;
    EXPECT_EQ(header_of(r, "Content-Length"), std::to_string(size));
    // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both pages, megabytes of them, on a
    // failure.
    EXPECT_TRUE(fwtest::http_body(r) == page) << size << " bytes sent, " << fwtest::http_body(r).size() << " received";
  }
}

// Threads that served a connection take later ones; connections that stall keep theirs, and
// the connections after them are still served at once, round after round.
TEST_F(Http, IdleThreadsServeLaterConnections) {
  Running s(options());
  // Promises 1000 bytes and sends the first 10, so the service is left waiting for the remaining
  // 990.
  std::string head = "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\n" + TOKEN_LINE +
                     "Content-Length: 1000\r\n\r\n{\"method\":";
  std::vector<int> stalled;
  // The stalled connections add up: the 40 clients meet none in the first round, 15 in the second
  // and 30 in the third.
  for (int round = 0; round < 3; ++round) {
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 40; ++i)
      clients.emplace_back([&] {
        std::string r =
            fwtest::http_raw(s.port(), request("POST", "/rpc", R"({"id":1,"method":"ping"})", "", {}, s.port()), 10s);
        if (fwtest::http_status(r) == 200) ++ok;
      });
    for (auto& c : clients) c.join();
    EXPECT_EQ(ok.load(), 40) << "round " << round;
    // These take threads that are idle now and hold them.
    for (int i = 0; i < 15; ++i) {
      // The sockets stay open past the end of the round; closing them here would give their
      // threads back and leave nothing to test.
      int fd = fwtest::connect_to_loopback(s.port());
      ASSERT_GE(fd, 0);
      ASSERT_GT(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), 0);
      stalled.push_back(fd);
    }
  }
  for (int fd : stalled) ::close(fd);
}

// Builds a form body from triples of field name, file name and content. Parts are parted by "--"
// and the boundary, and the last line has a further "--" after it, which marks the end.
std::string multipart(const std::string& boundary, const std::vector<std::array<std::string, 3>>& parts) {
  std::string body;
  for (const auto& [name, filename, content] : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    // A part named "file" gets a filename even if it is empty, as a browser sends it when no file
    // was chosen. Other parts without one become plain fields.
    if (!filename.empty() || name == "file") body += "; filename=\"" + filename + "\"";
    body += "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

TEST_F(Http, UploadsKeepOnlyTheLastNameComponent) {
  Running s(options());
  const std::string ct = "Content-Type: multipart/form-data; boundary=XyZ\r\n";
  std::string content = "(kicad_sch (version 20231120))\n";
  content += std::string(300000, 'x');  // spans many reads
  // The plain field comes first and has to be skipped, and the Windows path must lose its folders
  // although backslashes are ordinary characters in a Linux file name.
  std::string r = post(s.port(), "/upload",
                       multipart("XyZ", {{"note", "", "ignored"}, {"file", R"(C:\Users\eng\boards\ecu.kicad_sch)", content}}),
                       ct);
  ASSERT_EQ(fwtest::http_status(r), 200) << r;
  ordered_json j = ordered_json::parse(fwtest::http_body(r));
  EXPECT_EQ(j["filename"], "ecu.kicad_sch");
  EXPECT_EQ(j["path"], (tmp / "uploads" / "ecu.kicad_sch").string());
  EXPECT_EQ(util::read_file(tmp / "uploads" / "ecu.kicad_sch"), content);

  // The same name again replaces the file; a Unix path keeps its last part too.
  r = post(s.port(), "/upload", multipart("XyZ", {{"file", "../../etc/ecu.kicad_sch", "second"}}), ct);
  ASSERT_EQ(fwtest::http_status(r), 200);
  EXPECT_EQ(util::read_file(tmp / "uploads" / "ecu.kicad_sch"), "second");
  // Counts what lies in the folder: one entry means that the second upload replaced the first and
  // that no temporary file stayed behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp / "uploads")) ++entries;
  EXPECT_EQ(entries, 1u);

  struct Case {
    std::string body;
    std::string headers;
    int status;
    std::string error;
  };
  // "dir/.." ends in "..", which is no file name, and "C:\" has nothing after its last separator.
  // Both are refused with the name as it was sent. A form without a "file" part gives 500, not
  // 400.
  const Case cases[] = {
      {R"({"a":1})", "Content-Type: application/json\r\n", 400, "Expected multipart/form-data"},
      {multipart("XyZ", {{"file", "", "data"}}), ct, 400, "No file uploaded"},
      {multipart("XyZ", {{"file", "dir/..", "data"}}), ct, 400, "Invalid file name: dir/.."},
      {multipart("XyZ", {{"file", "C:\\", "data"}}), ct, 400, "Invalid file name: C:\\"},
      {multipart("XyZ", {{"other", "a.txt", "data"}}), ct, 500, "No 'file' part in the upload"},
  };
  for (const auto& c : cases) {
    std::string answer = post(s.port(), "/upload", c.body, c.headers);
    EXPECT_EQ(fwtest::http_status(answer), c.status) << c.error;
    EXPECT_EQ(ordered_json::parse(fwtest::http_body(answer))["error"], c.error);
  }
  // Too large by its declared length: refused before anything is read.
  std::string raw = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\n" + TOKEN_LINE + ct +
                    "Content-Length: " + std::to_string(MAX_UPLOAD_SIZE + 1) + "\r\n\r\n";
  EXPECT_EQ(fwtest::http_status(fwtest::http_raw(s.port(), raw)), 413);
}

TEST_F(Http, UploadDirectoryThatIsALinkIsNotUsed) {
  fs::create_directories(tmp / "real");
  // The link leads to a folder that exists and can be written, so the refusal comes from the link
  // alone. The target must stay empty.
  fs::create_directory_symlink(tmp / "real", tmp / "uploads");
  Running s(options());
  std::string r = post(s.port(), "/upload", multipart("b", {{"file", "x.csv", "data"}}),
                       "Content-Type: multipart/form-data; boundary=b\r\n");
  EXPECT_EQ(fwtest::http_status(r), 500);
  EXPECT_TRUE(fs::is_empty(tmp / "real"));
}

// Uploads go to a folder of this user only: by default ~/.faultweave/uploads, made 0700 (a folder
// open to others is narrowed); one another account made in its place is not used.
TEST_F(Http, UploadsGoToAPrivateFolderOfThisUser) {
  HttpOptions o = options();
  // An empty upload_dir selects the default folder below the home, which the fixture has pointed
  // at the temporary folder.
  o.upload_dir.clear();
  {
    // The inner block ends this service before the folder is removed and made again for the second
    // half of the test.
    Running s(std::move(o));
    std::string r = post(s.port(), "/upload", multipart("b", {{"file", "x.csv", "data"}}),
                         "Content-Type: multipart/form-data; boundary=b\r\n");
    ASSERT_EQ(fwtest::http_status(r), 200) << r;
    fs::path dir = tmp / ".faultweave" / "uploads";
    EXPECT_EQ(ordered_json::parse(fwtest::http_body(r))["path"], (dir / "x.csv").string());
    // The parent folder is checked too, as it holds the settings and the token files.
    for (const fs::path& d : {dir, dir.parent_path()}) {
      struct stat st {};
      ASSERT_EQ(::stat(d.c_str(), &st), 0);
      // 077 picks out the rights of group and others. A mode of 0700 leaves 0, while 0755 would
      // leave 055 and fail.
      EXPECT_EQ(st.st_mode & 077, 0u) << d;
    }
  }
  // Giving a folder to another account needs root, so for other users the test ends here after its
  // first half, marked as skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another account";
  fs::path dir = tmp / ".faultweave" / "uploads";
  fs::remove_all(dir);
  fs::create_directory(dir);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  HttpOptions again = options();
  again.upload_dir.clear();
  Running s(std::move(again));
  std::string r = post(s.port(), "/upload", multipart("b", {{"file", "y.csv", "data"}}),
                       "Content-Type: multipart/form-data; boundary=b\r\n");
  EXPECT_EQ(fwtest::http_status(r), 500);
  EXPECT_EQ(ordered_json::parse(fwtest::http_body(r))["error"],
            "Upload directory " + dir.string() + " is not a private directory of this user");
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(Http, StalledConnectionsDoNotHoldUpOthers) {
  Running s(options());
  // Connections that promise a body and never send it each hold a thread of their own.
  std::vector<int> stalled;
  // All twenty connections stay open while a hundred clients ask at once, each with five seconds
  // to get its answer. A service that handled one connection at a time would keep them waiting
  // past that.
  for (int i = 0; i < 20; ++i) {
    int fd = fwtest::connect_to_loopback(s.port());
    ASSERT_GE(fd, 0);
    std::string head = "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\n" + TOKEN_LINE +
                       "Content-Length: 1000\r\n\r\n{\"method\":";
    ASSERT_GT(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), 0);
    stalled.push_back(fd);
  }
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 100; ++i)
    clients.emplace_back([&] {
      std::string r = fwtest::http_raw(s.port(), request("POST", "/rpc", R"({"id":1,"method":"ping"})", "", {}, s.port()), 5s);
      if (fwtest::http_status(r) == 200) ++ok;
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok.load(), 100);
  for (int fd : stalled) ::close(fd);
}

TEST_F(Http, TakenPortsAreSkippedUpToTwoTimes) {
  auto memory = std::make_shared<logging::MemoryHandler>();
  auto& logger = logging::get_logger("engine.server");
  logger.add_handler(memory);
  // Lets records of all levels through, because the INFO lines are checked as well as the
  // warnings. Both this and the handler are put back at the end, since the logger is shared by the
  // whole program.
  logger.set_level(logging::Level::DEBUG);

  int base = 0;
  std::vector<int> held;
  // Looks for three neighbouring ports that are all free and holds them. A free base does not mean
  // that the next two are free, so a failed attempt lets go of what it got and starts over, up to
  // twenty times.
  for (int attempt = 0; attempt < 20 && held.size() < 3; ++attempt) {
    for (int fd : held) ::close(fd);
    held.clear();
    base = fwtest::free_tcp_port();
    // Keeps base + 1 and base + 2 below the highest port number, 65535.
    if (base > 65000) continue;
    for (int i = 0; i < 3; ++i) {
      int fd = fwtest::listen_on_loopback(base + i);
      if (fd < 0) break;
      held.push_back(fd);
    }
  }
  ASSERT_EQ(held.size(), 3u);

  // Two taken: the third port is used, with a warning for each one skipped.
  ::close(held[2]);
  {
    HttpOptions o = options();
    o.port = base;
    o.handle_signals = false;
    HttpService service(std::move(o));
    service.bind();
    // With base and base + 1 held, the search ends at base + 2, the last port it may try.
    EXPECT_EQ(service.port(), base + 2);
  }
  // Taken again once the service above is gone, so that now all three ports are held and bind()
  // has to give up.
  held[2] = fwtest::listen_on_loopback(base + 2);
  ASSERT_GE(held[2], 0);
  {
    HttpOptions o = options();
    o.port = base;
    HttpService service(std::move(o));
    EXPECT_THROW(service.bind(), std::runtime_error);
  }
  for (int fd : held) ::close(fd);

  std::vector<std::string> lines = memory->lines();
  // Searches for a piece of a line, as the recorded lines have more in them than the text checked
  // here.
  auto has = [&](const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("[WARNING] engine.server: Port " + std::to_string(base) + " in use ([Errno 98] Address already in use), trying port " +
                  std::to_string(base + 1)));
  EXPECT_TRUE(has("Port " + std::to_string(base + 1) + " in use"));
  EXPECT_TRUE(has("[ERROR] engine.server: All ports " + std::to_string(base) + "-" + std::to_string(base + 2) +
                  " in use, cannot start server"));
  EXPECT_TRUE(has("[INFO] engine.server: HTTP JSON-RPC server listening on http://127.0.0.1:" +
                  std::to_string(base + 2) + "/rpc"));
  // The page has 6 + 3 + 7 = 16 characters, while its three Japanese ones take 9 bytes in UTF-8,
  // which makes 22 bytes.
  EXPECT_TRUE(has("[INFO] engine.server: Web UI loaded (16 bytes)"));  // characters, not bytes
  logger.remove_handler(memory);
  logger.set_level(logging::Level::NOTSET);
}

TEST_F(Http, StopEndsRunFromAnotherThread) {
  HttpOptions o = options();
  o.port = 0;
  HttpService service(std::move(o));
  service.bind();
  std::atomic<bool> returned{false};
  // run() blocks, so it needs a thread of its own. Running is not used here because the test has
  // to see for itself that run() returns.
  std::thread t([&] {
    service.run();
    returned = true;
  });
  EXPECT_EQ(fwtest::http_status(get(service.port(), "/health")), 200);
  service.stop();
  t.join();
  EXPECT_TRUE(returned.load());
  // After the stop nothing listens on the port any more, and the attempt brings back no answer at
  // all.
  EXPECT_EQ(fwtest::http_raw(service.port(), request("GET", "/health", "", "", {}, service.port()), 2s), "");
}

}  // namespace

namespace {

// An upload directory that cannot take the file: 500 with an error that names the directory,
// nothing (not even a partial file) left in it, an earlier upload of that name kept, and the
// service answering the next request.
TEST_F(Http, UploadDirectoryThatCannotTakeTheFile) {
  const std::string ct = "Content-Type: multipart/form-data; boundary=b\r\n";
  struct Case {
    const char* name;
    // Sets up `dir` as the upload directory; false with a reason to skip.
    std::function<bool(const fs::path& dir, std::string& skip)> prepare;
    std::string says;  // "{dir}" filled in
  };
  // Both live outside the table because its lambdas fill them by reference, and what they set up
  // has to last until the case has been checked.
  std::unique_ptr<fwtest::UnwritableDir> unwritable;
  std::unique_ptr<fwtest::SmallFilesystem> small;
  const Case cases[] = {
      {"parent is a file",
       [](const fs::path& dir, std::string&) {
         // Puts a file where the parent folder should be, so creating the upload folder below it
         // fails with "Not a directory".
         fwtest::write_text(dir.parent_path(), "a file");
         return true;
       },
       "Cannot create upload directory {dir}: Not a directory"},
      {"a file in its place",
       [](const fs::path& dir, std::string&) {
         fwtest::write_text(dir, "a file");
         return true;
       },
       "Upload directory {dir} is not a private directory of this user"},
      {"takes no new files",
       [&](const fs::path& dir, std::string& skip) {
         fs::create_directories(dir);
         ::chmod(dir.c_str(), 0700);
         fwtest::write_text(dir / "board.kicad_sch", "earlier");
         unwritable = std::make_unique<fwtest::UnwritableDir>(dir);
         skip = unwritable->reason();
         return unwritable->ok();
       },
       "Upload directory is not writable: {dir} ("},
      {"disk full",
       [&](const fs::path& dir, std::string& skip) {
         fs::create_directories(dir);
         // 64 KiB of space, while the upload is 200000 bytes long. The earlier file is written
         // before fill() uses up what is left.
         small = std::make_unique<fwtest::SmallFilesystem>(dir, 64 * 1024);
         skip = small->reason();
         if (!small->ok()) return false;
         ::chmod(dir.c_str(), 0700);
         fwtest::write_text(dir / "board.kicad_sch", "earlier");
         small->fill();
         return true;
       },
       "Cannot store the upload {dir}/board.kicad_sch: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fwtest::TempDir base;
    fs::path dir = base / "parent" / "uploads";
    std::string skip;
    // A case that cannot be set up on this machine is reported and passed over, and the rest of
    // the table still runs. GTEST_SKIP would end the whole test.
    if (!c.prepare(dir, skip)) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << skip << "\n";
      unwritable.reset();
      small.reset();
      continue;
    }
    HttpOptions o = options();
    o.upload_dir = dir;
    Running s(std::move(o));
    std::string r =
        post(s.port(), "/upload", multipart("b", {{"file", "board.kicad_sch", std::string(200000, 'x')}}), ct);
    EXPECT_EQ(fwtest::http_status(r), 500) << r;
    std::string expected = c.says;
    // Puts the real folder in place of "{dir}", which is 5 characters long. Each text in the table
    // contains it, so find() succeeds.
    expected.replace(expected.find("{dir}"), 5, dir.string());
    std::string error = ordered_json::parse(fwtest::http_body(r))["error"];
    // Only the beginning is compared, because the text of the third case breaks off at the bracket
    // where the system's reason follows.
    EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
    // Skipped for the first two cases, where a file stands in the way and there is no folder to
    // look into.
    if (fs::is_directory(dir)) {
      std::vector<std::string> left = fwtest::list_dir(dir);
      // The filler that used up the disk is not part of the upload, so it is taken out before the
      // names are compared.
      std::erase(left, ".filler");
      EXPECT_EQ(left, std::vector<std::string>{"board.kicad_sch"});
      EXPECT_EQ(util::read_file(dir / "board.kicad_sch"), "earlier");
    }
    EXPECT_EQ(fwtest::http_status(get(s.port(), "/health")), 200);
    // Undone here, since base is destroyed at the end of the pass and its folder has to be an
    // ordinary one again before it is removed.
    unwritable.reset();
    small.reset();
  }
}

}  // namespace

namespace {

std::string upload_body(const std::string& name, const std::string& content) {
  return "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--b--\r\n";
}

// Another account on the machine reaches 127.0.0.1 as well: without this service's token it gets
// neither the page nor the requests nor uploads; the probe and the guide pages reveal nothing.
TEST_F(Http, TheAccessTokenGuardsThePageRequestsAndUploads) {
  fwtest::write_text(tmp / "docs-first" / "input_format_guide_en.html", "<html>guide</html>");
  Running s(options());
  const int port = s.port();
  const std::string ping = R"({"id":1,"method":"ping"})";
  // Drops the first character and adds another at the end. The token keeps its length, so a check
  // of the length alone would let it through.
  const std::string wrong = "X-Faultweave-Token: " + TOKEN.substr(1) + "x\r\n";
  const std::string ct = "Content-Type: multipart/form-data; boundary=b\r\n";
  struct Case {
    const char* what;
    std::string raw;
    int status;
  };
  // Fixes host and port, so the cases differ only in target, headers, body and token.
  auto req = [&](const std::string& method, const std::string& target, const std::string& body,
                 const std::string& headers,
                 bool token) { return request(method, target, body, headers, std::nullopt, port, token); };
  // The token counts in the header or in the query. A query that names it twice is refused even
  // though its first value is right. Health and the guide pages answer without it.
  const Case cases[] = {
      {"page, no token", req("GET", "/", "", "", false), 403},
      {"page, wrong token", req("GET", "/", "", wrong, false), 403},
      {"page, empty query token", req("GET", "/?token=", "", "", false), 403},
      {"page, token in the header", req("GET", "/", "", "", true), 200},
      {"page, token in the query", req("GET", "/?token=" + TOKEN, "", "", false), 200},
      {"index, token in the query", req("GET", "/index.html?lang=ja&token=" + TOKEN, "", "", false), 200},
      {"page, a second token", req("GET", "/?token=" + TOKEN + "&token=other", "", "", false), 403},
      {"rpc, no token", req("POST", "/rpc", ping, "", false), 403},
      {"rpc, wrong token", req("POST", "/rpc", ping, wrong, false), 403},
      {"rpc, token in the header", req("POST", "/rpc", ping, "", true), 200},
      {"rpc, token in the query", req("POST", "/rpc?token=" + TOKEN, ping, "", false), 200},
      {"upload, no token", req("POST", "/upload", upload_body("x.csv", "data"), ct, false), 403},
      {"health, no token", req("GET", "/health", "", "", false), 200},
      {"guide, no token", req("GET", "/docs/input_format_guide_en.html", "", "", false), 200},
  };
  for (const auto& c : cases) {
    std::string r = fwtest::http_raw(port, c.raw);
    EXPECT_EQ(fwtest::http_status(r), c.status) << c.what;
    if (c.status != 403) continue;
    std::string body = fwtest::http_body(r);
    EXPECT_EQ(body.find("ページ"), std::string::npos) << c.what;  // nothing of the page
    // A refused request is still answered in the form a JSON-RPC client expects, with an error and
    // no result.
    if (c.raw.rfind("POST /rpc", 0) == 0) {
      ordered_json j = ordered_json::parse(body);
      EXPECT_EQ(j["error"]["code"], -32600) << c.what;
      EXPECT_FALSE(j.contains("result")) << c.what;
    }
  }
  EXPECT_FALSE(fs::exists(tmp / "uploads" / "x.csv"));
  // A refused body is not waited for: refused from the head, as oversized ones are.
  std::string raw = "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n";
  // The service must answer without asking for the body, which is never sent; neither an interim
  // answer nor a wait for the 100 bytes would give this status.
  EXPECT_EQ(fwtest::http_status(fwtest::http_raw(port, raw, 10s)), 403);
}

// The token is random per start and kept where only this user can read it, for as long as the
// service runs.
TEST_F(Http, TheTokenIsFreshPerStartAndKeptInAPrivateFile) {
  std::string first_token;
  fs::path file;
  {
    HttpOptions o = options();
    // An empty token asks the service to make one of its own instead of using the fixed token of
    // the fixture.
    o.token.clear();
    Running s(std::move(o));
    first_token = s.service().token();
    // 64 hexadecimal digits are 32 bytes.
    EXPECT_EQ(first_token.size(), 64u);
    EXPECT_EQ(first_token.find_first_not_of("0123456789abcdef"), std::string::npos) << first_token;
    EXPECT_EQ(s.service().page_url(), "http://127.0.0.1:" + std::to_string(s.port()) + "/?token=" + first_token);
    // The port is part of the file name, so services running on different ports keep separate
    // tokens.
    file = token_file_for(s.port());
    EXPECT_EQ(file, tmp / ".faultweave" / ("http-" + std::to_string(s.port()) + ".token"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Exactly read and write for the owner. The folder around it is checked less strictly: there
    // only the rights of group and others have to be absent.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((tmp / ".faultweave").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(read_token_file(s.port()), first_token);
    // The last argument leaves out the usual token line, so the page can open only through the
    // token in its address.
    std::string page =
        fwtest::http_raw(s.port(), request("GET", "/?token=" + first_token, "", "", {}, s.port(), false));
    EXPECT_EQ(fwtest::http_status(page), 200);
  }
  EXPECT_FALSE(fs::exists(file));  // gone with the service
  HttpOptions o = options();
  o.token.clear();
  Running again(std::move(o));
  EXPECT_NE(again.service().token(), first_token);
}

// The page allows exactly its own scripts (a nonce per answer) and refuses to be framed.
TEST_F(Http, ThePageCarriesItsSecurityPolicy) {
  fwtest::write_text(tmp / "docs-first" / "input_format_guide_en.html", "<html>guide</html>");
  HttpOptions o = options();
  o.load_page = [] {
    // The tag "<scripty>" only begins like a script and must stay as it is. The second real script
    // has an attribute, and the nonce has to go in front of it.
    return std::string("<html><script>a()</script><p><scripty></p><script type=\"x\">b()</script></html>");
  };
  Running s(std::move(o));
  std::string nonces[2];
  for (std::string& nonce : nonces) {
    std::string r = get(s.port(), "/");
    ASSERT_EQ(fwtest::http_status(r), 200);
    std::string csp = header_of(r, "Content-Security-Policy");
    std::size_t at = csp.find("script-src 'nonce-");
    ASSERT_NE(at, std::string::npos) << csp;
    // The text "script-src 'nonce-" is 18 characters long, so the nonce begins at at + 18 and runs
    // up to the next quote mark.
    nonce = csp.substr(at + 18, csp.find('\'', at + 18) - at - 18);
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("connect-src 'self'"), std::string::npos) << csp;
    EXPECT_EQ(header_of(r, "X-Frame-Options"), "DENY");
    EXPECT_EQ(header_of(r, "Referrer-Policy"), "no-referrer");
    // Both script tags carry the nonce named in the header of the same answer; with another one
    // the browser would not run them.
    EXPECT_EQ(fwtest::http_body(r), "<html><script nonce=\"" + nonce +
                                        "\">a()</script><p><scripty></p><script nonce=\"" + nonce +
                                        "\" type=\"x\">b()</script></html>");
  }
  // The nonce is made for each answer. One fixed at the start of the service would be the same in
  // both.
  EXPECT_NE(nonces[0], nonces[1]);
  // The guide is shown in the page's own frame.
  EXPECT_EQ(header_of(get(s.port(), "/docs/input_format_guide_en.html"), "X-Frame-Options"), "SAMEORIGIN");
}

// A request head must arrive within its deadline: a client that withholds or trickles it is
// dropped, not kept for the connection's five-minute limit.
TEST_F(Http, RequestHeadsThatDoNotArriveInTimeAreDropped) {
  HttpOptions o = options();
  // Short enough to keep the test quick, and far below the 3 seconds within which the connection
  // must be gone.
  o.header_timeout_ms = 400;
  Running s(std::move(o));
  struct Case {
    const char* what;
    std::string first;
    bool trickle;
  };
  const Case cases[] = {
      {"request line only", "POST /rpc HTTP/1.1\r\n", false},
      {"trickled header fields", "GET /health HTTP/1.1\r\n", true},
  };
  for (const auto& c : cases) {
    int fd = fwtest::connect_to_loopback(s.port());
    ASSERT_GE(fd, 0);
    auto start = std::chrono::steady_clock::now();
    ASSERT_GT(::send(fd, c.first.data(), c.first.size(), MSG_NOSIGNAL), 0);
    bool closed = false;
    std::string got;
    // Goes on for at most 5 seconds. If the service does not close the connection, closed stays
    // false and the check after the loop fails instead of the test hanging.
    while (std::chrono::steady_clock::now() - start < 5s && !closed) {
      if (c.trickle) {
        std::string field = "X-Slow: 1\r\n";
        // Once the peer has closed, a send may fail. MSG_NOSIGNAL turns that into an error code,
        // where a plain send would raise SIGPIPE and end the program.
        if (::send(fd, field.data(), field.size(), MSG_NOSIGNAL) < 0) closed = true;
      }
      pollfd p{fd, POLLIN, 0};
      // The wait of up to 100 ms also sets the pace: a new field goes out about ten times a
      // second, so the connection is not silent for long, yet the deadline for the whole head has
      // to end it.
      if (::poll(&p, 1, 100) > 0) {
        char buf[512];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
          closed = true;
        else
          got.append(buf, static_cast<std::size_t>(n));
      }
    }
    auto took = std::chrono::steady_clock::now() - start;
    ::close(fd);
    EXPECT_TRUE(closed) << c.what;
    EXPECT_LT(took, 3s) << c.what;
    EXPECT_EQ(got.find("200 OK"), std::string::npos) << c.what;
  }
  EXPECT_EQ(fwtest::http_status(get(s.port(), "/health")), 200);
}

// Connections beyond the pool's size that wait for their client (a head never finished, a body
// never sent): the idle ones are dropped and a new client is answered at once, not after their
// time-out.
TEST_F(Http, AFullPoolDropsIdleConnectionsForNewClients) {
  HttpOptions o = options();
  // Two minutes, far more than the client below waits. If it gets its answer, the head deadline
  // cannot be what made room.
  o.header_timeout_ms = 120000;
  Running s(std::move(o));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port()) + "\r\n";
  const std::pair<const char*, std::string> cases[] = {
      {"half-sent heads", "POST /rpc HTTP/1.1\r\n" + host},
      {"bodies never sent", "POST /rpc HTTP/1.1\r\n" + host + TOKEN_LINE + "Content-Length: 1000\r\n\r\n{\"method\":"},
  };
  for (const auto& [what, partial] : cases) {
    std::vector<int> idle;
    // Eight more than the pool holds, so the pool is full whatever else is going on, and some of
    // these connections are already beyond it.
    for (int i = 0; i < MAX_CONCURRENT_CONNECTIONS + 8; ++i) {
      int fd = fwtest::connect_to_loopback(s.port());
      ASSERT_GE(fd, 0) << what << " " << i;
      ASSERT_GT(::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL), 0);
      idle.push_back(fd);
    }
    auto start = std::chrono::steady_clock::now();
    std::string r =
        fwtest::http_raw(s.port(), request("POST", "/rpc", R"({"id":1,"method":"ping"})", "", {}, s.port()), 20s);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(fwtest::http_status(r), 200) << what;
    // Well below the two minutes of the head deadline, so a pool that merely waits for its idle
    // connections to run out fails here.
    EXPECT_LT(took, 10s) << what;
    for (int fd : idle) ::close(fd);
  }
}

// Objects of many members: refused past the bound, parsed in linear time below it.
TEST_F(Http, RequestsOfManyMembersAreBoundedAndQuick) {
  Running s(options());
  // Gives a ping with n numbered members in its params, which has n + 3 members in all: id, method
  // and params count as well.
  auto params_of = [](std::size_t n) {
    std::string body = R"({"id":1,"method":"ping","params":{)";
    for (std::size_t i = 0; i < n; ++i) body += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    return body + "}}";
  };
  auto start = std::chrono::steady_clock::now();
  // With the bound of 100000 this sends 99997 members in params and 3 around them, exactly as many
  // as are allowed.
  std::string r = post(s.port(), "/rpc", params_of(MAX_REQUEST_MEMBERS - 3));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(fwtest::http_status(r), 200);
  EXPECT_EQ(ordered_json::parse(fwtest::http_body(r))["result"]["status"], "ok");
  EXPECT_LT(took, 20s);  // about 0.1 s here; the quadratic reader took minutes
  // Three members over the bound. It is refused while the JSON is read, hence 400 and not an error
  // inside a 200 answer.
  r = post(s.port(), "/rpc", params_of(MAX_REQUEST_MEMBERS));
  EXPECT_EQ(fwtest::http_status(r), 400);
  EXPECT_EQ(ordered_json::parse(fwtest::http_body(r))["error"]["message"],
            "Invalid JSON: more than 100000 object members");
}

}  // namespace
