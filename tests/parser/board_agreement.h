// Agreement of a schematic reading with its board: for each pin, its net-mates in our nets
// against its pad's net-mates in the .kicad_pcb file. Shared by the schematic and design tests.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/models/circuit.h"
#include "engine/parser/sexp_parser.h"

namespace fwtest {

using engine::parser::SexpNode;

using PinKey = std::pair<std::string, std::string>;  // (reference, pin or pad number)

// Net name by pad, read from a board file with our own S-expression reader. Footprints name
// their reference in `fp_text reference` (KiCad 6) or a Reference property (KiCad 7 on).
inline std::map<PinKey, std::string> board_pad_nets(const std::filesystem::path& board) {
  SexpNode root = engine::parser::parse_sexp_file(board);
  std::map<PinKey, std::string> nets;
  for (const SexpNode* fp : engine::parser::find_nodes(root, "footprint")) {
    std::string ref;
    for (const SexpNode& child : fp->items()) {
      if (child.has_tag("fp_text") && child.size() >= 3 && child[1].text() == "reference") ref = child[2].text();
      if (child.has_tag("property") && child.size() >= 3 && child[1].text() == "Reference") ref = child[2].text();
    }
    if (ref.empty()) continue;
    for (const SexpNode& pad : fp->items()) {
      if (!pad.has_tag("pad") || pad.size() < 2 || pad[1].text().empty()) continue;
      std::string net;
      for (const SexpNode& c : pad.items())
        if (c.has_tag("net") && c.size() >= 3) net = std::string(c[2].text());
      auto& slot = nets[{ref, std::string(pad[1].text())}];
      if (slot.empty()) slot = net;
    }
  }
  return nets;
}

struct Agreement {
  std::size_t counted = 0;
  std::size_t agreeing = 0;
  std::vector<std::string> mismatches;  // the first few, for the failure message
  double ratio() const { return counted == 0 ? 1.0 : static_cast<double>(agreeing) / static_cast<double>(counted); }
};

// For every pin present in both, its net-mates in our reading (nets merged by name, as the graph
// does) against its pad's mates on the board. Pins alone in both count as nothing.
inline Agreement compare_with_board(const engine::models::SchematicData& sch,
                                    const std::map<PinKey, std::string>& pads) {
  std::map<PinKey, std::string> ours;
  for (const auto& net : sch.nets)
    for (const auto& [ref, num] : net.pins) ours.emplace(PinKey{ref, num}, net.name);
  std::set<PinKey> universe;
  for (const auto& comp : sch.components)
    for (const auto& pin : comp.pins)
      if (pads.count({comp.reference, pin.number})) universe.insert({comp.reference, pin.number});
  std::map<std::string, std::set<PinKey>> our_groups, board_groups;
  for (const PinKey& k : universe) {
    auto it = ours.find(k);
    if (it != ours.end()) our_groups[it->second].insert(k);
    const std::string& bn = pads.at(k);
    if (!bn.empty()) board_groups[bn].insert(k);
  }
  auto mates = [](const std::map<PinKey, std::string>& net_of, const std::map<std::string, std::set<PinKey>>& groups,
                  const PinKey& k) {
    std::set<PinKey> out;
    auto it = net_of.find(k);
    if (it == net_of.end() || it->second.empty()) return out;
    out = groups.at(it->second);
    out.erase(k);
    return out;
  };
  Agreement a;
  for (const PinKey& k : universe) {
    std::set<PinKey> s = mates(ours, our_groups, k);
    std::set<PinKey> b = mates(pads, board_groups, k);
    if (s.empty() && b.empty()) continue;
    ++a.counted;
    if (s == b) {
      ++a.agreeing;
    } else if (a.mismatches.size() < 5) {
      std::string line = k.first + "." + k.second + ": ours";
      for (const auto& m : s) line += " " + m.first + "." + m.second;
      line += " / board";
      for (const auto& m : b) line += " " + m.first + "." + m.second;
      a.mismatches.push_back(line);
    }
  }
  return a;
}

// Pin nets as the graph holds them: every net under its merged name (build_net_merge_map, as
// `faultweave analyze` prints them and rows are drafted from), parts that are not fitted left out
// (they have no edges). `merged` maps a reader's net name to the graph's.
inline std::map<PinKey, std::string> graph_pin_nets(const engine::models::SchematicData& sch,
                                                    const std::vector<std::pair<std::string, std::string>>& merged) {
  std::map<std::string, std::string> to;
  for (const auto& [from, name] : merged) to.emplace(from, name);
  std::set<std::string> not_fitted;
  for (const auto& c : sch.components)
    if (c.not_fitted) not_fitted.insert(c.reference);
  std::map<PinKey, std::string> out;
  for (const auto& net : sch.nets) {
    auto it = to.find(net.name);
    const std::string& name = it == to.end() ? net.name : it->second;
    for (const auto& [ref, num] : net.pins)
      if (!not_fitted.count(ref)) out.emplace(PinKey{ref, num}, name);
  }
  return out;
}

// Agreement of pin nets given pin by pin (ours: `pin_nets`) with the board's pads, over the pins
// of the fitted parts that the board has: net-mates as compare_with_board counts them, and names:
// the share of pins on a named board net whose net is named as on the board, for nets the board
// names after labels and power symbols and for those it names after pins.
struct NameAgreement {
  Agreement mates;
  std::size_t named = 0, named_agreeing = 0, unnamed = 0, unnamed_agreeing = 0;
  std::vector<std::string> mismatches;
  double named_ratio() const { return named == 0 ? 1.0 : static_cast<double>(named_agreeing) / named; }
  double unnamed_ratio() const { return unnamed == 0 ? 1.0 : static_cast<double>(unnamed_agreeing) / unnamed; }
};

inline NameAgreement compare_names_with_board(const engine::models::SchematicData& sch,
                                              const std::map<PinKey, std::string>& pin_nets,
                                              const std::map<PinKey, std::string>& pads) {
  std::set<PinKey> universe;
  for (const auto& comp : sch.components)
    if (!comp.not_fitted)
      for (const auto& pin : comp.pins)
        if (pads.count({comp.reference, pin.number})) universe.insert({comp.reference, pin.number});
  std::map<std::string, std::set<PinKey>> our_groups, board_groups;
  for (const PinKey& k : universe) {
    if (auto it = pin_nets.find(k); it != pin_nets.end()) our_groups[it->second].insert(k);
    if (!pads.at(k).empty()) board_groups[pads.at(k)].insert(k);
  }
  auto mates = [](const std::map<PinKey, std::string>& net_of, const std::map<std::string, std::set<PinKey>>& groups,
                  const PinKey& k) {
    std::set<PinKey> out;
    auto it = net_of.find(k);
    if (it == net_of.end() || it->second.empty()) return out;
    out = groups.at(it->second);
    out.erase(k);
    return out;
  };
  NameAgreement a;
  for (const PinKey& k : universe) {
    const std::string& board = pads.at(k);
    auto ours = pin_nets.find(k);
    if (!board.empty()) {
      const bool pin_named = board.rfind("Net-(", 0) == 0 || board.rfind("unconnected-(", 0) == 0;
      const bool same = ours != pin_nets.end() && ours->second == board;
      (pin_named ? a.unnamed : a.named) += 1;
      (pin_named ? a.unnamed_agreeing : a.named_agreeing) += same ? 1 : 0;
      if (!same && a.mismatches.size() < 5)
        a.mismatches.push_back(k.first + "." + k.second + ": ours " + (ours == pin_nets.end() ? "-" : ours->second) +
                               " / board " + board);
    }
    std::set<PinKey> s = mates(pin_nets, our_groups, k);
    std::set<PinKey> b = mates(pads, board_groups, k);
    if (s.empty() && b.empty()) continue;
    ++a.mates.counted;
    if (s == b)
      ++a.mates.agreeing;
    else if (a.mates.mismatches.size() < 5)
      a.mates.mismatches.push_back(k.first + "." + k.second);
  }
  return a;
}

// References of the board's footprints that come from a schematic symbol (their `path` names
// one); footprints added on the board alone (holes, logos) have none.
inline std::set<std::string> board_symbol_references(const std::filesystem::path& board) {
  SexpNode root = engine::parser::parse_sexp_file(board);
  std::set<std::string> refs;
  for (const SexpNode* fp : engine::parser::find_nodes(root, "footprint")) {
    std::string ref;
    bool linked = false;
    for (const SexpNode& child : fp->items()) {
      if (child.has_tag("fp_text") && child.size() >= 3 && child[1].text() == "reference") ref = child[2].text();
      if (child.has_tag("property") && child.size() >= 3 && child[1].text() == "Reference") ref = child[2].text();
      if (child.has_tag("path") && child.size() >= 2 && !child[1].text().empty()) linked = true;
    }
    if (linked && !ref.empty()) refs.insert(ref);
  }
  return refs;
}

}  // namespace fwtest
