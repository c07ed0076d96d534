// Inputs shaped like a large control board's exports: a BOM of thousands of lines and netlists
// with tens of thousands of connections, in the formats the readers take.
#pragma once

#include <string>

namespace fwbench {

inline const char* const PREFIXES[] = {"R", "C", "U", "D", "Q", "L", "J", "FB"};

// A KiCad-style BOM CSV of about `bytes` bytes; some lines hold grouped references.
inline std::string make_bom_csv(std::size_t bytes) {
  std::string out = "\"Reference\",\"Value\",\"Footprint\",\"Description\",\"Manufacturer\",\"MPN\",\"Qty\",\"DNP\"\n";
  int n = 0;
  while (out.size() < bytes) {
    const char* p = PREFIXES[n % 8];
    std::string ref = p + std::to_string(n);
    if (n % 10 == 0) ref = "\"" + ref + "," + p + std::to_string(n + 1000000) + "\"";
    out += ref + ",\"" + std::to_string(n % 97) + "k\",\"Resistor_SMD:R_0603_1608Metric\",\"Thick film, 1%, AEC-Q200\","
           "\"Yageo\",\"AC0603FR-07" + std::to_string(n % 1000) + "KL\",1,\n";
    ++n;
  }
  return out;
}

// A standard netlist CSV (Net, Reference, Pin, PinName, PinType) of about `bytes` bytes.
inline std::string make_netlist_csv(std::size_t bytes) {
  std::string out = "Net,Reference,Pin,PinName,PinType\n";
  int n = 0;
  while (out.size() < bytes) {
    out += "NET_" + std::to_string(n / 4) + "," + PREFIXES[n % 8] + std::to_string(n / 3) + "," +
           std::to_string(n % 48 + 1) + ",PA" + std::to_string(n % 16) + ",Bidirectional\n";
    ++n;
  }
  return out;
}

// A KiCad XML netlist with `connections` nodes, four to a net.
inline std::string make_kicad_xml(int connections) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<export version=\"E\">\n  <nets>\n";
  for (int i = 0; i < connections; ++i) {
    if (i % 4 == 0) {
      if (i > 0) out += "    </net>\n";
      out += "    <net code=\"" + std::to_string(i / 4 + 1) + "\" name=\"/sheet1/NET_" + std::to_string(i / 4) +
             "\" class=\"Default\">\n";
    }
    out += "      <node ref=\"" + std::string(PREFIXES[i % 8]) + std::to_string(i / 3) + "\" pin=\"" +
           std::to_string(i % 48 + 1) + "\" pinfunction=\"PA" + std::to_string(i % 16) +
           "\" pintype=\"bidirectional\"/>\n";
  }
  out += "    </net>\n  </nets>\n</export>\n";
  return out;
}

// The same netlist as KiCad's own "Export Netlist" writes it: S-expressions, one node per line,
// `connections` nodes four to a net, and a components section listing the parts.
inline std::string make_kicad_sexpr_netlist(int connections) {
  std::string out = "(export (version \"E\")\n  (design\n    (source \"/home/user/board/board.kicad_sch\")\n"
                    "    (tool \"Eeschema 8.0.4\"))\n  (components";
  for (int c = 0; c <= connections / 3; ++c) {
    std::string ref = std::string(PREFIXES[c % 8]) + std::to_string(c);
    out += "\n    (comp (ref \"" + ref + "\")\n      (value \"10k\")\n      (footprint \"Resistor_SMD:R_0603_1608Metric\")\n"
           "      (libsource (lib \"Device\") (part \"R\") (description \"Resistor\"))\n"
           "      (tstamps \"00000000-0000-4000-8000-" + std::to_string(100000000000 + c) + "\"))";
  }
  out += ")\n  (nets";
  for (int i = 0; i < connections; ++i) {
    if (i % 4 == 0) {
      if (i > 0) out += ")";
      out += "\n    (net (code \"" + std::to_string(i / 4 + 1) + "\") (name \"/sheet1/NET_" + std::to_string(i / 4) + "\")";
    }
    out += "\n      (node (ref \"" + std::string(PREFIXES[i % 8]) + std::to_string(i / 3) + "\") (pin \"" +
           std::to_string(i % 48 + 1) + "\") (pinfunction \"PA" + std::to_string(i % 16) +
           "\") (pintype \"bidirectional\"))";
  }
  return out + "))\n)\n";
}

}  // namespace fwbench
