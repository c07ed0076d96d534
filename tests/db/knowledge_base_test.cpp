// The shipped knowledge base, loaded the way a generation run loads it, checked for completeness
// and against the tables that read it: the generator's type names and keyword lists, the template
// backend's role keywords, the rationale engine's coverage file, the stress calculator's defaults,
// and the handbook's action-priority table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/db/failure_mode_db.h"
#include "engine/exceptions.h"
#include "engine/logging.h"
#include "engine/util/json.h"
#include "engine/util/text.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using engine::db::FailureModeDB;
using namespace engine::models;
using engine::util::icontains;

fs::path data_dir() { return fwtest::source_dir() / "data"; }

bool has_japanese(const std::string& s) {
  for (char32_t cp : engine::util::decode_utf8(s))
    if ((cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x4E00 && cp <= 0x9FFF)) return true;
  return false;
}

class KnowledgeBase : public ::testing::Test {
 protected:
  static FailureModeDB* db;
  static void SetUpTestSuite() { db = new FailureModeDB(engine::db::build_knowledge_base(data_dir())); }
  static void TearDownTestSuite() {
    delete db;
    db = nullptr;
  }
  static std::vector<FailureMode> modes_of(const std::string& type) {
    auto ct = db->find_component_type_by_name(type);
    return ct ? db->get_failure_modes_by_component_type(ct->id) : std::vector<FailureMode>{};
  }
  static std::set<std::string> all_mode_names() {
    std::set<std::string> out;
    for (const auto& fm : db->search_failure_modes({})) out.insert(fm.mode);
    return out;
  }
};
FailureModeDB* KnowledgeBase::db = nullptr;

// --- action priority: the handbook's table, written out here independently of the generator ---

// AIAG & VDA FMEA Handbook (2019), DFMEA action priority. Rows: severity bands 9-10, 7-8, 4-6,
// 2-3, 1. Within a row, one group per occurrence band 8-10, 6-7, 4-5, 2-3, 1; within a group,
// one letter per detection band 7-10, 5-6, 2-4, 1.
const char* const HANDBOOK_AP[5][5] = {
    {"HHHH", "HHHH", "HHHM", "HMLL", "LLLL"}, {"HHHH", "HHHM", "HMMM", "MMLL", "LLLL"},
    {"HHMM", "MMML", "MLLL", "LLLL", "LLLL"}, {"MMLL", "LLLL", "LLLL", "LLLL", "LLLL"},
    {"LLLL", "LLLL", "LLLL", "LLLL", "LLLL"},
};

char handbook_ap(int s, int o, int d) {
  int si = s >= 9 ? 0 : s >= 7 ? 1 : s >= 4 ? 2 : s >= 2 ? 3 : 4;
  int oi = o >= 8 ? 0 : o >= 6 ? 1 : o >= 4 ? 2 : o >= 2 ? 3 : 4;
  int di = d >= 7 ? 0 : d >= 5 ? 1 : d >= 2 ? 2 : 3;
  return HANDBOOK_AP[si][oi][di];
}

TEST_F(KnowledgeBase, ActionPriorityIsTheHandbookTableInEveryCell) {
  ASSERT_EQ(db->get_ap_matrix_count(), 1000);
  std::map<char, int> counts;
  for (int s = 1; s <= 10; ++s)
    for (int o = 1; o <= 10; ++o)
      for (int d = 1; d <= 10; ++d) {
        std::string got = db->get_action_priority(s, o, d);
        ASSERT_EQ(got, std::string(1, handbook_ap(s, o, d))) << "S=" << s << " O=" << o << " D=" << d;
        ++counts[got[0]];
      }
  EXPECT_EQ(counts['H'], 318);
  EXPECT_EQ(counts['M'], 214);
  EXPECT_EQ(counts['L'], 468);
  // Cells public tables often get wrong.
  EXPECT_EQ(db->get_action_priority(9, 2, 7), "H");
  EXPECT_EQ(db->get_action_priority(9, 3, 5), "M");
  EXPECT_EQ(db->get_action_priority(7, 6, 4), "H");
  EXPECT_EQ(db->get_action_priority(7, 6, 1), "M");
  EXPECT_EQ(db->get_action_priority(8, 3, 7), "M");
  EXPECT_EQ(db->get_action_priority(6, 8, 2), "M");
  EXPECT_EQ(db->get_action_priority(6, 6, 1), "L");
  EXPECT_EQ(db->get_action_priority(5, 4, 10), "M");
  EXPECT_EQ(db->get_action_priority(3, 10, 10), "M");
  EXPECT_EQ(db->get_action_priority(10, 1, 10), "L");
}

