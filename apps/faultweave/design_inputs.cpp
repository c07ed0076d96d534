/*
 * Turns the input options of analyze and generate into what the engine needs: the overlay folders,
 * handed to the knowledge package as one list, and a fresh config that names the files and takes
 * its input type from whether a schematic was given.
 */
#include "apps/faultweave/design_inputs.h"

#include <filesystem>
#include <iostream>

#include "engine/exceptions.h"
#include "engine/kb/part_knowledge.h"
#include "engine/user_config/user_config.h"

namespace faultweave_cli {

bool apply_kb_overlays(const std::vector<std::string>& kb) {
  std::vector<std::filesystem::path> overlays;
  try {
    overlays = engine::user_config::knowledge_overlay_dirs();
  } catch (const engine::FaultweaveError& e) {
    std::cerr << "faultweave: " << e.what() << "\n";
    if (!e.user_hint.empty()) std::cerr << "Hint: " << e.user_hint << "\n";
    return false;
  }
  // Appended, not put in front, because position decides precedence: entries from --kb folders win
  // over those from the settings.
  overlays.insert(overlays.end(), kb.begin(), kb.end());
  engine::kb::set_overlay_dirs(std::move(overlays));
  return true;
}

engine::pipeline::PipelineConfig input_config(const DesignInputOptions& inputs) {
  engine::pipeline::PipelineConfig config;
  config.input_type =
      inputs.schematic.empty() ? engine::models::InputType::BOM_NETLIST : engine::models::InputType::SCHEMATIC;
  config.schematic_path = inputs.schematic;
  config.bom_path = inputs.bom;
  config.bom_csv_path = inputs.bom_csv;
  config.netlist_path = inputs.netlist;
  return config;
}

}  // namespace faultweave_cli
