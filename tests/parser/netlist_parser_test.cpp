/*
 * Runs the netlist readers and the BOM cross-check on inline text, fixture files and files written
 * to a temporary directory, then compares the parsed connections or the exact error text. Reader
 * tests call one format's parser directly, while dispatch tests go through parse_netlist, where
 * extension and content together decide which reader runs. Expected failures pass through
 * message_of, which turns a NetlistParseError into a string, so wording is part of what is
 * checked. The validation test feeds a parsed result into validate_bom_netlist, joining the two
 * halves. The tests share no mutable state and can run in any order.
 */
#include "engine/parser/netlist_parser.h"

#include <gtest/gtest.h>

#include "engine/exceptions.h"
#include "engine/models/circuit.h"
#include "engine/parser/bom_csv_parser.h"
#include "tests/support/support.h"

namespace {

using namespace engine::parser;
using engine::NetlistParseError;
namespace fs = std::filesystem;

fs::path fixture(const std::string& name) { return fwtest::fixtures_dir() / "parser/netlist" / name; }

// Runs f and hands back the error text. A call that succeeds yields the fixed sentence at the end,
// which no expectation matches, so a missing error shows up as a readable string difference. Other
// exception types are not caught here and fail the test through gtest.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const NetlistParseError& e) {
    return e.what();
  }
  return "(no NetlistParseError)";
}

TEST(NetlistCsv, PinPerRowLayout) {
  // Six data rows go in and three survive: U1.14 and C4.1 on VCC_3V3, and U1.7 on GND. The blanks
  // before U1, 14 and VDD in the first row must be trimmed for the equality checks below to hold.
  NetlistParseResult r = parse_netlist_csv_text(
      "Net,Reference,Pin,PinName,PinType\n"
      "VCC_3V3, U1, 14, VDD,Power\n"
      "VCC_3V3,C4,,x,\n"     // empty pin: skipped
      ",C4,1,,\n"            // empty net: skipped
      "GND,U1,7,VSS\n"       // short row: pin type empty
      "VCC_3V3,C4,1\n"
      "GND\n");              // too short to reach reference
  EXPECT_EQ(r.format_detected, "csv");
  ASSERT_EQ(r.connections.size(), 3u);
  EXPECT_EQ(r.connections[0], (NetConnection{"VCC_3V3", "U1", "14", "VDD", "Power"}));
  EXPECT_EQ(r.connections[1], (NetConnection{"GND", "U1", "7", "VSS", ""}));
  EXPECT_EQ(r.net_count, 2);
  EXPECT_EQ(r.connection_count, 3);
  // A container sorted by key would put GND first, so this pins insertion order.
  ASSERT_EQ(r.nets.begin()->first, "VCC_3V3");  // first appearance
  EXPECT_EQ(r.nets.at("VCC_3V3").size(), 2u);
  EXPECT_TRUE(r.errors.empty());
}

TEST(NetlistCsv, NetPerRowLayouts) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<NetConnection> connections;
  };
  // The expected lists leave out pin name and type, which compare as empty. A node with no
  // separator, such as R5, is kept with an empty pin, unlike an empty Pin cell in the pin-per-row
  // layout, which drops the row. A node with an empty reference is dropped: ".3 :4 R1" leaves only
  // R1. Only the first separator splits, so U1.A.3 gives reference U1 and pin A.3.
  const Case cases[] = {
      {"blank-separated nodes, semicolons",
       "Net;Nodes\nGND;U1.8 C1:2 R5\n",
       {{"GND", "U1", "8"}, {"GND", "C1", "2"}, {"GND", "R5", ""}}},
      {"comma-separated nodes", "Net,Connections\n+5V,\"U1.4, C2.1 ,,\"\n", {{"+5V", "U1", "4"}, {"+5V", "C2", "1"}}},
      {"first full stop splits", "Signal\tPins\nCAN_H\tU1.A.3\n", {{"CAN_H", "U1", "A.3"}}},
      {"colon when no full stop", "net,nodes\nX,J1:A:2\n", {{"X", "J1", "A:2"}}},
      {"empty reference skipped", "net,nodes\nX,.3 :4 R1\n", {{"X", "R1", ""}}},
      {"Ref-pin nodes", "Net,Connections (Ref-pin)\nGND,\"U1-3, C1-2\"\n", {{"GND", "U1", "3"}, {"GND", "C1", "2"}}},
      {"the first hyphen splits", "Net,Nodes\nX,J1-A-2\n", {{"X", "J1", "A-2"}}},
      {"semicolons in a quoted nodes cell", "Net,Nodes\nX,\"R1.1;R2.2\"\n", {{"X", "R1", "1"}, {"X", "R2", "2"}}},
  };
  for (const auto& c : cases) {
    NetlistParseResult r = parse_netlist_csv_text(c.text);
    EXPECT_EQ(r.connections, c.connections) << c.name;
  }
}

