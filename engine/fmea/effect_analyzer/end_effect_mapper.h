// Lifts a component-level end effect to the ECU function it costs (level 1) and, only where an
// explicit mapping exists, to the vehicle function (level 2): no vehicle-level claim is made
// without one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "engine/util/ordered_map.h"

namespace engine::fmea::effect_analyzer {

using FunctionTable = util::OrderedMap<std::string, std::string>;

class EndEffectMapper {
 public:
  // No file: the built-in tables. A file that cannot be read falls back to them silently.
  explicit EndEffectMapper(std::optional<std::filesystem::path> mapping_file = std::nullopt);

  std::string map_to_level_1(std::string_view level_0_effect, std::string_view component_ref,
                             std::string_view topology_type) const;
  std::optional<std::string> map_to_level_2(std::string_view level_1_effect, std::string_view component_ref) const;
  // (level 0 = the input, level 1, level 2 or empty).
  std::tuple<std::string, std::string, std::string> get_effect_chain(std::string_view generic_effect,
                                                                     std::string_view component_ref,
                                                                     std::string_view topology_type) const;

  // Reference tables: ECU functions by group ("power_rails", "communication", "functions") and
  // vehicle functions. The mappings above do not consult them.
  const util::OrderedMap<std::string, FunctionTable>& ecu_functions() const { return ecu_functions_; }
  const FunctionTable& vehicle_functions() const { return vehicle_functions_; }

 private:
  void load_builtin();
  util::OrderedMap<std::string, FunctionTable> ecu_functions_;
  FunctionTable vehicle_functions_;
};

// The process-wide mapper with the built-in tables, built on first use.
const EndEffectMapper& get_end_effect_mapper();

}  // namespace engine::fmea::effect_analyzer
