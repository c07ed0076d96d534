/*
 * Writes the sentences that justify the severity, occurrence and detection ratings of a failure
 * mode. The ratings arrive as finished numbers and are only quoted; the code gathers the reasons
 * behind them. WhyEngine takes stress ratios from a StressCalculator and test coverage from a
 * DetectionCoverageMatrix, which is filled from a JSON file or answers with a built-in list.
 * get_why_engine() builds one shared engine from the default data files on first use, and a
 * damaged file stops that with an exception.
 */
#include "engine/fmea/why_engine.h"

#include <algorithm>
#include <stdexcept>

#include "engine/exceptions.h"
#include "engine/logging.h"
#include "engine/paths.h"
#include "engine/util/format.h"
#include "engine/util/json.h"
#include "engine/util/text.h"

namespace engine::fmea {

namespace {

using models::ComponentRole;

// Used for a failure mode that matches no loaded key, and so for each mode when nothing was
// loaded. The order matters: the two "medium" methods tie, and the first one is reported.
const CoverageList DEFAULT_COVERAGE = {
    {"functional_test", "medium"}, {"margin_test", "medium"}, {"ripple_test", "none"}, {"halt_hass", "low"}};

struct Named {
  std::string_view key;
  std::string_view text;
};

constexpr Named METHOD_NAMES[] = {{"functional_test", "functional test"},
                                  {"margin_test", "design margin test"},
                                  {"ripple_test", "ripple/impedance measurement"},
                                  {"halt_hass", "accelerated life test (HALT/HASS)"}};

// First keyword contained in the lower-cased effect wins.
constexpr Named ECU_FUNCTION_BY_KEYWORD[] = {
    {"can", "CAN communication"},   {"uart", "serial communication"}, {"spi", "SPI communication"},
    {"i2c", "I2C communication"},   {"adc", "analog conversion"},     {"dac", "digital conversion"},
    {"pwm", "PWM generation"},      {"oscillat", "oscillation"},      {"clock", "clock generation"}};

struct RoleFunction {
  ComponentRole role;
  std::string_view text;
};
// Consulted only when the effect text holds none of the keywords above.
constexpr RoleFunction ECU_FUNCTION_BY_ROLE[] = {
    {ComponentRole::POWER, "power distribution"},        {ComponentRole::SIGNAL, "signal processing"},
    {ComponentRole::PROTECTION, "overvoltage protection"}, {ComponentRole::DECOUPLING, "voltage stability"},
    {ComponentRole::BYPASS, "noise filtering"},          {ComponentRole::FILTER, "signal filtering"},
    {ComponentRole::CLOCK, "timing synchronization"},    {ComponentRole::COMMUNICATION, "external communication"},
    {ComponentRole::INDICATOR, "status indication"},     {ComponentRole::RESET, "system reset"},
    {ComponentRole::PULL_UP, "signal bias"},             {ComponentRole::PULL_DOWN, "signal bias"}};

// Ranks the levels so that they can be compared. An unknown word ranks like "none", which is why
// the loader rejects such words beforehand.
int level_value(std::string_view level) {
  if (level == "high") return 3;
  if (level == "medium") return 2;
  if (level == "low") return 1;
  return 0;
}

// The inverse of level_value(); numbers outside 1 to 3 become "none".
std::string_view level_name(int value) {
  switch (value) {
    case 3: return "high";
    case 2: return "medium";
    case 1: return "low";
    default: return "none";
  }
}

std::string readable_method(std::string_view method) {
  for (const auto& m : METHOD_NAMES)
    if (m.key == method) return std::string(m.text);
  // A method without an entry in the table is shown under its raw key.
  return std::string(method);
}

bool has(std::string_view t, std::string_view w) { return t.find(w) != std::string_view::npos; }

std::string whole(double x) { return std::to_string(util::round_half_even(x)); }

}  // namespace

std::filesystem::path default_detection_coverage_file() { return get_data_dir() / "dfmea_controls" / "detection_coverage.json"; }

DetectionCoverageMatrix::DetectionCoverageMatrix(std::optional<std::filesystem::path> coverage_path) {
  // Without a path no file is touched, and lookups return the built-in list.
  if (!coverage_path) return;
  std::error_code ec;
  std::filesystem::path path = *coverage_path;
  if (!std::filesystem::exists(path, ec)) {
    path = default_detection_coverage_file();
    if (!std::filesystem::exists(path, ec)) {
      logging::get_logger("faultweave")
          .warning("Detection coverage not found: " + path.string() + ". Built-in default coverage used.");
      return;
    }
  }
  try {
    const ordered_json root = util::read_json_file(path);
    if (!root.is_object()) throw std::runtime_error("expected a JSON object of failure modes");
    // Filled aside and moved into coverage_ only after the whole file has passed, so a fault
    // halfway leaves no partial table. The vectors keep the order in which the entries are read,
    // which later decides ties and partial matches.
    std::vector<std::pair<std::string, CoverageList>> loaded;
    for (const auto& [mode, methods] : root.items()) {
      if (!methods.is_object()) throw std::runtime_error("'" + mode + "' is not an object of test methods");
      CoverageList list;
      for (const auto& [method, level] : methods.items()) {
        // A level the rating does not know would count as no detection without a word.
        const std::string text = level.is_string() ? level.get<std::string>() : std::string();
        // A level that is not a string was turned into an empty text above and fails here like any
        // unknown word.
        if (text != "high" && text != "medium" && text != "low" && text != "none")
          throw std::runtime_error("'" + mode + "': '" + method + "' must be high, medium, low or none");
        list.emplace_back(method, text);
      }
      loaded.emplace_back(mode, std::move(list));
    }
    coverage_ = std::move(loaded);
  } catch (const std::exception& e) {
    // Ratings would change without the file; a damaged one stops the run and says which.
    throw ProcessingError("Cannot load detection coverage from " + path.string() + ": " + e.what(), "",
                          "Repair or reinstall the knowledge package");
  }
}

// An exact key wins over a partial one, wherever it stands in the list. The returned reference
// leads into this matrix or to the built-in list, so it must not outlive the matrix.
const CoverageList& DetectionCoverageMatrix::get_coverage_for_failure_mode(std::string_view failure_mode) const {
  for (const auto& [key, list] : coverage_)
    if (key == failure_mode) return list;
  const std::string mode = util::to_lower(failure_mode);
  for (const auto& [key, list] : coverage_)
    if (has(mode, util::to_lower(key))) return list;
  return DEFAULT_COVERAGE;
}

std::pair<std::string, std::string> DetectionCoverageMatrix::get_highest_coverage_level(std::string_view failure_mode) const {
  std::string best_method = "functional_test";
  int best = 0;
  for (const auto& [method, level] : get_coverage_for_failure_mode(failure_mode)) {
    // Only a strictly higher level replaces the best so far, so the earliest of equal methods
    // stays. The built-in list gives "functional_test" with "medium". If no method rises above
    // "none", the answer is "functional_test" with "none".
    if (level_value(level) > best) {
      best = level_value(level);
      best_method = method;
    }
  }
  return {best_method, std::string(level_name(best))};
}

std::string DetectionCoverageMatrix::get_detection_gap_explanation(std::string_view failure_mode) const {
  const auto& list = get_coverage_for_failure_mode(failure_mode);
  const bool any_high = std::any_of(list.begin(), list.end(), [](const auto& m) { return m.second == "high"; });
  const auto none = std::count_if(list.begin(), list.end(), [](const auto& m) { return m.second == "none"; });
  std::string out(failure_mode);
  // The lack of a "high" method is tested first, so the count of "none" matters only when one
  // exists. High, none, none gives the second text and high, low, none the third; the built-in
  // list has no "high" and gives the first.
  if (!any_high)
    out += " cannot be reliably detected by standard functional tests; requires specialized characterization or "
           "accelerated life testing";
  else if (none >= 2)
    out += " is difficult to detect by certain test methods; detection gaps exist for specific operating conditions or "
           "failure modes";
  else
    out += " can be detected by comprehensive testing but may require multiple test methods to achieve full coverage";
  return out;
}

namespace {

// Expects the effect already in lower case, since the keywords are. The effect is more specific
// than the role and is asked first; a role missing from the table ends in the general text.
std::string ecu_function_of_lowered(const std::string& e, ComponentRole role) {
  for (const auto& k : ECU_FUNCTION_BY_KEYWORD)
    if (has(e, k.key)) return std::string(k.text);
  for (const auto& r : ECU_FUNCTION_BY_ROLE)
    if (r.role == role) return std::string(r.text);
  return "circuit operation";
}

}  // namespace

std::string infer_ecu_function(std::string_view failure_effect, ComponentRole role) {
  return ecu_function_of_lowered(util::to_lower(failure_effect), role);
}

// A null calculator means the shared one, which may load its file at this point. The pointer is
// not owned, so a calculator passed in must outlive the engine. Without a matrix the built-in
// coverage is used.
WhyEngine::WhyEngine(const StressCalculator* stress_calculator, std::optional<DetectionCoverageMatrix> coverage_matrix)
    : calculator_(stress_calculator ? stress_calculator : &get_calculator()),
      coverage_(coverage_matrix ? std::move(*coverage_matrix) : DetectionCoverageMatrix{}) {}

std::string WhyEngine::generate_severity_why(std::string_view failure_mode, std::string_view failure_effect,
                                             std::string_view component_ref, ComponentRole component_role,
                                             std::string_view ecu_function, int severity_value,
                                             const RatedValues* rated, const OperatingConditions* operating,
                                             const StressAnalysisResult* stress) const {
  const std::string effect = util::to_lower(failure_effect);
  // The caller's function name wins; otherwise it is inferred from the lowered effect, with no
  // need to lower it again.
  const std::string function =
      ecu_function.empty() ? ecu_function_of_lowered(effect, component_role) : std::string(ecu_function);
  // The order settles mixed texts: "total intermittent loss" is critical, not intermittent.
  const char* descriptor = (has(effect, "system") || has(effect, "total")) ? "critical"
                           : has(effect, "intermittent")                  ? "intermittent"
                                                                          : "significant";
  std::string stress_context;
  if (rated && operating) {
    std::vector<std::string> parts;
    // A temperature of zero counts as not given and drops this part. For a rating of 125 and an
    // ambient of 85 the margin is 40; it turns negative when the ambient is above the rating.
    if (rated->temp_max_c && *rated->temp_max_c != 0 && operating->ambient_temp_max_c &&
        *operating->ambient_temp_max_c != 0) {
      const double rmax = *rated->temp_max_c, amax = *operating->ambient_temp_max_c;
      parts.push_back("operating at " + util::format_real(amax) + "°C vs rated " + util::format_real(rmax) + "°C (" +
                      whole(rmax - amax) + "°C margin)");
    }
    // Added only when rated and operating values are both present, even if the caller passes a
    // stress result.
    if (stress && stress->overall_stress > 0)
      parts.push_back("overall stress ratio " + whole(stress->overall_stress * 100) + "%");
    if (!parts.empty()) stress_context = "; " + util::join(parts, ", ");
  }
  return "S=" + std::to_string(severity_value) + " because loss of " + util::to_lower(failure_mode) + " of " +
         std::string(component_ref) + " (" + std::string(models::to_string(component_role)) + ") results in " +
         descriptor + " failure of " + effect + ", affecting " + function + stress_context;
}

std::string WhyEngine::generate_occurrence_why(std::string_view failure_mode, std::string_view component_type,
                                               const RatedValues* rated, const OperatingConditions* operating,
                                               const StressAnalysisResult* stress_result, int base_occurrence,
                                               int occurrence_value, std::string_view quality_grade) const {
  // A result from the caller is taken as it is, which saves a second calculation; otherwise it is
  // worked out here. When neither is possible the ratios stay zero.
  StressAnalysisResult stress;
  if (stress_result)
    stress = *stress_result;
  else if (rated && operating)
    stress = calculator_->analyze_stress(*rated, *operating);

  std::vector<std::string> items;
  if (rated && operating) {
    // This ratio is not capped, unlike voltage_stress: 30 V on a 10 V rating reads 300% here,
    // while the calculator stops at 2.0.
    if (rated->voltage_v && operating->applied_voltage_v && *rated->voltage_v != 0)
      items.push_back(whole(*operating->applied_voltage_v / *rated->voltage_v * 100) + "% rated voltage (" +
                      util::format_real(*operating->applied_voltage_v) + "V applied, " +
                      util::format_real(*rated->voltage_v) + "V rated)");
    if (rated->temp_min_c && rated->temp_max_c)
      items.push_back("rated for " + whole(*rated->temp_min_c) + " to " + whole(*rated->temp_max_c) +
                      "°C, operating in " + whole(operating->ambient_temp_min_c.value_or(-40.0)) + " to " +
                      whole(operating->ambient_temp_max_c.value_or(85.0)) + "°C environment");
  }
  // The overall stress is quoted only when no voltage or temperature detail could be given; 0.625
  // then reads 62.5%. Otherwise the details stand alone, joined by semicolons.
  const std::string derating = items.empty()
                                   ? "operates at " + util::format_fixed(stress.overall_stress * 100, 1) + "% of rated limits"
                                   : util::join(items, "; ");
  return "O=" + std::to_string(occurrence_value) + " because " + std::string(component_type) + " " +
         std::string(failure_mode) + " has base occurrence " + std::to_string(base_occurrence) + " from DB, with " +
         derating + ", " + std::string(quality_grade) + " qualification";
}

std::string WhyEngine::generate_detection_why(std::string_view failure_mode, std::string_view /*prevention_control*/,
                                              std::string_view detection_control, int detection_value) const {
  // The level and the explanation at the end come from the same coverage list, so the two halves
  // of the sentence agree. A mode on the built-in list reads "is medium-detectability by
  // functional test". An empty detection control is replaced by "design margin test".
  const auto [method, level] = coverage_.get_highest_coverage_level(failure_mode);
  return "D=" + std::to_string(detection_value) + " because " + std::string(failure_mode) + " is " + level +
         "-detectability by " + readable_method(method) + " (via " +
         (detection_control.empty() ? std::string("design margin test") : std::string(detection_control)) + "); " +
         coverage_.get_detection_gap_explanation(failure_mode);
}

const WhyEngine& get_why_engine() {
  // The shared calculator is finished before this engine is, so at exit it is destroyed after it
  // and the stored pointer stays valid. If either file is damaged the exception leaves this
  // function, and the next call starts again.
  static const WhyEngine engine(&get_calculator(), DetectionCoverageMatrix(default_detection_coverage_file()));
  return engine;
}

}  // namespace engine::fmea
