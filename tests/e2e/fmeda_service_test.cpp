// The FMEDA through the stdio service: safety goals and the ASIL as generate parameters give the
// FMEDA sheet; a malformed goal or an end effect the product does not have is an input error.
#include <gtest/gtest.h>

#include "engine/util/json.h"
#include "engine/xlsx/xlsx.h"
#include "tests/support/support.h"

namespace {

using engine::ordered_json;
namespace fs = std::filesystem;

// Sends generate requests for the body controller example to the engine, a fresh process each
// time, and reads the single JSON reply. The helper copies the schematic into a temporary folder,
// so that the workbook written beside it stays out of the source tree, and lays the test's
// parameters over two defaults. The test opens the workbook named in the reply, then expects an
// error for each bad set of goals.
class FmedaService : public ::testing::Test {
 protected:
  fwtest::TempDir home;
  fwtest::TempDir work;
  ordered_json generate(const ordered_json& extra) {
    fs::create_directories(work.path() / "board");
    // One test calls this several times in the same folder; without overwrite_existing the second
    // copy would throw.
    fs::copy_file(fwtest::source_dir() / "examples/body_controller/body_controller.kicad_sch",
                  work.path() / "board/body_controller.kicad_sch", fs::copy_options::overwrite_existing);
    ordered_json params = {{"schematic_path", "board/body_controller.kicad_sch"}, {"product_type", "body_controller"}};
    for (const auto& [k, v] : extra.items()) params[k] = v;
    const ordered_json request = {{"id", 1}, {"method", "generate"}, {"params", params}};
    fwtest::Child::Options options{{{"HOME", home.path().string()}}, work.path()};
    auto r = fwtest::run({(fwtest::bin_dir() / "faultweave-engine").string(), "--log-level", "WARNING"},
                         engine::util::dump_compact(request) + "\n", options, std::chrono::seconds(120));
    // Holds for refused requests too: an input error travels in the reply, not in the exit code.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return ordered_json::parse(r.out);
  }
};

TEST_F(FmedaService, GoalsGiveTheSheetAndBadGoalsAreInputErrors) {
  auto r = generate({{"safety_goals", {{{"text", "No blocking of the vehicle CAN bus"}, {"end_effects", {"bus_blocked"}}}}},
                     {"asil", "C"}});
  ASSERT_TRUE(r.contains("result")) << r.dump();
  const auto names = engine::xlsx::Workbook::open(r["result"]["excel_path"].get<std::string>()).sheet_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "FMEDA"), names.end());

  // In turn: goals that are not a list, a goal without end effects, an unknown end effect, and a
  // good goal with an ASIL that does not exist.
  const ordered_json bad[] = {
      {{"safety_goals", "bus_blocked"}},
      {{"safety_goals", {{{"text", "Goal"}}}}},
      {{"safety_goals", {{{"text", "Goal"}, {"end_effects", {"no_such_effect"}}}}}},
      {{"safety_goals", {{{"text", "Goal"}, {"end_effects", {"bus_blocked"}}}}}, {"asil", "QM+"}},
  };
  for (const auto& params : bad) {
    const auto e = generate(params);
    ASSERT_TRUE(e.contains("error")) << params.dump() << " -> " << e.dump();
    const std::string message = e["error"].dump();
    // Any one of the three words will do, but an unrelated failure, such as a missing schematic,
    // does not pass.
    EXPECT_TRUE(message.find("safety goal") != std::string::npos || message.find("asil") != std::string::npos ||
                message.find("end_effects") != std::string::npos)
        << message;
  }
}

}  // namespace
