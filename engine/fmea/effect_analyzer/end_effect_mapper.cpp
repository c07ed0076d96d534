#include "engine/fmea/effect_analyzer/end_effect_mapper.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <initializer_list>

#include "engine/util/file.h"
#include "engine/util/text.h"

namespace engine::fmea::effect_analyzer {

namespace {

bool has_any(std::string_view e, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return e.find(w) != std::string_view::npos; });
}

FunctionTable read_table(const YAML::Node& node) {
  FunctionTable table;
  if (!node || node.IsNull()) return table;
  if (!node.IsMap()) throw std::runtime_error("not a map");
  for (const auto& kv : node) table[kv.first.as<std::string>()] = kv.second.as<std::string>();
  return table;
}

}  // namespace

EndEffectMapper::EndEffectMapper(std::optional<std::filesystem::path> mapping_file) {
  load_builtin();
  if (!mapping_file) return;
  try {
    const YAML::Node root = YAML::Load(util::read_file(*mapping_file));
    if (!root.IsMap()) throw std::runtime_error("top level is not a map");
    util::OrderedMap<std::string, FunctionTable> ecu;
    if (const auto groups = root["ecu_functions"]; groups && !groups.IsNull()) {
      if (!groups.IsMap()) throw std::runtime_error("ecu_functions is not a map");
      for (const auto& kv : groups) ecu[kv.first.as<std::string>()] = read_table(kv.second);
    }
    FunctionTable vehicle = read_table(root["vehicle_functions"]);
    ecu_functions_ = std::move(ecu);
    vehicle_functions_ = std::move(vehicle);
  } catch (const std::exception&) {
    load_builtin();
  }
}

void EndEffectMapper::load_builtin() {
  ecu_functions_ = {};
  ecu_functions_["power_rails"] = {{"VCC_3V3", "3.3V logic supply for MCU and peripherals"},
                                   {"VCC_5V", "5V sensor and transceiver supply"},
                                   {"VCC_12V", "Main vehicle battery supply"}};
  ecu_functions_["communication"] = {{"CAN", "Vehicle CAN bus communication"},
                                     {"UART", "Debug/diagnostic serial communication"},
                                     {"SPI", "High-speed peripheral communication"}};
  ecu_functions_["functions"] = {{"MCU_CORE", "Main control logic execution"},
                                 {"SENSOR_ADC", "Analog sensor signal acquisition"},
                                 {"ACTUATOR_PWM", "Actuator drive output"},
                                 {"CLOCK", "System clock generation and distribution"}};
  vehicle_functions_ = {{"CAN_loss", "Unable to communicate with vehicle network (loss of command authority)"},
                        {"MCU_malfunction", "ECU enters undefined state, potential erratic behavior"},
                        {"Power_loss", "Loss of primary power supply, system shutdown"},
                        {"Clock_loss", "System clock absent, processor unable to execute code"}};
}

std::string EndEffectMapper::map_to_level_1(std::string_view level_0_effect, std::string_view component_ref,
                                            std::string_view topology_type) const {
  const std::string e = util::to_lower(level_0_effect);
  // Anything about voltage or lost power is a supply effect first, whatever else it says.
  if (has_any(e, {"power loss", "voltage"})) {
    if (has_any(e, {"3.3v", "3v", "vcc_3v3"})) return "Loss of 3.3V logic supply, MCU malfunction likely";
    if (has_any(e, {"5v", "vcc_5v"})) return "Loss of 5V sensor/transceiver supply";
    if (has_any(e, {"12v", "vcc_12v", "battery"})) return "Loss of main vehicle battery supply to ECU";
    return "Power supply loss to " + std::string(component_ref) + ", dependent circuits non-functional";
  }
  if (has_any(e, {"can"}) && has_any(e, {"communication", "loss"}))
    return "Loss of CAN bus communication, inability to receive/transmit vehicle network messages";
  if (has_any(e, {"clock"}) && has_any(e, {"fail", "absent", "loss"}))
    return "System clock absent, MCU unable to execute program code, complete loss of ECU function";
  if (has_any(e, {"mcu", "processor", "cpu"}) && has_any(e, {"fail", "malfunction", "undefined"}))
    return "MCU enters reset or undefined state, firmware execution halted or erratic";
  if (has_any(e, {"signal"}) && has_any(e, {"loss"}))
    return "Loss of signal communication to/from " + std::string(component_ref);
  if (has_any(e, {"noise", "ripple"}) && has_any(e, {"supply"}))
    return "Increased power supply noise, potential ADC errors and clock jitter";
  if (has_any(e, {"watchdog", "protection"}))
    return "Loss of watchdog/protection function, undetected system hangs possible";
  if (has_any(e, {"loss", "failure"}))
    return "ECU function loss related to " + std::string(topology_type) + ": " + std::string(level_0_effect);
  return "ECU function degradation: " + std::string(level_0_effect);
}

std::optional<std::string> EndEffectMapper::map_to_level_2(std::string_view level_1_effect,
                                                           std::string_view /*component_ref*/) const {
  const std::string e = util::to_lower(level_1_effect);
  if (has_any(e, {"loss of can", "unable to communicate"}))
    return "Loss of vehicle network communication, may affect subsystem coordination and command authority";
  if (has_any(e, {"clock absent", "mcu unable to execute"})) return "Complete ECU failure, loss of all controlled functions";
  if (has_any(e, {"watchdog"})) return "Undetected system hang in ECU may lead to erratic command outputs";
  return std::nullopt;
}

std::tuple<std::string, std::string, std::string> EndEffectMapper::get_effect_chain(std::string_view generic_effect,
                                                                                    std::string_view component_ref,
                                                                                    std::string_view topology_type) const {
  std::string l1 = map_to_level_1(generic_effect, component_ref, topology_type);
  std::string l2 = map_to_level_2(l1, component_ref).value_or("");
  return {std::string(generic_effect), std::move(l1), std::move(l2)};
}

const EndEffectMapper& get_end_effect_mapper() {
  static const EndEffectMapper mapper;
  return mapper;
}

}  // namespace engine::fmea::effect_analyzer
