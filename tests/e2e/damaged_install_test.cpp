// An installed copy of the command line and the service (bin/ beside share/faultweave/) with one
// data or template file taken away or broken at a time. A required file fails the run with an
// error that names it, and no workbook is left; an optional one gives a warning that names it
// and the run goes on with the built-in fallback. The service answers the next request.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "engine/util/json.h"
#include "tests/support/support.h"

namespace {

using engine::ordered_json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The board's files come from the source tree and are never damaged, so a failed run is due to the
// installed package.
fs::path example(const std::string& name) { return fwtest::source_dir() / "examples/body_controller" / name; }

// bin/faultweave and bin/faultweave-engine with share/faultweave/{data,engine/...} beside them:
// the layout the programs look for before they fall back to the source tree.
class InstalledCopy {
 public:
  // Real copies, because the tests delete and overwrite files in the package and must not reach
  // the source tree through it.
  InstalledCopy() {
    fs::create_directories(root_ / "bin");
    for (const char* program : {"faultweave", "faultweave-engine"})
      fs::copy_file(fwtest::bin_dir() / program, root_ / "bin" / program);
    const fs::path src = fwtest::source_dir();
    fs::create_directories(share());
    fs::copy(src / "data", share() / "data", fs::copy_options::recursive);
    for (const char* file : {"engine/db/schema.sql",
                             "engine/lint/data/ap_matrix/aiag_vda_1st_ed.json"}) {
      // copy_file does not create directories, so the parents have to be there first.
      fs::create_directories((share() / file).parent_path());
      fs::copy_file(src / file, share() / file);
    }
  }
  fs::path share() const { return root_.path() / "share" / "faultweave"; }
  fs::path program(const char* name) const { return root_.path() / "bin" / name; }

