// The main job end to end over the stdio service: generate, export, parse, analyze, open_file on
// the example board, the workbook read back by openpyxl.
#include <gtest/gtest.h>

#include "engine/util/json.h"
#include "tests/support/support.h"

namespace {

using engine::ordered_json;
namespace fs = std::filesystem;

fs::path example(const std::string& name) { return fwtest::source_dir() / "examples/body_controller" / name; }

class ServiceJobs : public ::testing::Test {
 protected:
  fwtest::TempDir home;
  fwtest::TempDir work;
  // One request per call, each in a fresh engine started in `work`.
  ordered_json call(const ordered_json& request) {
    fwtest::Child::Options options{{{"HOME", home.path().string()}}, work.path()};
    auto r = fwtest::run({(fwtest::bin_dir() / "faultweave-engine").string(), "--log-level", "WARNING"},
                         engine::util::dump_compact(request) + "\n", options, std::chrono::seconds(120));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return ordered_json::parse(r.out);
  }
};

TEST_F(ServiceJobs, GenerateWritesTheWorkbookBesideTheSchematic) {
  fs::create_directories(work.path() / "board");
  fs::copy_file(example("body_controller.kicad_sch"), work.path() / "board/body_controller.kicad_sch");
  auto r =
      call({{"id", 1}, {"method", "generate"}, {"params", {{"schematic_path", "board/body_controller.kicad_sch"}}}});
  ASSERT_TRUE(r.contains("result")) << r.dump();
  const auto& res = r["result"];
  fs::path expected = fs::weakly_canonical(work.path() / "board/body_controller-dfmea.xlsx");
  EXPECT_EQ(res["excel_path"], expected.string());
  EXPECT_TRUE(fs::exists(expected));
  EXPECT_EQ(res["success"], true);
  EXPECT_EQ(res["input_type"], "A");
  EXPECT_EQ(res["analysis_precision"], "High Precision");
  EXPECT_EQ(res["report_path"], "");
  int total = res["total_rows"];
  EXPECT_GT(total, 50);
  EXPECT_EQ(res["ap_high"].get<int>() + res["ap_medium"].get<int>() + res["ap_low"].get<int>(), total);
  ASSERT_EQ(res["dfmea_rows"].size(), static_cast<std::size_t>(total));
  ASSERT_EQ(res["risk_rows"].size(), static_cast<std::size_t>(total));
  EXPECT_EQ(res["dfmea_rows"][0]["id"], "d1");
  EXPECT_EQ(res["risk_rows"][2]["id"], "r3");
  const char* dfmea_keys[] = {"id", "higherLevel", "focusElement", "lowerLevel", "role", "function",
                              "failureMode", "failureEffect", "failureCause", "evidenceSource"};
  std::size_t k = 0;
  for (const auto& [key, value] : res["dfmea_rows"][0].items()) EXPECT_EQ(key, dfmea_keys[k++]);
  const char* risk_keys[] = {"id", "focusElement", "failureMode", "severity", "severityWhy", "occurrence",
                             "occurrenceWhy", "detection", "detectionWhy", "ap", "confidence", "recommendedAction"};
  k = 0;
  for (const auto& [key, value] : res["risk_rows"][0].items()) EXPECT_EQ(key, risk_keys[k++]);
  for (const auto& row : res["risk_rows"]) {
    EXPECT_TRUE(row["severity"].is_number_integer());
    std::string conf = row["confidence"];
    EXPECT_TRUE(conf == "High" || conf == "Medium" || conf == "Low") << conf;
  }

  // An independent reader sees seven sheets and one worksheet row per result row.
  auto d = fwtest::run({"/usr/bin/python3", "-c",
                        "import openpyxl,sys,json; wb=openpyxl.load_workbook(sys.argv[1]); ws=wb.worksheets[0];"
                        "print(json.dumps([len(wb.worksheets), ws.max_row, ws['K12'].value, ws.freeze_panes]))",
                        expected.string()});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  auto facts = ordered_json::parse(d.out);
  EXPECT_EQ(facts[0], 7);
  EXPECT_EQ(facts[1], 12 + total);
  EXPECT_EQ(facts[3], "A13");
}

TEST_F(ServiceJobs, ExportTypeBInJapaneseWithReport) {
  auto r = call({{"id", "x"},
                 {"method", "export"},
                 {"params",
                  {{"bom_csv_path", example("typeb_bom.csv").string()},
                   {"netlist_path", example("typeb_netlist.csv").string()},
                   {"output_path", "out/b.xlsx"},
                   {"report_path", " out/b.md "},
                   {"output_language", "ja"},
                   {"product_name", "BCM"}}}});
  ASSERT_TRUE(r.contains("result")) << r.dump();
  EXPECT_EQ(r["result"]["input_type"], "B");
  EXPECT_EQ(r["result"]["analysis_precision"], "Standard");
  EXPECT_TRUE(fs::exists(work / "out/b.xlsx"));
  EXPECT_EQ(r["result"]["report_path"], fs::weakly_canonical(work / "out/b.md").string());
}

TEST_F(ServiceJobs, GenerateInputErrorsAndPipelineFailures) {
  fwtest::write_text(work / "old.sch", "EESchema Schematic File Version 4");
  struct Case {
    ordered_json params;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {ordered_json::object(), -32001, "Provide schematic_path (Type A) or bom_csv_path + netlist_path (Type B)"},
      {{{"input_type", "A"}}, -32001, "schematic_path is required"},
      {{{"schematic_path", "/no/such.kicad_sch"}}, -32001, "Schematic file not found: /no/such.kicad_sch"},
      {{{"input_type", "B"}, {"bom_csv_path", "x.csv"}}, -32001, "bom_csv_path and netlist_path are required for Type B"},
      {{{"schematic_path", (work / "old.sch").string()}},
       -32000,
       "Schematic parse error: Invalid file extension: .sch. Expected .kicad_sch"},
      {{{"schematic_path", 42}}, -32000, ""},
  };
  for (const auto& c : cases) {
    auto r = call({{"id", 1}, {"method", "generate"}, {"params", c.params}});
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["error"]["code"], c.code) << c.params.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(r["error"]["message"], c.message);
    }
    if (c.code == -32000) {
      EXPECT_FALSE(r["error"].contains("user_hint"));
    }
  }
}