TEST(NetlistCsv, PinPerRowWinsWhenBothLayoutsFit) {
  // The Nodes cell names R1.1 and R2.1. Merging both layouts would give three connections; only
  // the one from Ref and Pin may appear.
  NetlistParseResult r = parse_netlist_csv_text("Net,Ref,Pin,Nodes\nGND,U1,3,R1.1 R2.1\n");
  EXPECT_EQ(r.connections, (std::vector<NetConnection>{{"GND", "U1", "3"}}));
}

TEST(NetlistCsv, FileLevelErrors) {
  // A header alone and wholly empty text both fall short of two rows, so they give the same
  // message.
  EXPECT_EQ(message_of([] { parse_netlist_csv_text("Net,Reference,Pin\n"); }),
            "Netlist CSV must have at least a header row and one data row");
  EXPECT_EQ(message_of([] { parse_netlist_csv_text(""); }),
            "Netlist CSV must have at least a header row and one data row");
  // Shared tail of the two column errors below, which differ only in the part saying what was
  // found.
  const std::string layouts =
      "A netlist CSV needs a net column (Net, Net Name, Signal, ネット名, 网络) and either Reference and Pin columns "
      "(one pin per row) or a column listing each net's pins (U1.3 R2.1, or U1-3 R2-1).";
  EXPECT_EQ(message_of([] { parse_netlist_csv_text("Ref,Pin\nU1,1\n"); }),
            "Required column 'Net' not found. Available columns: ['Ref', 'Pin'] (row 1 taken as the header). " + layouts);
  // A net column alone would read as a netlist without a single pin.
  EXPECT_EQ(message_of([] { parse_netlist_csv_text("Net,Foo\nGND,bar\n"); }),
            "The netlist CSV has a net column ('Net') but no column of pins: available columns ['Net', 'Foo']. " +
                layouts);
  // The 140000-character cell exceeds the 131072 limit for a single field. Without the limit it
  // would read as one long reference with no pin, which the nodes layout accepts.
  EXPECT_EQ(message_of([] { parse_netlist_csv_text("Net,Nodes\nN," + std::string(140000, 'x') + "\n"); }),
            "Failed to parse netlist CSV: field larger than field limit (131072)");
}

// One netlist error for the readers and the pipeline: an input error of the engine.
TEST(NetlistCsv, ErrorIsTheEnginesInputError) {
  // Checked at compile time: if the inheritance goes, this file stops building rather than
  // reporting a failed test.
  static_assert(std::is_base_of_v<engine::InputError, NetlistParseError>);
}

TEST(NetlistKicadXml, ReadsNetsNodesAndEmptyEntries) {
  NetlistParseResult r = parse_netlist_kicad_xml(fixture("kicad_xml.net"));
  EXPECT_EQ(r.format_detected, "kicad_xml");
  ASSERT_EQ(r.connections.size(), 4u);
  EXPECT_EQ(r.connections[1], (NetConnection{"GND", "U1", "3", "GND", "power_in"}));
  // The nameless net is skipped; the net whose only node has no pin keeps an empty entry.
  EXPECT_EQ(r.net_count, 3);
  ASSERT_TRUE(r.nets.contains("Net-(U1-INH)"));
  EXPECT_TRUE(r.nets.at("Net-(U1-INH)").empty());
}

TEST(NetlistKicadXml, DoctypeAndEntitiesAreNotExpanded) {
  NetlistParseResult r = parse_netlist_kicad_xml(fixture("doctype_entities.net"));
  ASSERT_EQ(r.connections.size(), 1u);
  // Nothing from /etc/passwd and no growth: the net name is whatever pugixml left unexpanded.
  EXPECT_EQ(r.connections[0].net_name.find("root"), std::string::npos);
  EXPECT_LT(r.connections[0].net_name.size(), 64u);
}