 private:
  fwtest::TempDir root_;
};

// Belongs to the case and not to the file: a missing component_defaults/defaults.json is OPTIONAL
// and the run goes on, while the same file with broken content is REQUIRED and fails it.
enum class Need { REQUIRED, OPTIONAL };

// One kind of damage to one file, with the outcome expected from it. The command line test runs
// the whole table, and the service test takes the REQUIRED cases from it.
struct Case {
  const char* file;    // under share/faultweave
  const char* broken;  // nullptr: removed
  Need need;
  const char* lang;   // the run's output language
  const char* says;   // what the error or warning says besides the file's name
  const char* named;  // the file the message names, when not `file` itself
};

// Not all broken texts are cut short. The profiles case is valid JSON but an object where an array
// is expected, one defaults case has "?" for a number, and one rule has a pattern with an unclosed
// bracket. The guidelines case puts a UTF-8 byte order mark before an unfinished array. Where says
// is just "Pipeline error: ", the test relies on the file's path to tie the message to the damage.
const Case CASES[] = {
    {"engine/db/schema.sql", nullptr, Need::REQUIRED, "en", "Pipeline error: File not found: ", nullptr},
    {"engine/db/schema.sql", "CREATE TABLE component_types (id INTEGER PRIMARY KEY", Need::REQUIRED, "en",
     "Pipeline error: Cannot load ", nullptr},
    {"data/ap_matrix/ap_table.json", nullptr, Need::REQUIRED, "en", "Pipeline error: File not found: ", nullptr},
    {"data/ap_matrix/ap_table.json", "[{\"severity\": 10, \"occurrence\"", Need::REQUIRED, "en",
     "Pipeline error: Invalid JSON in ", nullptr},
    {"data/environmental_profiles/profiles.json", nullptr, Need::REQUIRED, "en",
     "Pipeline error: File not found: ", nullptr},
    {"data/environmental_profiles/profiles.json", "{\"name\": \"Cabin\"}", Need::REQUIRED, "en",
     "Pipeline error: Expected a JSON array of objects in ", nullptr},
    {"data/severity_guidelines/guidelines.json", nullptr, Need::REQUIRED, "en",
     "Pipeline error: File not found: ", nullptr},
    {"data/severity_guidelines/guidelines.json", "\xef\xbb\xbf[", Need::REQUIRED, "en", "Pipeline error: ", nullptr},
    {"data/i18n/en.json", nullptr, Need::REQUIRED, "en", "Pipeline error: Translation file not found: ", nullptr},
    {"data/i18n/en.json", "{\"excel\": {", Need::REQUIRED, "en", "Pipeline error: Invalid JSON in ", nullptr},
    {"data/i18n/ja.json", nullptr, Need::REQUIRED, "ja", "Pipeline error: Translation file not found: ", nullptr},
    {"data/i18n/ja.json", "{\"excel\": \"", Need::REQUIRED, "ja", "Pipeline error: Invalid JSON in ", nullptr},
    // A class's own modes file, the control library and the occurrence scale.
    {"data/modes/resistor.yaml", "class: resistor\nmodes: [\n", Need::REQUIRED, "en", "Pipeline error: ", nullptr},
    {"data/controls/library.yaml", nullptr, Need::REQUIRED, "en", "Pipeline error: ", nullptr},
    {"data/ratings/occurrence.yaml", "bands: {", Need::REQUIRED, "en", "Pipeline error: ", nullptr},
    {"data/parts/classes.yaml", nullptr, Need::REQUIRED, "en", "Pipeline error: ", nullptr},
    {"data/parts/rules_ic.yaml", "rules:\n  - {id: x, class: mcu, confidence: 0.9, part_number: '^STM32('}\n",
     Need::REQUIRED, "en", "Pipeline error: ", nullptr},
    {"data/component_defaults/defaults.json", nullptr, Need::OPTIONAL, "en", "Component defaults not found: ", nullptr},
    {"data/component_defaults/defaults.json", "[{\"component_type\": ", Need::REQUIRED, "en",
     "Pipeline error: Cannot load component defaults from ", nullptr},
    {"data/component_defaults/defaults.json", "[{\"component_type\": \"Chip Resistor\", \"rated_power_w\": \"?\"}]",
     Need::REQUIRED, "en", "Pipeline error: Cannot load component defaults from ", nullptr},
    {"data/dfmea_controls/detection_coverage.json", nullptr, Need::OPTIONAL, "en",
     "Detection coverage not found: ", nullptr},
    {"data/dfmea_controls/detection_coverage.json", "{\"Open\": {\"functional_test\": ", Need::REQUIRED, "en",
     "Pipeline error: Cannot load detection coverage from ", nullptr},
    {"data/dfmea_controls/detection_coverage.json", "{\"Open Circuit\": {\"functional_test\": \"hi\"}}",
     Need::REQUIRED, "en", "Pipeline error: Cannot load detection coverage from ", nullptr},
    {"data/effects/effect_templates.yaml", nullptr, Need::REQUIRED, "en",
     "Pipeline error: Cannot load effect templates ", nullptr},
    {"data/effects/effect_templates.yaml", "rules: [ {topology_type: x", Need::REQUIRED, "en",
     "Pipeline error: Cannot load effect templates ", nullptr},
    {"data/effects/end_effect_levels.yaml", nullptr, Need::REQUIRED, "en",
     "Pipeline error: Cannot load end-effect levels ", nullptr},
    {"data/effects/end_effect_levels.yaml", "level_1:\n  - {when: [[loss]], text: {en: x, ja: x}}\nlevel_2: []\n",
     Need::REQUIRED, "en", "Pipeline error: Cannot load end-effect levels ", nullptr},
    {"data/controls/controls.yaml", nullptr, Need::REQUIRED, "en", "Pipeline error: Cannot load control texts ",
     nullptr},
    {"data/controls/controls.yaml", "prevention:\n  - {key: default, en: x}\n", Need::REQUIRED, "en",
     "Pipeline error: Cannot load control texts ", nullptr},
    {"data/actions/action_templates.yaml", nullptr, Need::REQUIRED, "en",
     "Pipeline error: Cannot load action templates ", nullptr},
    {"data/actions/action_templates.yaml", "actions:\n  - action_id: [", Need::REQUIRED, "en",
     "Pipeline error: Cannot load action templates ", nullptr},
};

// Names the case in a failure's trace, since all cases run inside one test.
std::string describe(const Case& c) { return std::string(c.file) + (c.broken ? " broken" : " missing"); }

// The installation is copied once for a test and shared by its cases, so each case has to be
// repaired before the next one starts. Otherwise a later run could fail on an earlier case's file.
class DamagedInstall : public ::testing::Test {
 protected:
  InstalledCopy copy;
  // Kept apart from work, so that what the programs store under HOME does not count when a test
  // asks whether work is empty.
  fwtest::TempDir home;
  fwtest::TempDir work;
  fwtest::Child::Options options() const { return {{{"HOME", home.path().string()}}, work.path(), std::nullopt}; }

