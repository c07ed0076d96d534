#include "engine/parser/netlist_parser.h"

#include <gtest/gtest.h>

#include "engine/exceptions.h"
#include "engine/models/circuit.h"
#include "engine/parser/bom_csv_parser.h"
#include "tests/support/support.h"

namespace {

using namespace engine::parser;
namespace fs = std::filesystem;

fs::path fixture(const std::string& name) { return fwtest::fixtures_dir() / "parser/netlist" / name; }

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const NetlistParseError& e) {
    return e.what();
  }
  return "(no NetlistParseError)";
}

TEST(NetlistCsv, PinPerRowLayout) {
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
  const Case cases[] = {
      {"blank-separated nodes, semicolons",
       "Net;Nodes\nGND;U1.8 C1:2 R5\n",
       {{"GND", "U1", "8"}, {"GND", "C1", "2"}, {"GND", "R5", ""}}},
      {"comma-separated nodes", "Net,Connections\n+5V,\"U1.4, C2.1 ,,\"\n", {{"+5V", "U1", "4"}, {"+5V", "C2", "1"}}},
      {"first full stop splits", "Signal\tPins\nCAN_H\tU1.A.3\n", {{"CAN_H", "U1", "A.3"}}},
      {"colon when no full stop", "net,nodes\nX,J1:A:2\n", {{"X", "J1", "A:2"}}},
      {"empty reference skipped", "net,nodes\nX,.3 :4 R1\n", {{"X", "R1", ""}}},
      {"no layout columns", "Net,Foo\nGND,bar\n", {}},
  };
  for (const auto& c : cases) {
    NetlistParseResult r = parse_netlist_csv_text(c.text);
    EXPECT_EQ(r.connections, c.connections) << c.name;
  }
}

TEST(NetlistCsv, PinPerRowWinsWhenBothLayoutsFit) {
  NetlistParseResult r = parse_netlist_csv_text("Net,Ref,Pin,Nodes\nGND,U1,3,R1.1 R2.1\n");
  EXPECT_EQ(r.connections, (std::vector<NetConnection>{{"GND", "U1", "3"}}));
}

TEST(NetlistCsv, FileLevelErrors) {
  EXPECT_EQ(message_of([] { parse_netlist_csv_text("Net,Reference,Pin\n"); }),
            "Netlist CSV must have at least a header row and one data row");
  EXPECT_EQ(message_of([] { parse_netlist_csv_text(""); }),
            "Netlist CSV must have at least a header row and one data row");
  EXPECT_EQ(message_of([] { parse_netlist_csv_text("Ref,Pin\nU1,1\n"); }),
            "Required column 'Net' not found. Available columns: ['Ref', 'Pin']");
  EXPECT_EQ(message_of([] { parse_netlist_csv_text("Net,Nodes\nN," + std::string(140000, 'x') + "\n"); }),
            "Failed to parse netlist CSV: field larger than field limit (131072)");
}

TEST(NetlistCsv, ErrorIsOutsideTheEngineFamily) {
  static_assert(!std::is_base_of_v<engine::FaultweaveError, NetlistParseError>);
  static_assert(std::is_base_of_v<std::exception, NetlistParseError>);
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
  EXPECT_EQ(message_of([&] { parse_netlist_kicad_xml(dir / "bad.net"); }).rfind("Failed to parse KiCad XML: ", 0), 0u);
  // The place as an editor shows it, in characters: the mismatched end tag on line 3.
  fwtest::write_text(dir / "bad2.net", "<export>\n  <nets name='\xE6\x97\xA5'>\n  <net></export>");
  std::string where = message_of([&] { parse_netlist_kicad_xml(dir / "bad2.net"); });
  EXPECT_NE(where.find("Start-end tags mismatch (line 3, column 10)"), std::string::npos) << where;
  EXPECT_EQ(where.find("offset"), std::string::npos) << where;
  fwtest::write_text(dir / "nonets.net", "<export><design/></export>");
  EXPECT_EQ(message_of([&] { parse_netlist_kicad_xml(dir / "nonets.net"); }),
            "No <nets> section found in KiCad netlist XML");
  EXPECT_THROW(parse_netlist_kicad_xml(dir / "missing.net"), engine::FileNotFoundError);
}