TEST(KnowledgeBaseFiles, ApTableFileHasExactlyTheFourKeysAndTheLintCopyIsEqual) {
  auto file = engine::util::read_json_file(data_dir() / "ap_matrix" / "ap_table.json");
  auto lint = engine::util::read_json_file(fwtest::source_dir() / "engine/lint/data/ap_matrix/aiag_vda_1st_ed.json");
  ASSERT_TRUE(file.is_array());
  ASSERT_EQ(file.size(), 1000u);
  EXPECT_EQ(file, lint);
  std::set<std::tuple<int, int, int>> seen;
  for (const auto& e : file) {
    ASSERT_EQ(e.size(), 4u);
    int s = e.at("severity").get<int>(), o = e.at("occurrence").get<int>(), d = e.at("detection").get<int>();
    EXPECT_EQ(e.at("action_priority").get<std::string>(), std::string(1, handbook_ap(s, o, d)));
    seen.emplace(s, o, d);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

// --- component types and failure modes ---

// Every type name the generator, the classifier and the prefix and library tables can ask for.
const char* const GENERATOR_TYPES[] = {
    "Chip Resistor",
    "Ceramic Capacitor",
    "Electrolytic Capacitor",
    "Tantalum Capacitor",
    "Inductor",
    "Diode",
    "TVS/ESD Protection",
    "MOSFET",
    "Digital IC",
    "LDO Regulator",
    "DCDC Converter",
    "Transceiver IC",
    "Connector",
    "Crystal Oscillator",
    "Fuse/PTC",
};

TEST_F(KnowledgeBase, EveryGeneratorTypeNameResolvesToItselfWithModes) {
  for (const char* name : GENERATOR_TYPES) {
    auto ct = db->find_component_type_by_name(name);
    ASSERT_TRUE(ct) << name;
    EXPECT_EQ(ct->name, name) << "substring lookup lands on another type";
    auto modes = db->get_failure_modes_by_component_type(ct->id);
    EXPECT_GE(modes.size(), 5u) << name;
    EXPECT_LE(modes.size(), 12u) << name;
  }
  // Partial names land on the first type that contains them.
  EXPECT_EQ(db->find_component_type_by_name("capacitor")->name, "Ceramic Capacitor");
  EXPECT_EQ(db->find_component_type_by_name("")->name, "Chip Resistor");
  EXPECT_FALSE(db->find_component_type_by_name("Relay"));
}

TEST_F(KnowledgeBase, TypesAreCompleteInBothLanguages) {
  auto types = db->get_all_component_types();
  EXPECT_GE(types.size(), 15u);
  std::set<std::string> names;
  for (const auto& t : types) {
    EXPECT_TRUE(names.insert(t.name).second) << "duplicate " << t.name;
    EXPECT_FALSE(t.category.empty()) << t.name;
    EXPECT_TRUE(t.subcategory && !t.subcategory->empty()) << t.name;
    ASSERT_TRUE(t.name_ja) << t.name;
    EXPECT_FALSE(t.name_ja->empty()) << t.name;
  }
  EXPECT_EQ(db->get_component_type_count(), static_cast<int>(types.size()));
}

TEST_F(KnowledgeBase, EveryModeIsCompleteInBothLanguagesAndRated) {
  auto all = db->search_failure_modes({});
  EXPECT_EQ(static_cast<int>(all.size()), db->get_failure_mode_count());
  std::set<std::pair<int, std::string>> seen;
  for (const auto& fm : all) {
    SCOPED_TRACE(fm.mode);
    EXPECT_TRUE(seen.emplace(fm.component_type_id, fm.mode).second) << "duplicate mode within a type";
    EXPECT_TRUE(is_mode_type(fm.mode_type)) << fm.mode_type;
    EXPECT_GE(fm.base_occurrence_rating, 1);
    EXPECT_LE(fm.base_occurrence_rating, 10);
    EXPECT_GE(fm.base_detection_rating, 1);
    EXPECT_LE(fm.base_detection_rating, 10);
    for (const auto* text : {&fm.typical_cause, &fm.typical_effect, &fm.notes}) {
      ASSERT_TRUE(*text);
      EXPECT_GT(engine::util::codepoint_length(**text), 10u);
    }
    for (const auto* text : {&fm.mode_ja, &fm.typical_cause_ja, &fm.typical_effect_ja}) {
      ASSERT_TRUE(*text);
      EXPECT_TRUE(engine::util::is_valid_utf8(**text));
      EXPECT_TRUE(has_japanese(**text)) << **text;
    }
  }
}

// Circuit-context modes come after a type's generic modes and never carry a higher base
// occurrence than the most frequent generic mode: the ranking weights occurrence, so a higher
// rating would push a context mode (a shunt's measurement error) onto components outside its
// context (a pull-up), where only the context filter's tie-break should decide.
TEST_F(KnowledgeBase, ContextModesFollowGenericModesAndDoNotOutrateThem) {
  for (const auto& t : db->get_all_component_types()) {
    SCOPED_TRACE(t.name);
    auto modes = db->get_failure_modes_by_component_type(t.id);
    int max_generic = 0;
    bool seen_context = false;
    for (const auto& fm : modes) {
      bool context = fm.circuit_context && !fm.circuit_context->empty();
      if (!context) {
        EXPECT_FALSE(seen_context) << fm.mode << " is generic but listed after a context mode";
        max_generic = std::max(max_generic, fm.base_occurrence_rating);
      } else {
        seen_context = true;
        EXPECT_LE(fm.base_occurrence_rating, max_generic) << fm.mode;
      }
    }
  }
}

// The template backend's role relevance keywords (ranking) must each name some mode, or that
// role's ranking has nothing to prefer.
TEST_F(KnowledgeBase, RoleKeywordsOfTheRankingMatchModes) {
  const std::map<std::string, std::vector<std::string>> role_keywords = {
      {"Power", {"Short Circuit", "Open Circuit", "Output Voltage Drift", "Thermal Shutdown", "Capacitance Loss"}},
      {"Signal", {"Open Circuit", "Short Circuit", "Pin Open", "Pin Short", "Solder Joint Failure"}},
      {"Protection", {"Short Circuit", "Open Circuit", "Reverse Leakage Increase", "Response Time Degradation"}},
      {"Decoupling", {"Short Circuit", "Capacitance Loss", "ESR Increase", "Cracking"}},
      {"Clock", {"Frequency Drift", "Start-up Failure", "Activity Dip"}},
      {"Communication", {"Contact Resistance Increase", "Pin Damage", "Mating Failure", "Corrosion"}},
      {"PullUp", {"Open Circuit", "Resistance Drift", "Solder Joint Failure"}},
  };
  auto names = all_mode_names();
  for (const auto& [role, keywords] : role_keywords)
    for (const auto& k : keywords)
      EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& m) { return icontains(m, k); }))
          << role << ": " << k;
}

