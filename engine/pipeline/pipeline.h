// The run from input files to a DFMEA workbook: read the inputs (a KiCad schematic with an
// optional BOM, or a BOM CSV with a netlist), build and analyse the circuit graph, build the
// knowledge base, generate the document, write the workbook and, when asked, the report.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/db/failure_mode_db.h"
#include "engine/exceptions.h"
#include "engine/graph/circuit_graph.h"
#include "engine/i18n/locale.h"
#include "engine/models/circuit.h"
#include "engine/models/dfmea.h"
#include "engine/models/graph.h"
#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/netlist_parser.h"
#include "engine/pipeline/regenerate.h"
#include "engine/util/json.h"

namespace engine::pipeline {

struct PipelineConfig {
  std::optional<models::InputType> input_type;  // none: decided from the paths (see resolve_inputs)
  std::string schematic_path;
  std::string project_path;  // carried; read by no stage
  std::string bom_path;      // optional BOM for type A
  std::string bom_csv_path;  // type B
  std::string netlist_path;  // type B
  std::string output_path = "dfmea_output.xlsx";
  std::string report_path;  // empty: no report
  std::string env_profile_name = "Cabin";
  int max_failure_modes = 5;
  std::string output_language = "en";
  // The product type whose end effects and severities the draft uses (end_effects/<type>.yaml).
  std::string product_type = "generic";
  // The FMEDA's safety goals (end-effect ids of the product type) and ASIL; no goal: no FMEDA.
  std::vector<models::SafetyGoal> safety_goals;
  std::string asil;
  models::DFMEAHeader header;
  // Draft from scratch even when the output is an earlier workbook of ours (its review is not
  // carried over; the old file is still backed up).
  bool fresh = false;
  // Replace an output that is not a workbook of ours, or read-only, or not a regular file.
  bool force = false;
};

// Decides the input type and checks that the files it needs are named: an empty type is decided
// from the paths (a schematic: type A; a BOM CSV and a netlist: type B); A needs a schematic that
// exists, B needs a BOM CSV and a netlist. Sets `input_type`; throws InputError (SchematicParseError for a missing schematic) otherwise. Every run, the
// service's requests and the command line decide their inputs here.
void resolve_inputs(PipelineConfig& config);

// The input type a request or command line names: none for an empty text (decided from the paths),
// A or B; any other text is an InputError naming it.
std::optional<models::InputType> requested_input_type(std::string_view text);

// A circuit read and analysed: the schematic (type A) or the BOM CSV and netlist as read (type B),
// the circuit graph and its analyses.
struct CircuitAnalysis {
  models::InputType input_type = models::InputType::SCHEMATIC;
  std::optional<models::SchematicData> schematic;
  std::optional<parser::BOMParseResult> bom_csv;
  std::optional<parser::NetlistParseResult> netlist;
  graph::CircuitGraph graph;
  models::GraphAnalysisResult analysis;
};

struct PipelineResult {
  std::optional<models::DFMEADocument> document;
  std::string excel_path;
  std::string report_path;
  std::optional<models::SchematicData> schematic;
  std::optional<models::GraphAnalysisResult> analysis;
  bool success = false;
  // The failure as the user reads it, its stage named first ("Schematic parse error: ...").
  std::string error;
  // What the failure is about, as raised: the service's error code follows it.
  ErrorKind error_kind = ErrorKind::OTHER;
  // For the log, and what the user can do about it, when the failure says (the engine's own errors).
  std::string error_detail;
  std::string error_hint;
  // The raised message's name and values, for its translation (empty name: none).
  MessageKey error_key;
  // What regenerating into an earlier workbook kept and changed (merged false: nothing to keep).
  RegenerationSummary update;
};

// (message, percentage 0-100)
using ProgressCallback = std::function<void(const std::string& message, int percent)>;

// Never throws: every failure comes back in the result.
PipelineResult run_pipeline(const PipelineConfig& config, const ProgressCallback& progress_callback = {},
                            const std::optional<std::vector<ordered_json>>& change_log = std::nullopt);

// The inputs resolved (resolve_inputs), read, built into the circuit graph and analysed: the first
// half of a run, and all of the analyze request and command. Raises the input's failures.
CircuitAnalysis analyze_inputs(const PipelineConfig& config, const ProgressCallback& progress = {});

// The schematic stage on its own (the parse request).
models::SchematicData parse_schematic(const std::string& path);

// A connected knowledge base filled from the data directory.
db::FailureModeDB load_knowledge_base();

}  // namespace engine::pipeline
