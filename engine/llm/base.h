// The one interface through which the DFMEA generator asks for rankings, ratings and texts.
// Operations are listed in their slot order; every implementation answers all five.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/models/fmea_db.h"
#include "engine/models/graph.h"
#include "engine/models/llm.h"
#include "engine/util/ordered_map.h"

namespace engine::llm {

// Placeholder values for generate_description, in the order the caller gives them.
using DescriptionContext = util::OrderedMap<std::string, std::string>;

class LLMBackend {
 public:
  virtual ~LLMBackend() = default;

  // Fills the {key} placeholders of `template_text` from `context`.
  virtual std::string generate_description(std::string_view template_text, const DescriptionContext& context) const = 0;

  // Severity, occurrence and detection with one sentence of rationale each. `base_occurrence`
  // and `base_detection` are the knowledge-base ratings, `occurrence_modifier` the environmental
  // profile's factor, `safety_relevant` the effect analysis' verdict.
  virtual models::SODEstimate estimate_sod(std::string_view failure_mode, std::string_view failure_effect,
                                           std::string_view failure_cause, std::string_view component_ref,
                                           models::ComponentRole component_role, std::string_view circuit_context,
                                           int base_occurrence, int base_detection, double occurrence_modifier,
                                           bool safety_relevant) const = 0;

  // The current prevention control text.
  virtual std::string generate_prevention_control(std::string_view failure_mode, std::string_view failure_cause,
                                                  std::string_view component_type,
                                                  models::ComponentRole component_role) const = 0;

  // The current detection control text.
  virtual std::string generate_detection_control(std::string_view failure_mode, std::string_view failure_effect,
                                                 std::string_view component_type,
                                                 models::ComponentRole component_role) const = 0;

  // A recommended action for action priority "H" or "M"; empty means no action.
  virtual std::string generate_recommended_action(std::string_view failure_mode, std::string_view failure_effect,
                                                  std::string_view action_priority, std::string_view component_ref,
                                                  std::string_view component_type) const = 0;

 protected:
  LLMBackend() = default;
  LLMBackend(const LLMBackend&) = default;
  LLMBackend& operator=(const LLMBackend&) = default;
};

}  // namespace engine::llm
