// The FMEDA of a draft: every mode of every part with its rate under the profile, classified
// against each safety goal, and the hardware metrics per goal.
//
// Rules, per goal:
// - A mode violates the goal when the end effect its effect chain reaches is one the goal names.
// - A mechanism of the package is present when enough parts of a providing class are fitted (with
//   one of the circuit functions it asks of a provider, where it asks; two for redundant
//   measurement paths), a part of each required class too, and the product type is one it is for
//   (message protection is a decision of the vehicle's communication concept). It covers a mode
//   of the kinds or mode ids it sees, on the providing part itself (covers_self) or on the parts
//   of the classes it watches, for a monitored rail only when a part of a sensing function sits
//   on that part's output rail, and where it names end effects only for modes reaching one (a
//   receiver's time-out reveals a silent node, it does not free a blocked bus); of several, the
//   highest coverage counts.
// - A violating mode without a covering mechanism is a single-point fault (all of its rate); with
//   one it is a residual fault, λRF = λ·(1 − DC), and the covered part λ·DC is a detected
//   multiple-point fault.
// - A mode of a providing part that does not violate the goal but switches the mechanism off
//   (its kind or id is one the mechanism names as disabling it), while the mechanism covers a
//   violating mode of this goal, is a latent multiple-point fault with all of its rate: nothing
//   tests the mechanism itself.
// - Every other mode is safe. The safety-related parts are those with a violating mode and the
//   providers of a mechanism that covers one; only their modes enter the sums.
// - SPFM = 1 − Σ(λSPF + λRF)/Σλ; LFM = 1 − ΣλMPF,latent/(Σλ − ΣλSPF − ΣλRF);
//   PMHF ≈ ΣλSPF + ΣλRF + ½·ΣλMPF,latent·ΣλMPF,detected·T (T the package's lifetime hours; rates
//   in FIT, so the last term carries 10⁻⁹). A sum that is zero gives a metric of 100 %.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/kb/circuit_knowledge.h"
#include "engine/kb/safety_knowledge.h"
#include "engine/models/fmeda.h"

namespace engine::fmea {

models::FmedaResult compute_fmeda(const std::vector<models::FmedaModeInput>& modes,
                                  const std::vector<models::SafetyGoal>& goals, std::string_view asil,
                                  const kb::SafetyKnowledge& safety, std::string_view language,
                                  std::string_view product = {});

// The metrics of one goal from its rows (the sums, SPFM, LFM, PMHF), as the sheet's formulas work them out.
void sum_fmeda_goal(models::FmedaGoalResult& goal, double lifetime_hours);

// Why a goal cannot be used with the product type: an empty text, no end effect, or an end effect
// the product's table (or the generic one) does not hold; empty when it can.
std::string safety_goal_problem(const models::SafetyGoal& goal, const kb::CircuitKnowledge& knowledge,
                                std::string_view product);

// "TEXT=id[,id...]" as the command line gives a goal; the text is everything before the last '='.
// Throws std::invalid_argument when there is no '=' or nothing on either side.
models::SafetyGoal parse_safety_goal(std::string_view text);

}  // namespace engine::fmea
