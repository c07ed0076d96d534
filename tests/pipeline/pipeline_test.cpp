/*
 * Tests the pipeline from its input rules up to whole runs that write a workbook. Input checks
 * come first: a config is resolved to type A or B, or refused with a message. Full runs then go
 * through a fixture that records the progress steps, and their failures are read from the result's
 * error text instead of being caught. The last tests call the parsing and analysis stages
 * directly, where errors arrive as exceptions. Most inputs come from the example project and the
 * fixtures folder; broken or empty ones are written into a temporary folder.
 */
#include "engine/pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/excel/row_identity.h"
#include "engine/exceptions.h"
#include "engine/i18n/dictionary.h"
#include "engine/logging.h"
#include "engine/xlsx/xlsx.h"
#include "tests/support/support.h"

namespace {

using namespace engine;
using namespace engine::pipeline;
namespace fs = std::filesystem;

fs::path example(const std::string& name) { return fwtest::source_dir() / "examples/body_controller" / name; }

// The schematic and the analysis of a type A input.
std::pair<models::SchematicData, models::GraphAnalysisResult> analyze_schematic(const PipelineConfig& config) {
  // Only for a type A config: a type B run carries no schematic, and dereferencing the empty
  // optional would be undefined. Both parts are moved out because the local analysis ends here.
  CircuitAnalysis circuit = analyze_inputs(config);
  return {std::move(*circuit.schematic), std::move(circuit.analysis)};
}

// The one decision of the input type, for runs, requests and the command line alike: no type from
// the paths, A with a schematic that exists, B with both files named.
TEST(InputType, ResolvedFromTypeOrPaths) {
  const std::string sch = example("body_controller.kicad_sch").string();
  struct Case {
    std::optional<models::InputType> type;
    std::string schematic, bom_csv, netlist;
    std::string expected;  // the type, or the start of the error's message
  };
  // With a type set, the type decides and the paths are only checked against it: the first two
  // rows have the same paths and differ in type alone. Without a type, a schematic path wins over
  // a complete BOM and netlist pair, and half a pair is refused.
  const Case cases[] = {
      {models::InputType::SCHEMATIC, sch, "b.csv", "n.csv", "A"},
      {models::InputType::BOM_NETLIST, sch, "b.csv", "n.csv", "B"},
      {std::nullopt, sch, "b.csv", "n.csv", "A"},
      {std::nullopt, "", "b.csv", "n.csv", "B"},
      {std::nullopt, "", "only-bom.csv", "", "Provide schematic_path (Type A) or bom_csv_path + netlist_path (Type B)"},
      {models::InputType::SCHEMATIC, "", "b.csv", "n.csv", "schematic_path is required"},
      {models::InputType::SCHEMATIC, "/no/such.kicad_sch", "", "", "Schematic file not found: /no/such.kicad_sch"},
      {models::InputType::BOM_NETLIST, "", "b.csv", "", "bom_csv_path and netlist_path are required for Type B"},
  };
  // One expected string serves both outcomes. A case that wrongly throws compares its message with
  // "A" or "B", and one that wrongly resolves compares its type with a message, so either mistake
  // fails without a separate flag.
  for (const auto& c : cases) {
    PipelineConfig config;
    config.input_type = c.type;
    config.schematic_path = c.schematic;
    config.bom_csv_path = c.bom_csv;
    config.netlist_path = c.netlist;
    try {
      resolve_inputs(config);
      // Stops the test before the next line would dereference an unset type.
      ASSERT_TRUE(config.input_type) << c.schematic;
      EXPECT_EQ(models::to_string(*config.input_type), c.expected) << c.schematic;
    } catch (const InputError& e) {
      EXPECT_EQ(e.message(), c.expected) << c.schematic;
    }
  }
}

// The type a request names: none when it names none, A or B as written, anything else refused
// with the text it gave (never taken for B, as a lower-case "a" once was).
TEST(InputType, RequestedTypeIsAOrBOrRefused) {
  EXPECT_FALSE(requested_input_type(""));
  EXPECT_EQ(requested_input_type("A"), models::InputType::SCHEMATIC);
  EXPECT_EQ(requested_input_type("B"), models::InputType::BOM_NETLIST);
  // Matching is exact: lower case, a trailing space and a whole word are each refused.
  for (std::string_view bad : {"a", "b", "A ", "C", "schematic"}) {
    try {
      requested_input_type(bad);
      // Without this a value that is accepted would pass silently, as the checks in the handler
      // would not run.
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const InputError& e) {
      // The quotes are part of the search, so "a" must appear as 'a' and is not found by chance
      // inside another word of the message.
      EXPECT_NE(e.message().find("'" + std::string(bad) + "'"), std::string::npos) << e.message();
      EXPECT_EQ(e.key.name, "error.input_type_unknown") << bad;
    }
  }
}

// GoogleTest builds a new fixture for each test, so the folder and the recorded steps start empty
// every time. Within one test the steps pile up over several runs unless they are cleared.
class PipelineRun : public ::testing::Test {
 protected:
  fwtest::TempDir dir;
  std::vector<std::pair<std::string, int>> steps;
  PipelineResult run(PipelineConfig config) {
    return run_pipeline(config, [this](const std::string& m, int p) { steps.emplace_back(m, p); });
  }
};

TEST_F(PipelineRun, FailuresBecomeErrorTexts) {
  fwtest::write_text(dir / "board.KICAD_SCH", "(kicad_sch)");
  fwtest::write_text(dir / "noext", "(kicad_sch)");
  fwtest::write_text(dir / "broken.kicad_sch", "(kicad_sch (version 2023");
  fwtest::write_text(dir / "file", "x");
  const std::string eeschema = "EESchema Schematic File Version 4\nEELAYER 30 0\nEELAYER END\n$EndSCHEMATC\n";
  fwtest::write_text(dir / "old.sch", eeschema);
  // A UTF-8 byte order mark stands before the old header. The file must still be recognised by its
  // content, although its extension is the accepted one and its first bytes are not the header.
  fwtest::write_text(dir / "renamed.kicad_sch", "\xEF\xBB\xBF" + eeschema);
  // Has the old extension but other content, so it must get the plain extension error and not the
  // advice for legacy KiCad files.
  fwtest::write_text(dir / "other.sch", "<?xml version=\"1.0\"?><eagle/>");
  struct Case {
    std::function<void(PipelineConfig&)> set;
    std::string error;
  };
  const std::string d = dir.path().string();
  // Each entry changes a fresh config and gives the whole error text. The prefix is part of the
  // check, since it tells which kind of failure the run reported. The lambdas hold the folder
  // string by reference, so it has to outlive the loop below.
  const std::vector<Case> cases = {
      {[](PipelineConfig&) {}, "Pipeline error: Provide schematic_path (Type A) or bom_csv_path + netlist_path (Type B)"},
      {[&](PipelineConfig& c) { c.schematic_path = d + "/missing.kicad_sch"; },
       "Schematic parse error: Schematic file not found: " + d + "/missing.kicad_sch"},
      {[&](PipelineConfig& c) { c.schematic_path = d + "/board.KICAD_SCH"; },
       "Schematic parse error: Invalid file extension: .KICAD_SCH. Expected .kicad_sch"},
      {[&](PipelineConfig& c) { c.schematic_path = d + "/noext"; },
       "Schematic parse error: Invalid file extension: . Expected .kicad_sch"},
      {[&](PipelineConfig& c) { c.schematic_path = d + "/broken.kicad_sch"; },
       "Schematic parse error: Failed to parse schematic: " + d +
           "/broken.kicad_sch: S-expression parse error: Unclosed parenthesis (line 1, column 25)"},
      // KiCad 5's text format, by its name or renamed: the user is told to save it in KiCad 6+.
      {[&](PipelineConfig& c) { c.schematic_path = d + "/old.sch"; },
       "Schematic parse error: Legacy KiCad schematic (KiCad 5 or earlier): " + d + "/old.sch"},
      {[&](PipelineConfig& c) { c.schematic_path = d + "/renamed.kicad_sch"; },
       "Schematic parse error: Legacy KiCad schematic (KiCad 5 or earlier): " + d + "/renamed.kicad_sch"},
      {[&](PipelineConfig& c) { c.schematic_path = d + "/other.sch"; },
       "Schematic parse error: Invalid file extension: .sch. Expected .kicad_sch"},
      {[&](PipelineConfig& c) {
         // The schematic is a good one, which leaves the output path as the only thing that can
         // fail.
         c.schematic_path = example("body_controller.kicad_sch").string();
         c.output_path = d;
       },
       "Output error: Cannot write " + d + ": it is a folder"},
      {[&](PipelineConfig& c) {
         // The explicit type B must not fall back to A just because a usable schematic is named.
         c.input_type = models::InputType::BOM_NETLIST;
         c.schematic_path = example("body_controller.kicad_sch").string();
       },
       "Pipeline error: bom_csv_path and netlist_path are required for Type B"},
      {[&](PipelineConfig& c) {
         // Both files are missing, and the error names the BOM: it is the first of the two to be
         // reported.
         c.bom_csv_path = d + "/nope.csv";
         c.netlist_path = d + "/nope.net";
       },
       "BOM parse error: BOM CSV file not found: " + d + "/nope.csv"},
      {[&](PipelineConfig& c) {
         // A real BOM gets the run past the BOM error of the case before, so that the missing
         // netlist is what shows.
         c.bom_csv_path = example("typeb_bom.csv").string();
         c.netlist_path = d + "/nope.net";
       },
       "Pipeline error: Netlist file not found: " + d + "/nope.net"},
      {[&](PipelineConfig& c) {
         // The file holds only "x", which is taken as a header row with one column. That is why
         // the message lists ['x'] as the available columns.
         c.schematic_path = example("body_controller.kicad_sch").string();
         c.bom_path = d + "/file";
       },
       "BOM parse error: Failed to parse BOM file: " + d +
           "/file: Required column 'Reference' not found. Available columns: ['x'] (row 1 taken as the "
           "header). No known column name was found in the first 50 rows: name the column of reference "
           "designators Reference, Designator, 参照 or 位号."},
      {[&](PipelineConfig& c) {
         // The parent of the workbook is a regular file, so no folder can be made there.
         c.schematic_path = example("body_controller.kicad_sch").string();
         c.output_path = d + "/file/out.xlsx";
       },
       "Output error: Output directory is not writable: " + d + "/file"},
  };
  for (const auto& c : cases) {
    PipelineConfig config;
    // Set before the case's own change, so that a case about the output can replace it.
    config.output_path = (dir / "out" / "x.xlsx").string();
    c.set(config);
    steps.clear();
    PipelineResult r = run(config);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.error);
    // Every case here is refused before a document is made. A failure while the workbook is being
    // written is different: its result can still carry the document.
    EXPECT_FALSE(r.document.has_value());
    EXPECT_TRUE(r.excel_path.empty());
  }
}

