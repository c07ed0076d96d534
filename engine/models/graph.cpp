/*
 * Converts roles, confidence levels and path types to and from their texts, and turns a part
 * classification into JSON. Both directions of a conversion scan the same table, so what to_string
 * writes for a listed value parses back to it. Matching is exact: "PullUp" parses, "pullup" gives
 * nullopt.
 */
#include "engine/models/graph.h"

#include "engine/models/enum_names.h"

namespace engine::models {
using detail::Name;
using detail::text_of;
using detail::value_of;

namespace {

// A new enumerator needs a row here: without one, to_string returns an empty text and no text
// parses to it, though everything still compiles.
constexpr Name<ComponentRole> ROLE_NAMES[] = {
    {ComponentRole::POWER, "Power"},
    {ComponentRole::SIGNAL, "Signal"},
    {ComponentRole::PROTECTION, "Protection"},
    {ComponentRole::FILTER, "Filter"},
    {ComponentRole::CLOCK, "Clock"},
    {ComponentRole::COMMUNICATION, "Communication"},
    {ComponentRole::DECOUPLING, "Decoupling"},
    {ComponentRole::PULL_UP, "PullUp"},
    {ComponentRole::PULL_DOWN, "PullDown"},
    {ComponentRole::BYPASS, "Bypass"},
    {ComponentRole::INDICATOR, "Indicator"},
    {ComponentRole::RESET, "Reset"},
    {ComponentRole::DEBUG, "Debug"},
    {ComponentRole::IO_EXPANSION, "IO_Expansion"},
    {ComponentRole::OTHER, "Other"},
};

// The texts are single letters: "H" parses to HIGH, while "HIGH" gives nullopt.
constexpr Name<Confidence> CONFIDENCE_NAMES[] = {
    {Confidence::HIGH, "H"},
    {Confidence::MEDIUM, "M"},
    {Confidence::LOW, "L"},
};

constexpr Name<PathType> PATH_TYPE_NAMES[] = {
    {PathType::POWER, "Power"},
    {PathType::SIGNAL, "Signal"},
    {PathType::PROTECTION, "Protection"},
};

}  // namespace

std::string_view to_string(ComponentRole role) { return text_of(ROLE_NAMES, role); }
std::optional<ComponentRole> parse_component_role(std::string_view text) { return value_of(ROLE_NAMES, text); }
std::string_view to_string(Confidence confidence) { return text_of(CONFIDENCE_NAMES, confidence); }
std::optional<Confidence> parse_confidence(std::string_view text) { return value_of(CONFIDENCE_NAMES, text); }
std::string_view to_string(PathType type) { return text_of(PATH_TYPE_NAMES, type); }
std::optional<PathType> parse_path_type(std::string_view text) { return value_of(PATH_TYPE_NAMES, text); }

// Leaves out reference and label_ja, so a caller that needs to know which part the object
// describes must record that itself.
ordered_json part_classification_json(const PartClassification& p) {
  return ordered_json{{"class", p.part_class},   {"label", p.label}, {"technology", p.technology}, {"package", p.package},
                      {"mounting", p.mounting},  {"rule", p.rule},             {"confidence", p.confidence},
                      {"recognised", p.recognised}, {"reason", p.reason}};
}

}  // namespace engine::models