TEST(NetlistKicadXml, Errors) {
  fwtest::TempDir dir;
  fwtest::write_text(dir / "bad.net", "<export><nets><net name='a'></export>");
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // rest of the message is left open here.
  EXPECT_EQ(message_of([&] { parse_netlist_kicad_xml(dir / "bad.net"); }).rfind("Failed to parse KiCad XML: ", 0), 0u);
  // The place as an editor shows it, in characters: the mismatched end tag on line 3.
  fwtest::write_text(dir / "bad2.net", "<export>\n  <nets name='\xE6\x97\xA5'>\n  <net></export>");
  std::string where = message_of([&] { parse_netlist_kicad_xml(dir / "bad2.net"); });
  // In "  <net></export>" two blanks and "<net>" fill columns 1 to 7, "</" takes 8 and 9, and the
  // tag name begins at column 10. The three-byte character on the line before makes byte and
  // character counts differ.
  EXPECT_NE(where.find("Start-end tags mismatch (line 3, column 10)"), std::string::npos) << where;
  EXPECT_EQ(where.find("offset"), std::string::npos) << where;
  // Well-formed XML without the section gets its own message, without the "Failed to parse"
  // prefix.
  fwtest::write_text(dir / "nonets.net", "<export><design/></export>");
  EXPECT_EQ(message_of([&] { parse_netlist_kicad_xml(dir / "nonets.net"); }),
            "No <nets> section found in KiCad netlist XML");
  EXPECT_THROW(parse_netlist_kicad_xml(dir / "missing.net"), engine::FileNotFoundError);
}

TEST(NetlistDispatch, ByExtension) {
  fwtest::TempDir dir;
  // The upper-case extension shows that the match ignores case.
  fwtest::write_text(dir / "n.CSV", "Net,Ref,Pin\nGND,U1,1\n");
  EXPECT_EQ(parse_netlist(dir / "n.CSV").format_detected, "csv");
  EXPECT_EQ(parse_netlist(fixture("altium_protel.NET")).format_detected, "protel2");
  EXPECT_EQ(parse_netlist(fixture("kicad_xml.net")).format_detected, "kicad_xml");
  // KiCad XML under the Protel extension: the Protel attempt finds nothing, the XML reader reads it.
  fs::copy_file(fixture("kicad_xml.net"), dir / "xml.NET");
  EXPECT_EQ(parse_netlist(dir / "xml.NET").format_detected, "kicad_xml");
  fwtest::write_text(dir / "n.txt", "whatever");
  // The first 57 characters end just after the dot that opens the second extension. The full
  // wording is pinned in the next test.
  EXPECT_EQ(message_of([&] { parse_netlist(dir / "n.txt"); }).substr(0, 57),
            "Unsupported netlist file format: .txt. Supported: .csv, .");
  // The same bytes under the other names: read by what they are.
  fs::copy_file(fixture("kicad_xml.net"), dir / "xml.txt");
  EXPECT_EQ(parse_netlist(dir / "xml.txt").format_detected, "kicad_xml");
  EXPECT_THROW(parse_netlist(dir / "absent.net"), engine::FileNotFoundError);
}

TEST(NetlistDispatch, UnsupportedMessageListsCsvNetThenRegistered) {
  fwtest::TempDir dir;
  fwtest::write_text(dir / "n.txt", "whatever");
  std::string msg = message_of([&] { parse_netlist(dir / "n.txt"); });
  EXPECT_EQ(msg,
            "Unsupported netlist file format: .txt. Supported: .csv, .net, .xml. The content is neither a KiCad netlist "
            "(XML or S-expression), a Protel2 netlist nor a table with a net column.");
}

