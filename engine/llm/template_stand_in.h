// Common base of the backends whose model client is not built yet: every operation forwards
// unchanged to an English template backend, so they give exactly the template texts and never
// contact anything.
#pragma once

#include "engine/llm/base.h"
#include "engine/llm/template_backend.h"

namespace engine::llm {

// Holds one private TemplateBackend and answers the generation calls of LLMBackend through it,
// returning its results as they are. A derived class can override one operation while the others
// keep the template behaviour. Nothing is stored between calls: the member is set up once in the
// constructor and used only through const methods.
class TemplateStandIn : public LLMBackend {
 public:
  std::string generate_description(std::string_view template_text,
                                   const DescriptionContext& context) const override {
    // Nothing is caught here, so the engine::ProcessingError of a malformed template reaches the
    // caller.
    return templates_.generate_description(template_text, context);
  }
  models::SODEstimate estimate_sod(std::string_view failure_mode, std::string_view failure_effect,
                                   std::string_view failure_cause, std::string_view component_ref,
                                   models::ComponentRole component_role, std::string_view circuit_context,
                                   int base_occurrence, int base_detection, double occurrence_modifier,
                                   bool safety_relevant) const override {
    // Several neighbouring parameters share a type, so swapped arguments would still compile: keep
    // effect before cause, and base_occurrence before base_detection.
    return templates_.estimate_sod(failure_mode, failure_effect, failure_cause, component_ref, component_role,
                                   circuit_context, base_occurrence, base_detection, occurrence_modifier,
                                   safety_relevant);
  }
  std::string generate_prevention_control(std::string_view failure_mode, std::string_view failure_cause,
                                          std::string_view component_type,
                                          models::ComponentRole component_role) const override {
    return templates_.generate_prevention_control(failure_mode, failure_cause, component_type, component_role);
  }
  std::string generate_detection_control(std::string_view failure_mode, std::string_view failure_effect,
                                         std::string_view component_type,
                                         models::ComponentRole component_role) const override {
    return templates_.generate_detection_control(failure_mode, failure_effect, component_type, component_role);
  }
  std::string generate_recommended_action(std::string_view failure_mode, std::string_view failure_effect,
                                          std::string_view action_priority, std::string_view component_ref,
                                          std::string_view component_type) const override {
    return templates_.generate_recommended_action(failure_mode, failure_effect, action_priority, component_ref,
                                                  component_type);
  }

 protected:
  // Protected, so this base can be constructed only as part of a derived class. It takes no
  // language and no control texts: is_japanese() of the member is false, and the controls argument
  // keeps its default.
  TemplateStandIn() : templates_("en") {}

 private:
  TemplateBackend templates_;
};

}  // namespace engine::llm
