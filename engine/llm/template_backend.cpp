/*
 * Produces ratings and texts by fixed rules: keyword tables, the component's role and the
 * bilingual control texts, with no model involved. Severity comes from the effect wording and is
 * then raised by role and safety floors; occurrence and detection come from the knowledge-base
 * ratings passed in. The control and action texts are looked up in the ControlTexts chosen at
 * construction and their placeholders filled. Language is also fixed at construction, and the
 * operations change no member, so the same input gives the same answer.
 */
#include "engine/llm/template_backend.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>

#include "engine/util/format.h"
#include "engine/util/text.h"

namespace engine::llm {

using models::ComponentRole;
using models::Confidence;

namespace {

// The tables are kept one entry per line, as they are reviewed.
// clang-format off
struct SeverityKeyword {
  // Must be ASCII, because has_keyword lowers only A to Z on the keyword side.
  std::string_view keyword;
  int severity;
};

// Searched in this order; the first hit decides.
constexpr SeverityKeyword EFFECT_SEVERITY[] = {
    {"system failure", 9},
    {"system shutdown", 9},
    {"power loss", 8},
    {"communication failure", 7},
    {"signal degradation", 6},
    {"performance degradation", 5},
    {"intermittent operation", 6},
    {"reduced reliability", 4},
    {"cosmetic", 2},
};

// clang-format on

// Keyword tests are case-insensitive substring tests. The subject is lowered once per operation
// (full Unicode lower case); the keywords of our tables are ASCII, so lowering them on the fly
// while comparing gives the same answer without an allocation per keyword.
bool has_keyword(std::string_view lowered_subject, std::string_view ascii_keyword) {
  // Deliberately not std::tolower, whose result depends on the locale and which is undefined for
  // negative char values such as UTF-8 bytes.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(lowered_subject.begin(), lowered_subject.end(), ascii_keyword.begin(), ascii_keyword.end(),
                     [&](char a, char b) { return a == lower(b); }) != lowered_subject.end();
}

// The view points into the entry, so the ControlTexts behind it must outlive its use; callers copy
// it into a string before returning.
std::string_view pick(const ControlTexts::Keyed& entry, bool japanese) { return japanese ? entry.ja : entry.en; }

// Fills known "{name}" fields in one pass, so a value that itself looks like a field is never
// filled again.
std::string fill_fields(std::string_view text, const DescriptionContext& values) {
  auto filled = util::format_named(text, [&](std::string_view name) -> std::optional<std::string_view> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return std::string_view(it->second);
  });
  // When format_named gives no result, the text comes back exactly as written, with not even the
  // known fields filled. generate_description falls back to plain replacement instead.
  return filled.value_or(std::string(text));
}

bool is_power_or_protection(ComponentRole role) {
  return role == ComponentRole::POWER || role == ComponentRole::PROTECTION;
}

}  // namespace

// Only the exact code "ja" selects Japanese; "JA" or "ja_JP" would give English, so callers
// normalise first. The flag is read from the member because the parameter has been moved from,
// which requires output_language_ to be declared before it. Without controls the shipped file is
// loaded, so construction can throw.
TemplateBackend::TemplateBackend(std::string output_language, std::shared_ptr<const ControlTexts> controls)
    : output_language_(std::move(output_language)),
      is_japanese_(output_language_ == "ja"),
      controls_(controls ? std::move(controls) : shipped_control_texts()) {}

std::string TemplateBackend::generate_description(std::string_view template_text,
                                                  const DescriptionContext& context) const {
  auto filled = util::format_named(template_text, [&](std::string_view name) -> std::optional<std::string_view> {
    auto it = context.find(name);
    if (it == context.end()) return std::nullopt;
    return std::string_view(it->second);
  });
  if (filled) return *filled;
  // A field without a value: fill what we know by plain replacement and leave the rest as written.
  std::string text(template_text);
  // Replacement runs key by key, so unlike the one-pass route a value can be filled again. With a
  // = "{b}" and b = "x", the template "{a} {c}" becomes "{b} {c}" and then "x {c}".
  for (const auto& [key, value] : context) text = util::replace_all(text, "{" + key + "}", value);
  return text;
}

