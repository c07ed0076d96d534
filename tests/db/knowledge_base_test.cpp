// The shipped rating tables, loaded the way a generation run loads them, checked for completeness
// and against what reads them: the handbook's action-priority table, the profiles, the rating
// guidelines, and the stress calculator's defaults against the part classes' types.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/db/failure_mode_db.h"
#include "engine/exceptions.h"
#include "engine/kb/part_knowledge.h"
#include "engine/logging.h"
#include "engine/util/json.h"
#include "engine/util/text.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using engine::db::FailureModeDB;
using namespace engine::models;

// Points into the source tree itself, so tests that damage files work on a copy instead.
fs::path data_dir() { return fwtest::source_dir() / "data"; }

// True as soon as one code point is hiragana or katakana (3040 to 30FF) or a common ideograph
// (4E00 to 9FFF). Text written only in kanji counts, and so would Chinese text, since the
// ideographs are shared. Punctuation and full-width forms alone do not.
bool has_japanese(const std::string& s) {
  for (char32_t cp : engine::util::decode_utf8(s))
    if ((cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x4E00 && cp <= 0x9FFF)) return true;
  return false;
}

class KnowledgeBase : public ::testing::Test {
 protected:
  // Static because the suite set-up runs before a fixture object exists. The tests of the suite
  // share this one database, so they must only read from it: a change made by one would reach the
  // others.
  static FailureModeDB* db;
  // Loading happens once for the whole suite, not once per test.
  static void SetUpTestSuite() { db = new FailureModeDB(engine::db::build_knowledge_base(data_dir())); }
  static void TearDownTestSuite() {
    delete db;
    db = nullptr;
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

// Turns each rating into a band index by testing the highest threshold first. For S=7, O=6, D=4
// the indices are 1, 1 and 2, which pick the third letter of HHHM, an H; with D=1 the index is 3
// and the letter is M. Nothing checks the range: a rating below 1 would fall into the last band,
// so callers pass 1 to 10.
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
        // ASSERT stops at the first differing cell, which the message names, rather than reporting
        // up to a thousand of them.
        ASSERT_EQ(got, std::string(1, handbook_ap(s, o, d))) << "S=" << s << " O=" << o << " D=" << d;
        ++counts[got[0]];
      }
  // The three totals add up to 1000. They also guard the table written out above: the same slip
  // made there and in the data would pass the cell comparison but shift these numbers.
  EXPECT_EQ(counts['H'], 318);
  EXPECT_EQ(counts['M'], 214);
  EXPECT_EQ(counts['L'], 468);
  // Cells public tables often get wrong.
  EXPECT_EQ(db->get_action_priority(9, 2, 7), "H");
  // Severity 9 is row 0, occurrence 3 selects the group HMLL and detection 5 its second letter, M.
  EXPECT_EQ(db->get_action_priority(9, 3, 5), "M");
  EXPECT_EQ(db->get_action_priority(7, 6, 4), "H");
  EXPECT_EQ(db->get_action_priority(7, 6, 1), "M");
  EXPECT_EQ(db->get_action_priority(8, 3, 7), "M");
  EXPECT_EQ(db->get_action_priority(6, 8, 2), "M");
  EXPECT_EQ(db->get_action_priority(6, 6, 1), "L");
  EXPECT_EQ(db->get_action_priority(5, 4, 10), "M");
  EXPECT_EQ(db->get_action_priority(3, 10, 10), "M");
  // With occurrence 1 the result is L even at the highest severity and the poorest detection.
  EXPECT_EQ(db->get_action_priority(10, 1, 10), "L");
}

