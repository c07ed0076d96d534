// The common result of the readers that register with the parser registry: the payload, the
// format recognised, a quality score from 0 to 1 and the reader's findings.
#pragma once

#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/util/json.h"

namespace engine::parser {

enum class ParseQuality { HIGH, MEDIUM, LOW, FAILED };

// "H", "M", "L", "F".
std::string_view to_string(ParseQuality quality);
std::optional<ParseQuality> parse_parse_quality(std::string_view text);

// Score thresholds of the quality levels, and the least score a caller may use.
inline constexpr double QUALITY_HIGH_MIN = 0.9;
inline constexpr double QUALITY_MEDIUM_MIN = 0.7;
inline constexpr double QUALITY_USABLE_MIN = 0.5;

// HIGH from 0.9, MEDIUM from 0.7, LOW from 0.5, FAILED below.
ParseQuality quality_level_for(double score);

struct ParseResult {
  // For category "netlist" a NetlistParseResult; for "bom" a sequence of BOM records; for
  // "schematic" a SchematicData. Read it with data_as<T>().
  std::any data;
  std::string format_name;
  double quality_score = 1.0;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  // Format-specific counts and facts ("component_count", ...), in the order the reader set them.
  ordered_json metadata = ordered_json::object();

  ParseQuality quality_level() const { return quality_level_for(quality_score); }
  // A score of at least 0.5 and no errors.
  bool is_usable() const { return quality_score >= QUALITY_USABLE_MIN && errors.empty(); }

  // The payload as T, or nullptr when it is absent or of another type.
  template <typename T>
  const T* data_as() const {
    return std::any_cast<T>(&data);
  }
};

}  // namespace engine::parser
