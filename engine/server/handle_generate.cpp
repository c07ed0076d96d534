// The generate/export and open_file requests.
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "engine/exceptions.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/project_input.h"
#include "engine/server/handlers.h"
#include "engine/server/jobs.h"
#include "engine/util/text.h"

extern char** environ;

namespace engine::server {
namespace fs = std::filesystem;

namespace {

// A text parameter; a value of another JSON type is the caller's fault and fails the request.
std::string text_param(const ordered_json& params, const char* name, const std::string& fallback = "") {
  auto it = params.find(name);
  if (it == params.end() || it->is_null()) return fallback;
  return it->get<std::string>();
}

bool bool_param(const ordered_json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || it->is_null()) return false;
  if (!it->is_boolean()) throw InputError(std::string(name) + " must be true or false", "", "Send a JSON boolean");
  return it->get<bool>();
}

std::string absolute_path(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(path), ec);
  if (ec) return path;
  fs::path resolved = fs::weakly_canonical(abs, ec);
  return (ec ? abs : resolved).string();
}

ordered_json dfmea_row_json(const models::DFMEARow& r, std::size_t n) {
  ordered_json j = ordered_json::object();
  j["id"] = "d" + std::to_string(n);
  j["higherLevel"] = r.higher_level_element;
  j["focusElement"] = r.focus_element;
  j["lowerLevel"] = r.lower_level_element;
  j["role"] = r.component_role;
  j["function"] = r.function_focus;
  j["failureMode"] = r.failure_mode;
  j["failureEffect"] = r.failure_effect;
  j["failureCause"] = r.failure_cause;
  j["evidenceSource"] = r.evidence_source;
  return j;
}

ordered_json risk_row_json(const models::DFMEARow& r, std::size_t n) {
  ordered_json j = ordered_json::object();
  j["id"] = "r" + std::to_string(n);
  j["focusElement"] = r.focus_element;
  j["failureMode"] = r.failure_mode;
  j["severity"] = r.severity;
  j["severityWhy"] = r.severity_why;
  j["occurrence"] = r.occurrence;
  j["occurrenceWhy"] = r.occurrence_why;
  j["detection"] = r.detection;
  j["detectionWhy"] = r.detection_why;
  j["ap"] = r.action_priority;
  j["confidence"] = _confidence_label(r.confidence);
  j["recommendedAction"] = r.recommended_action;
  return j;
}

}  // namespace

std::string _confidence_label(const std::string& code) {
  if (code == "H") return "High";
  if (code == "L") return "Low";
  return "Medium";
}