TEST_F(PipelineRun, TypeAExampleWithBomAndReport) {
  PipelineConfig config;
  config.schematic_path = example("body_controller.kicad_sch").string();
  config.bom_path = example("body_controller_bom.csv").string();
  config.output_path = (dir / "new" / "sub" / "dfmea.xlsx").string();  // created on the way
  config.report_path = (dir / "report.md").string();
  PipelineResult r = run(config);
  ASSERT_TRUE(r.success) << r.error;
  EXPECT_EQ(r.excel_path, config.output_path);
  EXPECT_EQ(r.report_path, config.report_path);
  EXPECT_TRUE(fs::exists(r.excel_path));
  EXPECT_TRUE(fs::exists(r.report_path));
  // The checks below dereference these optionals, so the test must stop here if one is empty.
  ASSERT_TRUE(r.schematic && r.analysis && r.document);
  EXPECT_EQ(r.document->input_type, models::InputType::SCHEMATIC);
  EXPECT_FALSE(r.document->rows.empty());
  EXPECT_FALSE(r.analysis->power_rails.empty());  // the graph's whole analysis
  // The list is compared whole, so an added, dropped or reordered step fails, and so does a
  // changed percentage. The BOM and report steps belong to this config, which names both files.
  const std::vector<std::pair<std::string, int>> expected = {
      {"Parsing schematic...", 10},           {"Parsing BOM...", 15},
      {"Building circuit graph...", 25},      {"Analyzing power paths...", 35},
      {"Analyzing signal paths...", 45},      {"Analyzing protection paths...", 50},
      {"Estimating component roles...", 55},  {"Loading failure mode database...", 60},
      {"Generating DFMEA...", 70},            {"Exporting Excel...", 85},
      {"Generating summary report...", 92},   {"Done!", 100},
  };
  EXPECT_EQ(steps, expected);

  // Our own reader reads the workbook back: seven sheets, the change log hidden, the worksheet
  // active, one row per document row below the headers, ratings as numbers.
  auto book = xlsx::Workbook::open(r.excel_path);
  // Sheets are counted from 0, so sheet(4) below is the fifth. The assertion keeps that index in
  // range.
  ASSERT_EQ(book.sheet_count(), 7u);
  EXPECT_EQ(book.active_index(), 0u);
  EXPECT_EQ(book.sheet(4).state(), "hidden");
  const auto& ws = book.sheet(0);
  // Rows and columns count from 1. Twelve header rows come first, so document row 0 is at sheet
  // row 13, and a document of 100 rows would end at row 112.
  EXPECT_EQ(ws.max_row(), 12 + static_cast<int>(r.document->rows.size()));
  // The 35 form columns and the two hidden ones a later run matches rows by.
  EXPECT_EQ(ws.max_column(), 37);
  EXPECT_EQ(ws.text(12, 36), "faultweave:row-key");
  // Column 36 is the first after the 35 form columns. Its value must equal the identity computed
  // from the document row, or a later run could not match the two.
  EXPECT_EQ(ws.text(13, 36), excel::row_identity(r.document->rows[0]));
  EXPECT_EQ(ws.text(13, 2), r.document->rows[0].focus_element);
  EXPECT_EQ(ws.text(13, 11), r.document->rows[0].failure_mode);
  EXPECT_EQ(ws.cell(13, 15).kind, xlsx::CellKind::NUMBER);
  EXPECT_NE(ws.merged_range_at(11, 1), nullptr);
}

