// The real programs when their output cannot be written or their port is taken: the command
// line's error text, hint and exit code, the service's error response followed by an answer to
// the next request, and no partial workbook or temporary file left behind.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "engine/util/json.h"
#include "tests/support/support.h"

namespace {

using engine::ordered_json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path example(const std::string& name) { return fwtest::source_dir() / "examples/body_controller" / name; }

struct Fault {
  const char* name;
  // Prepares `dir` for the fault; gives the workbook path and fills `limit` for a file-size
  // limit, or gives nothing with a reason to skip.
  std::function<std::optional<fs::path>(const fs::path& dir, std::optional<std::uintmax_t>& limit, std::string& skip)>
      prepare;
  std::string error;  // the run's error text; "{dir}" and "{file}" filled in
  std::string hint;
};

class OutputFaults : public ::testing::Test {
 protected:
  fwtest::TempDir home;
  std::unique_ptr<fwtest::UnwritableDir> unwritable;
  std::unique_ptr<fwtest::SmallFilesystem> small;

  std::vector<Fault> faults() {
    return {
        // Portable "disk full": every file the program writes is capped at 16 KiB, and a write
        // past it fails as on a full disk. The workbook is larger than that.
        {"file-size limit",
         [](const fs::path& dir, std::optional<std::uintmax_t>& limit, std::string&) -> std::optional<fs::path> {
           limit = 16 * 1024;
           return dir / "board.xlsx";
         },
         "Output error: File too large to write {file}", "Free some disk space or choose another output folder"},
        {"disk full",
         [this](const fs::path& dir, std::optional<std::uintmax_t>&, std::string& skip) -> std::optional<fs::path> {
           small = std::make_unique<fwtest::SmallFilesystem>(dir, 128 * 1024);
           if (!small->ok()) {
             skip = small->reason();
             return std::nullopt;
           }
           small->fill();
           return dir / "board.xlsx";
         },
         "Output error: Not enough disk space to write {file}", "Free some disk space or choose another output folder"},
        {"read-only folder",
         [this](const fs::path& dir, std::optional<std::uintmax_t>&, std::string& skip) -> std::optional<fs::path> {
           unwritable = std::make_unique<fwtest::UnwritableDir>(dir);
           if (!unwritable->ok()) {
             skip = unwritable->reason();
             return std::nullopt;
           }
           return dir / "board.xlsx";
         },
         "Output error: Output directory is not writable: {dir}", "Check write permissions for the output directory"},
        // Works for root as well: no permission bit is involved.
        {"parent is a file",
         [](const fs::path& dir, std::optional<std::uintmax_t>&, std::string&) -> std::optional<fs::path> {
           fwtest::write_text(dir / "notes.txt", "a file");
           return dir / "notes.txt" / "board.xlsx";
         },
         "Output error: Output directory is not writable: {dir}/notes.txt",
         "Check write permissions for the output directory"},
    };
  }

  static std::string filled(std::string text, const fs::path& dir, const fs::path& file) {
    for (auto [key, value] : {std::pair{"{dir}", dir.string()}, std::pair{"{file}", file.string()}})
      if (auto at = text.find(key); at != std::string::npos) text.replace(at, std::string(key).size(), value);
    return text;
  }

  static std::vector<std::string> left_in(const fs::path& dir) {
    std::vector<std::string> names = fwtest::list_dir(dir);
    std::erase(names, ".filler");
    return names;
  }

  void release() {
    unwritable.reset();
    small.reset();
  }

