/*
 * Converts PinType values to their texts and back by searching one shared table, so a new pin type
 * needs a single row here to work in both directions.
 */
#include "engine/models/circuit.h"

namespace engine::models {

namespace {

struct PinTypeName {
  PinType type;
  std::string_view text;
};

constexpr PinTypeName PIN_TYPE_NAMES[] = {
    {PinType::INPUT, "input"},
    {PinType::OUTPUT, "output"},
    {PinType::BIDIRECTIONAL, "bidirectional"},
    {PinType::TRI_STATE, "tri_state"},
    {PinType::PASSIVE, "passive"},
    {PinType::FREE, "free"},
    {PinType::UNSPECIFIED, "unspecified"},
    {PinType::POWER_IN, "power_in"},
    {PinType::POWER_OUT, "power_out"},
    {PinType::OPEN_COLLECTOR, "open_collector"},
    {PinType::OPEN_EMITTER, "open_emitter"},
    {PinType::NO_CONNECT, "no_connect"},
    {PinType::UNKNOWN, "unknown"},
};

}  // namespace

std::string_view to_string(PinType type) {
  for (const auto& e : PIN_TYPE_NAMES)
    if (e.type == type) return e.text;
  // Reached only by a value without a row, which then reads the same as UNKNOWN.
  return "unknown";
}

std::optional<PinType> parse_pin_type(std::string_view text) {
  for (const auto& e : PIN_TYPE_NAMES)
    if (e.text == text) return e.type;
  return std::nullopt;
}

}  // namespace engine::models
