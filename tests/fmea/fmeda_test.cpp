// The FMEDA from a draft's modes: fault classes, sums and metrics of a small board worked out by
// hand, the mechanism rules, the command-line form of a safety goal, and the generator's FMEDA
// beside an unchanged DFMEA.
#include "engine/fmea/fmeda.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <stdexcept>

#include "engine/db/failure_mode_db.h"
#include "engine/fmea/generator.h"
#include "engine/graph/graph.h"
#include "engine/kb/circuit_knowledge.h"
#include "engine/llm/template_backend.h"
#include "engine/paths.h"
#include "tests/fmea/board.h"
#include "tests/support/support.h"

namespace {

using namespace engine;
using models::FaultClass;
using models::FmedaModeInput;

FmedaModeInput mode(const std::string& ref, const std::string& cls, const std::string& id, const std::string& kind,
                    double share, double part_fit, const std::string& end) {
  FmedaModeInput m;
  m.reference = ref;
  m.part_class = cls;
  m.mode_id = id;
  m.mode_name = id;
  m.kind = kind;
  m.share_percent = share;
  m.part_fit = part_fit;
  m.end_effect_id = end;
  return m;
}

// A high-side switch U1 (50 FIT) read by an MCU U2 (100 FIT), and a resistor R1 whose modes reach
// no end effect of the goal. One mechanism: the switch's diagnosis, covering its stuck-on mode
// (90 %), switched off by a drifting sense output.
struct SmallBoard {
  std::vector<FmedaModeInput> modes = {
      mode("U1", "smart_switch", "stuck_on", "stuck_on", 40, 50, "load_stuck_on"),
      mode("U1", "smart_switch", "stuck_off", "stuck_off", 30, 50, "load_not_driven"),
      mode("U1", "smart_switch", "sense_error", "output_drift", 30, 50, ""),
      mode("U2", "mcu", "output_stuck_high", "output_high", 50, 100, "load_stuck_on"),
      mode("U2", "mcu", "functional_loss", "functional_loss", 50, 100, "ecu_function_loss"),
      mode("R1", "resistor", "open", "open", 60, 1, "indicator_dark"),
      mode("R1", "resistor", "drift", "drift", 40, 1, ""),
  };
  kb::SafetyKnowledge safety;
  SmallBoard() {
    safety.lifetime_hours = 10000;
    safety.targets = {{"B", 90, 60, 100, {}}, {"D", 99, 90, 10, {}}};
    kb::SafetyMechanism m;
    m.id = "diag";
    m.name = {"Switch diagnosis", "スイッチ診断"};
    m.provided_by = {"smart_switch"};
    m.requires_classes = {"mcu"};
    m.covers_self = true;
    m.covers_kinds = {"stuck_on"};
    m.disabled_by_kinds = {"output_drift"};
    m.level = "medium";
    m.dc_percent = 90;
    safety.mechanisms.push_back(m);
  }
  models::SafetyGoal goal{"No unintended activation of the load", {"load_stuck_on"}};
};

const models::FmedaRow* row_of(const models::FmedaGoalResult& g, const std::string& ref, const std::string& id) {
  for (const auto& r : g.rows)
    if (r.mode.reference == ref && r.mode.mode_id == id) return &r;
  return nullptr;
}

TEST(Fmeda, SmallBoardWorkedOutByHand) {
  SmallBoard b;
  const auto f = fmea::compute_fmeda(b.modes, {b.goal}, "B", b.safety, "en");
  ASSERT_EQ(f.goals.size(), 1u);
  const auto& g = f.goals[0];
  EXPECT_EQ(f.targets.spfm_min, 0.90);
  EXPECT_EQ(f.targets.pmhf_max_fit, 100);

  struct Expected {
    const char* ref;
    const char* id;
    FaultClass cls;
    double mode_fit, spf, rf, detected, latent, dc;
  };
  const Expected table[] = {
      {"U1", "stuck_on", FaultClass::RESIDUAL, 20, 0, 2, 18, 0, 90},
      {"U1", "stuck_off", FaultClass::SAFE, 15, 0, 0, 0, 0, 0},
      {"U1", "sense_error", FaultClass::MULTIPLE_POINT_LATENT, 15, 0, 0, 0, 15, 0},
      {"U2", "output_stuck_high", FaultClass::SINGLE_POINT, 50, 50, 0, 0, 0, 0},
      {"U2", "functional_loss", FaultClass::SAFE, 50, 0, 0, 0, 0, 0},
  };
  ASSERT_EQ(g.rows.size(), std::size(table)) << "R1 reaches no violating end effect and provides no mechanism";
  for (const auto& e : table) {
    SCOPED_TRACE(std::string(e.ref) + " " + e.id);
    const auto* r = row_of(g, e.ref, e.id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->fault_class, e.cls);
    EXPECT_DOUBLE_EQ(r->mode_fit, e.mode_fit);
    EXPECT_DOUBLE_EQ(r->spf_fit, e.spf);
    EXPECT_DOUBLE_EQ(r->rf_fit, e.rf);
    EXPECT_DOUBLE_EQ(r->mpf_detected_fit, e.detected);
    EXPECT_DOUBLE_EQ(r->mpf_latent_fit, e.latent);
    EXPECT_DOUBLE_EQ(r->dc_percent, e.dc);
  }
  EXPECT_EQ(row_of(g, "U1", "stuck_on")->mechanism_id, "diag");
  EXPECT_EQ(row_of(g, "U1", "sense_error")->mechanism_id, "diag");
  EXPECT_DOUBLE_EQ(g.total_fit, 150);
  EXPECT_DOUBLE_EQ(g.spf_fit, 50);
  EXPECT_DOUBLE_EQ(g.rf_fit, 2);
  EXPECT_DOUBLE_EQ(g.mpf_latent_fit, 15);
  EXPECT_NEAR(g.spfm, 1.0 - 52.0 / 150.0, 1e-12);
  EXPECT_NEAR(g.lfm, 1.0 - 15.0 / 98.0, 1e-12);
  EXPECT_NEAR(g.pmhf_fit, 52.0 + 0.5 * 15 * 18 * 10000 * 1e-9, 1e-12);

  // The part outside the goal adds nothing: without it the result is the same.
  std::vector<FmedaModeInput> without_r1(b.modes.begin(), b.modes.end() - 2);
  EXPECT_EQ(fmea::compute_fmeda(without_r1, {b.goal}, "B", b.safety, "en"), f);
}

TEST(Fmeda, MechanismNeedsItsReaderAndOnlyCoversWhatItSees) {
  SmallBoard b;
  // Without the MCU the diagnosis is read by nobody: the stuck-on mode is single-point and the
  // sense drift no longer disables anything.
  std::vector<FmedaModeInput> no_mcu;
  for (const auto& m : b.modes)
    if (m.reference != "U2") no_mcu.push_back(m);
  auto g = fmea::compute_fmeda(no_mcu, {b.goal}, "B", b.safety, "en").goals.at(0);
  EXPECT_EQ(row_of(g, "U1", "stuck_on")->fault_class, FaultClass::SINGLE_POINT);
  EXPECT_EQ(row_of(g, "U1", "sense_error")->fault_class, FaultClass::SAFE);
  EXPECT_DOUBLE_EQ(g.spfm, 1.0 - 20.0 / 50.0);
  EXPECT_DOUBLE_EQ(g.lfm, 1.0);

  // A goal the switch does not touch: the mechanism is irrelevant, its provider not safety-related.
  const models::SafetyGoal reset{"No loss of the ECU function", {"ecu_function_loss"}};
  g = fmea::compute_fmeda(b.modes, {reset}, "", b.safety, "en").goals.at(0);
  ASSERT_EQ(g.rows.size(), 2u);
  EXPECT_EQ(g.rows[0].mode.reference, "U2");
  EXPECT_DOUBLE_EQ(g.spf_fit, 50);
  EXPECT_DOUBLE_EQ(g.spfm, 0.5);

  // No part reaches the goal's end effects: nothing is safety-related, the metrics are 100 %.
  g = fmea::compute_fmeda(b.modes, {{"Other", {"bus_silent"}}}, "D", b.safety, "en").goals.at(0);
  EXPECT_TRUE(g.rows.empty());
  EXPECT_DOUBLE_EQ(g.spfm, 1.0);
  EXPECT_DOUBLE_EQ(g.pmhf_fit, 0.0);
}

kb::SafetyMechanism mechanism(const std::string& id, std::vector<std::string> provided_by, double dc) {
  kb::SafetyMechanism m;
  m.id = m.name.en = m.name.ja = id;
  m.provided_by = std::move(provided_by);
  m.dc_percent = dc;
  return m;
}

// What each mechanism can see: a transceiver's time-out sees a TXD held dominant and not wrong
// levels of the same kind, and its own failure is latent; the MCU sees a rail only through a
// divider on it; two measurement paths need two sensors; message protection counts for the
// product types that have it and only for the end effect it can reveal.
TEST(Fmeda, MechanismsCoverOnlyWhatTheySeeAndTheirOwnFailureIsLatent) {
  kb::SafetyKnowledge safety;
  safety.lifetime_hours = 10000;
  kb::SafetyMechanism timeout = mechanism("timeout", {"can_transceiver"}, 90);
  timeout.covers_self = true;
  timeout.covers_modes = {"stuck_dominant"};
  timeout.disabled_by_modes = {"timeout_loss"};
  kb::SafetyMechanism rail = mechanism("rail", {"mcu"}, 60);
  rail.covers_classes = {"ldo"};
  rail.covers_kinds = {"output_low"};
  rail.sensed_through = {"voltage_sense_divider"};
  rail.disabled_by_modes = {"adc_error"};
  kb::SafetyMechanism paths = mechanism("paths", {"thermistor"}, 90);
  paths.provider_functions = {"temperature_sense"};
  paths.min_providers = 2;
  paths.covers_self = true;
  paths.covers_kinds = {"drift"};
  kb::SafetyMechanism e2e = mechanism("e2e", {"mcu"}, 99);
  e2e.for_products = {"sensor_node"};
  e2e.covers_classes = {"can_transceiver"};
  e2e.covers_kinds = {"communication_loss", "bus_fault"};
  e2e.covers_end_effects = {"bus_silent"};
  safety.mechanisms = {timeout, rail, paths, e2e};

  std::vector<FmedaModeInput> modes = {
      mode("X1", "can_transceiver", "stuck_dominant", "bus_fault", 40, 10, "bus_blocked"),
      mode("X1", "can_transceiver", "wrong_levels", "bus_fault", 30, 10, "bus_blocked"),
      mode("X1", "can_transceiver", "no_communication", "communication_loss", 20, 10, "bus_silent"),
      mode("X1", "can_transceiver", "timeout_loss", "protection_loss", 10, 10, "function_degraded"),
      mode("U1", "mcu", "adc_error", "output_drift", 100, 50, "measurement_wrong"),
      mode("U3", "ldo", "output_low", "output_low", 100, 20, "ecu_reset"),
      mode("U4", "ldo", "output_low", "output_low", 100, 20, "ecu_reset"),
      mode("R5", "resistor", "drift", "drift", 100, 1, "measurement_wrong"),
      mode("RT1", "thermistor", "drift", "drift", 100, 5, "load_stuck_on"),
  };
  modes[5].output_rail = "+3V3";
  modes[6].output_rail = "+5V";
  modes[7].functions = {"voltage_sense_divider"};
  modes[7].rail = "+3V3";
  modes[8].functions = {"temperature_sense"};

  struct Case {
    const char* goal_effect;
    const char* product;
    const char* ref;
    const char* id;
    FaultClass cls;
    const char* mechanism;
  };
  const Case cases[] = {
      {"bus_blocked", "", "X1", "stuck_dominant", FaultClass::RESIDUAL, "timeout"},
      {"bus_blocked", "", "X1", "wrong_levels", FaultClass::SINGLE_POINT, ""},
      {"bus_blocked", "", "X1", "timeout_loss", FaultClass::MULTIPLE_POINT_LATENT, "timeout"},
      // The receivers' check reveals a silent node but cannot free a blocked bus.
      {"bus_blocked", "sensor_node", "X1", "wrong_levels", FaultClass::SINGLE_POINT, ""},
      {"bus_silent", "sensor_node", "X1", "no_communication", FaultClass::RESIDUAL, "e2e"},
      {"bus_silent", "body_controller", "X1", "no_communication", FaultClass::SINGLE_POINT, ""},
      // The divider measures +3V3 only; the ADC's drift is the monitor's latent fault.
      {"ecu_reset", "", "U3", "output_low", FaultClass::RESIDUAL, "rail"},
      {"ecu_reset", "", "U4", "output_low", FaultClass::SINGLE_POINT, ""},
      {"ecu_reset", "", "U1", "adc_error", FaultClass::MULTIPLE_POINT_LATENT, "rail"},
      // One thermistor has nothing to be compared with.
      {"load_stuck_on", "", "RT1", "drift", FaultClass::SINGLE_POINT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.goal_effect) + " " + c.product + " " + c.ref + " " + c.id);
    const auto f = fmea::compute_fmeda(modes, {{"Goal", {c.goal_effect}}}, "B", safety, "en", c.product);
    const auto* r = row_of(f.goals.at(0), c.ref, c.id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->fault_class, c.cls);
    EXPECT_EQ(r->mechanism_id, c.mechanism);
  }

