// Starting from a KiCad project: a .kicad_pro file, or the folder holding one, gives the root
// schematic, a BOM that sits beside it, and the worksheet header from the project's text
// variables and the root sheet's title block.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/models/dfmea.h"

namespace engine::pipeline {

struct PipelineConfig;

struct ProjectInput {
  std::filesystem::path project_file;  // the .kicad_pro
  std::filesystem::path root_schematic;
  std::optional<std::filesystem::path> bom;  // a BOM beside the project, when there is one
  std::string name;                          // the project's name (its file name without .kicad_pro)
  models::DFMEAHeader header;                // only the fields the project fills
};

// A .kicad_pro file or a folder (what resolve_project takes), as opposed to a schematic.
bool is_project_path(const std::filesystem::path& path);

// Throws InputError naming what is missing: no project in the folder, several, no root schematic.
ProjectInput resolve_project(const std::filesystem::path& path);

// The project's inputs and header into `config` where the caller left them empty: the caller's
// options win. Sets `project_path`, the schematic, the BOM and the output path when not given.
void apply_project(PipelineConfig& config, const ProjectInput& project);

// <folder>/<name>-dfmea.xlsx beside the input, as KiCad names a project's outputs: the project's
// or schematic's name for type A, the BOM CSV's for type B.
std::filesystem::path default_output_path(const PipelineConfig& config);
// The report beside the workbook, named after it: board-dfmea.xlsx -> board-dfmea.md.
std::filesystem::path default_report_path(const std::filesystem::path& workbook);

}  // namespace engine::pipeline
