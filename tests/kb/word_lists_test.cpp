// The word lists: loading (schema errors name file and line, every list the engine reads must
// be there), case folding, overlays that replace or extend a list, and the checker; each on a
// small package written by the test.
#include "engine/kb/word_lists.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/support.h"

namespace {

using namespace engine::kb;
namespace fs = std::filesystem;

// Every list the engine reads, with one placeholder word (or group), except `skip`.
std::string all_lists(std::string_view skip = {}) {
  std::string out = "lists:\n";
  // Walking the engine's own table keeps this package complete when a list is added there. A list
  // missing here would make each load in these tests fail.
  for (const auto& shape : WORD_LISTS) {
    if (shape.name == skip) continue;
    out += "  - name: " + std::string(shape.name) + "\n";
    // The form has to follow the shape, since the loader rejects plain words for a grouped list
    // and groups for a plain one.
    out += shape.grouped ? "    groups: [{key: k, words: [zz]}]\n" : "    words: [zz]\n";
  }
  return out;
}

// Puts the files under words/ in the new folder and returns the folder itself, which is what
// load_word_lists takes.
fs::path write_package(const fwtest::TempDir& dir, const std::string& sub,
                       const std::map<std::string, std::string>& files) {
  const fs::path root = dir / sub;
  fs::create_directories(root / "words");
  for (const auto& [name, text] : files) fwtest::write_text(root / "words" / name, text);
  return root;
}

TEST(WordLists, FoldsEachListToTheCaseTheEngineReadsItIn) {
  fwtest::TempDir dir;
  // The file names set the reading order: a_all.yaml supplies every list, then b_mine.yaml
  // replaces three of them. With the names swapped, the zz placeholders would replace the words
  // under test.
  const fs::path base = write_package(
      dir, "base",
      {{"a_all.yaml", all_lists()},
       {"b_mine.yaml", "lists:\n  - {name: clock_net_words, words: [clk, Osc]}\n"
                       "  - {name: tvs_keywords, words: [TVS, Esd]}\n"
                       "  - {name: mpn_fields, words: [MPN, Mfr. No]}\n"}});
  const WordLists lists = load_word_lists({base});
  // Three lists show the three treatments: net words go to upper case, TVS keywords to lower case,
  // and MPN field names keep the case they were written in.
  EXPECT_EQ(lists.words("clock_net_words"), (std::vector<std::string>{"CLK", "OSC"}));
  EXPECT_EQ(lists.words("tvs_keywords"), (std::vector<std::string>{"tvs", "esd"}));
  EXPECT_EQ(lists.words("mpn_fields"), (std::vector<std::string>{"MPN", "Mfr. No"}));
  // The placeholder zz stands in every other list and still counts as no repeat, so repeats are
  // looked for within one list, not across lists.
  EXPECT_TRUE(check_word_lists(lists).empty());
}

TEST(WordLists, OverlayReplacesOrExtendsAListInFolderOrder) {
  fwtest::TempDir dir;
  const fs::path base = write_package(dir, "base", {{"all.yaml", all_lists()}});
  const fs::path site = write_package(dir, "site",
                                      {{"nets.yaml", "lists:\n  - {name: ground_nets, add: [pgnd, kl31]}\n"
                                                     "  - {name: debug_nets, words: [SWO]}\n"}});
  const fs::path later = write_package(dir, "later", {{"nets.yaml", "lists:\n  - {name: ground_nets, add: [CHASSIS]}\n"}});
  const WordLists lists = load_word_lists({base, site, later});
  // ZZ comes from base, PGND and KL31 from site, CHASSIS from later. Each add appends to what the
  // earlier folders built, and added words are folded to upper case like the rest.
  EXPECT_EQ(lists.words("ground_nets"), (std::vector<std::string>{"ZZ", "PGND", "KL31", "CHASSIS"}));
  // Given words instead of add, the list drops the placeholder ZZ from base.
  EXPECT_EQ(lists.words("debug_nets"), (std::vector<std::string>{"SWO"}));
  // An overlay without words/ changes nothing.
  fs::create_directories(dir / "empty");
  EXPECT_EQ(load_word_lists({base, dir / "empty"}).words("ground_nets"), (std::vector<std::string>{"ZZ"}));
}

TEST(WordLists, SchemaErrorsNameFileAndLine) {
  struct Case {
    const char* what;
    std::string extra;  // a second file read after the complete one
    std::string skip;   // a list left out of the complete one
    const char* message;
    // Line within extra, counted from 1. It is 0 for the missing list, which has no line to point
    // at.
    int line;
  };
  const Case cases[] = {
      {"unknown list", "lists:\n  - {name: clock_nets, words: [CLK]}\n", "", "unknown list 'clock_nets'", 2},
      {"unknown key", "lists:\n  - name: clock_net_words\n    word: [CLK]\n", "", "unknown key 'word'", 3},
      {"two kinds", "lists:\n  - {name: clock_net_words, words: [A], add: [B]}\n", "", "exactly one of", 2},
      {"groups for a plain list", "lists:\n  - {name: clock_net_words, groups: [{key: a, words: [b]}]}\n", "",
       "is a plain list", 2},
      {"words for groups", "lists:\n  - {name: bus_net_words, words: [SDA]}\n", "", "is read as groups", 2},
      {"empty word", "lists:\n  - name: clock_net_words\n    words: [CLK, '']\n", "", "empty word", 3},
      {"add before any list", "lists:\n  - {name: debug_nets, add: [SWO]}\n", "debug_nets", "which no earlier file", 2},
      {"missing list", "", "ground_nets", "no list 'ground_nets'", 0},
      {"not a list", "lists: {name: x}\n", "", "'lists' must be a list", 1},
      {"unknown top-level key", "lists: []\nextra: 1\n", "", "unknown key 'extra'", 2},
      {"entry not a mapping", "lists:\n  - clock_net_words\n", "", "each entry must be a mapping", 2},
      {"group without a key", "lists:\n  - name: bus_net_words\n    groups:\n      - {words: [SCK]}\n", "",
       "each group needs 'key' and 'words'", 4},
      {"unknown group key", "lists:\n  - name: bus_net_words\n    groups:\n      - {key: SPI, words: [SCK], bus: x}\n",
       "", "unknown key 'bus'", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fwtest::TempDir dir;
    std::map<std::string, std::string> files{{"a_all.yaml", all_lists(c.skip)}};
    // For the missing list no second file is written, so the error can only come from the
    // completeness check.
    if (!c.extra.empty()) files["b_extra.yaml"] = c.extra;
    const fs::path base = write_package(dir, "base", files);
    try {
      load_word_lists({base});
      // Unlike FAIL, this does not return from the test, so the remaining cases still run.
      ADD_FAILURE() << "loaded";
    } catch (const KnowledgeError& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find(c.message), std::string::npos) << m;
      const std::string file = c.extra.empty() ? "words" : "b_extra.yaml:" + std::to_string(c.line) + ":";
      EXPECT_NE(m.find(file), std::string::npos) << m;
    }
  }
}

TEST(WordLists, CheckerFindsRepeatsAndGroupWordsThatNeverDecide) {
  fwtest::TempDir dir;
  // Two mistakes are planted. CLK and clk become the same word after folding, and CS stands in
  // both SPI and I2C, where the earlier group takes it and the later one can never be chosen by
  // it.
  const fs::path base = write_package(
      dir, "base",
      {{"a_all.yaml", all_lists()},
       {"b_mine.yaml", "lists:\n  - {name: clock_net_words, words: [CLK, clk]}\n"
                       "  - name: bus_net_words\n    groups:\n      - {key: SPI, words: [SCK, CS]}\n"
                       "      - {key: I2C, words: [SDA, CS]}\n"}});
  const auto problems = check_word_lists(load_word_lists({base}));
  // The exact count also shows that CS is reported once, for I2C only, and that the placeholder
  // lists add nothing.
  ASSERT_EQ(problems.size(), 2u);
  std::string all;
  // Joined into one text so that the order of the two problems does not matter.
  for (const auto& p : problems) all += p.message + "\n";
  EXPECT_NE(all.find("'CLK' twice"), std::string::npos) << all;
  EXPECT_NE(all.find("'CS' of group 'I2C'"), std::string::npos) << all;
}

}  // namespace