TEST(KnowledgeBaseFiles, ApTableFileHasExactlyTheFourKeysAndTheLintCopyIsEqual) {
  // Reads the raw file instead of the database, because loading replaces an earlier entry with a
  // later one for the same triple and so would hide duplicates.
  auto file = engine::util::read_json_file(data_dir() / "ap_matrix" / "ap_table.json");
  auto lint = engine::util::read_json_file(fwtest::source_dir() / "engine/lint/data/ap_matrix/aiag_vda_1st_ed.json");
  ASSERT_TRUE(file.is_array());
  ASSERT_EQ(file.size(), 1000u);
  // Compares parsed values, so whitespace may differ between the two files, but the order of the
  // entries may not.
  EXPECT_EQ(file, lint);
  std::set<std::tuple<int, int, int>> seen;
  for (const auto& e : file) {
    // Four keys in total, together with the four at() calls that throw on an absent key, leave no
    // room for an extra or misspelt one.
    ASSERT_EQ(e.size(), 4u);
    int s = e.at("severity").get<int>(), o = e.at("occurrence").get<int>(), d = e.at("detection").get<int>();
    EXPECT_EQ(e.at("action_priority").get<std::string>(), std::string(1, handbook_ap(s, o, d)));
    seen.emplace(s, o, d);
  }
  // As many distinct triples as entries means that no triple occurs twice.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST_F(KnowledgeBase, ProfilesIncludeTheDefaultCabin) {
  auto cabin = db->get_environmental_profile("Cabin");
  ASSERT_TRUE(cabin);
  EXPECT_DOUBLE_EQ(cabin->occurrence_modifier, 1.0);
  EXPECT_EQ(cabin->temp_range_min, -40);
  EXPECT_EQ(cabin->temp_range_max, 85);
  auto all = db->get_all_environmental_profiles();
  // A lower bound, so profiles can be added without touching this test.
  EXPECT_GE(all.size(), 6u);
  for (const auto& p : all) {
    SCOPED_TRACE(p.name);
    // Both limits are optional values; the ASSERT keeps the next line from dereferencing an empty
    // one.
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
      // Index r - 1 relies on the lookup sorting by rating. Ten lines with rating r at that
      // position make a scale from 1 to 10 without gaps or repeats.
      const auto& g = lines[static_cast<std::size_t>(r - 1)];
      EXPECT_EQ(g.rating, r) << context;
      EXPECT_FALSE(g.is_customized);
      EXPECT_GT(g.description_en.size(), 10u);
      EXPECT_TRUE(has_japanese(g.description_ja)) << context << " " << r;
    }
  }
  // Three contexts of ten lines each, so a line filed under a fourth or misspelt context would
  // raise the total.
  EXPECT_EQ(db->get_severity_guidelines().size(), 30u);
  // The incidents-per-1000 alternative is carried on the occurrence scale.
  EXPECT_NE(db->get_severity_guidelines("Occurrence")[9].description_en.find("100 or more"), std::string::npos);
}

// --- the files the generator's collaborators read beside the knowledge base ---

// Every component type a drafted class files its rows under has rated values, and no others.
TEST_F(KnowledgeBase, DefaultsCoverEveryType) {
  // Collected as a set because several classes may share a type; classes without one are skipped.
  std::set<std::string> types;
  for (const auto& c : engine::kb::load_part_knowledge({data_dir()}).classes)
    if (!c.fmea_type.empty()) types.insert(c.fmea_type);
  // Without this, an empty set would let the last loop pass without checking anything.
  ASSERT_FALSE(types.empty());
  auto defaults = engine::util::read_json_file(data_dir() / "component_defaults" / "defaults.json");
  ASSERT_TRUE(defaults.is_array());
  std::set<std::string> covered;
  for (const auto& e : defaults) {
    std::string type = e.at("component_type").get<std::string>();
    // One half of a two-way match: no defaults without a class here, and no type without defaults
    // in the loop at the end.
    EXPECT_TRUE(types.count(type)) << "defaults for a type no class uses: " << type;
    EXPECT_TRUE(covered.insert(type).second) << "duplicate " << type;
    // Must come before the indexing below, since reading an absent key through a const JSON object
    // is undefined.
    ASSERT_TRUE(e.contains("temp_range_min") && e.contains("temp_range_max")) << type;
    EXPECT_LT(e["temp_range_min"].get<double>(), e["temp_range_max"].get<double>()) << type;
    // An explicit iterator is used because the key is needed along with the value; everything
    // except the type name must be a number.
    for (auto it = e.begin(); it != e.end(); ++it) {
      if (it.key() != "component_type") {
        EXPECT_TRUE(it->is_number()) << type << " " << it.key();
      }
    }
  }
  for (const auto& t : types) EXPECT_TRUE(covered.count(t)) << t;
}

}  // namespace

namespace {

// A copy of the shipped data directory with one file taken away or broken.
class DamagedData : public ::testing::Test {
 protected:
  fwtest::TempDir dir;
  // Initialised from dir, so it has to stay declared after it.
  fs::path data = dir / "data";
  // The data files lie in subdirectories, which a non-recursive copy would leave out.
  void SetUp() override { fs::copy(data_dir(), data, fs::copy_options::recursive); }
};

TEST_F(DamagedData, EveryRequiredFileMissingOrBrokenFailsNamingTheFile) {
  struct Case {
    const char* file;
    const char* broken;  // nullptr: the file is removed
    const char* says;    // what the error says besides the file's name
  };
  // The table file is broken in several ways because each reaches a different check: the encoding,
  // the JSON syntax, then the shape of the document. An empty file counts as invalid JSON, not as
  // a table without rows.
  const Case cases[] = {
      {"ap_matrix/ap_table.json", "\xff\xfe not text", "not valid UTF-8"},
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
    // Saved before the damage and written back at the end of the round, so each case has exactly
    // one damaged file.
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
      // The whole path is looked for, not just the file name, so the message has to say which data
      // directory was used.
      EXPECT_NE(what.find(file.string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
    }
    fwtest::write_text(file, original);
  }
}

}  // namespace