  // Removes or breaks the case's file; gives the path its message names.
  fs::path damage(const Case& c) {
    // The path inside the copy. The tests look for it in full, so a message that names the file of
    // the same name in the source tree would not pass.
    fs::path file = copy.share() / c.file;
    if (c.broken)
      fwtest::write_text(file, c.broken);
    else
      fs::remove(file);
    // Returned even when the file has just been removed, as the message has to name it all the
    // same.
    return c.named ? copy.share() / c.named : file;
  }
  void repair(const Case& c) {
    fs::path file = copy.share() / c.file;
    // copy_file refuses to write over an existing file, so a broken one goes first. After a
    // missing case there is nothing to remove, and remove just returns false.
    fs::remove(file);
    fs::copy_file(fwtest::source_dir() / c.file, file);
  }
};

TEST_F(DamagedInstall, CommandLineNamesTheFileAndWritesNoWorkbook) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(describe(c));
    // The damage is done before the program starts, so each run meets it while loading.
    fs::path named = damage(c);
    // A directory that does not exist yet, apart from the inputs, so whatever a failed run leaves
    // behind can be seen.
    fs::path out = work / "out" / "board.xlsx";
    auto r =
        fwtest::run({copy.program("faultweave").string(), "generate", "--bom-csv", example("typeb_bom.csv").string(),
                     "--netlist", example("typeb_netlist.csv").string(), "--lang", c.lang, "-o", out.string()},
                    "", options(), 120s);
    // Both outcomes ask for the full path in standard error. They differ in the exit code and in
    // whether the workbook exists.
    if (c.need == Need::REQUIRED) {
      EXPECT_EQ(r.exit_code, 1) << r.err;
      std::string line = "faultweave generate: " + std::string(c.says);
      // A Japanese run says it in Japanese (unless the Japanese dictionary is what is damaged):
      // the package message of the dictionary, then the loader's own words with the file.
      const std::string pipeline_error = "Pipeline error: ";
      if (std::string_view(c.lang) == "ja" && std::string_view(c.file) != "data/i18n/ja.json" &&
          std::string_view(c.says).starts_with(pipeline_error)) {
        std::ifstream in(fwtest::source_dir() / "data" / "i18n" / "ja.json");
        const std::string text = engine::ordered_json::parse(in)["error"]["package_file_unloadable"].get<std::string>();
        line = "faultweave generate: " + text.substr(0, text.find("{details}")) +
               std::string(c.says).substr(pipeline_error.size());
      }
      EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(named.string()), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(out));
      EXPECT_TRUE(fwtest::list_dir(out.parent_path()).empty());  // no temporary file either
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      // A warning alone is not enough: the run has to finish its work without the optional file.
      EXPECT_TRUE(fs::exists(out));
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(named.string()), std::string::npos) << r.err;
    }
    repair(c);
    // A workbook from an optional case would make the next required case fail its check that none
    // exists.
    fs::remove_all(work / "out");
  }
}

