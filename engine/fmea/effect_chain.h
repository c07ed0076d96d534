// The texts a draft row takes from the circuit: the block a part belongs to and its function
// stated as a requirement with the circuit's own values; the effect chain of a mode kind (local
// effect on the part's pins, next-higher effect on the block's function, end effect of the
// product type reached by following the circuit) with its severity, the severity reason, and the
// recommended action specific to the part. Every text comes from the knowledge package, in the
// draft's language.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/fmea/circuit_functions.h"
#include "engine/models/fmea_db.h"

namespace engine::fmea {

struct CircuitRowTexts {
  std::string block;            // higher-level structure element
  std::string focus;            // "C10, C11, C12 (100nF 16V)"
  std::string function_higher;  // the block's function
  std::string function_focus;   // the part's function as a requirement
  std::string function_lower;   // the characteristic it rests on
};

struct EffectChain {
  std::string local, next_higher, end;
  std::string end_effect_id;  // empty when no end effect resolved
  int severity = 0;           // the end effect's; 0 when none resolved
  bool safety = false;
  std::string severity_reason;
  std::string action;  // the part's specific recommended action
};

// `group`: the references the row lists (the part first); empty: the part alone.
// `product`: the product type, whose function is the top block's.
CircuitRowTexts describe_part(const CircuitFunctions& circuit, const PartFunction& part,
                              const std::vector<std::string>& group, std::string_view product, std::string_view language);

// `mode_local`: the mode's own effect at the part's pins (its class file's local effect), taken
// before the kind's general text when the function gives none; nullptr or empty: the kind's.
EffectChain effect_chain(const CircuitFunctions& circuit, const PartFunction& part,
                         const std::vector<std::string>& group, std::string_view kind, std::string_view product,
                         std::string_view language, const kb::LocalText* mode_local = nullptr);

// The action that closes a protection gap, in the draft's language.
std::string gap_action(const CircuitFunctions& circuit, const ProtectionGap& gap, std::string_view language);

}  // namespace engine::fmea