TEST(NetlistDispatch, ByContent) {
  fwtest::TempDir dir;
  // The copies carry extensions that do not fit their content, so a correct format can come only
  // from looking at the bytes.
  fs::copy_file(fixture("kicad_sexpr.net"), dir / "sexpr.txt");
  fs::copy_file(fixture("altium_protel.NET"), dir / "protel.txt");
  fs::copy_file(fixture("commented.csv"), dir / "commented.net");
  struct Case {
    fs::path path;
    std::string format;
    // Counted from 1: 31 comment lines put the header on row 32. This and the two counts after it
    // are compared for csv rows only; numbers in the other rows have no effect.
    int header_row;
    std::size_t nets;
    std::size_t connections;
  };
  const Case cases[] = {
      {fixture("kicad_netlist.xml"), "kicad_xml", 0, 3, 4},
      {dir / "sexpr.txt", "kicad_sexpr", 0, 0, 0},
      {dir / "protel.txt", "protel2", 0, 0, 0},
      {fixture("commented.csv"), "csv", 32, 3, 5},  // 31 comment lines above the header
      {dir / "commented.net", "csv", 32, 3, 5},
      {fixture("chinese_header.csv"), "csv", 1, 2, 3},
      {fixture("connections_refpin.csv"), "csv", 1, 2, 5},
      {fixture("connections_refdash.csv"), "csv", 1, 2, 5},
  };
  for (const auto& c : cases) {
    NetlistParseResult r = parse_netlist(c.path);
    EXPECT_EQ(r.format_detected, c.format) << c.path;
    EXPECT_TRUE(r.errors.empty()) << c.path;
    // Holds for all formats, so recognising a file without reading a pin from it does not pass.
    EXPECT_GT(r.connection_count, 0) << c.path;
    if (c.format != "csv") continue;
    EXPECT_EQ(r.header_row, c.header_row) << c.path;
    EXPECT_EQ(static_cast<std::size_t>(r.net_count), c.nets) << c.path;
    EXPECT_EQ(static_cast<std::size_t>(r.connection_count), c.connections) << c.path;
  }
  NetlistParseResult zh = parse_netlist(fixture("chinese_header.csv"));
  // detected_columns maps a role such as "net" to the header text exactly as the file spells it,
  // not to a normalised name.
  EXPECT_EQ(zh.detected_columns.at("net"), "网络名称");
  EXPECT_EQ(zh.connections[0], (NetConnection{"GND", "U1", "3", "GND", ""}));
  NetlistParseResult refpin = parse_netlist(fixture("connections_refpin.csv"));
  EXPECT_EQ(refpin.detected_columns.at("nodes"), "Connections (Ref.pin)");
  EXPECT_EQ(refpin.nets.at("GND").back(), (NetConnection{"GND", "J1", "2"}));
}

TEST(NetlistDispatch, SniffedFromTheFirstBytes) {
  // An empty kind means no known marker, which covers plain tables as well as empty input. A
  // parenthesis alone decides nothing: "(" on its own line followed by a net name is Protel2,
  // while "(Net),Ref" is not. The UTF-16 case passes its length, 8, because the string constructor
  // would otherwise stop at the first zero byte.
  const std::pair<std::string, std::string_view> cases[] = {
      {"<?xml version=\"1.0\"?>\n<export version=\"E\">", "kicad_xml"},
      {"\xEF\xBB\xBF  \n<export>", "kicad_xml"},
      {std::string("\xFF\xFE<\0e\0x\0", 8), "kicad_xml"},  // UTF-16
      {"(export (version \"E\")", "kicad_sexpr"},
      {"\n(export\n", "kicad_sexpr"},
      {"# EESchema Netlist Version 1.1 created 2019\n(\n", "legacy"},
      {"( { EESchema Netlist Version 1.1 }", "legacy"},
      {"({ OrCAD PCB2 netlist }", "orcad_pcb2"},
      {"[\nU1\nSOIC-8\nLM358\n]\n", "protel2"},
      {"(\nGND\nU1-4\n)\n", "protel2"},
      {"Net,Ref,Pin\nGND,U1,1\n", ""},
      {"(Net),Ref\n", ""},
      {"", ""},
  };
  for (const auto& [bytes, kind] : cases) EXPECT_EQ(sniff_netlist(bytes), kind) << bytes;
}

