#include "engine/models/dfmea.h"

namespace engine::models {

std::string_view DFMEADocument::analysis_precision() const { return input_type == "A" ? "High Precision" : "Standard"; }

std::string_view DFMEADocument::analysis_precision_detail() const {
  if (input_type == "A")
    return "Pin-level analysis from KiCad schematic. Component connections and roles are derived "
           "from actual circuit topology.";
  return "Net-level analysis from BOM + Netlist. Component connections are inferred from net names. "
         "Structure analysis confidence may be lower than schematic-based analysis.";
}

}  // namespace engine::models
