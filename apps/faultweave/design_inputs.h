// What analyze and generate share of their command lines: the design's input files and the
// knowledge package overlays given with --kb.
#pragma once

#include <string>
#include <vector>

#include "engine/pipeline/pipeline.h"

namespace faultweave_cli {

struct DesignInputOptions {
  std::vector<std::string> kb;  // overlay folders, in the order given
  std::string schematic;        // type A
  std::string bom;              // the schematic's BOM (optional)
  std::string bom_csv;          // type B
  std::string netlist;          // type B
};

// Sets the knowledge package overlays: the folders of the kb_dirs setting, then `kb` (a later
// folder's entries win). False, with the message on standard error, when the setting is unusable.
bool apply_kb_overlays(const std::vector<std::string>& kb);

// A run's configuration naming the inputs: type A when a schematic is given, else type B.
engine::pipeline::PipelineConfig input_config(const DesignInputOptions& inputs);

}  // namespace faultweave_cli