TEST(NetlistDispatch, ByExtension) {
  fwtest::TempDir dir;
  fwtest::write_text(dir / "n.CSV", "Net,Ref,Pin\nGND,U1,1\n");
  EXPECT_EQ(parse_netlist(dir / "n.CSV").format_detected, "csv");
  EXPECT_EQ(parse_netlist(fixture("altium_protel.NET")).format_detected, "protel2");
  EXPECT_EQ(parse_netlist(fixture("kicad_xml.net")).format_detected, "kicad_xml");
  // KiCad XML under the Protel extension: the Protel attempt finds nothing, the XML reader reads it.
  fs::copy_file(fixture("kicad_xml.net"), dir / "xml.NET");
  EXPECT_EQ(parse_netlist(dir / "xml.NET").format_detected, "kicad_xml");
  fwtest::write_text(dir / "n.txt", "whatever");
  EXPECT_EQ(message_of([&] { parse_netlist(dir / "n.txt"); }).substr(0, 57),
            "Unsupported netlist file format: .txt. Supported: .csv, .");
  EXPECT_THROW(parse_netlist(dir / "absent.net"), engine::FileNotFoundError);
}

TEST(NetlistDispatch, UnsupportedMessageListsCsvNetThenRegistered) {
  fwtest::TempDir dir;
  fwtest::write_text(dir / "n.txt", "whatever");
  std::string msg = message_of([&] { parse_netlist(dir / "n.txt"); });
  EXPECT_EQ(msg, "Unsupported netlist file format: .txt. Supported: .csv, .net");
}

TEST(NetlistValidation, CrossCheck) {
  NetlistParseResult n = parse_netlist_csv_text(
      "Net,Ref,Pin\nGND,U1,1\nNC_1,U1,5\nSYNC,U2,3\nNC_1,U1,5\nOPEN_DRAIN,Q1,3\n");
  std::vector<BOMComponent> bom{{"U1"}, {"C9"}, {"Q1"}, {"A1"}};
  ValidationResult v = validate_bom_netlist(bom, n);
  EXPECT_FALSE(v.is_valid);
  EXPECT_EQ(v.unconnected_components, (std::vector<std::string>{"A1", "C9"}));
  EXPECT_EQ(v.missing_bom_components, std::vector<std::string>{"U2"});
  EXPECT_EQ(v.floating_pins, (std::vector<std::string>{"U1:5", "U2:3", "Q1:3"}));
  EXPECT_EQ(v.warnings, (std::vector<std::string>{"Component A1 in BOM but not connected in netlist",
                                                  "Component C9 in BOM but not connected in netlist",
                                                  "Component U2 in netlist but not found in BOM"}));
  std::vector<engine::models::BomEntry> entries{{"U1"}, {"U2"}, {"Q1"}};
  EXPECT_TRUE(validate_bom_netlist(entries, n).is_valid);
}

TEST(NetlistEnums, TextsRoundTrip) {
  EXPECT_EQ(to_string(NetlistFormatEnum::KICAD_XML), "kicad_xml");
  EXPECT_EQ(parse_netlist_format("csv"), NetlistFormatEnum::CSV);
  EXPECT_EQ(to_string(PinTypeEnum::UNKNOWN), "");
  EXPECT_EQ(parse_pin_type_enum("Bidirectional"), PinTypeEnum::BIDIRECTIONAL);
  EXPECT_FALSE(parse_pin_type_enum("power").has_value());
}

TEST(NetlistCsv, HundredThousandNets) {
  std::string text = "Net,Ref,Pin\n";
  for (int i = 0; i < 100000; ++i) text += "N" + std::to_string(i) + ",R" + std::to_string(i) + ",1\n";
  NetlistParseResult r = parse_netlist_csv_text(text);
  EXPECT_EQ(r.net_count, 100000);
  EXPECT_EQ(r.nets.at("N99999").front().reference, "R99999");
}

}  // namespace
