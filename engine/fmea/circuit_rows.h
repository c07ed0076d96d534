// What the circuit view gives one draft row: the block and function texts of the part, the
// effect chain of the mode's kind with its end effect, severity, reason and action, and the same
// chain in English for the rating steps, which match English texts. Kept apart from the
// generator's steps so that the row assembly stays one call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/fmea/circuit_functions.h"
#include "engine/fmea/effect_analyzer/models.h"
#include "engine/fmea/effect_chain.h"
#include "engine/models/dfmea.h"

namespace engine::fmea {

struct CircuitRow {
  bool drafted = false;  // an end effect resolved: the row takes the circuit's texts and severity
  CircuitRowTexts texts;
  EffectChain chain;                             // in the draft's language
  effect_analyzer::FailureEffectResult english;  // the chain in English, for ratings and controls
};

// `kind`: the mode kind ("" gives no circuit row); `group`: the references of the row, the part first;
// `mode_local`: the mode's own local effect, when it has one.
CircuitRow circuit_row_of(const CircuitFunctions& circuit, const PartFunction& part,
                          const std::vector<std::string>& group, std::string_view kind, std::string_view product,
                          std::string_view language, const kb::LocalText* mode_local = nullptr);

// Structure, function and effect cells of the row from the circuit view.
void apply_circuit_row(models::DFMEARow& row, const CircuitRow& circuit_row);

// A recommended action is required for S >= 9 and for AP H and M.
bool needs_action(int severity, models::ActionPriority action_priority);

// Each protection gap as an action on the first row of the part it reaches unprotected (the row
// with the highest severity), and as a generation note.
void add_protection_gaps(models::DFMEADocument& doc, const CircuitFunctions& circuit, std::string_view language);

}  // namespace engine::fmea
