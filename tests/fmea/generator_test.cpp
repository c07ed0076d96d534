#include "engine/fmea/generator.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "engine/fmea/effect_analyzer/topology_mapper.h"
#include "engine/fmea/risk_analyzer.h"
#include "engine/graph/graph.h"
#include "engine/i18n/dictionary.h"
#include "engine/kb/mode_knowledge.h"
#include "engine/kb/rating_knowledge.h"
#include "engine/llm/template_backend.h"
#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/netlist_parser.h"
#include "engine/paths.h"
#include "tests/fmea/board.h"
#include "tests/support/support.h"

namespace {

using namespace engine;
using namespace engine::fmea;
using models::ComponentRole;
using models::DFMEAConfig;
using models::DFMEADocument;

db::FailureModeDB small_kb() {
  db::FailureModeDB kb;
  kb.connect();
  kb.initialize_schema();
  kb.load_json_data(get_data_dir() / "ap_matrix" / "ap_table.json", "ap_matrix");
  return kb;
}

// The template backend with S, O and D forced, to reach the AP and safety-flag branches.
class FixedRatings : public llm::TemplateBackend {
 public:
  FixedRatings(int s, int o, int d) : s_(s), o_(o), d_(d) {}
  models::SODEstimate estimate_sod(std::string_view, std::string_view, std::string_view, std::string_view,
                                   ComponentRole, std::string_view, int, int, double, bool) const override {
    models::SODEstimate e;
    e.severity = s_;
    e.occurrence = o_;
    e.detection = d_;
    e.confidence = models::Confidence::HIGH;
    return e;
  }

 private:
  int s_, o_, d_;
};

struct Generated {
  fmeatest::Board board = fmeatest::realistic_board();
  models::GraphAnalysisResult analysis = graph::analyze_circuit(board.g);
  db::FailureModeDB kb = small_kb();