// Starts from 5 for an effect no keyword matches. The floors only raise the value: "Intermittent
// operation" gives 6, becomes 7 on a power part and 8 when safety-relevant, while "System failure"
// stays at 9 throughout.
int TemplateBackend::_estimate_severity(std::string_view failure_effect, ComponentRole component_role,
                                        bool safety_relevant) {
  int severity = 5;
  const std::string effect = util::to_lower(failure_effect);
  // Table order decides, not position in the text or the highest rating. "Intermittent operation,
  // performance degradation" gives 5, because the performance entry stands before the one rated 6.
  for (const auto& [keyword, value] : EFFECT_SEVERITY) {
    if (has_keyword(effect, keyword)) {
      severity = value;
      break;
    }
  }
  if (is_power_or_protection(component_role)) severity = std::max(severity, 7);
  if (safety_relevant) severity = std::max(severity, 8);
  // Table values and floors lie between 2 and 9, so the clamp takes effect only if an edit to them
  // leaves the 1 to 10 scale.
  return std::clamp(severity, 1, 10);
}

// The role alone decides; the occurrence rating is ignored. A role not listed here, including one
// added to the enum later, falls to LOW.
Confidence TemplateBackend::_determine_confidence(ComponentRole component_role, int /*base_occurrence*/) {
  switch (component_role) {
    case ComponentRole::POWER:
    case ComponentRole::PROTECTION:
    case ComponentRole::CLOCK:
    case ComponentRole::DECOUPLING:
      return Confidence::HIGH;
    case ComponentRole::SIGNAL:
    case ComponentRole::COMMUNICATION:
    case ComponentRole::INDICATOR:
    case ComponentRole::RESET:
      return Confidence::MEDIUM;
    default:
      return Confidence::LOW;
  }
}

// Asks the shipped texts rather than controls_, so with custom controls it can name another
// category than generate_prevention_control uses.
std::string TemplateBackend::_guess_category(std::string_view component_type) {
  return shipped_control_texts()->category_of(component_type);
}

// Expects the final severity, after the floors, so that the sentence agrees with the rating. A
// safety-relevant "Cosmetic" on a signal part reads "S=8 because Safety-relevant failure; effect:
// Cosmetic".
std::string TemplateBackend::_severity_why(std::string_view failure_effect, int severity, ComponentRole component_role,
                                           bool safety_relevant) const {
  std::vector<std::string> parts;
  if (safety_relevant) parts.emplace_back(is_japanese_ ? "安全関連故障" : "Safety-relevant failure");
  if (is_power_or_protection(component_role))
    parts.push_back(std::string(models::to_string(component_role)) + (is_japanese_ ? "系部品" : " component"));
  // Shortens by code points rather than bytes, so a multi-byte Japanese character is not split.
  // The rating itself was taken from the full effect.
  std::string effect = util::truncate_codepoints(failure_effect, 80);
  parts.push_back((is_japanese_ ? "影響: " : "effect: ") + effect);
  return "S=" + std::to_string(severity) + (is_japanese_ ? ": " : " because ") + util::join(parts, "; ");
}

