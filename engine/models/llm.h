// Records that cross the text-generation backend interface (engine/llm): ranked failure-mode
// candidates, S/O/D estimates, backend settings, and where a row's content came from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/models/graph.h"

namespace engine::models {

// Where a worksheet row's content came from; the text is stored in DFMEARow::evidence_source.
enum class EvidenceSource { BOM, SCHEMATIC, LLM, TEMPLATE, USER };
std::string_view to_string(EvidenceSource source);
std::optional<EvidenceSource> parse_evidence_source(std::string_view text);

// One failure mode of a part chosen for drafting, in its order. `mode`, `typical_cause` and
// `typical_effect` are in the output language; `mode_en` always carries the mode's English
// name, so keyword rules after the choice do not depend on the display language.
struct RankedFailureMode {
  int failure_mode_id = 0;
  std::string mode;
  std::string mode_type;
  int rank = 0;                  // 1 = most relevant
  double relevance_score = 0.0;  // 0.0 to 1.0, three decimals
  std::string typical_cause;
  std::string typical_effect;
  int base_occurrence = 5;
  int base_detection = 5;
  std::string mode_en;
  bool operator==(const RankedFailureMode&) const = default;
};

// Severity / occurrence / detection for one failure mode, each with one sentence of rationale.
// The generator replaces the three why texts with the rationale engine's after estimation.
struct SODEstimate {
  int severity = 5;
  std::string severity_why;
  int occurrence = 5;
  std::string occurrence_why;
  int detection = 5;
  std::string detection_why;
  Confidence confidence = Confidence::MEDIUM;
  bool operator==(const SODEstimate&) const = default;
};

// Settings of a language-model backend. Only the skeleton backends store one.
struct LLMConfig {
  std::string backend_type = "template";  // "template", "ollama" or "cloud"
  std::string model_name;
  std::string api_key;
  std::string api_url;
  double temperature = 0.3;
  int max_tokens = 1024;
  int timeout = 30;  // seconds per request
  bool fallback_to_template = true;
  bool operator==(const LLMConfig&) const = default;
};

}  // namespace engine::models
