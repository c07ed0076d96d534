// The parse and analyze requests: read a circuit and report what it holds, without generating.
#include <filesystem>
#include <map>

#include "engine/exceptions.h"
#include "engine/logging.h"
#include "engine/pipeline/input_report.h"
#include "engine/pipeline/pipeline.h"
#include "engine/server/handlers.h"
#include "engine/util/text.h"

namespace engine::server {
namespace fs = std::filesystem;

namespace {

// Absent, null and blank values all come back as an empty string, so callers need only test
// empty().
std::string trimmed_param(const ordered_json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || it->is_null()) return {};
  return util::strip(it->get<std::string>());
}

// The error_code overload does not throw: a path that cannot be examined counts as missing and
// gets the caller's "not found" reply.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Builds one entry of the analyze reply. component_type is the lib_id for a schematic part and the
// category for a part from a BOM CSV. Both not_fitted fields get defaults here so that every entry
// has the same keys; handle_analyze overwrites them for schematic parts, the only ones it has that
// information for.
ordered_json component_entry(const std::string& reference, const std::string& value, const std::string& footprint,
                             const std::string& component_type,
                             const std::map<std::string, const models::RoleEstimation*>& roles) {
  ordered_json j = ordered_json::object();
  j["reference"] = reference;
  j["value"] = value;
  j["footprint"] = footprint;
  j["component_type"] = component_type;
  auto it = roles.find(reference);
  // A part without an estimate has no evidence for any role: Other, with low confidence.
  j["role"] = it == roles.end() ? std::string("Other") : std::string(models::to_string(it->second->role));
  j["confidence"] = confidence_label(it == roles.end() ? models::Confidence::LOW : it->second->confidence);
  j["reason"] = it == roles.end() ? std::string() : it->second->reason;
  j["not_fitted"] = false;
  j["not_fitted_reason"] = "";
  return j;
}

// The map borrows pointers into analysis.role_estimations, so the analysis must outlive it and
// that list must not change meanwhile. In handle_analyze this holds because `circuit` lives until
// the function returns.
std::map<std::string, const models::RoleEstimation*> roles_by_reference(const models::GraphAnalysisResult& analysis) {
  std::map<std::string, const models::RoleEstimation*> roles;
  for (const auto& r : analysis.role_estimations) roles[r.reference] = &r;  // a later estimate wins
  return roles;
}

}  // namespace

// Only parses the schematic: no roles, part classes or paths are worked out, and the knowledge
// overlays are not applied. The two checks come before the parser so that an empty path and a
// missing file each get their own error.
ordered_json handle_parse(const ordered_json& params) {
  std::string path = trimmed_param(params, "schematic_path");
  if (path.empty())
    throw InputError({"error.schematic_path_required", {}}, "schematic_path is required", "", "Provide a valid path");
  if (!file_exists(path))
    throw InputError({"error.file_not_found", {{"path", path}}}, "Schematic file not found: " + path, "",
                     "Check the file path and try again");
  models::SchematicData sch = pipeline::parse_schematic(path);
  ordered_json list = ordered_json::array();
  for (const auto& c : sch.components)
    list.push_back(ordered_json{{"reference", c.reference}, {"value", c.value}, {"lib_id", c.lib_id}});
  ordered_json result = ordered_json::object();
  result["components"] = sch.components.size();
  result["nets"] = sch.nets.size();
  result["labels"] = sch.labels.size();
  result["component_list"] = std::move(list);
  return result;
}

// Copies the request into a PipelineConfig, lets analyze_inputs do the reading and analysis, then
// flattens the outcome into one reply. The paths are not checked here; unlike handle_parse, this
// handler leaves that to the pipeline.
ordered_json handle_analyze(const ordered_json& params) {
  // Has to come before analyze_inputs, so that the analysis runs with the overlay directories from
  // the user's settings.
  apply_knowledge_overlays();
  std::string input_type = trimmed_param(params, "input_type");
  std::string schematic = trimmed_param(params, "schematic_path");
  std::string bom = trimmed_param(params, "bom_path");
  std::string bom_csv = trimmed_param(params, "bom_csv_path");
  std::string netlist = trimmed_param(params, "netlist_path");
  logging::get_logger("engine.server")
      .info("Analyze request: input_type=" + input_type + ", schematic_path=" + schematic + ", bom_path=" + bom +
            ", bom_csv_path=" + bom_csv + ", netlist_path=" + netlist);

  pipeline::PipelineConfig config;
  config.input_type = pipeline::requested_input_type(input_type);
  config.schematic_path = schematic;
  config.bom_path = bom;
  config.bom_csv_path = bom_csv;
  config.netlist_path = netlist;
  pipeline::CircuitAnalysis circuit = pipeline::analyze_inputs(config);
  const models::GraphAnalysisResult& analysis = circuit.analysis;
  // From here on the variable holds the type the pipeline settled on, not the text the request
  // sent, and this is what the reply reports.
  input_type = models::to_string(circuit.input_type);

  ordered_json components = ordered_json::array();
  ordered_json inputs = ordered_json::object();  // how each input file was read
  auto roles = roles_by_reference(analysis);
  // Exactly one branch fills the component list. The else branch dereferences bom_csv and netlist
  // directly, so it relies on analyze_inputs setting both whenever it leaves schematic empty.
  if (circuit.schematic) {
    // A BOM is optional beside a schematic: without one, `inputs` stays an empty object in the
    // reply.
    if (!bom.empty()) inputs["bom"] = pipeline::bom_input_report(bom, *circuit.schematic);
    for (const auto& c : circuit.schematic->components) {
      components.push_back(component_entry(c.reference, c.value, c.footprint, c.lib_id, roles));
      components.back()["not_fitted"] = c.not_fitted;  // no rows are drafted for it
      components.back()["not_fitted_reason"] = c.not_fitted_reason;
    }
  } else {
    inputs["bom"] = pipeline::bom_csv_input_report(bom_csv, *circuit.bom_csv);
    inputs["netlist"] = pipeline::netlist_input_report(netlist, *circuit.netlist);
    for (const auto& c : circuit.bom_csv->components)
      components.push_back(component_entry(c.reference, c.value, c.footprint, c.category, roles));
  }

  // Each part's class from the knowledge package, beside its role.
  std::map<std::string, const models::PartClassification*> classes;
  // As with the roles, these are borrowed pointers into the analysis, and the last entry for a
  // reference wins.
  for (const auto& p : analysis.part_classes) classes[p.reference] = &p;
  // The "part" key is added only where a class was found. A component without one lacks the key
  // altogether, rather than holding null.
  for (auto& c : components)
    if (auto it = classes.find(c["reference"].get<std::string>()); it != classes.end())
      c["part"] = models::part_classification_json(*it->second);

  ordered_json result = ordered_json::object();
  result["input_type"] = input_type;
  result["inputs"] = std::move(inputs);
  result["components"] = std::move(components);
  // Only the counts are sent, not the paths or gaps themselves.
  result["path_summary"] = ordered_json{{"power_paths", analysis.power_paths.size()},
                                        {"signal_paths", analysis.signal_paths.size()},
                                        {"protection_gaps", analysis.protection_gaps.size()}};
  return result;
}

}  // namespace engine::server
