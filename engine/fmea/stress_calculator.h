// Derating: a component's rated values against its operating conditions, as stress ratios, an
// occurrence adjustment of -1, 0 or +1 and one sentence for the occurrence reason.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace engine::fmea {

struct RatedValues {
  std::optional<double> voltage_v;
  std::optional<double> power_w;
  std::optional<double> power_mw;
  std::optional<double> current_a;
  std::optional<double> temp_min_c;
  std::optional<double> temp_max_c;
  std::string component_type;
  bool operator==(const RatedValues&) const = default;
};

struct OperatingConditions {
  std::optional<double> applied_voltage_v;
  std::optional<double> applied_power_w;
  std::optional<double> applied_power_mw;
  std::optional<double> applied_current_a;
  std::optional<double> ambient_temp_min_c;
  std::optional<double> ambient_temp_max_c;
  std::string location = "Cabin";
  bool operator==(const OperatingConditions&) const = default;
};

struct StressAnalysisResult {
  double voltage_stress = 0.0;  // 1.0 and above: overstress; each capped at 2.0
  double power_stress = 0.0;
  double thermal_stress = 0.0;
  double overall_stress = 0.0;
  int stress_factor = 0;  // occurrence adjustment -1, 0, +1
  std::string why_statement;
  bool operator==(const StressAnalysisResult&) const = default;
};

// component_defaults/defaults.json under the data directory.
std::filesystem::path default_component_defaults_file();

class StressCalculator {
 public:
  // No path: no defaults. A path that does not exist falls back to the data directory's file;
  // a broken file keeps the entries read before the fault.
  explicit StressCalculator(std::optional<std::filesystem::path> defaults_path = std::nullopt);

  StressAnalysisResult analyze_stress(const RatedValues& rated, const OperatingConditions& operating) const;
  std::optional<RatedValues> get_default_rated_values(std::string_view component_type) const;
  // Ambient range plus the first voltage named in the text ("... on 5V rail" gives 5.0). Not used
  // by generation.
  OperatingConditions estimate_operating_conditions_from_context(std::string_view context, double ambient_min = -40.0,
                                                                 double ambient_max = 85.0) const;

 private:
  void load(const std::filesystem::path& path);
  std::map<std::string, RatedValues, std::less<>> defaults_;
};

// The process-wide calculator with the data directory's defaults, built on first use.
const StressCalculator& get_calculator();

}  // namespace engine::fmea