// Each circuit context of the generator's filter must find a preferred mode among the modes of the
// types that context belongs to.
TEST_F(KnowledgeBase, ContextPreferencesMatchModesOfTheirTypes) {
  struct Context {
    const char* context;
    std::vector<std::string> types;
    std::vector<std::string> preferred;
  };
  const std::vector<std::string> caps = {"Ceramic Capacitor", "Electrolytic Capacitor"};
  const std::vector<Context> contexts = {
      {"decoupling", caps, {"High-frequency noise increase", "Impedance rise at target frequency", "Capacitance Loss"}},
      {"bulk", caps, {"Voltage ripple increase", "Inrush current failure"}},
      {"timing", caps, {"Time constant drift", "Frequency shift"}},
      {"feedback", caps, {"Loop instability", "Phase margin degradation"}},
      {"coupling", caps, {"Signal attenuation", "Low-frequency cutoff shift"}},
      {"pull_up", {"Chip Resistor"}, {"Signal stuck high", "Communication failure"}},
      {"pull_down", {"Chip Resistor"}, {"Signal stuck low", "Communication failure"}},
      {"voltage_divider", {"Chip Resistor"}, {"Voltage misregulation", "Feedback error"}},
      {"current_sense", {"Chip Resistor"}, {"Measurement error", "Overcurrent protection failure"}},
      {"termination", {"Chip Resistor"}, {"Signal reflection", "Impedance mismatch"}},
      {"current_limit", {"Chip Resistor"}, {"Overcurrent condition", "Thermal runaway"}},
      {"power_input", {"Connector"}, {"Supply interruption", "Voltage drop"}},
      {"signal_io",
       {"Connector"},
       {"Data corruption", "EMI susceptibility", "Contact Resistance Increase", "Pin Damage"}},
      {"communication_bus", {"Connector"}, {"Bus stuck", "Protocol failure"}},
  };
  for (const auto& c : contexts) {
    bool found = false;
    for (const auto& type : c.types)
      for (const auto& fm : modes_of(type))
        for (const auto& p : c.preferred) found = found || icontains(fm.mode, p);
    EXPECT_TRUE(found) << c.context;
  }
}