namespace {

pipeline::PipelineConfig _generate_config(const ordered_json& params) {
  std::string schematic = util::strip(text_param(params, "schematic_path"));
  std::string bom = util::strip(text_param(params, "bom_path"));
  std::string bom_csv = util::strip(text_param(params, "bom_csv_path"));
  std::string netlist = util::strip(text_param(params, "netlist_path"));
  std::string input_type = util::strip(text_param(params, "input_type"));
  std::string project = util::strip(text_param(params, "project_path"));
  if (schematic.empty()) schematic = project;

  if (input_type.empty()) {
    if (!schematic.empty())
      input_type = "A";
    else if (!bom_csv.empty() && !netlist.empty())
      input_type = "B";
    else
      throw InputError("Provide schematic_path (Type A) or bom_csv_path + netlist_path (Type B)", "",
                       "Select input files");
  }
  if (input_type == "A") {
    if (schematic.empty()) throw InputError("schematic_path is required", "", "Provide a valid path");
    std::error_code ec;
    if (!fs::exists(schematic, ec))
      throw InputError("Schematic file not found: " + schematic, "", "Check the file path and try again");
  } else if (bom_csv.empty() || netlist.empty()) {
    throw InputError("bom_csv_path and netlist_path are required for Type B", "", "Select BOM CSV and Netlist files");
  }

  pipeline::PipelineConfig config;
  config.input_type = input_type;
  config.schematic_path = schematic;
  config.bom_path = bom;
  config.bom_csv_path = bom_csv;
  config.netlist_path = netlist;
  config.header.company_name = text_param(params, "company_name");
  config.header.customer_name = text_param(params, "customer_name");
  config.header.product_name = text_param(params, "product_name");
  // A project (.kicad_pro or its folder) gives the root schematic, its BOM and header fields;
  // what the request names itself wins.
  if (project.empty() && !schematic.empty() && pipeline::is_project_path(schematic)) project = schematic;
  if (!project.empty()) pipeline::apply_project(config, pipeline::resolve_project(project));
  config.fresh = bool_param(params, "fresh");
  config.force = bool_param(params, "force");
  // Each board gets its own workbook beside its input, never one shared name.
  std::string output = text_param(params, "output_path");
  config.output_path = absolute_path(output.empty() ? pipeline::default_output_path(config).string() : output);
  std::string report = util::strip(text_param(params, "report_path"));
  config.report_path = report.empty() ? "" : absolute_path(report);
  config.env_profile_name = text_param(params, "env_profile", "Cabin");
  if (auto it = params.find("max_failure_modes"); it != params.end() && !it->is_null())
    config.max_failure_modes = it->get<int>();
  config.output_language = text_param(params, "output_language", "en");
  config.header.analysis_scope = text_param(params, "analysis_scope");
  config.header.assumptions = text_param(params, "assumptions");
  config.header.lifecycle_phase = text_param(params, "lifecycle_phase", "Design");
  return config;
}

std::optional<std::vector<ordered_json>> _change_log_param(const ordered_json& params) {
  auto it = params.find("change_log");
  if (it == params.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) throw std::runtime_error("change_log must be a list of change records");
  return std::vector<ordered_json>(it->begin(), it->end());
}

ordered_json _generate_result(const pipeline::PipelineConfig& config, const pipeline::PipelineResult& run) {
  ordered_json result = ordered_json::object();
  std::string input_type = run.document ? run.document->input_type : config.input_type;
  result["success"] = true;
  result["excel_path"] = run.excel_path;
  result["report_path"] = run.report_path;
  result["input_type"] = input_type;
  result["analysis_precision"] = input_type == "A" ? "High Precision" : "Standard";
  const models::DFMEAStatistics stats = run.document ? run.document->statistics : models::DFMEAStatistics{};
  result["total_rows"] = stats.total_rows;
  result["ap_high"] = stats.ap_high_count;
  result["ap_medium"] = stats.ap_medium_count;
  result["ap_low"] = stats.ap_low_count;
  ordered_json dfmea_rows = ordered_json::array();
  ordered_json risk_rows = ordered_json::array();
  if (run.document) {
    std::size_t n = 0;
    for (const auto& row : run.document->rows) {
      ++n;
      dfmea_rows.push_back(dfmea_row_json(row, n));
      risk_rows.push_back(risk_row_json(row, n));
    }
  }
  const pipeline::RegenerationSummary& u = run.update;
  ordered_json update = ordered_json::object();
  update["merged"] = u.merged;
  update["updated"] = u.changed;
  update["reviews_kept"] = u.reviews_kept;
  update["added"] = u.added;
  update["removed"] = u.removed;
  update["kept"] = u.kept;
  update["edits_kept"] = u.edits_kept;
  update["backup_path"] = u.backup_path;
  result["update"] = std::move(update);
  result["dfmea_rows"] = std::move(dfmea_rows);
  result["risk_rows"] = std::move(risk_rows);
  return result;
}

}  // namespace

ordered_json _handle_generate(const ordered_json& params) {
  pipeline::PipelineConfig config = _generate_config(params);
  // With a job_id the run's progress can be followed through the progress request.
  JobRun job(params);
  pipeline::PipelineResult run = pipeline::run_pipeline(config, job.callback(), _change_log_param(params));
  // A run frees many small blocks on short-lived threads (reading an earlier workbook above all);
  // without a trim their allocator arenas keep them, and a service that regenerates all day grows.
  ::malloc_trim(0);
  if (!run.success) throw std::runtime_error(run.error);
  return _generate_result(config, run);
}

ordered_json _handle_open_file(const ordered_json& params) {
  std::string path = util::strip(text_param(params, "path"));
  if (path.empty()) throw InputError("path is required", "", "Provide a file path to open");
  std::error_code ec;
  if (!fs::exists(path, ec)) throw InputError("File not found: " + path, "", "Check the file path");
#ifdef __APPLE__
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  // The path is one argument of the opener, never a shell command line.
  std::string opener_arg = opener;
  std::vector<char*> argv = {opener_arg.data(), path.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, opener, nullptr, nullptr, argv.data(), environ) == 0) {
    std::thread([pid] {
      int status = 0;
      waitpid(pid, &status, 0);  // reap it so no zombie is left; the outcome is not reported
    }).detach();
  }
  ordered_json result = ordered_json::object();
  result["status"] = "ok";
  result["path"] = path;
  return result;
}

}  // namespace engine::server
