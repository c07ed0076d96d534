/*
 * Checks how a component's reference, role, circuit context, library id and value are turned into
 * a topology type, and how that type then feeds the choice of a location context. A table runs
 * both steps in sequence, so a location is tested with the type just computed for the same part.
 * Its rows cover overlapping clues, where the order of the tests decides, and parts with no clue
 * beyond the reference prefix. Separate tests cover parts named only by their value and the split
 * between specific and generic types.
 */
#include "engine/fmea/effect_analyzer/topology_mapper.h"

#include <gtest/gtest.h>

namespace {

using namespace engine::fmea::effect_analyzer;
using engine::models::ComponentRole;
using engine::models::RoleEstimation;

// The estimation carries the fixed reference "X", so the generic types expected below for R1, FB1
// or U5 can come only from the reference passed as its own argument.
RoleEstimation role(ComponentRole r) { return RoleEstimation{"X", r}; }

// Rows with two clues pin the precedence. C9 has the decoupling role, yet "ESD" in its library id
// makes it esd_protection. U4 with context "termination" stays a can_transceiver, and the context
// changes only its location.
TEST(TopologyMapper, TypeTestsInOrder) {
  struct Case {
    const char* ref;
    ComponentRole role;
    const char* context;
    const char* lib;
    const char* type;
    // Empty for the generic types, which get no location.
    const char* location;
  } cases[] = {
      {"U3", ComponentRole::POWER, "", "Regulator_Switching:TPS54331", "buck_converter", "buck_converter"},
      {"U3", ComponentRole::POWER, "", "Regulator_Linear:AMS1117-3.3", "ldo_regulator", "ldo_regulator"},
      // KiCad's switching-regulator library must not fall to the LDO test through "regulator".
      {"U1", ComponentRole::POWER, "", "Regulator_Switching:LM2596S-5", "buck_converter", "buck_converter"},
      {"U6", ComponentRole::POWER, "", "Regulator_Switching:XYZ123", "buck_converter", "buck_converter"},
      {"U4", ComponentRole::COMMUNICATION, "", "Interface_CAN_LIN:TJA1050", "can_transceiver", "transceiver_pin"},
      {"U4", ComponentRole::COMMUNICATION, "termination", "Interface_CAN_LIN:MCP2551", "can_transceiver", "termination"},
      {"U1", ComponentRole::SIGNAL, "", "MCU_ST_STM32F1:STM32F103C8Tx", "mcu_core", "mcu_core"},
      {"Y1", ComponentRole::CLOCK, "", "Device:Crystal", "crystal_oscillator", "load_capacitor"},
      {"C9", ComponentRole::DECOUPLING, "", "Power_Protection:ESD_cap", "esd_protection", "esd_protection"},
      {"D2", ComponentRole::PROTECTION, "", "Diode:SMBJ24A_TVS", "esd_protection", "esd_protection"},
      {"R8", ComponentRole::OTHER, "voltage_divider", "Device:R", "feedback_divider", "feedback_upper"},
      {"C1", ComponentRole::DECOUPLING, "decoupling", "Device:C", "decoupling_network", "decoupling_local"},
      {"R2", ComponentRole::PULL_UP, "pull_up", "Device:R", "pullup_network", "pullup"},
      {"R3", ComponentRole::PULL_DOWN, "pull_down", "Device:R", "pullup_network", "pulldown"},
      {"R9", ComponentRole::OTHER, "current_sense", "Device:R", "sense_resistor", "sense"},
      {"R5", ComponentRole::OTHER, "termination", "Device:R", "termination_resistor", "termination"},
      {"D4", ComponentRole::PROTECTION, "", "Diode:SS34_Schottky", "reverse_polarity_protection", "reverse_polarity_protection"},
      {"U9", ComponentRole::POWER, "", "Power_Management:LM74700_ideal", "reverse_polarity_protection", "reverse_polarity_protection"},
      {"J1", ComponentRole::COMMUNICATION, "", "Connector:USB_B_Micro", "connector_signal", "connector_signal"},
      {"J2", ComponentRole::POWER, "power_input", "Connector:Screw_Terminal_01x02", "connector_power", "power_input"},
      {"FL1", ComponentRole::FILTER, "input_filter", "", "input_filter", "input_filter"},
      {"R1", ComponentRole::OTHER, "", "", "resistor_generic", ""},
      {"r5", ComponentRole::OTHER, "", "", "resistor_generic", ""},
      {"FB1", ComponentRole::OTHER, "", "", "inductor_generic", ""},
      {"F2", ComponentRole::OTHER, "", "", "fuse_generic", ""},
      {"TP1", ComponentRole::OTHER, "", "", "generic", ""},
      {"U5", ComponentRole::OTHER, "", "", "ic_generic", ""},
      {"Q1", ComponentRole::OTHER, "", "Device:Q_NMOS", "mosfet_generic", ""},
      {"D7", ComponentRole::INDICATOR, "", "Device:LED", "diode_generic", ""},
      {"", ComponentRole::OTHER, "", "", "generic", ""},
  };
  for (const auto& c : cases) {
    const std::string type = extract_topology_type(c.ref, role(c.role), c.context, c.lib);
    EXPECT_EQ(type, c.type) << c.ref << " " << c.lib;
    // The computed type is passed on, not the expected one, so a wrong type can make this check
    // fail too; look at the type failure first.
    EXPECT_EQ(extract_location_context(c.ref, role(c.role), c.context, type), c.location) << c.ref;
  }
}

TEST(TopologyMapper, ValueNamesThePartWhenTheLibraryIdIsMissing) {
  // BOM-and-netlist input: no library id, the value names the part.
  EXPECT_EQ(extract_topology_type("U2", role(ComponentRole::POWER), "", "", "AMS1117-3.3"), "ldo_regulator");
  // Role OTHER and an empty library id leave the value as the only clue to a transceiver; the next
  // call drops the value and falls back to the U prefix.
  EXPECT_EQ(extract_topology_type("U4", role(ComponentRole::OTHER), "", "", "TJA1050T"), "can_transceiver");
  EXPECT_EQ(extract_topology_type("U4", role(ComponentRole::OTHER), "", ""), "ic_generic");
  // A plain component value such as "10k" names no part, so the R prefix still decides.
  EXPECT_EQ(extract_topology_type("R1", role(ComponentRole::OTHER), "", "", "10k"), "resistor_generic");
}

// The fallback types count as not specific, both with a part-class prefix and as bare "generic".
TEST(TopologyMapper, SpecificTypesAreTheDeclaredFifteen) {
  EXPECT_TRUE(is_specific_topology("ldo_regulator"));
  EXPECT_FALSE(is_specific_topology("ic_generic"));
  EXPECT_FALSE(is_specific_topology("connector_generic"));
  EXPECT_FALSE(is_specific_topology("generic"));
}

}  // namespace