TEST_F(DamagedInstall, ServiceAnswersWithTheErrorAndGoesOn) {
  for (const Case& c : CASES) {
    // An optional file does not make the service answer with an error, and an error is what this
    // test reads.
    if (c.need != Need::REQUIRED) continue;
    SCOPED_TRACE(describe(c));
    fs::path named = damage(c);
    ordered_json generate = {{"id", 1},
                             {"method", "generate"},
                             {"params",
                              {{"bom_csv_path", example("typeb_bom.csv").string()},
                               {"netlist_path", example("typeb_netlist.csv").string()},
                               {"output_language", c.lang},
                               {"output_path", (work / "board.xlsx").string()}}}};
    // The service reads one request from each line, so the first is written compactly, without
    // line breaks. The ping behind it shows that the same process still answers after the failure.
    std::string input = engine::util::dump_compact(generate) + "\n" + R"({"id":2,"method":"ping"})" + "\n";
    auto r =
        fwtest::run({copy.program("faultweave-engine").string(), "--log-level", "WARNING"}, input, options(), 120s);
    // The failed request belongs in its answer. The process itself ends normally once its input is
    // used up.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string first, second;
    // These stop the test when an answer is missing, because parsing an empty line would throw and
    // hide the program's own output.
    ASSERT_TRUE(std::getline(lines, first)) << r.err;
    ASSERT_TRUE(std::getline(lines, second)) << r.out;
    ordered_json failed = ordered_json::parse(first);
    // The id from the request comes back, which ties this answer to the damaged run and not to the
    // ping.
    EXPECT_EQ(failed["id"], 1);
    // A damaged installation is a processing error whatever the loader raised.
    EXPECT_EQ(failed["error"]["code"], -32002) << first;
    std::string message = failed["error"]["message"];
    // The message has to begin with the expected text. The command line puts "faultweave generate:
    // " in front of it; here it stands alone.
    EXPECT_EQ(message.rfind(c.says, 0), 0u) << message;
    EXPECT_NE(message.find(named.string()), std::string::npos) << message;
    // The package is still damaged at this point, so the ping is answered without it.
    EXPECT_EQ(ordered_json::parse(second)["result"]["status"], "ok");
    EXPECT_FALSE(fs::exists(work / "board.xlsx"));
    // Stronger than the line before: no temporary file may be left either, under whatever name.
    EXPECT_TRUE(fwtest::list_dir(work.path()).empty());
    repair(c);
  }
}

// The same failures in the page's language: a message of its own (not the English text) that
// still names the file, and a hint of its own.
TEST_F(DamagedInstall, ServiceTranslatesThePackageFailure) {
  // Written before the service starts, in the directory that options() gives it as HOME. The
  // requests below carry no output language, so Japanese comes from this setting.
  fwtest::write_text(home / ".faultweave" / "config.json", R"({"ui_language": "ja"})");
  // A missing file, broken JSON and broken YAML, one of each. The expected text is left empty
  // because this test does not compare it: it checks what the message must not contain.
  const Case cases[] = {
      {"engine/db/schema.sql", nullptr, Need::REQUIRED, "en", "", nullptr},
      {"data/ap_matrix/ap_table.json", "[{\"severity\": 10, \"occurrence\"", Need::REQUIRED, "en", "", nullptr},
      {"data/effects/effect_templates.yaml", "rules: [ {topology_type: x", Need::REQUIRED, "en", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c));
    fs::path named = damage(c);
    ordered_json generate = {{"id", 1},
                             {"method", "generate"},
                             {"params",
                              {{"bom_csv_path", example("typeb_bom.csv").string()},
                               {"netlist_path", example("typeb_netlist.csv").string()},
                               {"output_path", (work / "board.xlsx").string()}}}};
    auto r = fwtest::run({copy.program("faultweave-engine").string(), "--log-level", "ERROR"},
                         engine::util::dump_compact(generate) + "\n", options(), 120s);
    std::istringstream lines(r.out);
    std::string first;
    ASSERT_TRUE(std::getline(lines, first)) << r.err;
    const ordered_json error = ordered_json::parse(first)["error"];
    EXPECT_EQ(error["code"], -32002) << first;
    const std::string message = error["message"];
    // The English prefix must be gone, while the path below stays as it is in any language.
    EXPECT_EQ(message.find("Pipeline error"), std::string::npos) << message;
    EXPECT_NE(message.find(named.string()), std::string::npos) << message;
    // Has to stop the test: error is constant, and reading a missing key from a constant JSON
    // object is undefined.
    ASSERT_TRUE(error.contains("user_hint")) << first;
    // The hint is compared with two English texts and must be neither, so the Japanese wording can
    // change without touching this test.
    EXPECT_NE(error["user_hint"], "Repair or reinstall the knowledge package") << first;
    EXPECT_NE(error["user_hint"], "Restore the file from the installation or correct it") << first;
    repair(c);
  }
}

