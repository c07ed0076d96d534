/*
 * Judges an effect text by its wording and returns a verdict, a score and warnings, without
 * changing the result it checks. The three effect stages are joined into one lower-case text,
 * which is searched for role vocabulary, vague terms and vehicle-level claims. Some findings only
 * add a warning, others also make the result invalid. The score is computed last because it
 * depends on the verdict and on the number of warnings. A separate check tells whether an effect
 * and its evidence share a subject.
 */
#include "engine/fmea/effect_analyzer/validator.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "engine/util/text.h"

namespace engine::fmea::effect_analyzer {

namespace {

using models::ComponentRole;

// Counted one by one, so "system failure" also counts as "failure".
constexpr std::string_view GENERIC_TERMS[] = {
    "may cause",  "could cause", "system failure", "potential issue", "system malfunction",
    "potential malfunction", "issue", "failure", "possible", "potential", "abnormality",
    "degradation", "performance degradation"};

// Vehicle-level claims the effect analysis has no mapping for.
constexpr std::string_view FORBIDDEN_ASSERTIONS[] = {
    "loss of abs",      "steering loss",    "braking failure",          "loss of braking",
    "loss of seatbelt", "loss of steering", "loss of traction control", "airbag deployment failure"};

// A missing expected word only warns, whereas a forbidden word also makes the result invalid.
// Roles without a row are not checked for vocabulary.
struct RoleExpectation {
  ComponentRole role;
  std::string_view name;
  std::initializer_list<std::string_view> expected;
  std::initializer_list<std::string_view> forbidden;
};

const RoleExpectation ROLE_EXPECTATIONS[] = {
    {ComponentRole::POWER, "POWER", {"voltage", "power", "supply"}, {"communication", "timing"}},
    {ComponentRole::DECOUPLING, "DECOUPLING", {"noise", "ripple", "power"}, {"communication loss"}},
    {ComponentRole::CLOCK, "CLOCK", {"clock", "timing", "frequency"}, {"voltage", "current"}},
    {ComponentRole::COMMUNICATION, "COMMUNICATION", {"communication", "data", "message"}, {"voltage", "power loss"}},
    {ComponentRole::PROTECTION, "PROTECTION", {"protection", "transient", "overvoltage"}, {"performance degradation"}},
};

bool has(std::string_view t, std::string_view w) { return t.find(w) != std::string_view::npos; }

// Occurrences of one word don't overlap. The word must not be empty: the search position would
// then never advance and the loop would not end.
std::size_t count_occurrences(std::string_view t, std::string_view w) {
  std::size_t n = 0;
  for (std::size_t pos = t.find(w); pos != std::string_view::npos; pos = t.find(w, pos + w.size())) ++n;
  return n;
}

bool is_blank(const std::string& s) { return util::strip(s).empty(); }

}  // namespace

ValidationResult validate_effect_result(const FailureEffectResult& result, ComponentRole role) {
  ValidationResult v;
  if (is_blank(result.local_effect)) {
    v.warnings.push_back("Local effect is empty");
    v.is_valid = false;
  }
  if (is_blank(result.end_effect)) {
    v.warnings.push_back("End effect is empty");
    v.is_valid = false;
  }
  // Lowering the text means the word tables have to be in lower case. The blanks keep the last
  // word of one stage apart from the first word of the next.
  const std::string t =
      util::to_lower(result.local_effect + " " + result.next_higher_effect + " " + result.end_effect);

  for (const auto& exp : ROLE_EXPECTATIONS) {
    if (exp.role != role) continue;
    if (std::none_of(exp.expected.begin(), exp.expected.end(), [&](std::string_view w) { return has(t, w); }))
      v.warnings.push_back("Effect text lacks expected terminology for " + std::string(exp.name) + " role");
    // Forbidden words are collected into a single warning, so several of them lower the score by
    // one warning's share.
    std::vector<std::string> found;
    for (auto w : exp.forbidden)
      if (has(t, w)) found.emplace_back(w);
    if (!found.empty()) {
      v.warnings.push_back("Effect text contains unexpected terms for " + std::string(exp.name) +
                           " role: " + util::join(found, ", "));
      v.is_valid = false;
    }
  }

  // Overlapping terms add up, so the ratio can pass 1: "potential issue" counts as the phrase, as
  // "potential" and as "issue", which is 3 hits in 2 words or 1.5.
  std::size_t generic = 0;
  for (auto term : GENERIC_TERMS) generic += count_occurrences(t, term);
  // Words are blank-separated pieces; runs of blanks do not make empty words.
  std::size_t words = 0;
  bool in_word = false;
  for (char c : t) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (!blank && !in_word) ++words;
    in_word = !blank;
  }
  // Taking at least one word avoids a division by zero when all three stages are blank.
  v.generic_concentration = static_cast<double>(generic) / static_cast<double>(std::max<std::size_t>(words, 1));
  if (v.generic_concentration > 0.5)
    v.warnings.push_back("Effect text is " + std::to_string(static_cast<int>(v.generic_concentration * 100)) +
                         "% generic terms");

