/*
 * Converts evidence sources to and from their texts through one table, so both directions agree on
 * every listed value.
 */
#include "engine/models/llm.h"

#include <utility>

namespace engine::models {

namespace {

constexpr std::pair<EvidenceSource, std::string_view> EVIDENCE_SOURCE_NAMES[] = {
    {EvidenceSource::BOM, "BOM"},           {EvidenceSource::SCHEMATIC, "Schematic"}, {EvidenceSource::LLM, "LLM"},
    {EvidenceSource::TEMPLATE, "Template"}, {EvidenceSource::USER, "User"},
};

}  // namespace

std::string_view to_string(EvidenceSource source) {
  for (const auto& [value, text] : EVIDENCE_SOURCE_NAMES)
    if (value == source) return text;
  // Reached only for a value without a row, such as an enumerator added to the header alone.
  return {};
}

std::optional<EvidenceSource> parse_evidence_source(std::string_view text) {
  for (const auto& [value, name] : EVIDENCE_SOURCE_NAMES)
    if (name == text) return value;
  return std::nullopt;
}

}  // namespace engine::models