TEST_F(KnowledgeBase, AnchorModesFromPublishedDistributionsArePresent) {
  struct Anchor {
    const char* type;
    std::vector<std::string> modes;
  };
  const Anchor anchors[] = {
      {"Transceiver IC", {"Receiver Failure", "Transmitter Failure", "Bus stuck dominant", "Pin-to-Pin Short"}},
      {"LDO Regulator",
       {"Output Follows Input (Pass Element Short Circuit)", "Output Voltage Drift", "No Output (Open Circuit)",
        "Power-Good Signal False or Missed", "Pin-to-Pin Short"}},
      {"DCDC Converter",
       {"No Output (Open Circuit)", "Output Voltage Drift", "High-Side Switch Short Circuit (Output Follows Input)",
        "Power-Good Signal False or Missed"}},
      {"Electrolytic Capacitor",
       {"Short Circuit", "Open Circuit (Filtering Lost)", "ESR Increase", "Capacitance Loss"}},
      {"Tantalum Capacitor", {"Short Circuit", "Open Circuit (Filtering Lost)"}},
      {"Ceramic Capacitor", {"Short Circuit", "Flex Cracking", "Capacitance Loss"}},
      {"MOSFET", {"Short Circuit (Drain-Source)", "Open Circuit", "Gate-Source Short", "On-Resistance Increase"}},
  };
  for (const auto& a : anchors) {
    std::set<std::string> names;
    for (const auto& fm : modes_of(a.type)) names.insert(fm.mode);
    for (const auto& m : a.modes) EXPECT_TRUE(names.count(m)) << a.type << ": " << m;
  }
  // The published splits order the occurrence ratings: aluminium and tantalum capacitors short
  // more often than they open.
  auto rating = [&](const char* type, const std::string& mode) {
    for (const auto& fm : modes_of(type))
      if (fm.mode == mode) return fm.base_occurrence_rating;
    return 0;
  };
  EXPECT_GT(rating("Electrolytic Capacitor", "Short Circuit"),
            rating("Electrolytic Capacitor", "Open Circuit (Filtering Lost)"));
  EXPECT_GT(rating("Tantalum Capacitor", "Short Circuit"),
            rating("Tantalum Capacitor", "Open Circuit (Filtering Lost)"));
  EXPECT_GT(rating("Transceiver IC", "Receiver Failure"), rating("Transceiver IC", "Bus stuck dominant"));
}

TEST_F(KnowledgeBase, MechanismsNameExistingTypes) {
  auto mechs = db->get_all_failure_mechanisms();
  EXPECT_GE(mechs.size(), 8u);
  for (const auto& m : mechs) {
    ASSERT_TRUE(m.affected_component_types) << m.name;
    auto ids = engine::json::parse(*m.affected_component_types);
    ASSERT_TRUE(ids.is_array()) << m.name;
    EXPECT_FALSE(ids.empty()) << m.name;
    for (const auto& id : ids) EXPECT_TRUE(db->get_component_type(id.get<int>())) << m.name;
    EXPECT_TRUE(m.description && !m.description->empty());
  }
}

// --- profiles and guidelines ---