  for (auto a : FORBIDDEN_ASSERTIONS) {
    if (!has(t, a)) continue;
    v.warnings.push_back("Forbidden assertion detected: '" + std::string(a) + "' without explicit vehicle-level mapping");
    v.is_valid = false;
  }

  if (result.topology_context == "buck_converter" && has(t, "current sense"))
    v.warnings.push_back("Unexpected current sense mention for buck converter topology");

  // The warnings looked at here are those of the analysed result, not the ones gathered in this
  // function.
  if (result.confidence < 0.5 && result.warnings.empty())
    v.warnings.push_back("Low confidence but no warnings provided");

  // One forbidden word with no other finding at confidence 0.7 gives 1.0 - 0.3 - 0.05 = 0.65. The
  // 0.3 for an invalid result is taken once, however many checks failed.
  double score = 1.0;
  if (!v.is_valid) score -= 0.3;
  score -= 0.05 * static_cast<double>(v.warnings.size());
  // Only the part above 0.3 costs: a concentration of 0.5 takes off 0.2 * 0.3 = 0.06.
  if (v.generic_concentration > 0.3) score -= (v.generic_concentration - 0.3) * 0.3;
  // 0.7 is the default confidence of a result and leaves the score unchanged. Higher values raise
  // it, which is why the upper clamp is needed.
  score *= result.confidence / 0.7;
  v.score = std::clamp(score, 0.0, 1.0);
  // A valid result can still need the fallback: above 0.6 the text is too vague, while above 0.5
  // it only draws a warning.
  v.fallback_required = !v.is_valid || v.generic_concentration > 0.6;
  return v;
}

// Missing evidence counts as inconsistent, but an effect that names none of the known concepts
// passes with whatever evidence there is. One shared concept is enough.
bool check_evidence_consistency(const std::string& effect, const std::vector<std::string>& evidence) {
  if (evidence.empty()) return false;
  const std::string e = util::to_lower(effect);
  std::vector<std::string_view> concepts;
  if (has(e, "voltage")) concepts.push_back("voltage");
  if (has(e, "current")) concepts.push_back("current");
  if (has(e, "power")) concepts.push_back("power");
  // Synonyms are mapped on the effect side only: an effect about an "oscillator" needs the word
  // "clock" in the evidence, unless another concept matches.
  if (has(e, "clock") || has(e, "oscillator")) concepts.push_back("clock");
  if (has(e, "communication") || has(e, "can")) concepts.push_back("communication");
  if (has(e, "noise") || has(e, "ripple")) concepts.push_back("noise");
  if (concepts.empty()) return true;
  const std::string ev = util::to_lower(util::join(evidence, " "));
  return std::any_of(concepts.begin(), concepts.end(), [&](std::string_view c) { return has(ev, c); });
}

}  // namespace engine::fmea::effect_analyzer
