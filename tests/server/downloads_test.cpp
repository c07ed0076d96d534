// Downloads of the files the service wrote and zipped project uploads, through the real HTTP
// service on a free port.
#include "engine/server/downloads.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <thread>

#include "engine/server/http.h"
#include "engine/util/file.h"
#include "engine/util/json.h"
#include "tests/support/support.h"

namespace {

using namespace engine;
using namespace engine::server;
namespace fs = std::filesystem;

const std::string TOKEN = "download-test-token-0123456789";

// Runs the HTTP service on a background thread for as long as the object lives, so a test can talk
// to it over a real socket.
class Service {
 public:
  explicit Service(const fs::path& tmp) {
    HttpOptions o;
    // Port 0 lets the system choose a free port; the actual number is read back through port()
    // after binding.
    o.port = 0;
    o.handle_signals = false;
    o.load_page = [] { return std::string("<html></html>"); };
    o.upload_dir = tmp / "uploads";
    o.token = TOKEN;
    o.write_token_file = false;
    service_ = std::make_unique<HttpService>(std::move(o));
    // Binding happens on the calling thread, before the other one starts, so port() is usable as
    // soon as the constructor returns, however far the background thread has got.
    service_->bind();
    thread_ = std::thread([this] { service_->run(); });
  }
  ~Service() {
    // The order matters: run() has to be told to end before join() can return, and the thread must
    // be joined before the members go, because destroying a joinable std::thread terminates the
    // process.
    service_->stop();
    thread_.join();
  }
  int port() const { return service_->port(); }

