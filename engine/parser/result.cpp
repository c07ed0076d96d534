/*
 * Grades a quality score by descending thresholds, and maps the grades to and from one-letter
 * texts through one shared table.
 */
#include "engine/parser/result.h"

#include <array>
#include <utility>

namespace engine::parser {
namespace {

constexpr std::array<std::pair<ParseQuality, std::string_view>, 4> QUALITY_TEXTS{{
    {ParseQuality::HIGH, "H"},
    {ParseQuality::MEDIUM, "M"},
    {ParseQuality::LOW, "L"},
    {ParseQuality::FAILED, "F"},
}};

}  // namespace

std::string_view to_string(ParseQuality quality) {
  for (const auto& [q, text] : QUALITY_TEXTS)
    if (q == quality) return text;
  return "F";
}

std::optional<ParseQuality> parse_parse_quality(std::string_view text) {
  // The match is exact and case-sensitive: "h" or an empty text gives nullopt.
  for (const auto& [q, t] : QUALITY_TEXTS)
    if (t == text) return q;
  return std::nullopt;
}

ParseQuality quality_level_for(double score) {
  // The order matters, as each test relies on the higher ones having failed; NaN fails them all
  // and ends as FAILED.
  if (score >= QUALITY_HIGH_MIN) return ParseQuality::HIGH;
  if (score >= QUALITY_MEDIUM_MIN) return ParseQuality::MEDIUM;
  if (score >= QUALITY_USABLE_MIN) return ParseQuality::LOW;
  return ParseQuality::FAILED;
}

}  // namespace engine::parser
