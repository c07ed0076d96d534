#include "engine/fmea/structure_mapper.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>
#include <tuple>
#include <vector>

#include "tests/fmea/board.h"

namespace {

using engine::fmea::map_structure;
using namespace engine::models;

using Mapped = std::tuple<std::string, std::string, std::string>;

TEST(StructureMapper, DecouplingWithAndWithoutSubRole) {
  fmeatest::Board b;
  b.part("C1", "100nF", "Device:C", {"+3V3", "GND"}).part("U1", "MCU", "", {"+3V3", "GND"});
  GraphAnalysisResult a;
  EXPECT_EQ(map_structure("C1", "100nF", RoleEstimation{"C1", ComponentRole::DECOUPLING}, b.g, a),
            (Mapped{"Power Rail: +3V3", "C1 (100nF)", "Decoupling for U1, connected to: U1"}));
  RoleEstimation sub{"C1", ComponentRole::DECOUPLING};
  sub.sub_role = "Power.Decoupling";
  EXPECT_EQ(std::get<0>(map_structure("C1", "100nF", sub, b.g, a)), "Decoupling for +3V3 Power Rail");
}

// The IC a capacitor decouples is a U part when one is beside it; a discrete part from the
// "Device" library never passes for an IC, whatever letters its library name holds.
TEST(StructureMapper, DecouplingNamesTheIcBesideIt) {
  struct Case {
    const char* what;
    std::vector<std::tuple<const char*, const char*>> neighbours;  // (reference, library id), in net order
    const char* expected;
  } cases[] = {
      {"U part after a discrete one", {{"D1", "Device:D_Schottky"}, {"U1", "MCU_ST_STM32F1:STM32F103C8Tx"}},
       "Decoupling for U1, connected to: D1, U1"},
      {"IC by its library", {{"R2", "Device:R"}, {"Q1", "Regulator_Linear:LDO_X"}}, "Decoupling for Q1, connected to: Q1, R2"},
      {"discrete parts only", {{"D1", "Device:D_Schottky"}, {"R2", "Device:R"}}, "Decoupling, connected to: D1, R2"},
  };
  for (const auto& c : cases) {
    fmeatest::Board b;
    b.part("C1", "100nF", "Device:C", {"+5V"});
    for (const auto& [ref, lib] : c.neighbours) b.part(ref, "", lib, {"+5V"});
    GraphAnalysisResult a;
    EXPECT_EQ(std::get<2>(map_structure("C1", "100nF", RoleEstimation{"C1", ComponentRole::DECOUPLING}, b.g, a)), c.expected)
        << c.what;
  }
}

TEST(StructureMapper, PowerMappingsByLibraryAndPath) {
  fmeatest::Board b;
  b.part("U2", "X", "Custom:LDO_with_boost_mode", {"VIN", "+5V", "GND"}).part("C3", "", "", {"+5V"});
  GraphAnalysisResult a;
  a.power_paths.push_back(PathResult{PathType::POWER, {"net:VIN", "comp:U2", "net:+5V", "comp:C3"}, "", "VIN", "+5V", "+5V"});
  // ldo and boost both match; the last matching rule wins and the path gives "Power Input".
  EXPECT_EQ(map_structure("U2", "X", RoleEstimation{"U2", ComponentRole::POWER}, b.g, a),
            (Mapped{"Power Input", "U2 (X)",
                    "Boost converter circuit: inductor, FETs, diode, output capacitor, feedback network. Connected to: C3"}));
  // A plain part on the path: the rail names the higher level, the path end the lower one.
  b.part("U7", "", "Custom:Part", {"+5V"});
  a.power_paths[0].nodes.insert(a.power_paths[0].nodes.begin() + 2, "comp:U7");
  EXPECT_EQ(map_structure("U7", "", RoleEstimation{"U7", ComponentRole::POWER}, b.g, a),
            (Mapped{"Power Rail: +5V", "U7 ()", "C3"}));
}

TEST(StructureMapper, ConnectedReferencesStopAtFiveAndSortAsText) {
  fmeatest::Board b;
  b.part("C9", "1u", "", {"+5V"});
  for (const char* r : {"C2", "C10", "U4", "C3", "R1", "R8", "R9"}) b.part(r, "", "", {"+5V"});
  GraphAnalysisResult a;
  auto [h, f, l] = map_structure("C9", "1u", RoleEstimation{"C9", ComponentRole::BYPASS}, b.g, a);
  EXPECT_EQ(h, "Power Distribution");
  EXPECT_EQ(l, "Bypass characteristics with connections to: C10, C2, C3, R1, U4");
}

TEST(StructureMapper, FallbacksForAComponentOutsideTheGraph) {
  fmeatest::Board b;
  GraphAnalysisResult a;
  struct Case {
    ComponentRole role;
    Mapped expected;
  } cases[] = {
      {ComponentRole::POWER, {"Power Input", "X1 (v)", "Load"}},
      {ComponentRole::PROTECTION, {"Protected Circuit", "X1 (v)", "Protection characteristics"}},
      {ComponentRole::SIGNAL, {"Circuit Function", "X1 (v)", "Component parameters"}},
      {ComponentRole::CLOCK, {"System Clock", "X1 (v)", "Oscillation parameters (frequency, stability, jitter)"}},
      {ComponentRole::DECOUPLING, {"Power Distribution", "X1 (v)", "IC power pin stability"}},
  };
  for (const auto& c : cases) EXPECT_EQ(map_structure("X1", "v", RoleEstimation{"X1", c.role}, b.g, a), c.expected);
}

TEST(StructureMapper, SignalAndProtectionPaths) {
  fmeatest::Board b;
  b.part("U1", "MCU", "", {"CAN_TX"}).part("U4", "TJA1050", "", {"CAN_TX", "CANH"}).part("D5", "ESD", "", {"CANH"});
  b.part("J9", "Conn", "Connector_Generic:Conn", {"NETX"}).part("R3", "1k", "", {"NETX"});
  GraphAnalysisResult a;
  a.signal_paths.push_back(PathResult{PathType::SIGNAL, {"comp:U1", "net:CAN_TX", "comp:U4"}, "U1 to U4", "", "", "", "CAN"});
  a.protection_paths.push_back(PathResult{PathType::PROTECTION, {"comp:D5", "net:CANH"}, "", "D5", "CANH", "", "", "CANH"});
  EXPECT_EQ(map_structure("U1", "MCU", RoleEstimation{"U1", ComponentRole::COMMUNICATION}, b.g, a),
            (Mapped{"CAN Bus", "U1 (MCU)", "U4 (TJA1050)"}));
  EXPECT_EQ(std::get<2>(map_structure("U4", "TJA1050", RoleEstimation{"U4", ComponentRole::SIGNAL}, b.g, a)), "Signal output");
  RoleEstimation clamp{"D5", ComponentRole::PROTECTION};
  EXPECT_EQ(map_structure("D5", "ESD", clamp, b.g, a),
            (Mapped{"Protected Net: CANH", "D5 (ESD)", "Protection parameters (clamping voltage, response time)"}));
  clamp.sub_role = "Protection.Clamping";
  EXPECT_EQ(std::get<0>(map_structure("D5", "ESD", clamp, b.g, a)), "ESD/Overvoltage Protection");
  // A connector library id containing "generic" counts as a nearby IC (it contains "ic").
  EXPECT_EQ(map_structure("R3", "1k", RoleEstimation{"R3", ComponentRole::CLOCK}, b.g, a),
            (Mapped{"Clock for J9", "R3 (1k)", "Oscillation parameters (frequency, stability, jitter)"}));
}

// A Japanese run places every part in Japanese: each mapping (by role, with and without paths and
// neighbours) gives higher and lower elements with Japanese text, no English word, and every
// reference the English text names.
TEST(StructureMapper, JapaneseTextsForEveryMapping) {
  fmeatest::Board b;
  b.part("C1", "100nF", "Device:C", {"+3V3", "GND"}).part("U1", "MCU", "", {"+3V3", "GND"});
  b.part("C5", "1u", "Device:C", {"+5V"}).part("R5", "10k", "Device:R", {"+5V"});
  b.part("U2", "LDO", "Regulator_Linear:AMS1117", {"VIN", "+5V"}).part("C3", "10u", "", {"+5V"});
  b.part("U6", "TJA1050", "", {"CAN_TX", "CANH"}).part("D5", "ESD", "", {"CANH"}).part("U7", "MCU", "", {"CAN_TX"});
  b.part("J9", "Conn", "Connector_Generic:Conn", {"NETX"}).part("R3", "1k", "", {"NETX"});
  GraphAnalysisResult a;
  a.protection_paths.push_back(PathResult{PathType::PROTECTION, {"comp:D5", "net:CANH"}, "", "D5", "CANH", "", "", "CANH"});
  a.signal_paths.push_back(PathResult{PathType::SIGNAL, {"comp:U7", "net:CAN_TX", "comp:U6"}, "U7 to U6", "", "", "", "CAN"});
  struct Case {
    const char* ref;
    const char* value;
    ComponentRole role;
    const char* sub_role;
  } cases[] = {
      {"C1", "100nF", ComponentRole::DECOUPLING, ""},           // next to an IC
      {"C1", "100nF", ComponentRole::DECOUPLING, "Power.Decoupling"},
      {"C5", "1u", ComponentRole::DECOUPLING, ""},              // no IC among its neighbours
      {"C5", "1u", ComponentRole::FILTER, ""},
      {"U2", "LDO", ComponentRole::POWER, ""},                  // a regulator library id
      {"R5", "10k", ComponentRole::POWER, "Power.Regulation"},
      {"D5", "ESD", ComponentRole::PROTECTION, ""},             // on a protection path
      {"D5", "ESD", ComponentRole::PROTECTION, "Protection.Clamping"},
      {"U7", "MCU", ComponentRole::COMMUNICATION, ""},          // on a bus
      {"U6", "TJA1050", ComponentRole::SIGNAL, "Signal.Data"},
      {"R3", "1k", ComponentRole::CLOCK, ""},
      {"X1", "v", ComponentRole::SIGNAL, ""},                   // outside the graph
      {"X1", "v", ComponentRole::POWER, ""},
      {"X1", "v", ComponentRole::PROTECTION, ""},
  };
  const RE2 english_word("([a-z]{3,})");
  const RE2 reference("([A-Z]+[0-9]+)");
  const RE2 part_label("[A-Z]+[0-9]+ \\([^()]*\\)");
  auto japanese = [](const std::string& t) {
    for (std::size_t i = 0; i + 2 < t.size(); ++i)
      if (static_cast<unsigned char>(t[i]) == 0xE3 || (static_cast<unsigned char>(t[i]) >= 0xE4 && static_cast<unsigned char>(t[i]) <= 0xE9))
        return true;
    return false;
  };
  for (const auto& c : cases) {
    RoleEstimation role{c.ref, c.role};
    role.sub_role = c.sub_role;
    const auto [en_higher, en_focus, en_lower] = map_structure(c.ref, c.value, role, b.g, a, "en");
    const auto [higher, focus, lower] = map_structure(c.ref, c.value, role, b.g, a, "ja");
    const std::string where = std::string(c.ref) + " " + c.sub_role;
    EXPECT_EQ(focus, en_focus) << where;
    for (const std::string* t : {&higher, &lower}) {
      // A neighbour's reference and value, the end of a path, read the same in both languages.
      EXPECT_TRUE(japanese(*t) || RE2::FullMatch(*t, part_label)) << where << ": " << *t;
      std::string word;
      EXPECT_FALSE(RE2::PartialMatch(*t, english_word, &word)) << where << ": '" << word << "' in " << *t;
    }
    // The connections the English text names are named in the Japanese one.
    re2::StringPiece rest(en_lower);
    std::string ref;
    while (RE2::FindAndConsume(&rest, reference, &ref)) EXPECT_NE(lower.find(ref), std::string::npos) << where << ": " << ref;
    // A capacitor without an IC beside it is not "decoupling for" nobody.
    EXPECT_EQ(en_lower.find("for ,"), std::string::npos) << en_lower;
  }
}

}  // namespace
