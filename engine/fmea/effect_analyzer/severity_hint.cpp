/*
 * Turns the wording of an effect chain into a severity number by looking up phrases in an ordered
 * table. The table gives a base value, 5 when no row fits, and the component role and safety flag
 * can then only raise it.
 */
#include "engine/fmea/effect_analyzer/severity_hint.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "engine/util/text.h"

namespace engine::fmea::effect_analyzer {

namespace {

struct SeverityKeywords {
  std::initializer_list<std::string_view> any;
  int severity;
};

// First row whose words occur decides; the communication row needs a second word too.
const SeverityKeywords SEVERITY_TABLE[] = {
    {{"system function failure", "system failure"}, 9},
    {{"destruction", "latch-up"}, 9},
    {{"thermal damage", "overvoltage damage"}, 9},
    {{"power loss", "power failure"}, 8},
    {{"overcurrent", "short-circuit"}, 8},
    {{"loss of function"}, 8},
    {{"communication"}, 7},  // plus "failure" or "loss", see below
    {{"malfunction"}, 7},
    {{"degradation", "degraded"}, 6},
    {{"noise", "quality"}, 4},
};

bool any_of_words(std::string_view t, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return t.find(w) != std::string_view::npos; });
}

}  // namespace

int calculate_severity_hint(const std::vector<std::string>& effect_chain, models::ComponentRole role,
                            bool safety_relevant) {
  // Stages are joined by a blank, so a phrase can also match across the border of two stages.
  const std::string t = util::to_lower(util::join(effect_chain, " "));
  int severity = 5;
  // Row order decides, not the number of hits: "Power loss, degraded output" gives 8 from the
  // power row, and the row for "degraded" is not reached.
  for (const auto& row : SEVERITY_TABLE) {
    if (!any_of_words(t, row.any)) continue;
    // Without a second word the search goes on to later rows: "communication noise" ends at 4,
    // "communication loss" at 7.
    if (*row.any.begin() == "communication" && !any_of_words(t, {"failure", "loss"})) continue;
    severity = row.severity;
    break;
  }
  // These are lower bounds: a noise effect of 4 becomes 7 on a POWER part and 8 when
  // safety-relevant, while a 9 stays 9.
  if (role == models::ComponentRole::POWER || role == models::ComponentRole::PROTECTION) severity = std::max(severity, 7);
  if (safety_relevant) severity = std::max(severity, 8);
  return std::clamp(severity, 1, 10);
}

}  // namespace engine::fmea::effect_analyzer