TEST(NetlistDispatch, RefusalsSayWhatTheFileIs) {
  fwtest::TempDir dir;
  // Valid XML whose one net has no node. It is refused for having no connections, and the message
  // still counts the net, hence "1 nets".
  fwtest::write_text(dir / "empty_nets.xml", "<export version=\"E\"><nets><net code=\"1\" name=\"GND\"/></nets></export>");
  fwtest::write_text(dir / "blank.net", "  \n");
  fwtest::write_text(dir / "oldstyle.net", "( { EESchema Netlist Version 1.1 created 2019 }\n ( /5F0B $noname R1 10k {Lib=R}\n  ( 1 GND )\n )\n)\n*\n");
  // The header says "PCB II" where the sniffing test has "PCB2"; both spellings must lead to the
  // same refusal.
  fwtest::write_text(dir / "pcb2.net", "( { OrCAD PCB II netlist }\n ( 00001 SOIC8 U1 LM358\n  ( 1 OUT )\n )\n)\n");
  EXPECT_EQ(message_of([&] { parse_netlist(dir / "pcb2.net"); }),
            "This is an OrCAD PCB2 netlist, which is not read. Export the netlist as KiCad (KiCad 6 or later), Protel2, "
            "or a CSV with net, reference and pin columns.");
  const std::string legacy =
      "This is a legacy EESchema netlist (KiCad 5 or older), which is not read. Re-export the netlist from KiCad 6 or "
      "later (Schematic Editor: File > Export > Netlist, KiCad or KiCad XML format), or give the .kicad_sch schematic "
      "itself.";
  // The two legacy openings, a comment line and a braced header, must end in one identical
  // message.
  EXPECT_EQ(message_of([&] { parse_netlist(fixture("legacy_eeschema.net")); }), legacy);
  EXPECT_EQ(message_of([&] { parse_netlist(dir / "oldstyle.net"); }), legacy);
  EXPECT_EQ(message_of([&] { parse_netlist(dir / "empty_nets.xml"); }),
            "No connections found in empty_nets.xml (read as a KiCad XML netlist, 1 nets): no net lists a pin. Check "
            "that the file is the design's netlist, exported after the schematic was annotated.");
  // This message carries the full path, whereas the one for a file without connections gives only
  // the file name.
  EXPECT_EQ(message_of([&] { parse_netlist(dir / "blank.net"); }), "The netlist file is empty: " + (dir / "blank.net").string());
  EXPECT_EQ(message_of([&] { parse_netlist(fixture("unusable_columns.csv")); }).rfind(
                "The netlist CSV has a net column ('Net') but no column of pins", 0),
            0u);
}

TEST(NetlistValidation, CrossCheck) {
  // U1.5 on NC_1 appears twice on purpose: it must be reported once.
  NetlistParseResult n = parse_netlist_csv_text(
      "Net,Ref,Pin\nGND,U1,1\nNC_1,U1,5\nSYNC,U2,3\nNC_1,U1,5\nOPEN_DRAIN,Q1,3\n");
  std::vector<BOMComponent> bom{{"U1"}, {"C9"}, {"Q1"}, {"A1"}};
  ValidationResult v = validate_bom_netlist(bom, n);
  EXPECT_FALSE(v.is_valid);
  // Sorted by reference: the BOM lists C9 before A1.
  EXPECT_EQ(v.unconnected_components, (std::vector<std::string>{"A1", "C9"}));
  EXPECT_EQ(v.missing_bom_components, std::vector<std::string>{"U2"});
  // In order of first appearance, not sorted. GND also has a single pin, U1:1, yet is not listed,
  // so a lone pin is not enough; the nets that are listed have NC or OPEN in their names.
  EXPECT_EQ(v.floating_pins, (std::vector<std::string>{"U1:5", "U2:3", "Q1:3"}));
  EXPECT_EQ(v.warnings, (std::vector<std::string>{"Component A1 in BOM but not connected in netlist",
                                                  "Component C9 in BOM but not connected in netlist",
                                                  "Component U2 in netlist but not found in BOM"}));
  // The same netlist against a BOM holding all three references is valid, so the floating pins do
  // not count against validity. This also covers the overload taking BomEntry.
  std::vector<engine::models::BomEntry> entries{{"U1"}, {"U2"}, {"Q1"}};
  EXPECT_TRUE(validate_bom_netlist(entries, n).is_valid);
}

TEST(NetlistEnums, TextsRoundTrip) {
  EXPECT_EQ(to_string(NetlistFormatEnum::KICAD_XML), "kicad_xml");
  EXPECT_EQ(parse_netlist_format("csv"), NetlistFormatEnum::CSV);
  EXPECT_EQ(to_string(PinTypeEnum::UNKNOWN), "");
  // Parsing ignores case, but a text outside the enum gives an empty optional instead of UNKNOWN.
  EXPECT_EQ(parse_pin_type_enum("Bidirectional"), PinTypeEnum::BIDIRECTIONAL);
  EXPECT_FALSE(parse_pin_type_enum("power").has_value());
}

TEST(NetlistCsv, HundredThousandNets) {
  std::string text = "Net,Ref,Pin\n";
  // All names are distinct, so each row opens a new net. A reader that scanned the earlier nets
  // for every row would need about 5 billion comparisons (100000 × 99999 / 2), which would show as
  // a very slow test even though no time limit is asserted.
  for (int i = 0; i < 100000; ++i) text += "N" + std::to_string(i) + ",R" + std::to_string(i) + ",1\n";
  NetlistParseResult r = parse_netlist_csv_text(text);
  EXPECT_EQ(r.net_count, 100000);
  EXPECT_EQ(r.nets.at("N99999").front().reference, "R99999");
}

}  // namespace
