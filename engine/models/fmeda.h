// The functional-safety view of a draft: the safety goals a run is given (a text and the end
// effects of the product that violate it), and the FMEDA worked out from the same parts and modes:
// every mode of every part with its failure rate under the profile, its fault class against each
// goal, the mechanism that covers it, and the metrics per goal.
#pragma once

#include <string>
#include <vector>

namespace engine::models {

struct SafetyGoal {
  std::string text;
  std::vector<std::string> end_effects;  // end-effect ids of the product type that violate it
  bool operator==(const SafetyGoal&) const = default;
};

// One mode of one part as the FMEDA reads it (all modes of the class for the part's technology,
// whatever the draft's relevance threshold kept).
struct FmedaModeInput {
  std::string reference, part_class, technology;
  std::string class_label;  // the class as the draft's language names it
  std::string mode_id, mode_name, kind;
  double share_percent = 0.0;
  double part_fit = 0.0;  // the part's rate under the profile (all modes)
  std::string rate_source;
  std::string stresses;   // the factors applied: temperature, stress ratio, environment
  std::string end_effect_id;  // the end effect the mode reaches; empty when none resolved
  // Where the part sits in the circuit, for the mechanisms that see only some parts: its circuit
  // functions, the rail it sits on and the rail it supplies (empty when none).
  std::vector<std::string> functions;
  std::string rail, output_rail;
  bool operator==(const FmedaModeInput&) const = default;
};

enum class FaultClass { SAFE, SINGLE_POINT, RESIDUAL, MULTIPLE_POINT_LATENT };

struct FmedaRow {
  FmedaModeInput mode;
  bool violates = false;
  FaultClass fault_class = FaultClass::SAFE;
  std::string mechanism_id, mechanism_name;  // the covering (or disabled) mechanism
  double dc_percent = 0.0;                   // its coverage of this mode; 0 without one
  double mode_fit = 0.0;
  double spf_fit = 0.0, rf_fit = 0.0, mpf_latent_fit = 0.0, mpf_detected_fit = 0.0;
  // The fingerprint of the mechanism, coverage and latent flag as drafted, when the row carries a
  // reviewer's edit of them from the earlier workbook; empty: the row shows the draft.
  std::string draft_fingerprint;
  bool operator==(const FmedaRow&) const = default;
};

struct FmedaGoalResult {
  SafetyGoal goal;
  std::vector<FmedaRow> rows;  // the safety-related parts' modes, part by part
  double total_fit = 0.0, spf_fit = 0.0, rf_fit = 0.0, mpf_latent_fit = 0.0, mpf_detected_fit = 0.0;
  double spfm = 1.0, lfm = 1.0, pmhf_fit = 0.0;
  bool operator==(const FmedaGoalResult&) const = default;
};

struct AsilTargets {
  std::string asil;  // "A".."D"; empty: none given
  double spfm_min = 0.0, lfm_min = 0.0;  // fractions; 0: no target
  double pmhf_max_fit = 0.0;             // 0: no target
  bool operator==(const AsilTargets&) const = default;
};

struct FmedaResult {
  std::vector<FmedaGoalResult> goals;
  AsilTargets targets;
  double lifetime_hours = 0.0;  // the exposure of latent faults in the PMHF estimate
  bool operator==(const FmedaResult&) const = default;
};

}  // namespace engine::models