TEST_F(KnowledgeBase, ProfilesIncludeTheDefaultCabin) {
  auto cabin = db->get_environmental_profile("Cabin");
  ASSERT_TRUE(cabin);
  EXPECT_DOUBLE_EQ(cabin->occurrence_modifier, 1.0);
  EXPECT_EQ(cabin->temp_range_min, -40);
  EXPECT_EQ(cabin->temp_range_max, 85);
  auto all = db->get_all_environmental_profiles();
  EXPECT_GE(all.size(), 6u);
  for (const auto& p : all) {
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(p.temp_range_min && p.temp_range_max);
    EXPECT_LT(*p.temp_range_min, *p.temp_range_max);
    EXPECT_GE(p.occurrence_modifier, 1.0);
    EXPECT_LE(p.occurrence_modifier, 2.0);
    EXPECT_TRUE(p.vibration_level && p.humidity_level);
  }
  EXPECT_TRUE(db->get_environmental_profile("Engine Compartment"));
}

TEST_F(KnowledgeBase, GuidelinesHoldThreeFullScalesInBothLanguages) {
  for (const char* context : {"Severity", "Occurrence", "Detection"}) {
    auto lines = db->get_severity_guidelines(context);
    ASSERT_EQ(lines.size(), 10u) << context;
    for (int r = 1; r <= 10; ++r) {
      const auto& g = lines[static_cast<std::size_t>(r - 1)];
      EXPECT_EQ(g.rating, r) << context;
      EXPECT_FALSE(g.is_customized);
      EXPECT_GT(g.description_en.size(), 10u);
      EXPECT_TRUE(has_japanese(g.description_ja)) << context << " " << r;
    }
  }
  EXPECT_EQ(db->get_severity_guidelines().size(), 30u);
  // The incidents-per-1000 alternative is carried on the occurrence scale.
  EXPECT_NE(db->get_severity_guidelines("Occurrence")[9].description_en.find("100 or more"), std::string::npos);
}

// --- the files the generator's collaborators read beside the knowledge base ---

TEST_F(KnowledgeBase, DefaultsCoverEveryType) {
  auto defaults = engine::util::read_json_file(data_dir() / "component_defaults" / "defaults.json");
  ASSERT_TRUE(defaults.is_array());
  std::set<std::string> covered;
  for (const auto& e : defaults) {
    std::string type = e.at("component_type").get<std::string>();
    EXPECT_TRUE(db->find_component_type_by_name(type)) << type;
    EXPECT_TRUE(covered.insert(type).second) << "duplicate " << type;
    ASSERT_TRUE(e.contains("temp_range_min") && e.contains("temp_range_max")) << type;
    EXPECT_LT(e["temp_range_min"].get<double>(), e["temp_range_max"].get<double>()) << type;
    for (auto it = e.begin(); it != e.end(); ++it) {
      if (it.key() != "component_type") {
        EXPECT_TRUE(it->is_number()) << type << " " << it.key();
      }
    }
  }
  for (const auto& t : db->get_all_component_types()) EXPECT_TRUE(covered.count(t.name)) << t.name;
}

TEST_F(KnowledgeBase, DetectionCoverageHasEveryModeByExactNameInBothLanguages) {
  auto coverage = engine::util::read_json_file(data_dir() / "dfmea_controls" / "detection_coverage.json");
  ASSERT_TRUE(coverage.is_object());
  const std::set<std::string> levels = {"high", "medium", "low", "none"};
  std::set<std::string> expected;
  for (const auto& fm : db->search_failure_modes({})) {
    expected.insert(fm.mode);
    expected.insert(*fm.mode_ja);
    ASSERT_TRUE(coverage.contains(fm.mode)) << fm.mode;
    ASSERT_TRUE(coverage.contains(*fm.mode_ja)) << *fm.mode_ja;
    // A Japanese run rates detection exactly as an English one.
    EXPECT_EQ(coverage[fm.mode], coverage[*fm.mode_ja]) << fm.mode;
  }
  for (auto entry = coverage.begin(); entry != coverage.end(); ++entry) {
    EXPECT_TRUE(expected.count(entry.key())) << "coverage for a mode the knowledge base does not have: " << entry.key();
    const auto& methods = entry.value();
    for (const char* m : {"functional_test", "margin_test", "ripple_test", "halt_hass"})
      EXPECT_TRUE(methods.contains(m)) << entry.key() << " " << m;
    for (auto it = methods.begin(); it != methods.end(); ++it)
      EXPECT_TRUE(levels.count(it->get<std::string>())) << entry.key() << " " << it.key();
  }
  // English names come first: partial matching of names the file does not hold tries them first.
  EXPECT_EQ(coverage.begin().key(), "Open Circuit");
}

