// The safety mechanisms the FMEDA recognises from the circuit, with their diagnostic coverage and
// reason, the ASIL targets of the hardware metrics and the exposure time of latent faults, read
// from safety/mechanisms.yaml of the knowledge package (format: data/schema/safety.md).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kb/mode_knowledge.h"
#include "engine/kb/part_knowledge.h"

namespace engine::kb {

struct SafetyMechanism {
  std::string id;
  LocalText name;
  std::vector<std::string> provided_by;    // classes of the part that provides it
  std::vector<std::string> requires_classes;  // classes that must also be fitted (the reader)
  bool covers_self = false;                // covers the providing part's own modes only
  std::vector<std::string> covers_classes;  // else: the classes whose parts it covers
  std::vector<std::string> provider_functions;  // a provider must have one of these circuit functions
  int min_providers = 1;                    // providers needed (2: two paths measuring the same quantity)
  std::vector<std::string> for_products;    // only for these product types (their messages are protected)
  std::vector<std::string> covers_kinds;    // mode kinds it detects
  std::vector<std::string> covers_modes;    // else or besides: the mode ids it detects
  std::vector<std::string> covers_end_effects;  // only modes reaching these end effects; empty: any
  std::vector<std::string> sensed_through;  // a covered part's output rail must be measured by a part of these functions
  std::vector<std::string> disabled_by_kinds;  // kinds of the provider's modes that switch it off
  std::vector<std::string> disabled_by_modes;  // mode ids of the provider that switch it off
  LocalText not_disabled_on_board;          // why no mode of this board switches it off (the check runs elsewhere)
  std::string level;                        // low | medium | high
  double dc_percent = 0.0;
  LocalText reason;
  Origin origin;
};

struct AsilTarget {
  std::string asil;
  double spfm_percent = 0.0, lfm_percent = 0.0, pmhf_fit = 0.0;
  Origin origin;
};

struct SafetyKnowledge {
  double lifetime_hours = 0.0;
  std::vector<AsilTarget> targets;
  std::vector<SafetyMechanism> mechanisms;
  std::vector<std::string> files;
  const AsilTarget* target(std::string_view asil) const;
};

// Reads safety/mechanisms.yaml of each directory in turn; an overlay mechanism with the id of an
// earlier one replaces it, an overlay's targets and lifetime replace the earlier ones. Throws
// KnowledgeError naming file and line. A package without the file yields no mechanisms.
SafetyKnowledge load_safety_knowledge(const std::vector<std::filesystem::path>& package_dirs);

// Unknown classes, kinds, modes and circuit functions, coverage that does not match its level
// (low 60, medium 90, high 99), duplicate ids, Japanese texts that are not Japanese, targets outside
// 0..100, and a mechanism whose own failure could never count: no mode of a providing class
// switches it off and no reason is given why none does.
std::vector<Problem> check_safety_knowledge(const SafetyKnowledge& safety, const PartKnowledge& parts,
                                            const ModeKnowledge& modes);

std::shared_ptr<const SafetyKnowledge> active_safety_knowledge();

}  // namespace engine::kb