// Failure cause, component reference and circuit context do not influence the result. The failure
// mode appears only in the detection rationale.
models::SODEstimate TemplateBackend::estimate_sod(std::string_view failure_mode, std::string_view failure_effect,
                                                  std::string_view /*failure_cause*/,
                                                  std::string_view /*component_ref*/, ComponentRole component_role,
                                                  std::string_view /*circuit_context*/, int base_occurrence,
                                                  int base_detection, double occurrence_modifier,
                                                  bool safety_relevant) const {
  models::SODEstimate est;
  est.severity = _estimate_severity(failure_effect, component_role, safety_relevant);
  // Halves go to the even neighbour: 2.5 -> 2, 3.5 -> 4.
  auto scaled = util::round_half_even(base_occurrence * occurrence_modifier);
  // A base of 3 with modifier 1.5 gives 4.5 and so 4; a base of 8 gives 12 and is held at 10.
  // Clamping in 64 bits before the cast keeps a large product from being cut to a wrong int.
  est.occurrence = static_cast<int>(std::clamp<std::int64_t>(scaled, 1, 10));
  est.detection = std::clamp(base_detection, 1, 10);
  est.confidence = _determine_confidence(component_role, base_occurrence);

  const std::string modifier = util::format_real(occurrence_modifier);
  // The rationale quotes the ratings as passed in, before scaling and clamping. A base detection
  // of 12 is rated 10 but still appears as 12 in the text.
  const std::string base_o = std::to_string(base_occurrence);
  const std::string base_d = std::to_string(base_detection);
  est.severity_why = _severity_why(failure_effect, est.severity, component_role, safety_relevant);
  if (is_japanese_) {
    est.occurrence_why = "基本発生度" + base_o + "、環境修正係数" + modifier;
    est.detection_why = std::string(failure_mode) + "の基本検出度" + base_d + "、標準試験方法に基づく";
  } else {
    est.occurrence_why = "Base occurrence rating " + base_o + " with environmental modifier " + modifier;
    est.detection_why =
        "Base detection rating " + base_d + " for " + std::string(failure_mode) + " based on standard test methods";
  }
  return est;
}

std::string TemplateBackend::generate_prevention_control(std::string_view /*failure_mode*/,
                                                         std::string_view /*failure_cause*/,
                                                         std::string_view component_type,
                                                         ComponentRole /*component_role*/) const {
  const std::string category = controls_->category_of(component_type);
  const ControlTexts::Keyed* entry = controls_->find(controls_->prevention, category);
  // The loader does not check that each category has a prevention entry, so a miss here is normal.
  // The default must exist, since the result is dereferenced next.
  if (!entry) entry = controls_->find(controls_->prevention, "default");
  return util::replace_all(pick(*entry, is_japanese_), "{component_type}", component_type);
}

std::string TemplateBackend::generate_detection_control(std::string_view failure_mode,
                                                        std::string_view /*failure_effect*/,
                                                        std::string_view /*component_type*/,
                                                        ComponentRole /*component_role*/) const {
  const std::string mode = util::to_lower(failure_mode);
  for (const auto& entry : controls_->detection) {
    // Keeps "default" from acting as a keyword: a failure mode containing that word would
    // otherwise stop here before later entries were tried.
    if (entry.key == "default") continue;
    // The first entry in file order wins, so a longer phrase has to stand before a shorter one
    // contained in it.
    if (has_keyword(mode, entry.key)) return std::string(pick(entry, is_japanese_));
  }
  return std::string(pick(*controls_->find(controls_->detection, "default"), is_japanese_));
}

std::string TemplateBackend::generate_recommended_action(std::string_view failure_mode,
                                                         std::string_view /*failure_effect*/,
                                                         std::string_view action_priority,
                                                         std::string_view component_ref,
                                                         std::string_view component_type) const {
  // The priority must equal the key exactly, including case. Without an entry the result is an
  // empty string, which callers read as no action.
  const ControlTexts::Keyed* entry = controls_->find(controls_->actions, action_priority);
  if (!entry) return {};
  DescriptionContext values;
  // fill_fields hands out views into these values, so the map has to stay alive until the filled
  // string is built.
  values["failure_mode"] = std::string(failure_mode);
  values["component_ref"] = std::string(component_ref);
  values["component_type"] = std::string(component_type);
  return fill_fields(pick(*entry, is_japanese_), values);
}

}  // namespace engine::llm