TEST_F(PipelineRun, TypeBExampleWithoutReport) {
  PipelineConfig config;
  // No type is set: it has to be worked out as B from these two paths.
  config.bom_csv_path = example("typeb_bom.csv").string();
  config.netlist_path = example("typeb_netlist.csv").string();
  config.output_path = (dir / "b.xlsx").string();
  config.output_language = "ja";
  PipelineResult r = run(config);
  ASSERT_TRUE(r.success) << r.error;
  EXPECT_FALSE(r.schematic.has_value());
  EXPECT_EQ(r.document->input_type, models::InputType::BOM_NETLIST);
  EXPECT_TRUE(r.report_path.empty());
  std::vector<std::string> messages;
  for (const auto& s : steps) messages.push_back(s.first);
  // The steps in the run's language.
  auto ja = [](const char* key) { return i18n::t(key, i18n::Locale::JA); };
  EXPECT_EQ(messages[0], ja("progress.parsing_bom_csv"));
  EXPECT_EQ(messages[1], ja("progress.parsing_netlist"));
  EXPECT_EQ(messages[2], ja("progress.validating_bom_netlist"));
  EXPECT_EQ(messages[3], ja("progress.building_graph_b"));
  // If the Japanese text were missing and the lookup gave the English one, the comparisons above
  // would still hold. This one would not.
  EXPECT_NE(messages[0], i18n::t("progress.parsing_bom_csv", i18n::Locale::EN));
  // Without a report path the run goes from the export at 85 straight to the end at 100, with no
  // report step between them.
  EXPECT_EQ(steps[steps.size() - 2], (std::pair<std::string, int>{ja("progress.exporting_excel"), 85}));
  EXPECT_EQ(steps.back(), (std::pair<std::string, int>{ja("progress.done"), 100}));
}