  // The time-out's goal worked out: SPF 3, RF 0.4, latent 1 of 10 FIT.
  const auto blocked = fmea::compute_fmeda(modes, {{"Goal", {"bus_blocked"}}}, "B", safety, "en").goals.at(0);
  EXPECT_DOUBLE_EQ(blocked.total_fit, 10);
  EXPECT_NEAR(blocked.spfm, 1 - 3.4 / 10, 1e-12);
  EXPECT_NEAR(blocked.lfm, 1 - 1 / (10 - 3.4), 1e-12);

  // A second thermistor measuring the same quantity: each path covers the other.
  modes.push_back(modes[8]);
  modes.back().reference = "RT2";
  const auto two = fmea::compute_fmeda(modes, {{"Goal", {"load_stuck_on"}}}, "B", safety, "en").goals.at(0);
  for (const char* ref : {"RT1", "RT2"}) {
    SCOPED_TRACE(ref);
    EXPECT_EQ(row_of(two, ref, "drift")->fault_class, FaultClass::RESIDUAL);
  }
  // A thermistor in another role is no second path.
  modes.back().functions = {"gpio_pull"};
  const auto other = fmea::compute_fmeda(modes, {{"Goal", {"load_stuck_on"}}}, "B", safety, "en").goals.at(0);
  EXPECT_EQ(row_of(other, "RT1", "drift")->fault_class, FaultClass::SINGLE_POINT);
}