  // Runs `check` once per fault that this machine can make (the others are reported as skipped),
  // with the fault's folder, the workbook path and the options to run a program under it; then
  // nothing may be left beside the workbook.
  void for_each_fault(const std::function<void(const Fault&, const fs::path& dir, const fs::path& out,
                                               const fwtest::Child::Options&)>& check) {
    for (const Fault& f : faults()) {
      SCOPED_TRACE(f.name);
      fwtest::TempDir dir;
      std::optional<std::uintmax_t> limit;
      std::string skip;
      std::optional<fs::path> out = f.prepare(dir.path(), limit, skip);
      if (!out) {
        std::cout << "[  SKIPPED ] " << f.name << ": " << skip << "\n";
        release();
        continue;
      }
      check(f, dir.path(), *out, fwtest::Child::Options{{{"HOME", home.path().string()}}, home.path(), limit});
      if (fs::is_directory(out->parent_path())) {
        EXPECT_TRUE(left_in(out->parent_path()).empty());
      }
      release();
    }
  }
};

TEST_F(OutputFaults, CommandLineSaysWhatFailedAndWhatToDo) {
  for_each_fault([&](const Fault& f, const fs::path& dir, const fs::path& out, const fwtest::Child::Options& options) {
    auto r = fwtest::run({(fwtest::bin_dir() / "faultweave").string(), "generate", "--bom-csv",
                          example("typeb_bom.csv").string(), "--netlist", example("typeb_netlist.csv").string(), "-o",
                          out.string(), "--report", (out.parent_path() / "board.md").string()},
                         "", options, 120s);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    std::string expected = "faultweave generate: " + filled(f.error, dir, out) + "\nHint: " + f.hint + "\n";
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    // Once, and no log lines with it: the failure is the last thing said, after the progress.
    EXPECT_EQ(r.err.find("Hint: "), r.err.rfind("Hint: ")) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), expected.size())), expected) << r.err;
    EXPECT_EQ(r.err.find("Pipeline failed"), std::string::npos) << r.err;
  });
}

TEST_F(OutputFaults, ServiceAnswersTheFailedRunAndTheNextRequest) {
  for_each_fault([&](const Fault& f, const fs::path& dir, const fs::path& out, const fwtest::Child::Options& options) {
    ordered_json generate = {{"id", "g"},
                             {"method", "generate"},
                             {"params",
                              {{"bom_csv_path", example("typeb_bom.csv").string()},
                               {"netlist_path", example("typeb_netlist.csv").string()},
                               {"output_path", out.string()}}}};
    std::string input = engine::util::dump_compact(generate) + "\n" + R"({"id":"p","method":"ping"})" + "\n";
    auto r =
        fwtest::run({(fwtest::bin_dir() / "faultweave-engine").string(), "--log-level", "ERROR"}, input, options, 120s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string first, second;
    ASSERT_TRUE(std::getline(lines, first) && std::getline(lines, second)) << r.out << r.err;
    ordered_json failed = ordered_json::parse(first);
    EXPECT_EQ(failed["id"], "g");
    // An output error carrying the run's text, which names the file or folder, and the hint the
    // command line prints.
    EXPECT_EQ(failed["error"]["code"], -32003);
    EXPECT_EQ(failed["error"]["message"], filled(f.error, dir, out));
    EXPECT_EQ(failed["error"]["user_hint"], f.hint);
    EXPECT_EQ(ordered_json::parse(second),
              ordered_json::parse(R"({"id":"p","result":{"status":"ok","version":"0.1.0"}})"));
  });
}

// All three ports taken by another program: the service ends with code 1 and says which ports
// and what to do, instead of waiting or dying silently.
TEST(PortTaken, ServiceThatCannotListenSaysSoAndEndsWithOne) {
  int base = 0;
  std::vector<int> held;
  for (int attempt = 0; attempt < 20 && held.size() < 3; ++attempt) {
    for (int fd : held) ::close(fd);
    held.clear();
    base = fwtest::free_tcp_port();
    if (base > 65000) continue;
    for (int p = base; p < base + 3; ++p) {
      int fd = fwtest::listen_on_loopback(p);
      if (fd < 0) break;
      held.push_back(fd);
    }
  }
  ASSERT_EQ(held.size(), 3u);
  fwtest::TempDir home;
  auto r = fwtest::run({(fwtest::bin_dir() / "faultweave-engine").string(), "--http", "--port", std::to_string(base)},
                       "", {{{"HOME", home.path().string()}}, std::nullopt, std::nullopt}, 30s);
  for (int fd : held) ::close(fd);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string ports = std::to_string(base) + "-" + std::to_string(base + 2);
  EXPECT_NE(r.err.find("All ports " + ports + " in use, cannot start server"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("HTTP service failed: Cannot listen on 127.0.0.1 ports " + ports +
                       ": [Errno 98] Address already in use"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Hint: stop the program that holds the port, or start with --port and a free port"),
            std::string::npos)
      << r.err;
}

}  // namespace
