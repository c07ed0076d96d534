// The backend every generation run uses: rates severity from keywords of the effect, takes
// occurrence and detection from the mode's base ratings with the environmental factor, and fills
// the English or Japanese control and action texts of controls/controls.yaml. No language model
// is involved.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/llm/base.h"
#include "engine/llm/control_texts.h"

namespace engine::llm {

class TemplateBackend : public LLMBackend {
 public:
  // Japanese texts exactly for "ja"; any other value (also "JA") gives English.
  // The control texts default to the knowledge package's controls/controls.yaml.
  explicit TemplateBackend(std::string output_language = "en", std::shared_ptr<const ControlTexts> controls = nullptr);

  const std::string& output_language() const { return output_language_; }
  bool is_japanese() const { return is_japanese_; }

  // Fills "{name}" fields ("{{" and "}}" are literal braces). When a field names a key the
  // context lacks, falls back to replacing each "{key}" of the context in order, leaving every
  // other field as written. Any other malformed template throws engine::ProcessingError.
  std::string generate_description(std::string_view template_text, const DescriptionContext& context) const override;

  models::SODEstimate estimate_sod(std::string_view failure_mode, std::string_view failure_effect,
                                   std::string_view failure_cause, std::string_view component_ref,
                                   models::ComponentRole component_role, std::string_view circuit_context,
                                   int base_occurrence, int base_detection, double occurrence_modifier,
                                   bool safety_relevant) const override;

  std::string generate_prevention_control(std::string_view failure_mode, std::string_view failure_cause,
                                          std::string_view component_type,
                                          models::ComponentRole component_role) const override;

  std::string generate_detection_control(std::string_view failure_mode, std::string_view failure_effect,
                                         std::string_view component_type,
                                         models::ComponentRole component_role) const override;

  std::string generate_recommended_action(std::string_view failure_mode, std::string_view failure_effect,
                                          std::string_view action_priority, std::string_view component_ref,
                                          std::string_view component_type) const override;

  // The rules behind estimate_sod and the prevention control, usable on their own.
  // Severity: first effect keyword hit (else 5), at least 7 for Power/Protection, at least 8
  // when safety-relevant, clamped to 1..10.
  static int _estimate_severity(std::string_view failure_effect, models::ComponentRole component_role,
                                bool safety_relevant);
  // Confidence by role alone; the base occurrence is accepted and not used.
  static models::Confidence _determine_confidence(models::ComponentRole component_role, int base_occurrence);
  // "Regulator", "Protection", "Clock", "Capacitor", "Passive", "Active", "Connector" or "default".
  static std::string _guess_category(std::string_view component_type);
  // "S=8 because Safety-relevant failure; Protection component; effect: ..." (or the Japanese form).
  std::string _severity_why(std::string_view failure_effect, int severity, models::ComponentRole component_role,
                            bool safety_relevant) const;

 private:
  std::string output_language_;
  bool is_japanese_;
  std::shared_ptr<const ControlTexts> controls_;
};

}  // namespace engine::llm