TEST(PipelineStages, ParseAndAnalyzeSchematic) {
  // Checks that the error is thrown at all; the block after it reads the text and would pass
  // silently if nothing were thrown.
  EXPECT_THROW(parse_schematic("/no/such/file.kicad_sch"), SchematicParseError);
  try {
    parse_schematic("/no/such/file.kicad_sch");
  } catch (const SchematicParseError& e) {
    // The stage called directly has its own wording, "Schematic not found". A full run refuses a
    // missing path with "Schematic file not found".
    EXPECT_EQ(e.message(), "Schematic not found: /no/such/file.kicad_sch");
    EXPECT_EQ(e.user_hint, "Check the file path and try again");
  }
  PipelineConfig config;
  config.schematic_path = example("body_controller.kicad_sch").string();
  auto circuit = analyze_inputs(config);
  EXPECT_EQ(circuit.input_type, models::InputType::SCHEMATIC);
  ASSERT_TRUE(circuit.schematic);
  EXPECT_GT(circuit.schematic->components.size(), 40u);
  EXPECT_EQ(circuit.analysis.role_estimations.size(), 52u);  // one per component node
  EXPECT_FALSE(circuit.analysis.power_paths.empty());
  // The graph's analysis whole, power rails included.
  EXPECT_FALSE(circuit.analysis.power_rails.empty());
}

