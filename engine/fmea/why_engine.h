// One-sentence reasons for the S, O and D ratings that cite the facts behind them: the effect
// chain and the ECU function it hits, base occurrence against rated and operating temperature,
// and how well the usual test methods catch the failure mode. Always English.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/fmea/stress_calculator.h"
#include "engine/models/graph.h"

namespace engine::fmea {

// Test method -> level ("high", "medium", "low", "none"), in file order.
using CoverageList = std::vector<std::pair<std::string, std::string>>;

// dfmea_controls/detection_coverage.json under the data directory.
std::filesystem::path default_detection_coverage_file();

class DetectionCoverageMatrix {
 public:
  // No path: empty. A path that does not exist falls back to the data directory's file; a file
  // that cannot be read or parsed leaves the coverage empty.
  explicit DetectionCoverageMatrix(std::optional<std::filesystem::path> coverage_path = std::nullopt);

  // The exact entry, else the first entry whose key occurs in the mode (ignoring case), else the
  // default coverage.
  const CoverageList& get_coverage_for_failure_mode(std::string_view failure_mode) const;
  // (method, level): the first method with the strictly highest level.
  std::pair<std::string, std::string> get_highest_coverage_level(std::string_view failure_mode) const;
  std::string get_detection_gap_explanation(std::string_view failure_mode) const;

  std::size_t size() const { return coverage_.size(); }

 private:
  std::vector<std::pair<std::string, CoverageList>> coverage_;
};

class WhyEngine {
 public:
  // No calculator: the process-wide one. No matrix: an empty one.
  explicit WhyEngine(const StressCalculator* stress_calculator = nullptr,
                     std::optional<DetectionCoverageMatrix> coverage_matrix = std::nullopt);

  std::string generate_severity_why(std::string_view failure_mode, std::string_view failure_effect,
                                    std::string_view component_ref, models::ComponentRole component_role,
                                    std::string_view ecu_function = {}, int severity_value = 5,
                                    const RatedValues* rated_values = nullptr,
                                    const OperatingConditions* operating_conditions = nullptr,
                                    const StressAnalysisResult* stress_result = nullptr) const;

  std::string generate_occurrence_why(std::string_view failure_mode, std::string_view component_type,
                                      const RatedValues* rated_values = nullptr,
                                      const OperatingConditions* operating_conditions = nullptr,
                                      const StressAnalysisResult* stress_result = nullptr, int base_occurrence = 5,
                                      int occurrence_value = 5,
                                      std::string_view quality_grade = "AEC-Q200 typical") const;

  // The prevention control is accepted for symmetry with the worksheet; the reason does not cite it.
  std::string generate_detection_why(std::string_view failure_mode, std::string_view prevention_control = {},
                                     std::string_view detection_control = {}, int detection_value = 5) const;

  const DetectionCoverageMatrix& coverage() const { return coverage_; }

 private:
  const StressCalculator* calculator_;
  DetectionCoverageMatrix coverage_;
};

// The ECU function an effect hits: by keyword of the effect, else by the role.
std::string infer_ecu_function(std::string_view failure_effect, models::ComponentRole role);

// The process-wide engine: process-wide calculator, coverage from the data directory.
const WhyEngine& get_why_engine();

}  // namespace engine::fmea
