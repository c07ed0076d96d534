/*
 * Reads KiCad project files, which are JSON, from fixtures and inline strings and checks the file
 * name, schematic list, text variables and net classes taken from them. Members of an unexpected
 * kind are passed over without an error, while broken JSON, a top level that is not an object and
 * too deep nesting raise KicadProParseError. A missing file raises a different exception.
 */
#include "engine/parser/kicad_pro_parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/exceptions.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using namespace engine::parser;

namespace {
const fs::path FIXTURES = fs::path(FW_FIXTURES_DIR) / "parser" / "kicad";

// Returns a fixed marker when nothing is thrown, so a missing error fails the comparison with a
// readable text. Exceptions of other types pass through and fail the test.
std::string error_of(const std::string& text) {
  try {
    parse_kicad_pro_text(text);
  } catch (const KicadProParseError& e) {
    return e.what();
  }
  return "(no error)";
}
}  // namespace

TEST(KicadPro, ReadsAProjectFile) {
  engine::models::KicadProject p = parse_kicad_pro(FIXTURES / "board.kicad_pro");
  EXPECT_EQ(p.filename, "board.kicad_pro");
  // The root schematic first, then each sheet file once; sheet titles are not files.
  EXPECT_EQ(p.schematic_files, (std::vector<std::string>{"board.kicad_sch", "power.kicad_sch"}));
  ASSERT_EQ(p.text_variables.size(), 3u);
  EXPECT_EQ(p.text_variables.at("ECU"), "Body control module");
  EXPECT_EQ(p.text_variables.at("REV"), "3");
  EXPECT_EQ(p.text_variables.at("GAIN"), "1.5");
  ASSERT_EQ(p.net_classes.size(), 2u);  // the class without a name is left out
  EXPECT_EQ(p.net_classes.at("Power")["track_width"], 0.8);
  EXPECT_EQ(p.net_classes.begin()->first, "Default");
  EXPECT_EQ(p.raw_data["meta"]["version"], 1);
}

TEST(KicadPro, TextInputAndMembersOfTheWrongKind) {
  // A sheet entry counts when it is a list with the file name as its second member. The bare
  // string is passed over, and the 1 in the last entry does no harm. With no project name given,
  // no root schematic is put in front.
  auto p = parse_kicad_pro_text(R"({"sheets": [["a", "b.kicad_sch"], "c.kicad_sch", [1, "d.kicad_sch"]]})");
  EXPECT_EQ(p.filename, "");
  EXPECT_EQ(p.schematic_files, (std::vector<std::string>{"b.kicad_sch", "d.kicad_sch"}));

  // The root schematic comes from the project's own name, x.kicad_pro to x.kicad_sch, so it is
  // listed even though sheets is an object here and gives nothing.
  auto q = parse_kicad_pro_text(R"({"sheets": {}, "text_variables": [1], "net_settings": {"classes": {}}})", "x.kicad_pro");
  EXPECT_EQ(q.schematic_files, (std::vector<std::string>{"x.kicad_sch"}));
  EXPECT_TRUE(q.text_variables.empty());
  EXPECT_TRUE(q.net_classes.empty());

  // A name without the .kicad_pro ending yields no root schematic, hence the empty list below.
  auto r = parse_kicad_pro_text(R"({"net_settings": {"classes": [{"name": "A", "w": 1}, {"name": "A", "w": 2}]}})",
                                "notes.txt");
  EXPECT_TRUE(r.schematic_files.empty());
  ASSERT_EQ(r.net_classes.size(), 1u);
  EXPECT_EQ(r.net_classes.at("A")["w"], 2);  // a later class of the same name replaces the earlier
}

TEST(KicadPro, Errors) {
  // The text is six characters long, so the end of input is reported at column 7.
  EXPECT_EQ(error_of("{\"a\": "), "JSON parse error: [json.exception.parse_error.101] parse error at line 1, column 7: "
                                   "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal");
  EXPECT_EQ(error_of("[1, 2]"), "Not a valid kicad_pro file: the top-level JSON value is array, not an object");
  EXPECT_EQ(error_of("\"text\""), "Not a valid kicad_pro file: the top-level JSON value is string, not an object");
  try {
    parse_kicad_pro_text("{oops}");
    FAIL() << "no error";
  } catch (const KicadProParseError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("JSON parse error: ", 0), 0u);
    // The JSON library's exception has to travel nested inside the reader's own, so that callers
    // can still get at it.
    EXPECT_THROW(std::rethrow_if_nested(e), engine::json::parse_error);
  }
  fwtest::TempDir dir;
  try {
    parse_kicad_pro(dir / "none.kicad_pro");
    FAIL() << "no error";
  } catch (const engine::FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "File not found: " + (dir / "none.kicad_pro").string());
  }
}

// Values are copied and written recursively, so deep nesting is refused before parsing rather
// than overflowing the stack (found by fuzzing; the fixture nests 600 levels).
TEST(KicadPro, DeepNestingIsRefusedNotACrash) {
  try {
    parse_kicad_pro(FIXTURES / "deep_net_class.kicad_pro");
    FAIL() << "no error";
  } catch (const KicadProParseError& e) {
    EXPECT_STREQ(e.what(), "JSON parse error: nesting deeper than 512 levels");
  }
  // The brackets sit inside two objects, so the first case nests MAX_KICAD_PRO_DEPTH + 3 levels.
  // The second is far past the limit and must give the same message.
  const std::size_t depths[] = {MAX_KICAD_PRO_DEPTH + 1, 100000};
  for (std::size_t depth : depths) {
    std::string deep = "{\"text_variables\": {\"A\": " + std::string(depth, '[') + std::string(depth, ']') + "}}";
    EXPECT_EQ(error_of(deep), "JSON parse error: nesting deeper than 512 levels") << depth;
  }
  // At the limit it still reads; brackets inside strings do not count.
  std::string ok = "{\"net_settings\": {\"classes\": [{\"name\": \"[[[[\", \"x\": " +
                   std::string(MAX_KICAD_PRO_DEPTH - 4, '[') + std::string(MAX_KICAD_PRO_DEPTH - 4, ']') + "}]}}";
  // The outer object, net_settings, the classes list and the class object use four levels, so
  // MAX_KICAD_PRO_DEPTH - 4 brackets reach the limit exactly. Were the four brackets in the name
  // counted, the text would be refused.
  auto p = parse_kicad_pro_text(ok);
  EXPECT_EQ(p.net_classes.size(), 1u);
  EXPECT_TRUE(p.net_classes.contains("[[[["));
}

TEST(KicadPro, ReadsTheDemoProjects) {
  const fs::path demos = "/usr/share/kicad/demos";
  if (!fs::exists(demos)) GTEST_SKIP() << "kicad-demos is not installed (apt-get install kicad-demos)";
  auto p = parse_kicad_pro(demos / "complex_hierarchy" / "complex_hierarchy.kicad_pro");
  ASSERT_FALSE(p.schematic_files.empty());
  EXPECT_EQ(p.schematic_files.front(), "complex_hierarchy.kicad_sch");
  EXPECT_TRUE(p.net_classes.contains("Default"));
}
