/*
 * Feeds KiCad S-expression netlists, from fixture files and from short strings, to the reader and
 * checks the connections, net map and counts it returns. A read gives a general ParseResult, and
 * netlist_of takes the netlist out of it for comparison. Bad content comes back as an unusable
 * result with an error or a warning, while a missing file throws. The last tests cover the step
 * before reading: the check of a file's content and the registry's choice of parser for files
 * ending in .net.
 */
#include "engine/parser/kicad_netlist_parser.h"

#include <gtest/gtest.h>

#include "engine/exceptions.h"
#include "engine/parser/registry.h"
#include "tests/support/support.h"

namespace {

using namespace engine::parser;
namespace fs = std::filesystem;

fs::path fixture(const std::string& name) { return fwtest::fixtures_dir() / "parser/netlist" / name; }

// Falls back to a shared empty result when r holds no NetlistParseResult, so a failed read shows
// up as failed comparisons and not as a null dereference. The reference may point into r, so r has
// to outlive it.
const NetlistParseResult& netlist_of(const ParseResult& r) {
  static const NetlistParseResult empty;
  const auto* n = r.data_as<NetlistParseResult>();
  return n ? *n : empty;
}

TEST(KicadSexprNetlist, ReadsKicad8Export) {
  ParseResult r = parse_kicad_sexpr_netlist(fixture("kicad_sexpr.net"));
  EXPECT_EQ(r.format_name, "KiCad S-expression Netlist");
  EXPECT_TRUE(r.is_usable());
  const NetlistParseResult& n = netlist_of(r);
  EXPECT_EQ(n.format_detected, "kicad_sexpr");
  ASSERT_EQ(n.connections.size(), 4u);
  EXPECT_EQ(n.connections[1], (NetConnection{"GND", "U1", "3", "GND", "power_in"}));
  EXPECT_EQ(n.connections[2], (NetConnection{"+5V", "C1", "1", "", "passive"}));
  // Like the XML reader: a nameless net is skipped, a net whose node lacks a pin keeps its entry.
  EXPECT_EQ(n.net_count, 3);
  EXPECT_TRUE(n.nets.at("Net-(U1-INH)").empty());
  EXPECT_EQ(r.metadata["component_count"], 2);
}

TEST(KicadSexprNetlist, ReadsTheSameAsTheXmlExport) {
  NetlistParseResult xml = parse_netlist_kicad_xml(fixture("kicad_xml.net"));
  // The ParseResult here is a temporary that lives until the end of this statement, so the netlist
  // is copied out of it; a reference kept instead could dangle.
  NetlistParseResult sexpr = netlist_of(parse_kicad_sexpr_netlist(fixture("kicad_sexpr.net")));
  EXPECT_EQ(sexpr.connections, xml.connections);
  EXPECT_EQ(sexpr.nets, xml.nets);
}

TEST(KicadSexprNetlist, Kicad5UnquotedForm) {
  ParseResult r = parse_kicad_sexpr_netlist_text(
      "(export (version D)\n (nets\n  (net (code 1) (name GND)\n   (node (ref R1) (pin 2))\n   (node (ref U1) (pin 7)))))");
  EXPECT_EQ(netlist_of(r).connections, (std::vector<NetConnection>{{"GND", "R1", "2"}, {"GND", "U1", "7"}}));
}

TEST(KicadSexprNetlist, Failures) {
  // An empty error_prefix or warning means the row does not check that list. The last row has a
  // net but no node: it gives a warning, yet the result is still unusable with a score of 0.
  struct Case {
    const char* name;
    std::string text;
    std::string error_prefix;
    std::string warning;
  };
  const Case cases[] = {
      {"empty", "  ", "Empty netlist content", ""},
      {"unbalanced", "(export (nets (net (name \"A\")", "Failed to parse KiCad netlist: ", ""},
      {"other tree", "(kicad_sch (version 20231120))", "Not a KiCad netlist", ""},
      {"no nets", "(export (version \"E\") (components))", "No (nets ...) section found in KiCad netlist", ""},
      {"no connections", "(export (nets (net (code 1) (name \"A\"))))", "", "No connections found"},
  };
  for (const auto& c : cases) {
    ParseResult r = parse_kicad_sexpr_netlist_text(c.text);
    EXPECT_FALSE(r.is_usable()) << c.name;
    EXPECT_EQ(r.quality_score, 0.0) << c.name;
    if (!c.error_prefix.empty()) {
      ASSERT_EQ(r.errors.size(), 1u) << c.name;
      // rfind with position 0 is a starts-with test, as the unbalanced row gives just the fixed
      // beginning of its message.
      EXPECT_EQ(r.errors[0].rfind(c.error_prefix, 0), 0u) << c.name << ": " << r.errors[0];
    }
    if (!c.warning.empty()) {
      EXPECT_EQ(r.warnings, std::vector<std::string>{c.warning}) << c.name;
    }
  }
  fwtest::TempDir dir;
  EXPECT_THROW(parse_kicad_sexpr_netlist(dir / "missing.net"), engine::FileNotFoundError);
  // Byte 0xB5 on its own is not valid UTF-8; the reader reports that through the result and does
  // not throw.
  fwtest::write_text(dir / "latin1.net", "(export (nets (net (name \"\xB5\"))))");
  EXPECT_FALSE(parse_kicad_sexpr_netlist(dir / "latin1.net").is_usable());
}

TEST(KicadSexprNetlist, ContentCheck) {
  fwtest::TempDir dir;
  const std::pair<std::string, bool> cases[] = {
      {"(export (version \"E\"))", true}, {"\xEF\xBB\xBF\n  (export", true}, {"[\nC1\n]", false},
      {"<?xml version='1.0'?>", false},   {"(kicad_sch)", false},            {"", false},
  };
  for (const auto& [text, expected] : cases) {
    fwtest::write_text(dir / "f.net", text);
    EXPECT_EQ(detect_kicad_sexpr_netlist(dir / "f.net"), expected) << text;
  }
}

TEST(KicadSexprNetlist, RegisteredAboveProtelAndDispatchedForNet) {
  auto parsers = list_parsers(std::string("netlist"));
  auto it = std::find_if(parsers.begin(), parsers.end(),
                         [](const ParserEntry& e) { return e.name == "KiCad S-expression Netlist"; });
  ASSERT_NE(it, parsers.end());
  EXPECT_EQ(it->priority, 20);
  EXPECT_EQ(it->extensions, std::vector<std::string>{".net"});
  EXPECT_EQ(find_parser(fixture("kicad_sexpr.net"), "netlist")->name, "KiCad S-expression Netlist");
  // The upper-case extension must match as well, and the KiCad reader, though ranked above Protel,
  // has to leave this file to it.
  EXPECT_EQ(find_parser(fixture("altium_protel.NET"), "netlist")->name, "Protel2 Netlist");
  EXPECT_EQ(parse_netlist(fixture("kicad_sexpr.net")).format_detected, "kicad_sexpr");
  EXPECT_EQ(parse_netlist(fixture("altium_protel.NET")).format_detected, "protel2");
  EXPECT_EQ(parse_netlist(fixture("kicad_xml.net")).format_detected, "kicad_xml");
}

}  // namespace