TEST_F(ServiceJobs, ParseAndAnalyze) {
  auto p = call({{"id", 1}, {"method", "parse"}, {"params", {{"schematic_path", example("body_controller.kicad_sch").string()}}}});
  ASSERT_TRUE(p.contains("result")) << p.dump();
  EXPECT_EQ(p["result"]["components"], 52);
  EXPECT_EQ(p["result"]["component_list"].size(), 52u);
  EXPECT_EQ(p["result"]["component_list"][0]["reference"], "J1");
  auto missing = call({{"id", 2}, {"method", "parse"}});
  EXPECT_EQ(missing["error"]["code"], -32001);
  EXPECT_EQ(missing["error"]["message"], "schematic_path is required");

  auto a = call({{"id", 3}, {"method", "analyze"}, {"params", {{"schematic_path", example("body_controller.kicad_sch").string()}}}});
  ASSERT_TRUE(a.contains("result")) << a.dump();
  EXPECT_EQ(a["result"]["input_type"], "A");
  EXPECT_EQ(a["result"]["components"].size(), 52u);
  EXPECT_GT(a["result"]["path_summary"]["power_paths"].get<int>(), 0);
  std::map<std::string, std::string> roles;
  for (const auto& c : a["result"]["components"]) roles[c["reference"]] = c["role"];
  EXPECT_EQ(roles["C8"], "Decoupling");
  EXPECT_EQ(roles["R14"], "PullUp");

  auto b = call({{"id", 4},
                 {"method", "analyze"},
                 {"params", {{"bom_csv_path", example("typeb_bom.csv").string()}, {"netlist_path", example("typeb_netlist.csv").string()}}}});
  ASSERT_TRUE(b.contains("result")) << b.dump();
  EXPECT_EQ(b["result"]["input_type"], "B");
  EXPECT_EQ(b["result"]["components"][0]["component_type"], "Connector");

  auto lower = call({{"id", 5}, {"method", "analyze"}, {"params", {{"input_type", "a"}, {"schematic_path", "x"}}}});
  EXPECT_EQ(lower["error"]["message"], "bom_csv_path and netlist_path are required for Type B");
  auto none = call({{"id", 6}, {"method", "analyze"}});
  EXPECT_EQ(none["error"]["message"], "Provide schematic_path (Type A) or bom_csv_path + netlist_path (Type B)");
}

TEST_F(ServiceJobs, OpenFile) {
  fwtest::write_text(work / "a.txt", "x");
  auto ok = call({{"id", 1}, {"method", "open_file"}, {"params", {{"path", " " + (work / "a.txt").string() + " "}}}});
  ASSERT_TRUE(ok.contains("result")) << ok.dump();
  EXPECT_EQ(ok["result"]["status"], "ok");
  EXPECT_EQ(ok["result"]["path"], (work / "a.txt").string());
  EXPECT_EQ(call({{"id", 2}, {"method", "open_file"}})["error"]["message"], "path is required");
  EXPECT_EQ(call({{"id", 3}, {"method", "open_file"}, {"params", {{"path", "/no/such"}}}})["error"]["message"],
            "File not found: /no/such");
}

}  // namespace
