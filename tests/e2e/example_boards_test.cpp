// The example boards under examples/ (battery management, engine ECU with a sheet drawn twice,
// CAN sensor node) read as drawn: every part, and every net with exactly its pins, as the board's
// own expected_nets.csv lists them. Net names are not compared, only which pins share a net.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/util/json.h"
#include "tests/support/support.h"

namespace {

using engine::ordered_json;
namespace fs = std::filesystem;
using PinSet = std::set<std::pair<std::string, std::string>>;

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> out;
  std::istringstream in(fwtest::read_text(path));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

// expected_nets.csv: "Net,Pins" with pins as space-separated REF.PIN (no commas or quotes in either).
std::map<std::string, PinSet> expected_nets(const fs::path& dir) {
  std::map<std::string, PinSet> nets;
  for (const std::string& line : lines_of(dir / "expected_nets.csv")) {
    std::size_t comma = line.find(',');
    std::istringstream pins(line.substr(comma + 1));
    std::string pin;
    PinSet set;
    while (pins >> pin) {
      std::size_t dot = pin.rfind('.');
      set.emplace(pin.substr(0, dot), pin.substr(dot + 1));
    }
    nets[line.substr(0, comma)] = set;
  }
  return nets;
}

// parts.csv: the reference is the first column, "yes" or "no" for fitted the last.
std::map<std::string, bool> placed_parts(const fs::path& dir) {
  std::map<std::string, bool> refs;
  for (const std::string& line : lines_of(dir / "parts.csv"))
    refs[line.substr(0, line.find(','))] = line.substr(line.rfind(',') + 1) != "no";
  return refs;
}

class ExampleBoard : public ::testing::TestWithParam<std::string> {
 protected:
  fwtest::TempDir work;
  fs::path dir() const { return fwtest::source_dir() / "examples" / GetParam(); }
  fwtest::RunResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), (fwtest::bin_dir() / "faultweave").string());
    return fwtest::run(args, "", {{{"HOME", work.path().string()}}, work.path()}, std::chrono::seconds(120));
  }
};

TEST_P(ExampleBoard, ReadsEveryPartAndNetAsDrawn) {
  auto r = cli({"analyze", (dir() / (GetParam() + ".kicad_sch")).string(), "--format", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no warnings expected";
  ordered_json j = ordered_json::parse(r.out);

  std::map<std::string, bool> read;  // reference -> fitted
  for (const auto& c : j["components"])
    read[c["reference"].get<std::string>()] = !c.value("not_fitted", false);
  std::map<std::string, bool> placed = placed_parts(dir());
  ASSERT_GT(placed.size(), 40u);
  for (const auto& [ref, fitted] : placed) {
    if (ref[0] == '#') {
      EXPECT_FALSE(read.count(ref)) << ref << " is a graphic, not a part";
      continue;
    }
    ASSERT_TRUE(read.count(ref)) << ref << " not read";
    EXPECT_EQ(read[ref], fitted) << ref << (fitted ? " read as not fitted" : " read as fitted");
  }

  std::map<PinSet, std::string> got;
  for (const auto& n : j["nets"]) {
    PinSet pins;
    for (const auto& p : n["pins"]) pins.emplace(p[0].get<std::string>(), p[1].get<std::string>());
    if (!pins.empty()) got[pins] = n["name"].get<std::string>();
  }
  std::map<std::string, PinSet> want = expected_nets(dir());
  ASSERT_GT(want.size(), 30u);
  // A part that is not fitted joins no net: its pins drop out of the nets as drawn.
  for (auto it = want.begin(); it != want.end();) {
    std::erase_if(it->second, [&](const auto& pin) { return placed.count(pin.first) && !placed[pin.first]; });
    it = it->second.empty() ? want.erase(it) : std::next(it);
  }
  std::set<PinSet> wanted;
  for (const auto& [name, pins] : want) {
    wanted.insert(pins);
    EXPECT_TRUE(got.count(pins)) << "net " << name << " (" << pins.size() << " pins) not read as one net";
  }
  std::set<std::pair<std::string, std::string>> drawn;
  for (const PinSet& pins : wanted) drawn.insert(pins.begin(), pins.end());
  for (const auto& [pins, name] : got) {
    // A pin the board leaves open is a net of its own, as KiCad names it ("unconnected-(...)").
    if (pins.size() == 1 && !drawn.count(*pins.begin())) continue;
    EXPECT_TRUE(wanted.count(pins)) << "net read that the board does not have: " << name;
  }
}

TEST_P(ExampleBoard, Drafts) {
  auto r = cli({"generate", (dir() / (GetParam() + ".kicad_sch")).string(), "-o", "out.xlsx"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_GT(fs::file_size(work / "out.xlsx"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Boards, ExampleBoard, ::testing::Values("bms_board", "engine_ecu", "can_sensor_node"));

}  // namespace