TEST(Fmeda, SafetyGoalFromTheCommandLine) {
  const auto g = fmea::parse_safety_goal(" No unintended activation = load_stuck_on, output_short_unprotected ");
  EXPECT_EQ(g.text, "No unintended activation");
  EXPECT_EQ(g.end_effects, (std::vector<std::string>{"load_stuck_on", "output_short_unprotected"}));
  // The text may hold '=' itself: the ids follow the last one.
  EXPECT_EQ(fmea::parse_safety_goal("U=0 never=bus_silent").text, "U=0 never");
  for (const char* bad : {"no ids", "=bus_silent", "text=", "text= , "})
    EXPECT_THROW(fmea::parse_safety_goal(bad), std::invalid_argument) << bad;

  const auto knowledge = kb::active_circuit_knowledge();
  EXPECT_EQ(fmea::safety_goal_problem({"Goal", {"load_stuck_on"}}, *knowledge, "body_controller"), "");
  EXPECT_NE(fmea::safety_goal_problem({"Goal", {"no_such_effect"}}, *knowledge, "body_controller").find("no_such_effect"),
            std::string::npos);
  EXPECT_NE(fmea::safety_goal_problem({"Goal", {}}, *knowledge, "body_controller"), "");
}

// The generator drafts the FMEDA beside the DFMEA: every mode of a safety-related part (shares
// summing to 100 %), and the DFMEA rows unchanged by the goals.
TEST(Fmeda, GeneratorDraftsEveryModeAndLeavesTheDfmeaAlone) {
  auto board = fmeatest::realistic_board();
  const models::GraphAnalysisResult analysis = graph::analyze_circuit(board.g);
  db::FailureModeDB db;
  db.connect();
  db.initialize_schema();
  db.load_json_data(get_data_dir() / "ap_matrix" / "ap_table.json", "ap_matrix");
  const llm::TemplateBackend backend("en");
  models::DFMEAConfig config;
  config.product_type = "body_controller";
  models::DFMEAHeader header;
  header.start_date = header.revision_date = "2026-01-01";
  const auto plain = fmea::generate_dfmea(board.g, analysis, db, backend, std::nullopt, config, header);
  EXPECT_FALSE(plain.fmeda.has_value());

  config.safety_goals = {{"No loss of CAN communication without detection", {"bus_silent"}}};
  config.asil = "B";
  const auto with = fmea::generate_dfmea(board.g, analysis, db, backend, std::nullopt, config, header);
  EXPECT_EQ(with.rows, plain.rows);
  ASSERT_TRUE(with.fmeda.has_value());
  const auto& g = with.fmeda->goals.at(0);
  ASSERT_FALSE(g.rows.empty());
  std::map<std::string, double> shares;
  bool transceiver = false;
  for (const auto& r : g.rows) {
    shares[r.mode.reference] += r.mode.share_percent;
    EXPECT_GT(r.mode.part_fit, 0) << r.mode.reference;
    EXPECT_FALSE(r.mode.rate_source.empty()) << r.mode.reference;
    if (r.mode.reference == "U4") transceiver = true;
  }
  EXPECT_TRUE(transceiver) << "the CAN transceiver's modes silence the bus";
  for (const auto& [ref, sum] : shares) EXPECT_NEAR(sum, 100.0, 1e-9) << ref;
  EXPECT_GT(g.spfm, 0.0);
  EXPECT_LT(g.spfm, 1.0);
}

