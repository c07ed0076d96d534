/*
 * Compares what a component is rated for with what it is exposed to, and turns the worst ratio
 * into an occurrence adjustment and a sentence. The rated values come from a JSON file that load()
 * reads during construction into defaults_. Callers fetch a copy by component type and hand it,
 * with the operating conditions, to analyze_stress(), which uses its arguments alone. With no file
 * to be found the table stays empty and a warning is logged, while a damaged file throws.
 * get_calculator() shares one instance, which is const and so serves lookups and arithmetic only.
 */
#include "engine/fmea/stress_calculator.h"

#include <re2/re2.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "engine/exceptions.h"
#include "engine/logging.h"
#include "engine/paths.h"
#include "engine/util/format.h"
#include "engine/util/json.h"
#include "engine/util/text.h"

namespace engine::fmea {

namespace {

// A number, or a text that reads wholly as one (blanks around it allowed); anything else is absent.
std::optional<double> to_real(const ordered_json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (!v.is_string()) return std::nullopt;
  const std::string s = util::strip(v.get<std::string>());
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE from
  // earlier code would reject a good number.
  errno = 0;
  const double d = std::strtod(s.c_str(), &end);
  // The end pointer must reach the end of the text, so "50V" is absent rather than 50, as is a
  // value outside the range of double.
  if (end != s.c_str() + s.size() || errno == ERANGE) return std::nullopt;
  return d;
}

// The first of `keys` present with a usable number, scaled by its factor.
std::optional<double> first_real(const ordered_json& entry, std::initializer_list<std::pair<const char*, double>> keys) {
  for (const auto& [key, scale] : keys) {
    auto it = entry.find(key);
    if (it == entry.end()) continue;
    // A value that does not read as a number is passed over and the next key gets its turn.
    if (auto d = to_real(*it)) return *d * scale;
  }
  return std::nullopt;
}

// Zero counts as not given, so analyze_stress() puts its fallback in place of an ambient limit of
// 0.
bool known_nonzero(const std::optional<double>& v) { return v && *v != 0.0; }

}  // namespace

std::filesystem::path default_component_defaults_file() { return get_data_dir() / "component_defaults" / "defaults.json"; }

StressCalculator::StressCalculator(std::optional<std::filesystem::path> defaults_path) {
  if (defaults_path) load(*defaults_path);
}

void StressCalculator::load(const std::filesystem::path& requested) {
  std::error_code ec;
  std::filesystem::path path = requested;
  // With the error_code overload, a path that cannot be checked counts as missing instead of
  // throwing, and the search moves on to the default file.
  if (!std::filesystem::exists(path, ec)) {
    path = default_component_defaults_file();
    if (!std::filesystem::exists(path, ec)) {
      logging::get_logger("faultweave")
          .warning("Component defaults not found: " + path.string() + ". No rated values: stress ratios are left out.");
      return;
    }
  }
  try {
    const ordered_json root = util::read_json_file(path);
    if (!root.is_array()) throw std::runtime_error("expected a JSON array of component types");
    // Keys the calculator reads; a value it cannot read, or a key it does not know, would drop a
    // rated value without a word, so both are errors.
    static constexpr std::string_view RATED_KEYS[] = {"rated_voltage_v", "rated_voltage_out_v", "rated_voltage_in_v",
                                                      "rated_power_w",   "rated_power_mw",      "rated_current_a",
                                                      "rated_current_ma", "temp_range_min",     "temp_range_max"};
    std::size_t index = 0;
    for (const auto& entry : root) {
      // Counted from 1, so the first array element is "entry 1" in the error texts.
      ++index;
      const std::string where = "entry " + std::to_string(index);
      if (!entry.is_object()) throw std::runtime_error(where + " is not an object");
      auto type = entry.find("component_type");
      if (type == entry.end() || !type->is_string() || type->get<std::string>().empty())
        throw std::runtime_error(where + " has no component_type");
      RatedValues r;
      r.component_type = type->get<std::string>();
      for (const auto& [key, value] : entry.items()) {
        if (key == "component_type") continue;
        if (std::find(std::begin(RATED_KEYS), std::end(RATED_KEYS), key) == std::end(RATED_KEYS))
          throw std::runtime_error(where + " (" + r.component_type + "): unknown key '" + key + "'");
        // After this check a null from first_real() below can only mean that the key is not in the
        // entry.
        if (!to_real(value)) throw std::runtime_error(where + " (" + r.component_type + "): '" + key + "' is not a number");
      }
      // Key order is the preference: the plain rating, then the output side, then the input side.
      r.voltage_v = first_real(entry, {{"rated_voltage_v", 1.0}, {"rated_voltage_out_v", 1.0}, {"rated_voltage_in_v", 1.0}});
      if (auto w = first_real(entry, {{"rated_power_w", 1.0}})) {
        r.power_w = w;
      } else if (auto mw = first_real(entry, {{"rated_power_mw", 1.0}})) {
        // Milliwatts are stored as watts, so 250 becomes 0.25; power_mw stays unset for values
        // from the file.
        r.power_w = *mw / 1000.0;
      }
      r.current_a = first_real(entry, {{"rated_current_a", 1.0}, {"rated_current_ma", 0.001}});
      r.temp_min_c = first_real(entry, {{"temp_range_min", 1.0}});
      r.temp_max_c = first_real(entry, {{"temp_range_max", 1.0}});
      // A later entry of the same type replaces the earlier one whole; fields are not merged.
      // std::move is only a cast here, so the key is still intact when it is read.
      defaults_[r.component_type] = std::move(r);
    }
  } catch (const std::exception& e) {
    // Stress ratios, and with them ratings, would change without the file; a damaged one stops
    // the run and says which.
    defaults_.clear();
    throw ProcessingError("Cannot load component defaults from " + path.string() + ": " + e.what(), "",
                          "Repair or reinstall the knowledge package");
  }
}

StressAnalysisResult StressCalculator::analyze_stress(const RatedValues& rated, const OperatingConditions& op) const {
  StressAnalysisResult r;
  // The rating must be above zero to serve as a divisor. 5 V on a 10 V part gives 0.5, and 30 V
  // gives 2.0 instead of 3.0 because of the cap.
  if (rated.voltage_v && *rated.voltage_v > 0 && op.applied_voltage_v)
    r.voltage_stress = std::min(*op.applied_voltage_v / *rated.voltage_v, 2.0);

  // Watts win when both units are rated. Each branch reads only the applied power in its own unit,
  // so a rating in watts is not compared with an applied value in milliwatts.
  if (rated.power_w && *rated.power_w > 0) {
    const double applied = op.applied_power_w.value_or(0.0);
    if (applied > 0) r.power_stress = std::min(applied / *rated.power_w, 2.0);
  } else if (rated.power_mw && *rated.power_mw > 0) {
    const double applied = op.applied_power_mw.value_or(0.0);
    if (applied > 0) r.power_stress = std::min(applied / *rated.power_mw, 2.0);
  }

  // Both limits are needed, in rising order, because their distance is the divisor below.
  if (rated.temp_min_c && rated.temp_max_c && *rated.temp_max_c > *rated.temp_min_c) {
    const double range = *rated.temp_max_c - *rated.temp_min_c;
    const double amb_min = known_nonzero(op.ambient_temp_min_c) ? *op.ambient_temp_min_c : -40.0;
    const double amb_max = known_nonzero(op.ambient_temp_max_c) ? *op.ambient_temp_max_c : 85.0;
    // Only the excursion beyond the rated range counts, and the worse end is taken. Rated -20 to
    // 70 in an ambient of -40 to 85 is 15 over at the top and 20 under at the bottom, so 20.
    const double violation =
        std::max(std::max(amb_max - *rated.temp_max_c, 0.0), std::max(*rated.temp_min_c - amb_min, 0.0));
    // An excursion of a fifth of the rated range counts as 1.0: with the range of 90 above, 20 /
    // 18 gives about 1.11.
    if (violation > 0) r.thermal_stress = std::min(violation / (0.2 * range), 2.0);
  }

  // The worst ratio decides, not a sum. A ratio that could not be worked out stays 0.0 and so does
  // not raise it.
  r.overall_stress = std::max({r.voltage_stress, r.power_stress, r.thermal_stress});
  const std::string p = util::format_fixed(r.overall_stress * 100.0, 1) + "%";
  // Exactly 0.5 falls in the middle band, and so does exactly 0.75.
  if (r.overall_stress < 0.5) {
    r.stress_factor = -1;
    r.why_statement = "Component operates well below rated limits (stress ratio " + p + "); excellent design margin";
  } else if (r.overall_stress <= 0.75) {
    r.stress_factor = 0;
    r.why_statement = "Component operates within acceptable derating (stress ratio " + p + "); good design margin";
  } else {
    r.stress_factor = 1;
    r.why_statement = "Component operates near or above rated limits (stress ratio " + p + "); limited design margin";
  }
  return r;
}

std::optional<RatedValues> StressCalculator::get_default_rated_values(std::string_view component_type) const {
  auto it = defaults_.find(component_type);
  if (it == defaults_.end()) return std::nullopt;
  return it->second;
}

OperatingConditions StressCalculator::estimate_operating_conditions_from_context(std::string_view context,
                                                                                 double ambient_min,
                                                                                 double ambient_max) const {
  // Compiled once, on the first call, and shared by later ones.
  static const RE2 voltage(R"((\d+\.?\d*)\s*[Vv](?:olts?)?)");
  OperatingConditions op;
  op.ambient_temp_min_c = ambient_min;
  op.ambient_temp_max_c = ambient_max;
  std::string number;
  // The leftmost match wins, so "12V in, 5V out" gives 12. Without a match applied_voltage_v stays
  // unset, and the voltage ratio is then left out.
  if (RE2::PartialMatch(re2::StringPiece(context.data(), context.size()), voltage, &number))
    op.applied_voltage_v = std::strtod(number.c_str(), nullptr);
  return op;
}

const StressCalculator& get_calculator() {
  // If the constructor throws, the static stays uninitialised and the next call tries the file
  // again.
  static const StressCalculator calculator(default_component_defaults_file());
  return calculator;
}

}  // namespace engine::fmea
