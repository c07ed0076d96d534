// The safety-mechanism file: the package's own is valid, an overlay replaces a mechanism by id,
// and the check names every kind of mistake with its file and line.
#include "engine/kb/safety_knowledge.h"

#include <gtest/gtest.h>

#include "engine/paths.h"
#include "tests/support/support.h"

namespace {

using namespace engine;
namespace fs = std::filesystem;

// Puts each problem on one line in the form file:line: message, so a check with no findings
// compares equal to an empty string and a single find can match a file together with its line.
std::string messages(const std::vector<kb::Problem>& problems) {
  std::string out;
  for (const auto& p : problems) out += p.file + ":" + std::to_string(p.line) + ": " + p.message + "\n";
  return out;
}

TEST(SafetyKnowledge, PackageIsValidAndAnOverlayReplacesByIdWithItsMistakesNamed) {
  // Both checks below use these same parts and modes, so any difference in their findings comes
  // from the mechanisms alone.
  const auto& parts = kb::active_part_matcher()->knowledge();
  const auto& modes = *kb::active_mode_knowledge();
  const kb::SafetyKnowledge base = kb::load_safety_knowledge({DATA_DIR()});
  // An empty list would pass the check with no messages, so it is ruled out first.
  ASSERT_FALSE(base.mechanisms.empty());
  EXPECT_EQ(messages(kb::check_safety_knowledge(base, parts, modes)), "");
  // Has to be an ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(base.target("D"), nullptr);
  EXPECT_GT(base.target("D")->spfm_percent, base.target("B")->spfm_percent);

  fwtest::TempDir overlay;
  fs::create_directories(overlay / "safety");
  fwtest::write_text(overlay / "safety" / "mechanisms.yaml",
                     "mechanisms:\n"
                     "  - id: can_dominant_timeout\n"
                     "    name: {en: Time-out, ja: タイムアウト}\n"
                     "    provided_by: [can_transceiver]\n"
                     "    covers_self: true\n"
                     "    covers_kinds: [bus_fault]\n"
                     "    covers_modes: [no_such_mode]\n"
                     "    level: high\n"
                     "    dc_percent: 90\n"
                     "    reason: {en: Because, ja: 理由}\n"
                     "  - id: made_up\n"
                     "    name: {en: Made up, ja: Made up}\n"
                     "    provided_by: [no_such_class]\n"
                     "    covers_kinds: [no_such_kind]\n"
                     "    level: low\n"
                     "    dc_percent: 60\n"
                     "    reason: {en: Because, ja: 理由}\n");
  // Later folders win. The package already holds can_dominant_timeout, so that entry is replaced
  // and only made_up adds to the count; a package without that id would give two more instead of
  // one.
  const kb::SafetyKnowledge k = kb::load_safety_knowledge({DATA_DIR(), overlay.path()});
  EXPECT_EQ(k.mechanisms.size(), base.mechanisms.size() + 1);
  const std::string m = messages(kb::check_safety_knowledge(k, parts, modes));
  EXPECT_NE(m.find("mechanism 'can_dominant_timeout': coverage"), std::string::npos) << m;
  EXPECT_NE(m.find("unknown class 'no_such_class'"), std::string::npos) << m;
  EXPECT_NE(m.find("unknown kind 'no_such_kind'"), std::string::npos) << m;
  // made_up sets no covers_self and lists no covered classes, which leaves its dc_percent applying
  // to nothing.
  EXPECT_NE(m.find("covers neither itself nor any class"), std::string::npos) << m;
  // The ja name of made_up repeats the English text.
  EXPECT_NE(m.find("'made_up': Japanese"), std::string::npos) << m;
  EXPECT_NE(m.find("mechanisms.yaml:11:"), std::string::npos) << "the made-up entry's line: " << m;
  EXPECT_NE(m.find("'can_dominant_timeout': no covered class has the mode 'no_such_mode'"), std::string::npos) << m;
  // The replacing entry names nothing of the transceiver that switches the time-out off: its own
  // failure would never be counted.
  EXPECT_NE(m.find("'can_dominant_timeout': no mode of a providing class switches it off"), std::string::npos) << m;

  // A malformed entry stops the load itself with an exception, unlike the mistakes above, which
  // load normally and are reported only by the check.
  fwtest::write_text(overlay / "safety" / "mechanisms.yaml", "mechanisms:\n  - id: x\n    colour: red\n");
  EXPECT_THROW(kb::load_safety_knowledge({overlay.path()}), kb::KnowledgeError);
}

}  // namespace