// The FMEDA of a Japanese draft names each rate's source and the stresses applied in Japanese; the
// English draft keeps them free of Japanese.
TEST(Fmeda, RateSourcesAndStressesFollowTheDraftLanguage) {
  auto board = fmeatest::realistic_board();
  const models::GraphAnalysisResult analysis = graph::analyze_circuit(board.g);
  db::FailureModeDB db;
  db.connect();
  db.initialize_schema();
  db.load_json_data(get_data_dir() / "ap_matrix" / "ap_table.json", "ap_matrix");
  auto japanese = [](const std::string& t) {
    return std::any_of(t.begin(), t.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b >= 0xE3 && b <= 0xE9;
    });
  };
  for (const std::string lang : {"en", "ja"}) {
    const llm::TemplateBackend backend(lang);
    models::DFMEAConfig config;
    config.product_type = "body_controller";
    config.output_language = lang;
    config.safety_goals = {{"No loss of CAN communication without detection", {"bus_silent"}}};
    config.asil = "B";
    models::DFMEAHeader header;
    header.start_date = header.revision_date = "2026-01-01";
    const auto doc = fmea::generate_dfmea(board.g, analysis, db, backend, std::nullopt, config, header);
    ASSERT_TRUE(doc.fmeda.has_value());
    ASSERT_FALSE(doc.fmeda->goals.at(0).rows.empty());
    for (const auto& r : doc.fmeda->goals.at(0).rows) {
      ASSERT_FALSE(r.mode.rate_source.empty()) << r.mode.reference;
      EXPECT_EQ(japanese(r.mode.rate_source), lang == "ja") << lang << " " << r.mode.reference << ": " << r.mode.rate_source;
      EXPECT_EQ(japanese(r.mode.stresses), lang == "ja") << lang << " " << r.mode.reference << ": " << r.mode.stresses;
    }
  }
}

}  // namespace