  DFMEADocument run(const std::string& language, models::InputType input_type = models::InputType::SCHEMATIC,
                    EffectInputs inputs = EffectInputs::PART_AND_CONTEXT) {
    llm::TemplateBackend backend(language);
    DFMEAConfig config;
    config.output_language = language;
    return generate_dfmea(board.g, analysis, kb, backend, std::nullopt, config, std::nullopt, input_type, inputs);
  }
};

// A grouped row lists its parts ("C1, C2 (100nF)"): the first is the part that leads the group.
std::string ref_of(const models::DFMEARow& row) { return row.focus_element.substr(0, row.focus_element.find_first_of(", ")); }

TEST(Generator, RealisticBoardRowsNotesAndStatistics) {
  Generated g;
  const DFMEADocument doc = g.run("en");
  ASSERT_FALSE(doc.rows.empty());
  // Every part class has its modes, so the only note is the topology's protection gap: J1 feeds
  // the buck U1 through the series diode and the TVS but no fuse.
  ASSERT_EQ(doc.generation_notes.size(), 1u);
  EXPECT_NE(doc.generation_notes[0].find("J1 pin 1 (VBAT)"), std::string::npos) << doc.generation_notes[0];
  EXPECT_NE(doc.generation_notes[0].find("U1"), std::string::npos) << doc.generation_notes[0];
  EXPECT_EQ(doc.statistics.total_components, 18);
  EXPECT_EQ(doc.statistics.total_rows, static_cast<int>(doc.rows.size()));
  EXPECT_EQ(doc.statistics.total_failure_modes, doc.statistics.total_rows);
  EXPECT_EQ(doc.statistics.ap_high_count + doc.statistics.ap_medium_count + doc.statistics.ap_low_count,
            doc.statistics.total_rows);
  EXPECT_EQ(doc.statistics.evidence_sources, (std::map<std::string, int>{{"Template", doc.statistics.total_rows}}));
  EXPECT_EQ(doc.environmental_profile, "Cabin");
  EXPECT_EQ(doc.header.start_date.size(), 10u);
  EXPECT_EQ(doc.header.start_date, doc.header.revision_date);

  std::map<std::string, int> per_component;
  for (const auto& row : doc.rows) ++per_component[ref_of(row)];
  // At most the configured number of modes per part, and each fitted electrical part drafted
  // from its class modes (the inductor too, which the knowledge base's types have no modes for).
  for (const auto& [ref, n] : per_component) EXPECT_LE(n, DFMEAConfig{}.max_failure_modes_per_component) << ref;
  for (const char* ref : {"J1", "D1", "D2", "U1", "L1", "C10", "U2", "U3", "Y1", "U4", "R5", "U5"})
    EXPECT_GT(per_component[ref], 0) << ref;
  // The two 100 nF capacitors on +3.3V are one row set that lists both; C2 has none of its own.
  EXPECT_EQ(per_component.count("C2"), 0u);
  for (const auto& row : doc.rows)
    if (ref_of(row) == "C1") {
      EXPECT_EQ(row.focus_element, "C1, C2 (100nF)");
      EXPECT_EQ(row.row_key.rfind("C1|", 0), 0u) << row.row_key;  // the group's identity is its first part's
    }
  // One end effect, one severity.
  std::map<std::string, std::set<int>> severities;
  for (const auto& row : doc.rows) severities[row.failure_effect_end].insert(row.severity);
  for (const auto& [end, s] : severities) EXPECT_EQ(s.size(), 1u) << end;

  for (const auto& row : doc.rows) {
    SCOPED_TRACE(row.focus_element + " / " + row.failure_mode);
    EXPECT_FALSE(row.failure_effect_local.empty());
    EXPECT_FALSE(row.function_focus.empty());
    // The severity reason names the end effect the severity is taken from.
    EXPECT_NE(row.severity_why.find(row.failure_effect_end), std::string::npos) << row.severity_why;
    EXPECT_NE(row.severity_why.find(std::to_string(row.severity)), std::string::npos) << row.severity_why;
    // Occurrence and detection reasons: one sentence each, led by the rating; the detection
    // reason names the control the rating is taken from.
    for (const std::string* why : {&row.occurrence_why, &row.detection_why}) {
      EXPECT_TRUE(why->ends_with(".")) << *why;
      EXPECT_EQ(why->find(". "), std::string::npos) << *why;
    }
    EXPECT_EQ(row.occurrence_why.rfind("O=" + std::to_string(row.occurrence) + ": ", 0), 0u) << row.occurrence_why;
    EXPECT_NE(row.occurrence_why.find(" FIT "), std::string::npos) << row.occurrence_why;
    EXPECT_EQ(row.detection_why.rfind("D=" + std::to_string(row.detection) + ": ", 0), 0u) << row.detection_why;
    ASSERT_GT(row.detection_control.size(), 1u);
    EXPECT_NE(row.detection_why.find(row.detection_control.substr(1)), std::string::npos) << row.detection_why;
    EXPECT_EQ(row.evidence_source, "Template");
    EXPECT_EQ(row.review_status, "Unreviewed");
    // Every S >= 9 row and every AP H and M row has an action; an L row only for a protection gap.
    if (row.severity >= 9 || row.action_priority != models::ActionPriority::LOW) {
      EXPECT_FALSE(row.recommended_action.empty());
    }
    if (row.severity >= 9) {
      EXPECT_FALSE(row.safety_relevance.empty());
    }
  }
}

// The English names of a class's modes of one kind, as its modes file gives them.
std::set<std::string> mode_names(std::string_view part_class, std::string_view kind = {}) {
  std::set<std::string> out;
  const auto modes = kb::active_mode_knowledge();
  const kb::ClassModes* c = modes->find(part_class);
  if (c)
    for (const auto& m : c->modes)
      if (kind.empty() || m.kind == kind) out.insert(m.name.en);
  return out;
}

TEST(Generator, TopologySpecificEffectsAndActionsReachTheRows) {
  Generated g;
  const DFMEADocument doc = g.run("en");
  // The first row of a part whose mode is of the given kind of its class.
  auto find = [&](const std::string& ref, std::string_view part_class, std::string_view kind) -> const models::DFMEARow* {
    const std::set<std::string> names = mode_names(part_class, kind);
    for (const auto& r : doc.rows)
      if (ref_of(r) == ref && names.count(r.failure_mode)) return &r;
    return nullptr;
  };
  // The LDO's loss reaches its loads downstream (the MCU on +3.3V), and the end effect is the
  // MCU's loss: the same end effect, and so the same severity, as the MCU's own outage.
  const auto* ldo = find("U2", "ldo", "output_loss");
  ASSERT_TRUE(ldo);
  EXPECT_NE(ldo->failure_effect_next_higher.find("U3"), std::string::npos) << ldo->failure_effect_next_higher;
  EXPECT_EQ(ldo->failure_effect_next_higher.find("U1"), std::string::npos) << "upstream parts are no load";
  EXPECT_TRUE(std::any_of(doc.rows.begin(), doc.rows.end(), [&](const models::DFMEARow& r) {
    return ref_of(r) == "U3" && r.failure_effect_end == ldo->failure_effect_end && r.severity == ldo->severity;
  }));
  // TJA1050 is recognised as a CAN transceiver: every mode it gets is the transceiver's.
  const std::set<std::string> can_modes = mode_names("can_transceiver");
  for (const auto& r : doc.rows) {
    if (ref_of(r) == "U4") {
      EXPECT_TRUE(can_modes.count(r.failure_mode)) << r.failure_mode;
    }
  }
  const auto* can = find("U4", "can_transceiver", "communication_loss");
  ASSERT_TRUE(can);
  EXPECT_NE(can->failure_effect_next_higher.find("U4"), std::string::npos) << can->failure_effect_next_higher;
  EXPECT_NE(can->failure_effect_next_higher.find("CANH/CANL"), std::string::npos) << can->failure_effect_next_higher;
  EXPECT_NE(can->failure_effect_end, ldo->failure_effect_end);  // a silent node is not a dead ECU
  const auto* xtal = find("Y1", "crystal", "frequency_error");
  ASSERT_TRUE(xtal);
  EXPECT_NE(xtal->failure_effect_next_higher.find("U3"), std::string::npos) << xtal->failure_effect_next_higher;
  // The buck U1 names its switch node OUT and regulates through L1: its structure and its loss
  // are those of the rail it makes behind the inductor, not of the rail it is fed from.
  const auto* buck = find("U1", "switching_regulator", "output_loss");
  ASSERT_TRUE(buck);
  EXPECT_NE(buck->higher_level_element.find("+5V"), std::string::npos) << buck->higher_level_element;
  EXPECT_NE(buck->failure_effect_next_higher.find("U2"), std::string::npos) << buck->failure_effect_next_higher;
  EXPECT_EQ(buck->failure_effect_next_higher.find("VIN_PROT"), std::string::npos) << buck->failure_effect_next_higher;
  // Actions for H and M rows are specific: they name the part, or the parts its failure reaches
  // (a regulator's action is about the loads of its rail).
  bool any_action = false;
  for (const auto& row : doc.rows) {
    if (row.action_priority == models::ActionPriority::LOW || row.recommended_action.empty()) continue;
    any_action = true;
    std::vector<std::string> parts{ref_of(row)};
    re2::StringPiece rest(row.failure_effect_next_higher);
    std::string ref;
    while (RE2::FindAndConsume(&rest, R"(\b([A-Z]{1,3}[0-9]+)\b)", &ref)) parts.push_back(ref);
    EXPECT_TRUE(std::any_of(parts.begin(), parts.end(),
                            [&](const std::string& p) { return row.recommended_action.find(p) != std::string::npos; }))
        << row.recommended_action;
  }
  EXPECT_TRUE(any_action);
}

TEST(Generator, RatingsDoNotDependOnTheOutputLanguage) {
  Generated g;
  const DFMEADocument en = g.run("en");
  const DFMEADocument ja = g.run("ja");
  ASSERT_EQ(en.rows.size(), ja.rows.size());
  bool any_japanese_mode = false;
  for (std::size_t i = 0; i < en.rows.size(); ++i) {
    const auto& e = en.rows[i];
    const auto& j = ja.rows[i];
    SCOPED_TRACE(e.focus_element + " / " + e.failure_mode);
    EXPECT_EQ(e.severity, j.severity);
    EXPECT_EQ(e.occurrence, j.occurrence);
    EXPECT_EQ(e.detection, j.detection);
    EXPECT_EQ(e.action_priority, j.action_priority);
    // The effects and the severity reason are written in the draft's language; the rest of the
    // English-only texts stay English and identical.
    EXPECT_NE(e.failure_effect, j.failure_effect);
    EXPECT_NE(e.severity_why, j.severity_why);
    EXPECT_EQ(e.failure_effect.find("\xE3"), std::string::npos);  // no Japanese in the English draft
    // The occurrence and detection reasons are in each run's language and rest on the same
    // figures: the mode's failure rate of the English reason is the one of the Japanese reason.
    EXPECT_EQ(e.occurrence_why.find("\xE3"), std::string::npos) << e.occurrence_why;
    EXPECT_EQ(e.detection_why.find("\xE3"), std::string::npos) << e.detection_why;
    EXPECT_NE(j.occurrence_why.find("\xE3"), std::string::npos) << j.occurrence_why;
    EXPECT_NE(j.detection_why.find("\xE3"), std::string::npos) << j.detection_why;
    const std::size_t fit = e.occurrence_why.find(" FIT ");
    ASSERT_NE(fit, std::string::npos) << e.occurrence_why;
    const std::size_t from = e.occurrence_why.rfind(' ', fit - 1) + 1;
    const std::string rate = e.occurrence_why.substr(from, fit - from);
    EXPECT_NE(j.occurrence_why.find(rate + " FIT"), std::string::npos) << rate << " in " << j.occurrence_why;
    EXPECT_EQ(e.safety_relevance, j.safety_relevance);
    if (e.failure_mode != j.failure_mode) any_japanese_mode = true;
    EXPECT_NE(e.prevention_control, j.prevention_control);
  }
  EXPECT_TRUE(any_japanese_mode);
  EXPECT_EQ(ja.rows.front().function_higher.find("Provide"), std::string::npos);
}

// The shipped knowledge base has Japanese names for every mode: the same board must rate alike.
TEST(Generator, RatingsDoNotDependOnTheOutputLanguageWithTheShippedKnowledgeBase) {
  Generated g;
  g.kb = db::build_knowledge_base(get_data_dir());
  const DFMEADocument en = g.run("en");
  const DFMEADocument ja = g.run("ja");
  ASSERT_EQ(en.rows.size(), ja.rows.size());
  ASSERT_GT(en.rows.size(), 50u);
  int differing_names = 0;
  for (std::size_t i = 0; i < en.rows.size(); ++i) {
    SCOPED_TRACE(en.rows[i].focus_element + " / " + en.rows[i].failure_mode);
    EXPECT_EQ(en.rows[i].severity, ja.rows[i].severity);
    EXPECT_EQ(en.rows[i].occurrence, ja.rows[i].occurrence);
    EXPECT_EQ(en.rows[i].detection, ja.rows[i].detection);
    EXPECT_EQ(en.rows[i].action_priority, ja.rows[i].action_priority);
    EXPECT_EQ(en.rows[i].recommended_action.empty(), ja.rows[i].recommended_action.empty());
    if (en.rows[i].failure_mode != ja.rows[i].failure_mode) ++differing_names;
  }
  EXPECT_EQ(differing_names, static_cast<int>(en.rows.size()));
  EXPECT_EQ(en.statistics.ap_high_count, ja.statistics.ap_high_count);
  EXPECT_EQ(en.statistics.ap_medium_count, ja.statistics.ap_medium_count);
}

// The topology type each row's effect analysis works with, with and without the part's library
// id and the classifier's context word: the share of rows with a specific type (not *_generic).
std::pair<double, double> specific_shares(const graph::CircuitGraph& g, const models::GraphAnalysisResult& analysis,
                                          const DFMEADocument& doc) {
  std::map<std::string, models::RoleEstimation> roles;
  for (const auto& r : analysis.role_estimations) roles[r.reference] = r;
  int ours = 0, part = 0;
  for (const auto& row : doc.rows) {
    const std::string ref = ref_of(row);
    const auto* attrs = g.attributes(graph::component_key(ref));
    const auto topo = graph::classify_component(g, graph::component_key(ref), ref, attrs->value, attrs->lib_id, attrs->footprint);
    if (effect_analyzer::is_specific_topology(effect_analyzer::extract_topology_type(ref, roles[ref], topo.context, attrs->lib_id, attrs->value)))
      ++ours;
    if (effect_analyzer::is_specific_topology(effect_analyzer::extract_topology_type(ref, roles[ref], "", ""))) ++part;
  }
  const double n = doc.rows.empty() ? 1.0 : static_cast<double>(doc.rows.size());
  return {ours / n, part / n};
}

TEST(Generator, EffectAnalysisSeesThePartShareOfSpecificTopologies) {
  Generated g;
  g.kb = db::build_knowledge_base(get_data_dir());
  const DFMEADocument doc = g.run("en");
  const auto [ours, part] = specific_shares(g.board.g, g.analysis, doc);
  std::printf("[ share ] realistic board, %zu rows: specific topology with the part %.0f %%, reference and role only %.0f %%\n",
              doc.rows.size(), 100 * ours, 100 * part);
  EXPECT_GT(ours, part);
  EXPECT_GE(ours, 0.8);

  // The option that reproduces the narrower call still generates a complete document.
  const DFMEADocument narrow = g.run("en", models::InputType::SCHEMATIC, EffectInputs::REFERENCE_AND_ROLE_ONLY);
  EXPECT_EQ(narrow.rows.size(), doc.rows.size());
}

// A part that is not fitted gets no rows; the note says which and why, and it counts for nothing.
TEST(Generator, NotFittedPartsGetNoRowsButANote) {
  Generated g;
  const DFMEADocument fitted = g.run("en");
  ASSERT_FALSE(fitted.rows.empty());
  const std::string ref = ref_of(fitted.rows.front());
  graph::NodeAttributes attrs = *g.board.g.attributes("comp:" + ref);
  attrs.not_fitted = true;
  attrs.not_fitted_reason = "marked DNP (do not populate)";
  g.board.g.add_node("comp:" + ref, attrs);
  const DFMEADocument doc = g.run("en");
  for (const auto& row : doc.rows) EXPECT_NE(ref_of(row), ref);
  EXPECT_LT(doc.rows.size(), fitted.rows.size());
  EXPECT_EQ(doc.statistics.total_components, fitted.statistics.total_components - 1);
  const std::string note = ref + " (" + attrs.value +
                           ") is not fitted (marked DNP (do not populate)): no rows drafted, and nothing passes through "
                           "it in the analysis";
  EXPECT_NE(std::find(doc.generation_notes.begin(), doc.generation_notes.end(), note), doc.generation_notes.end());
  const DFMEADocument ja = g.run("ja");
  // The Japanese note names the part and tells the reason in Japanese, with no English left in it.
  const std::string ja_reason =
      engine::i18n::t("generation.not_fitted_reason.marked DNP (do not populate)", engine::i18n::Locale::JA);
  ASSERT_EQ(ja_reason.find("populate"), std::string::npos) << ja_reason;
  EXPECT_TRUE(std::any_of(ja.generation_notes.begin(), ja.generation_notes.end(), [&](const std::string& n) {
    return n.starts_with(ref + "（" + attrs.value + "）") && n.find(ja_reason) != std::string::npos &&
           n.find("populate") == std::string::npos && n.find("not fitted") == std::string::npos;
  })) << ::testing::PrintToString(ja.generation_notes);
}

// The example board's BOM and netlist (type B: no library ids, so only the context word helps).
TEST(Generator, ShareOfSpecificTopologiesOnTheExampleBoardTypeB) {
  const auto dir = fwtest::source_dir() / "examples" / "body_controller";
  if (!std::filesystem::exists(dir / "typeb_netlist.csv")) GTEST_SKIP() << "example board not present";
  const auto bom = parser::parse_bom_csv(dir / "typeb_bom.csv");
  const auto netlist = parser::parse_netlist(dir / "typeb_netlist.csv");
  const auto g = graph::build_circuit_graph_type_b(bom, netlist);
  const auto analysis = graph::analyze_circuit(g);
  const auto kb = db::build_knowledge_base(get_data_dir());
  llm::TemplateBackend backend;
  const auto doc = generate_dfmea(g, analysis, kb, backend, std::nullopt, std::nullopt, std::nullopt, models::InputType::BOM_NETLIST);
  ASSERT_FALSE(doc.rows.empty());
  const auto [ours, part] = specific_shares(g, analysis, doc);
  std::printf("[ share ] example board (type B), %zu rows: with the part %.0f %%, reference and role only %.0f %%\n",
              doc.rows.size(), 100 * ours, 100 * part);
  EXPECT_GE(ours, part);
}

// Runs on several threads share the process-wide rule engine, mapper, calculator and rationale
// engine; each run has its own knowledge base. Every run must give the same document.
TEST(Generator, ConcurrentRunsGiveTheSameDocument) {
  const auto board = fmeatest::realistic_board();
  const auto analysis = graph::analyze_circuit(board.g);
  std::vector<DFMEADocument> docs(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < docs.size(); ++i)
    threads.emplace_back([&, i] {
      db::FailureModeDB kb = small_kb();
      llm::TemplateBackend backend(i % 2 ? "ja" : "en");
      DFMEAConfig config;
      config.output_language = i % 2 ? "ja" : "en";
      docs[i] = generate_dfmea(board.g, analysis, kb, backend, std::nullopt, config);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(docs[0], docs[2]);
  EXPECT_EQ(docs[1], docs[3]);
  ASSERT_FALSE(docs[0].rows.empty());
}

TEST(Generator, TypeBDowngradesConfidenceAndAddsTheNoteLast) {
  Generated g;
  const DFMEADocument a = g.run("en");
  const DFMEADocument b = g.run("en", models::InputType::BOM_NETLIST);
  ASSERT_EQ(a.rows.size(), b.rows.size());
  using models::Confidence;
  const std::map<Confidence, Confidence> down = {
      {Confidence::HIGH, Confidence::MEDIUM}, {Confidence::MEDIUM, Confidence::LOW}, {Confidence::LOW, Confidence::LOW}};
  for (std::size_t i = 0; i < a.rows.size(); ++i) EXPECT_EQ(b.rows[i].confidence, down.at(a.rows[i].confidence));
  EXPECT_EQ(b.generation_notes.back(), type_b_note("en"));
  EXPECT_EQ(b.generation_notes.size(), a.generation_notes.size() + 1);
  EXPECT_EQ(b.statistics.confidence_high_count, 0);
  EXPECT_EQ(b.input_type, models::InputType::BOM_NETLIST);

  std::vector<models::DFMEARow> rows(3);
  rows[0].confidence = Confidence::HIGH;
  rows[1].confidence = Confidence::MEDIUM;
  rows[2].confidence = Confidence::LOW;
  auto& same = detail::adjust_confidence_for_type_b(rows);
  EXPECT_EQ(&same, &rows);
  EXPECT_EQ(rows[0].confidence, Confidence::MEDIUM);
  EXPECT_EQ(rows[1].confidence, Confidence::LOW);
  EXPECT_EQ(rows[2].confidence, Confidence::LOW);
}

TEST(Generator, EmptyGraphAndModeLimits) {
  db::FailureModeDB kb = small_kb();
  llm::TemplateBackend backend;
  graph::CircuitGraph empty;
  models::DFMEAHeader header;
  header.company_name = "ACME";
  auto doc = generate_dfmea(empty, {}, kb, backend, std::nullopt, std::nullopt, header, models::InputType::BOM_NETLIST);
  EXPECT_TRUE(doc.rows.empty());
  EXPECT_EQ(doc.statistics, models::DFMEAStatistics{});
  EXPECT_EQ(doc.generation_notes, std::vector<std::string>{type_b_note("en")});
  EXPECT_EQ(doc.header.start_date, "");  // a passed-in header is kept as it is
  EXPECT_EQ(doc.header.company_name, "ACME");

  fmeatest::Board b;
  b.part("U2", "AMS1117", "Regulator_Linear:AMS1117-3.3", {"+5V", "+3.3V", "GND"});
  b.part("", "orphan", "", {"GND"});
  DFMEAConfig config;
  config.max_failure_modes_per_component = 0;
  EXPECT_TRUE(generate_dfmea(b.g, {}, kb, backend, std::nullopt, config).rows.empty());
  config.max_failure_modes_per_component = 3;
  auto three = generate_dfmea(b.g, {}, kb, backend, std::nullopt, config);
  EXPECT_EQ(three.rows.size(), 3u);
  EXPECT_EQ(three.statistics.total_components, 1);  // the empty reference is skipped
  config.max_failure_modes_per_component = -2;
  EXPECT_TRUE(generate_dfmea(b.g, {}, kb, backend, std::nullopt, config).rows.empty());
}

// The row's severity is its end effect's whatever the backend says; O and D stay the backend's
// and the AP follows from the three. Actions for AP H and M, unless recommendations are off.
// A drafted row takes its severity from its end effect, its occurrence from its class modes file
// (here a resistor class of its own with a rate of thousands of FIT) and its detection from the
// control library, whatever the backend estimates; the AP, the safety flag and the action follow
// those ratings.
TEST(Generator, ActionPrioritySafetyFlagAndRecommendations) {
  fwtest::TempDir overlay;
  fwtest::write_text(overlay.path() / "modes" / "resistor.yaml", R"(class: resistor
rates:
  - {technology: default, fit: 3000, reference_temperature_c: 55, activation_energy_ev: 0.2, stress: none,
     environment_sensitivity: low, source: "engineering judgement"}
modes:
  - id: open
    kind: open
    type: no_function
    name: {en: Open resistor, ja: 抵抗の断線}
    shares: {default: 60}
    share_source: engineering judgement
    mechanisms: [{id: solder_fatigue, text: {en: Joint fatigue, ja: はんだ疲労}}]
    causes: [{category: design, text: {en: CTE mismatch, ja: 線膨張係数差}}]
    local_effect: {en: No current, ja: 電流が流れない}
  - id: drift
    kind: drift
    type: degraded_function
    name: {en: Resistance drift, ja: 抵抗値ドリフト}
    shares: {default: 40}
    share_source: engineering judgement
    mechanisms: [{id: ageing_drift, text: {en: Film ageing, ja: 皮膜の経年変化}}]
    causes: [{category: design, text: {en: Overload, ja: 過負荷}}]
    local_effect: {en: Wrong value, ja: 値の誤差}
)");
  kb::set_overlay_dirs({overlay.path()});
  db::FailureModeDB kb = small_kb();
  fmeatest::Board b;
  b.part("R7", "10k", "Device:R", {"NETA", "NETB"});
  std::set<models::ActionPriority> priorities;
  for (const bool recommendations : {true, false}) {
    FixedRatings backend(9, 10, 10);
    DFMEAConfig config;
    config.generate_recommendations = recommendations;
    auto doc = generate_dfmea(b.g, {}, kb, backend, std::nullopt, config);
    ASSERT_EQ(doc.rows.size(), 2u);
    for (const auto& row : doc.rows) {
      SCOPED_TRACE(std::to_string(recommendations) + " " + row.failure_mode);
      EXPECT_NE(row.severity, 9) << "the backend's severity";
      EXPECT_GE(row.occurrence, 6) << row.occurrence_why;  // thousands of FIT
      EXPECT_LT(row.detection, 10) << row.detection_why;   // a control of the library, not the backend's 10
      EXPECT_EQ(row.action_priority, lookup_action_priority(row.severity, row.occurrence, row.detection, kb));
      priorities.insert(row.action_priority);
      EXPECT_EQ(row.safety_relevance.empty(), row.severity < 9);
      const bool wanted = recommendations && (row.severity >= 9 || row.action_priority != models::ActionPriority::LOW);
      EXPECT_EQ(row.recommended_action.empty(), !wanted);
    }
  }
  kb::set_overlay_dirs({});
  EXPECT_TRUE(priorities.count(models::ActionPriority::MEDIUM) || priorities.count(models::ActionPriority::HIGH));
  // The backend's estimate takes no part in these rows: one outside 1 to 10 changes nothing.
  kb::set_overlay_dirs({overlay.path()});
  FixedRatings bad(11, 11, 11), good(5, 5, 5);
  const DFMEADocument with_bad = generate_dfmea(b.g, {}, kb, bad);
  const DFMEADocument with_good = generate_dfmea(b.g, {}, kb, good);
  kb::set_overlay_dirs({});
  ASSERT_EQ(with_bad.rows.size(), with_good.rows.size());
  for (std::size_t i = 0; i < with_bad.rows.size(); ++i) {
    EXPECT_EQ(with_bad.rows[i].severity, with_good.rows[i].severity);
    EXPECT_EQ(with_bad.rows[i].occurrence, with_good.rows[i].occurrence);
    EXPECT_EQ(with_bad.rows[i].detection, with_good.rows[i].detection);
  }
}

TEST(Generator, EachPartIsDraftedWithItsClassModesAndMechanicalPartsAreLeftOut) {
  graph::CircuitGraph g;
  auto comp = [&](const std::string& ref, const std::string& value, const std::string& footprint, bool dnp = false) {
    graph::NodeAttributes a{.node_type = "component", .reference = ref, .value = value, .footprint = footprint};
    a.not_fitted = dnp;
    const auto n = g.add_node(graph::component_key(ref), a);
    const auto net = g.add_node(graph::net_key("N_" + ref), {.node_type = "net", .net_name = "N_" + ref});
    g.add_edge(n, net, {"1", "1", "N_" + ref});
  };
  comp("U1", "TJA1051T/3", "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm");
  comp("U2", "ZX-UNKNOWN-9", "");
  comp("TP1", "TP", "TestPoint:TestPoint_Pad_D1.0mm");
  comp("U3", "TJA1051T/3", "", true);
  const auto analysis = graph::analyze_circuit(g);
  const auto kb = small_kb();
  const llm::TemplateBackend backend("en");
  const DFMEADocument doc = generate_dfmea(g, analysis, kb, backend);
  std::map<std::string, std::set<std::string>> modes;
  for (const auto& r : doc.rows) modes[r.focus_element.substr(0, r.focus_element.find(' '))].insert(r.failure_mode);
  // U1 gets the modes of its class's file, not the knowledge base's types.
  const std::set<std::string> can_modes = mode_names("can_transceiver");
  ASSERT_FALSE(can_modes.empty());
  ASSERT_FALSE(modes["U1"].empty());
  for (const auto& m : modes["U1"]) EXPECT_TRUE(can_modes.count(m)) << m;
  EXPECT_FALSE(modes["U2"].empty());  // unrecognised: drafted as the reference letters suggest
  EXPECT_EQ(modes.count("TP1"), 0u);
  EXPECT_EQ(modes.count("U3"), 0u);  // not fitted
  auto noted = [&](const std::string& ref) {
    return std::any_of(doc.generation_notes.begin(), doc.generation_notes.end(),
                       [&](const std::string& n) { return n.find("Not analysed: " + ref + " ") == 0; });
  };
  EXPECT_TRUE(noted("TP1"));
  EXPECT_TRUE(std::any_of(doc.generation_notes.begin(), doc.generation_notes.end(),
                          [](const std::string& n) { return n.find("U3 (TJA1051T/3) is not fitted") == 0; }));
  ASSERT_EQ(doc.part_classes.size(), 4u);
  EXPECT_EQ(doc.part_classes[0].part_class, "can_transceiver");
  EXPECT_FALSE(doc.part_classes[1].recognised);
}

// A class with a modes file of its own drafts from it: the modes above the package's threshold,
// largest share first, kind from the file, and occurrence and detection from the rate and the
// control library rather than the knowledge base's type.
TEST(Generator, AClassWithItsOwnModesFileDraftsFromIt) {
  fwtest::TempDir overlay;
  fwtest::write_text(overlay.path() / "modes" / "settings.yaml", "relevance_threshold_percent: 20\n");
  fwtest::write_text(overlay.path() / "modes" / "can_transceiver.yaml", R"(class: can_transceiver
rates:
  - {technology: default, fit: 20, reference_temperature_c: 55, activation_energy_ev: 0.7, stress: none,
     environment_sensitivity: low, source: "engineering judgement"}
modes:
  - id: silent
    kind: communication_loss
    type: no_function
    name: {en: Mute transceiver, ja: 送受信不能}
    shares: {default: 30}
    share_source: engineering judgement
    mechanisms: [{id: esd, text: {en: Bus pin ESD, ja: バス端子ESD}}]
    causes: [{category: design, text: {en: No bus ESD part, ja: バスESD保護なし}}]
    local_effect: {en: No frames, ja: フレームなし}
  - id: dominant
    kind: bus_fault
    type: unintended_function
    name: {en: Bus held dominant, ja: バスのドミナント固着}
    shares: {default: 65}
    share_source: engineering judgement
    mechanisms: [{id: eos, text: {en: Driver overstress, ja: ドライバ過電気ストレス}}]
    causes: [{category: design, text: {en: Short to battery, ja: バッテリ短絡}}]
    local_effect: {en: Bus blocked, ja: バス占有}
  - id: rare
    kind: noise
    type: degraded_function
    name: {en: Rare emission, ja: まれな放射}
    shares: {default: 5}
    share_source: engineering judgement
    mechanisms: [{id: ageing_drift, text: {en: Drift, ja: ドリフト}}]
    causes: [{category: design, text: {en: Layout, ja: レイアウト}}]
    local_effect: {en: Noise, ja: ノイズ}
)");
  kb::set_overlay_dirs({overlay.path()});
  graph::CircuitGraph g;
  const auto n = g.add_node(graph::component_key("U1"), {.node_type = "component", .reference = "U1",
                                                         .value = "TJA1051T/3", .footprint = "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm"});
  const auto net = g.add_node(graph::net_key("CANH"), {.node_type = "net", .net_name = "CANH"});
  g.add_edge(n, net, {"7", "CANH", "CANH"});
  const auto analysis = graph::analyze_circuit(g);
  const auto kb = small_kb();
  const llm::TemplateBackend backend("en");
  const DFMEADocument doc = generate_dfmea(g, analysis, kb, backend);
  kb::set_overlay_dirs({});

  ASSERT_EQ(doc.rows.size(), 2u);
  EXPECT_EQ(doc.rows[0].failure_mode, "Bus held dominant");
  EXPECT_EQ(doc.rows[1].failure_mode, "Mute transceiver");
  const auto ratings = kb::active_rating_knowledge();
  const std::pair<std::string, std::vector<std::string>> expected[] = {{"bus_fault", {"eos"}}, {"communication_loss", {"esd"}}};
  for (std::size_t i = 0; i < doc.rows.size(); ++i) {
    const kb::DetectionControl* control = ratings->controls.best_detection(expected[i].first, expected[i].second);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(doc.rows[i].detection_control, control->name.en) << i;
    EXPECT_EQ(doc.rows[i].detection, control->detection) << i;
    // 20 FIT x share at the reference temperature x the environment: a few FIT at most, so a low O.
    EXPECT_LE(doc.rows[i].occurrence, 4) << doc.rows[i].occurrence_why;
    EXPECT_EQ(doc.rows[i].occurrence_why.rfind("O=" + std::to_string(doc.rows[i].occurrence), 0), 0u)
        << doc.rows[i].occurrence_why;
  }
  EXPECT_NE(doc.rows[0].failure_cause.find("Driver overstress"), std::string::npos);
}

// Rows of classes without a modes file name a qualification grade only when the part's data
// state one and only the grade its class can carry.
TEST(Generator, OccurrenceReasonsOfTypeRowsNameOnlyAStatedGradeOfTheClass) {
  graph::CircuitGraph g;
  auto comp = [&](const std::string& ref, const std::string& value, const std::string& footprint,
                  const std::string& description) {
    const auto n = g.add_node(graph::component_key(ref), {.node_type = "component", .reference = ref, .value = value,
                                                          .footprint = footprint, .description = description});
    const auto net = g.add_node(graph::net_key("N_" + ref), {.node_type = "net", .net_name = "N_" + ref});
    g.add_edge(n, net, {"1", "1", "N_" + ref});
  };
  comp("R1", "10k", "Resistor_SMD:R_0603_1608Metric", "Thick film 10k, AEC-Q200");
  comp("R2", "10k", "Resistor_SMD:R_0603_1608Metric", "Thick film 10k");
  comp("J1", "Conn_01x04", "Connector_JST:JST_PH_B4B-PH-K_1x04_P2.00mm_Vertical", "Header, AEC-Q200");
  const auto analysis = graph::analyze_circuit(g);
  const auto kb = small_kb();
  const llm::TemplateBackend backend("en");
  const DFMEADocument doc = generate_dfmea(g, analysis, kb, backend);
  std::map<std::string, std::set<std::string>> whys;
  for (const auto& r : doc.rows) whys[r.row_key.substr(0, r.row_key.find('|'))].insert(r.occurrence_why);
  ASSERT_FALSE(whys["R1"].empty());
  ASSERT_FALSE(whys["R2"].empty());
  ASSERT_FALSE(whys["J1"].empty());
  for (const auto& w : whys["R1"]) EXPECT_NE(w.find("AEC-Q200"), std::string::npos) << w;
  for (const auto& ref : {"R2", "J1"})
    for (const auto& w : whys[ref]) EXPECT_EQ(w.find("AEC-Q"), std::string::npos) << ref << ": " << w;
}

TEST(Generator, FunctionsInBothLanguages) {
  llm::TemplateBackend backend;
  EXPECT_EQ(detail::generate_functions("C1", "100nF", ComponentRole::DECOUPLING, backend, "en"),
            (std::vector<std::string>{"Maintain stable power supply to ICs",
                                      "Decouple power supply noise for nearby IC with 100nF",
                                      "Capacitance value, ESR, frequency response"}));
  EXPECT_EQ(detail::generate_functions("U9", "X", ComponentRole::DEBUG, backend, "ja"),
            (std::vector<std::string>{"回路動作をサポートする", "U9を通じて電気的機能を提供する", "部品パラメータおよび仕様"}));
  EXPECT_EQ(detail::generate_functions("U9", "X", ComponentRole::POWER, backend, "JA")[1], "Regulate input voltage to X output");
}

}  // namespace