// A grouped BOM beside its schematic: every part is matched, the one the BOM lacks and the one the
// schematic lacks are warned about, and the BOM's fields reach the parts.
TEST(PipelineStages, SchematicBomIsCheckedAndMerged) {
  // The handler is kept in a shared pointer so that its lines can still be read after it is taken
  // off the logger.
  auto memory = std::make_shared<logging::MemoryHandler>();
  auto& logger = logging::get_logger("faultweave");
  logger.add_handler(memory);
  PipelineConfig config;
  config.schematic_path = example("body_controller.kicad_sch").string();
  config.bom_path = (fwtest::fixtures_dir() / "parser/bom/body_controller_grouped.csv").string();
  auto [sch, analysis] = analyze_schematic(config);
  // The logger is fetched by name and outlives this test, so the handler is removed to keep later
  // log lines out of it.
  logger.remove_handler(memory);
  std::vector<std::string> warnings;
  for (const auto& line : memory->lines())
    if (line.find("BOM: ") != std::string::npos) warnings.push_back(line.substr(line.find("BOM: ")));
  // Each line was cut to start at "BOM: ", so whatever the log puts before it does not matter. The
  // order of the two warnings does.
  EXPECT_EQ(warnings, (std::vector<std::string>{"BOM: The BOM lists 1 reference not on the schematic: R99",
                                                "BOM: 1 schematic part is missing from the BOM: J3"}));
  std::size_t with_mpn = 0;
  for (const auto& c : sch.components) {
    if (c.reference == "J1") {
      EXPECT_EQ(c.properties.at("MPN"), "43650-0400");
      EXPECT_EQ(c.properties.at("Manufacturer"), "Molex");
    }
    // Adds 1 for a part that has the field and 0 for one that does not. With J3 the only part left
    // out, 51 agrees with the 52 role estimations below.
    with_mpn += c.properties.contains("MPN");
  }
  EXPECT_EQ(with_mpn, 51u);  // every part but J3
  EXPECT_EQ(analysis.role_estimations.size(), 52u);
}

// A hierarchical design reads whole; a missing sub-sheet reports the sheet file itself.
TEST(PipelineStages, HierarchicalSchematicsReadWhole) {
  const fs::path hier = fwtest::fixtures_dir() / "parser" / "kicad_hier";
  PipelineConfig config;
  config.schematic_path = (hier / "kicad8" / "board.kicad_sch").string();
  auto [sch, analysis] = analyze_schematic(config);
  std::set<std::string> paths;
  // The set folds parts on the same sheet together: seven components give four paths, where the
  // root is "/" and each sub-sheet path ends with a slash.
  for (const auto& c : sch.components) paths.insert(c.sheet_path);
  EXPECT_EQ(sch.components.size(), 7u);
  EXPECT_EQ(paths, (std::set<std::string>{"/", "/ChanA/", "/ChanB/", "/Power/"}));
  EXPECT_EQ(analysis.role_estimations.size(), 7u);
  try {
    parse_schematic((hier / "broken" / "missing.kicad_sch").string());
    ADD_FAILURE() << "no error";
  } catch (const SchematicParseError& e) {
    // A search from position 0 that must return 0 is a prefix test; the path that follows in the
    // message is left open.
    EXPECT_EQ(e.message().rfind("Sheet file not found: ", 0), 0u) << e.message();
  }
}

TEST(PipelineStages, EmptySchematicGivesEmptyAnalysis) {
  fwtest::TempDir dir;
  // A well-formed file with a header and no parts: it has to parse without an error.
  fwtest::write_text(dir / "empty.kicad_sch", "(kicad_sch (version 20231120) (generator \"eeschema\"))");
  PipelineConfig config;
  config.schematic_path = (dir / "empty.kicad_sch").string();
  auto [sch, analysis] = analyze_schematic(config);
  EXPECT_TRUE(sch.components.empty());
  // Compared with a default-constructed result, so an empty design must leave every compared field
  // at its default.
  EXPECT_EQ(analysis, models::GraphAnalysisResult{});
}

}  // namespace
