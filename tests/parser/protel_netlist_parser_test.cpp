/*
 * Covers the Protel netlist reader from three sides: parsing a file, parsing text in memory, and
 * checking by content whether a file is of this format. Short inputs in tables pin the grammar, in
 * which parentheses enclose a net name and its component-pin lines, and square brackets enclose
 * one component. Connections are compared through the typed netlist, while component counts come
 * from the result's metadata.
 */
#include "engine/parser/protel_netlist_parser.h"

#include <gtest/gtest.h>

#include "engine/exceptions.h"
#include "tests/support/support.h"

namespace {

using namespace engine::parser;

// Falls back to a shared empty netlist when the result holds no netlist, so a comparison fails
// normally instead of dereferencing null. Otherwise the reference points into `r`, which must
// outlive it.
const NetlistParseResult& netlist_of(const ParseResult& r) {
  static const NetlistParseResult empty;
  const auto* n = r.data_as<NetlistParseResult>();
  return n ? *n : empty;
}

TEST(ProtelNetlist, AltiumExport) {
  ParseResult r = parse_protel_netlist(fwtest::fixtures_dir() / "parser/netlist/altium_protel.NET");
  EXPECT_EQ(r.format_name, "Protel2 Netlist");
  EXPECT_TRUE(r.is_usable());
  const NetlistParseResult& n = netlist_of(r);
  EXPECT_EQ(n.format_detected, "protel2");
  EXPECT_EQ(n.net_count, 3);
  EXPECT_EQ(n.connection_count, 10);
  EXPECT_EQ(n.nets.at("GND").back(), (NetConnection{"GND", "U2", "23"}));
  EXPECT_EQ(r.metadata["component_count"], 4);
  EXPECT_EQ(r.metadata["net_count"], 3);
  EXPECT_EQ(r.metadata["connection_count"], 10);
}

TEST(ProtelNetlist, BlocksAndLines) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<NetConnection> connections;
    int components;
  };
  // Pins are cut down before they are stored: `J1-2-3` gives pin 2 of J1, and `U2-5[A]` gives pin
  // 5. `U1-[A]` has nothing left once the bracket goes, so it yields no connection.
  const Case cases[] = {
      {"five-line block", "(\nGND\nC1-2\nU1-8\n)\n", {{"GND", "C1", "2"}, {"GND", "U1", "8"}}, 0},
      {"bracketed pin suffix", "(\nX\nU2-5[A]\n)", {{"X", "U2", "5"}}, 0},
      {"line without hyphen ignored", "(\nX\nU2 5\nR1-1\n)", {{"X", "R1", "1"}}, 0},
      {"extra hyphens", "(\nX\nJ1-2-3\n)", {{"X", "J1", "2"}}, 0},
      {"empty pin after brackets", "(\nX\nU1-[A]\n)", {}, 0},
      {"blank lines and indentation", "(  \n\n  VBAT  \n\n   D1 - 1  \n)", {{"VBAT", "D1", "1"}}, 0},
      {"component block on one line", "[R1 0603 10k]", {}, 1},
      {"component value with blanks", "[\nR1\n0603\n10k 1%\n]", {}, 1},
      {"component block without value", "[R1 0603]", {}, 0},
      {"two-space value still a value", "[R1 0603  ]", {}, 1},
  };
  for (const auto& c : cases) {
    ParseResult r = parse_protel_netlist_text(c.text);
    EXPECT_EQ(netlist_of(r).connections, c.connections) << c.name;
    // The default of -1 matches no case, so a missing key fails rather than passing for a count of
    // 0.
    EXPECT_EQ(r.metadata.value("component_count", -1), c.components) << c.name;
  }
}

TEST(ProtelNetlist, Failures) {
  ParseResult empty = parse_protel_netlist_text(" \n ");
  EXPECT_EQ(empty.errors, std::vector<std::string>{"Empty netlist content"});
  EXPECT_EQ(empty.quality_score, 0.0);
  // A component alone is not enough: without connections the score is 0 and the result unusable,
  // though this is reported as a warning.
  ParseResult none = parse_protel_netlist_text("[R1 0603 10k]");
  EXPECT_EQ(none.warnings, std::vector<std::string>{"No connections found"});
  EXPECT_EQ(none.quality_score, 0.0);
  EXPECT_FALSE(none.is_usable());
  fwtest::TempDir dir;
  EXPECT_THROW(parse_protel_netlist(dir / "missing.NET"), engine::FileNotFoundError);
}

TEST(ProtelNetlist, PathologicalTextStaysLinear) {
  // Unclosed brackets and parentheses by the hundred thousand: each must not rescan the rest.
  std::string text(300000, '[');
  text += std::string(300000, '(');
  ParseResult r = parse_protel_netlist_text(text);
  EXPECT_EQ(r.metadata["component_count"], 0);
  // No block here is ever closed, so none may count as a component, despite the blanks that
  // separate its fields.
  std::string blanks = "[";
  for (int i = 0; i < 100000; ++i) blanks += "[a ";
  EXPECT_EQ(parse_protel_netlist_text(blanks).metadata["component_count"], 0);
}

TEST(ProtelNetlist, ContentCheck) {
  fwtest::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    bool protel;
  };
  const Case cases[] = {
      {"bracket first", "[\nC1\n", true},
      {"leading blanks and BOM", "\xEF\xBB\xBF  \n[", true},
      {"xml", "<?xml version='1.0'?><export/>", false},
      {"sexpr", "(export (version \"E\"))", false},
      {"not utf-8", "[\xFF\xFE", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    fwtest::write_text(dir / "f.net", c.bytes);
    EXPECT_EQ(detect_protel_netlist(dir / "f.net"), c.protel) << c.name;
  }
  // The check answers false for a missing file, where the parser throws.
  EXPECT_FALSE(detect_protel_netlist(dir / "missing.net"));
}

}  // namespace