  // Each extra header must bring its own line ending, as the last CRLF added here is the empty
  // line that closes the head.
  std::string get(const std::string& target, const std::string& headers = "") const {
    return fwtest::http_raw(port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                                        "\r\n" + headers + "\r\n");
  }
  // Writes the multipart body by hand with the boundary "b". The filename goes in unescaped, so it
  // must not contain a quote. Content-Length counts the whole body with its delimiters, not just
  // the file, and binary content passes through intact because std::string carries its length.
  std::string upload(const std::string& filename, const std::string& content) const {
    std::string body = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--b--\r\n";
    return fwtest::http_raw(port(), "POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                                        "\r\nX-Faultweave-Token: " + TOKEN +
                                        "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body);
  }

 private:
  std::unique_ptr<HttpService> service_;
  std::thread thread_;
};

// Returns an empty string when the header is absent. The search stays within the head, so bytes of
// the body cannot match, and the needle starts with a line break, so the name matches only at the
// start of a line, in this exact case. For the last header the second find gives npos, and substr
// cuts the resulting huge length off at the end of the head.
std::string header_of(const std::string& response, const std::string& name) {
  std::string head = response.substr(0, response.find("\r\n\r\n"));
  std::string needle = "\r\n" + name + ": ";
  std::size_t at = head.find(needle);
  if (at == std::string::npos) return "";
  std::size_t start = at + needle.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

TEST(Downloads, OnlyListedFilesWithTheTokenAndNoPathFromTheClient) {
  fwtest::TempDir tmp;
  fwtest::ScopedHome home(tmp.path());
  const fs::path workbook = tmp / "out" / "ecu-dfmea.xlsx";
  const std::string content = "PK\x03\x04 workbook bytes";
  fwtest::write_text(workbook, content);
  fwtest::write_text(tmp / "out" / "secret.txt", "not written by the service");
  // Registered before any service exists, so the list of downloads does not belong to a service
  // object.
  const std::string id = register_download(workbook);
  ASSERT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(register_download(workbook), id);  // the same file keeps its id
  EXPECT_EQ(download_url(id), "/download/" + id);
  Service s(tmp.path());

  // The token is accepted in the query here and in the X-Faultweave-Token header further down.
  std::string ok = s.get("/download/" + id + "?token=" + TOKEN);
  ASSERT_EQ(fwtest::http_status(ok), 200) << ok;
  EXPECT_EQ(fwtest::http_body(ok), content);
  EXPECT_EQ(header_of(ok, "Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(header_of(ok, "Content-Disposition"),
            "attachment; filename=\"ecu-dfmea.xlsx\"; filename*=UTF-8''ecu-dfmea.xlsx");
  EXPECT_EQ(fwtest::http_status(s.get("/download/" + id, "X-Faultweave-Token: " + TOKEN + "\r\n")), 200);

  struct Case {
    std::string target;
    std::string headers;
    int status;
  };
  // Has the form of a real id, 64 hex digits, so its 404 must come from the lookup and not from
  // its shape.
  const std::string unknown(64, 'a');
  // Both 403 cases name a listed file, so only the token can be the reason; each 404 case carries
  // the right token, so only the target can be.
  const Case cases[] = {
      {"/download/" + id, "", 403},                                              // no token
      {"/download/" + id + "?token=wrong", "", 403},                             // wrong token
      {"/download/" + unknown + "?token=" + TOKEN, "", 404},                     // never handed out
      {"/download/?token=" + TOKEN, "", 404},                                    // no id
      {"/download/" + id + "/../secret.txt?token=" + TOKEN, "", 404},            // a path after the id
      {"/download/../out/secret.txt?token=" + TOKEN, "", 404},                   // a path instead of it
      {"/download/%2e%2e%2fout%2fsecret.txt?token=" + TOKEN, "", 404},           // the same, encoded
      {"/download/" + (tmp / "out" / "secret.txt").string() + "?token=" + TOKEN, "", 404},
      {"/download/" + id.substr(0, 63) + "?token=" + TOKEN, "", 404},             // one digit short
  };
  for (const auto& c : cases) {
    std::string r = s.get(c.target, c.headers);
    EXPECT_EQ(fwtest::http_status(r), c.status) << c.target;
    // Looks for the text of secret.txt in the reply itself, so a leak is noticed even under an
    // error status.
    EXPECT_EQ(fwtest::http_body(r).find("not written"), std::string::npos) << c.target;
  }

  // A listed file that was replaced by a link to another file, or removed, is not served.
  fs::remove(workbook);
  // The registered path still exists and opening it would read secret.txt, so an existence check
  // alone would not be enough to refuse it.
  fs::create_symlink(tmp / "out" / "secret.txt", workbook);
  EXPECT_EQ(fwtest::http_status(s.get("/download/" + id + "?token=" + TOKEN)), 404);
  fs::remove(workbook);
  EXPECT_EQ(fwtest::http_status(s.get("/download/" + id + "?token=" + TOKEN)), 404);
}

TEST(Downloads, AttachmentNamesAreSafeAndExact) {
  struct Case {
    std::string name;
    std::string value;
  };
  // The value carries the name twice. In the plain form quotes, backslashes, control characters
  // and each non-ASCII byte become underscores, so 基板, two characters of three UTF-8 bytes each,
  // gives six. The starred form percent-encodes the exact bytes instead. In the last case the CR
  // and LF turn into two underscores, which keeps the name from starting a header line of its own.
  const Case cases[] = {
      {"board-dfmea.md", "attachment; filename=\"board-dfmea.md\"; filename*=UTF-8''board-dfmea.md"},
      {"a \"b\"\\c.xlsx", "attachment; filename=\"a _b__c.xlsx\"; filename*=UTF-8''a%20%22b%22%5Cc.xlsx"},
      {"基板-dfmea.xlsx",
       "attachment; filename=\"______-dfmea.xlsx\"; filename*=UTF-8''%E5%9F%BA%E6%9D%BF-dfmea.xlsx"},
      {"x\r\nSet-Cookie: y", "attachment; filename=\"x__Set-Cookie: y\"; filename*=UTF-8''x%0D%0ASet-Cookie%3A%20y"},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_disposition(c.name), c.value) << c.name;
}

// A zip archive of these entries (name, content), written with libzip.
std::string zip_of(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
  fs::path file = dir / "made.zip";
  // A test may build several archives in the same folder under this one name, so the previous one
  // goes first.
  fs::remove(file);
  int error = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr);
  std::vector<std::string> keep;
  // libzip does not copy these buffers and reads them only in zip_close. Without the reserve, a
  // growing vector would move its strings, and short ones stored inside the string object would
  // change address, leaving earlier sources with dangling pointers.
  keep.reserve(entries.size());
  for (const auto& [name, content] : entries) {
    keep.push_back(content);
    zip_source_t* src = zip_source_buffer(z, keep.back().data(), keep.back().size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  }
  // The archive is written to disk here, so the contents must still be alive and the file may be
  // read only afterwards.
  EXPECT_EQ(zip_close(z), 0);
  return util::read_file(file);
}

TEST(ProjectUploads, AZippedProjectFolderIsUnpackedAndItsProjectNamed) {
  fwtest::TempDir tmp;
  fwtest::ScopedHome home(tmp.path());
  Service s(tmp.path());
  const std::string sch = "(kicad_sch (version 20231120))\n";
  std::string archive = zip_of(tmp.path(), {{"ecu/", ""},
                                            {"ecu/ecu.kicad_pro", "{}"},
                                            {"ecu/ecu.kicad_sch", sch},
                                            {"ecu/power.kicad_sch", sch},
                                            {"ecu/bom/ecu_bom.csv", "Reference,Value\n"}});
  std::string r = s.upload("ecu.zip", archive);
  ASSERT_EQ(fwtest::http_status(r), 200) << r;
  ordered_json j = ordered_json::parse(fwtest::http_body(r));
  fs::path project = j["path"].get<std::string>();
  EXPECT_EQ(j["project"], true);
  EXPECT_EQ(j["filename"], "ecu.zip");
  // The archive also holds two schematics; the project file takes precedence over them.
  EXPECT_EQ(project.filename(), "ecu.kicad_pro");
  // The path has the form uploads/<folder>/ecu/ecu.kicad_pro, so three steps up lead to the upload
  // directory. The middle folder belongs to this one upload.
  EXPECT_EQ(project.parent_path().parent_path().parent_path(), tmp / "uploads");
  EXPECT_EQ(util::read_file(project.parent_path() / "power.kicad_sch"), sch);
  EXPECT_TRUE(fs::exists(project.parent_path() / "bom" / "ecu_bom.csv"));
  EXPECT_FALSE(fs::exists(tmp / "uploads" / "ecu.zip"));  // only the unpacked folder stays

  // Two uploads of one name never share a folder.
  std::string again = s.upload("ecu.zip", archive);
  ASSERT_EQ(fwtest::http_status(again), 200);
  EXPECT_NE(ordered_json::parse(fwtest::http_body(again))["path"], j["path"]);

  // A lone schematic without a project file is what the answer names.
  std::string lone = s.upload("one.zip", zip_of(tmp.path(), {{"board.kicad_sch", sch}, {"notes.txt", "x"}}));
  ASSERT_EQ(fwtest::http_status(lone), 200) << lone;
  EXPECT_EQ(fs::path(ordered_json::parse(fwtest::http_body(lone))["path"].get<std::string>()).filename(),
            "board.kicad_sch");
}

TEST(ProjectUploads, ArchivesThatLeaveTheirFolderOrHoldNoProjectAreRefused) {
  fwtest::TempDir tmp;
  fwtest::ScopedHome home(tmp.path());
  Service s(tmp.path());
  const std::string sch = "(kicad_sch)\n";
  struct Case {
    const char* what;
    std::string archive;
    std::string error_part;
  };
  // All archives are built while this array is initialised; each call reuses the same file, which
  // works because the bytes are returned by value. The first case also holds a good schematic,
  // showing that one bad entry refuses the whole archive. Backslashes and drive letters are
  // refused even though they are ordinary filename characters on Linux. Two schematics without a
  // project file are refused because nothing tells which is meant, unlike the lone schematic
  // accepted above.
  const Case cases[] = {
      {"parent folder", zip_of(tmp.path(), {{"ecu.kicad_sch", sch}, {"../escaped.txt", "x"}}), "outside its folder"},
      {"deeper parent", zip_of(tmp.path(), {{"a/../../escaped.txt", "x"}}), "outside its folder"},
      {"absolute name", zip_of(tmp.path(), {{"/tmp/escaped.txt", "x"}}), "outside its folder"},
      {"back-slashes", zip_of(tmp.path(), {{"..\\escaped.txt", "x"}}), "outside its folder"},
      {"drive letter", zip_of(tmp.path(), {{"C:/escaped.txt", "x"}}), "outside its folder"},
      {"not a zip", "plain text, not an archive", "not a zip archive"},
      {"no project", zip_of(tmp.path(), {{"readme.txt", "x"}}), "no KiCad project"},
      {"two schematics, no project", zip_of(tmp.path(), {{"a.kicad_sch", sch}, {"b.kicad_sch", sch}}),
       "no project file"},
      {"two projects", zip_of(tmp.path(), {{"a/a.kicad_pro", "{}"}, {"b/b.kicad_pro", "{}"}}), "2 KiCad projects"},
  };
  for (const auto& c : cases) {
    std::string r = s.upload("bad.zip", c.archive);
    EXPECT_EQ(fwtest::http_status(r), 400) << c.what << "\n" << r;
    ordered_json j = ordered_json::parse(fwtest::http_body(r));
    EXPECT_NE(j["error"].get<std::string>().find(c.error_part), std::string::npos) << c.what << ": " << j["error"];
    // The message has to name the uploaded file as well as the reason, so the user can tell which
    // upload failed.
    EXPECT_NE(j["error"].get<std::string>().find("bad.zip"), std::string::npos) << c.what;
    EXPECT_FALSE(j["hint"].get<std::string>().empty()) << c.what;
  }
  // An entry that climbs one level would land in uploads itself, which the directory scan at the
  // end covers. These checks look one level higher and at the absolute name.
  EXPECT_FALSE(fs::exists(tmp / "escaped.txt"));
  EXPECT_FALSE(fs::exists(tmp / "uploads" / ".." / "escaped.txt"));
  EXPECT_FALSE(fs::exists("/tmp/escaped.txt"));
  // Nothing of a refused archive is kept.
  for (const auto& e : fs::directory_iterator(tmp / "uploads")) ADD_FAILURE() << "left behind: " << e.path();
}

}  // namespace