// --- the run without the optional Japanese script ---

TEST(KnowledgeBaseFiles, BuildsWithoutTheJapaneseScript) {
  fwtest::TempDir tmp;
  fs::copy(data_dir(), tmp.path() / "data", fs::copy_options::recursive);
  fs::remove(tmp.path() / "data" / "failure_modes" / "ja_translations.sql");
  auto db = engine::db::build_knowledge_base(tmp.path() / "data");
  auto full = engine::db::build_knowledge_base(data_dir());
  EXPECT_EQ(db.get_failure_mode_count(), full.get_failure_mode_count());
  for (const auto& fm : db.search_failure_modes({})) {
    EXPECT_FALSE(fm.mode_ja) << fm.mode;
    EXPECT_FALSE(fm.typical_cause_ja);
  }
  EXPECT_FALSE(db.find_component_type_by_name("Diode")->name_ja);
  // A required file missing fails the build.
  fs::remove(tmp.path() / "data" / "environmental_profiles" / "profiles.json");
  EXPECT_THROW(engine::db::build_knowledge_base(tmp.path() / "data"), engine::FileNotFoundError);
}

}  // namespace

namespace {

// A copy of the shipped data directory with one file taken away or broken.
class DamagedData : public ::testing::Test {
 protected:
  fwtest::TempDir dir;
  fs::path data = dir / "data";
  void SetUp() override { fs::copy(data_dir(), data, fs::copy_options::recursive); }
};

TEST_F(DamagedData, EveryRequiredFileMissingOrBrokenFailsNamingTheFile) {
  struct Case {
    const char* file;
    const char* broken;  // nullptr: the file is removed
    const char* says;    // what the error says besides the file's name
  };
  const Case cases[] = {
      {"failure_modes/initial_data.sql", nullptr, "File not found: "},
      {"failure_modes/initial_data.sql", "INSERT INTO component_types (nme) VALUES ('x');", "no column named nme"},
      {"failure_modes/initial_data.sql", "\xff\xfe not text", "not valid UTF-8"},
      {"failure_modes/initial_data.sql", "-- emptied\n", "holds no failure modes"},
      {"failure_modes/ja_translations.sql", "UPDATE no_such_table SET a = 1;", "no such table"},
      {"ap_matrix/ap_table.json", nullptr, "File not found: "},
      {"ap_matrix/ap_table.json", "[{\"severity\": 1,", "Invalid JSON in "},
      {"ap_matrix/ap_table.json", "{\"severity\": 1}", "Expected a JSON array of objects"},
      {"environmental_profiles/profiles.json", nullptr, "File not found: "},
      {"environmental_profiles/profiles.json", "[{\"name\": \"Cabin\", \"temp_min\": }]", "Invalid JSON in "},
      {"severity_guidelines/guidelines.json", nullptr, "File not found: "},
      {"severity_guidelines/guidelines.json", "", "Invalid JSON in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.broken ? " broken" : " missing"));
    fs::path file = data / c.file;
    std::string original = fwtest::read_text(file);
    if (c.broken)
      fwtest::write_text(file, c.broken);
    else
      fs::remove(file);
    try {
      engine::db::build_knowledge_base(data);
      ADD_FAILURE() << "the knowledge base was built";
    } catch (const std::exception& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(file.string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
    }
    fwtest::write_text(file, original);
  }
}

TEST_F(DamagedData, WithoutTheJapaneseScriptTheRunSaysNothing) {
  auto memory = std::make_shared<engine::logging::MemoryHandler>();
  auto& logger = engine::logging::get_logger("faultweave");
  logger.add_handler(memory);
  fs::remove(data / "failure_modes" / "ja_translations.sql");
  EXPECT_NO_THROW(engine::db::build_knowledge_base(data));
  EXPECT_TRUE(memory->lines().empty());
  logger.remove_handler(memory);
}

}  // namespace