// The lint AP table is the lint run's own required file; the guide pages are optional (404).
TEST_F(DamagedInstall, LintTableAndGuidePages) {
  const fs::path table = copy.share() / "engine/lint/data/ap_matrix/aiag_vda_1st_ed.json";
  const fs::path workbook = fwtest::fixtures_dir() / "lint" / "en_team_dfmea.xlsx";
  // The cast gives both entries the same type. A bare nullptr beside a string would leave the list
  // without a common element type.
  for (const char* broken : {static_cast<const char*>(nullptr), "[{\"severity\": 1, "}) {
    SCOPED_TRACE(broken ? "broken" : "missing");
    if (broken)
      fwtest::write_text(table, broken);
    else
      fs::remove(table);
    auto cli = fwtest::run({copy.program("faultweave").string(), "lint", workbook.string()}, "", options());
    // A lint run that could not be done ends with 2, where generate ends with 1 for a damaged
    // package.
    EXPECT_EQ(cli.exit_code, 2) << cli.err;
    EXPECT_NE(cli.err.find("faultweave lint: lint run failed: "), std::string::npos) << cli.err;
    EXPECT_NE(cli.err.find(table.string()), std::string::npos) << cli.err;

    ordered_json lint = {{"id", 5}, {"method", "lint"}, {"params", {{"file_path", workbook.string()}}}};
    // Lint and ping go to one process, as in the generate test: the first must fail, the second
    // must still be answered.
    auto svc = fwtest::run({copy.program("faultweave-engine").string(), "--log-level", "ERROR"},
                           engine::util::dump_compact(lint) + "\n{\"id\":6,\"method\":\"ping\"}\n", options());
    std::istringstream lines(svc.out);
    std::string first, second;
    // Read in this order, left to right, so first is the answer to the lint request. With one
    // answer missing the test stops before parsing.
    ASSERT_TRUE(std::getline(lines, first) && std::getline(lines, second)) << svc.out << svc.err;
    ordered_json failed = ordered_json::parse(first);
    ASSERT_TRUE(failed.contains("error")) << first;
    EXPECT_NE(failed["error"]["message"].get<std::string>().find(table.string()), std::string::npos) << first;
    EXPECT_EQ(ordered_json::parse(second)["result"]["status"], "ok");
    // Puts the table back for the next pass. It is removed first because the broken file may still
    // be there and copy_file would not replace it.
    fs::remove(table);
    fs::copy_file(fwtest::source_dir() / "engine/lint/data/ap_matrix/aiag_vda_1st_ed.json", table);
  }

  // Guide pages: a missing one answers 404 "Format guide not found"; the others and the
  // service itself go on.
  fs::remove(copy.share() / "data/docs/input_format_guide_ja.html");
  int port = fwtest::free_tcp_port();
  // Started as a child that runs on beside the test, since the requests below need it alive.
  // Before this, run() waited for the program to end.
  fwtest::Child service({copy.program("faultweave-engine").string(), "--http", "--port", std::to_string(port)},
                        options());
  // Sends a request written out by hand and returns the whole raw answer, from which the status
  // and the body are taken apart below. Each request gives up after two seconds.
  auto get = [&](const std::string& target) {
    return fwtest::http_raw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
                            2s);
  };
  bool up = false;
  // The service does not listen at once after its start, so its health is asked for up to 100
  // times with 50 ms between, about five seconds of waiting at least before the test gives up.
  for (int i = 0; i < 100 && !up; ++i) {
    up = fwtest::http_status(get("/health")) == 200;
    if (!up) std::this_thread::sleep_for(50ms);
  }
  // Without a running service the checks below would say nothing about the guide pages, so the
  // test ends here.
  ASSERT_TRUE(up);
  std::string missing = get("/docs/input_format_guide_ja.html");
  EXPECT_EQ(fwtest::http_status(missing), 404);
  EXPECT_EQ(fwtest::http_body(missing), "Format guide not found");
  // The other language's page is still in place, which shows that the 404 belongs to the one
  // missing file.
  EXPECT_EQ(fwtest::http_status(get("/docs/input_format_guide_en.html")), 200);
  EXPECT_EQ(fwtest::http_status(get("/health")), 200);
  service.kill(SIGTERM);
  // An empty result means the service had not ended within ten seconds of the signal. Its exit
  // code is not looked at.
  EXPECT_TRUE(service.wait(10s).has_value());
}

}  // namespace
