// The parse and analyze requests: read a circuit and report what it holds, without generating.
#include <filesystem>
#include <map>

#include "engine/exceptions.h"
#include "engine/graph/graph_builder.h"
#include "engine/logging.h"
#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/netlist_parser.h"
#include "engine/pipeline/input_report.h"
#include "engine/pipeline/pipeline.h"
#include "engine/server/handlers.h"
#include "engine/util/text.h"

namespace engine::server {
namespace fs = std::filesystem;

namespace {

std::string trimmed_param(const ordered_json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || it->is_null()) return {};
  return util::strip(it->get<std::string>());
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

ordered_json component_entry(const std::string& reference, const std::string& value, const std::string& footprint,
                             const std::string& component_type,
                             const std::map<std::string, const models::RoleEstimation*>& roles) {
  ordered_json j = ordered_json::object();
  j["reference"] = reference;
  j["value"] = value;
  j["footprint"] = footprint;
  j["component_type"] = component_type;
  auto it = roles.find(reference);
  j["role"] = it == roles.end() ? std::string("Other") : std::string(models::to_string(it->second->role));
  j["confidence"] =
      it == roles.end() ? std::string("Medium") : _confidence_label(std::string(models::to_string(it->second->confidence)));
  j["reason"] = it == roles.end() ? std::string() : it->second->reason;
  j["not_fitted"] = false;
  j["not_fitted_reason"] = "";
  return j;
}

std::map<std::string, const models::RoleEstimation*> roles_by_reference(const models::GraphAnalysisResult& analysis) {
  std::map<std::string, const models::RoleEstimation*> roles;
  for (const auto& r : analysis.role_estimations) roles[r.reference] = &r;  // a later estimate wins
  return roles;
}

}  // namespace

ordered_json _handle_parse(const ordered_json& params) {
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

ordered_json _handle_analyze(const ordered_json& params) {
  _apply_knowledge_overlays();
  std::string input_type = trimmed_param(params, "input_type");
  std::string schematic = trimmed_param(params, "schematic_path");
  std::string bom = trimmed_param(params, "bom_path");
  std::string bom_csv = trimmed_param(params, "bom_csv_path");
  std::string netlist = trimmed_param(params, "netlist_path");
  logging::get_logger("engine.server")
      .info("Analyze request: input_type=" + input_type + ", schematic_path=" + schematic + ", bom_path=" + bom +
            ", bom_csv_path=" + bom_csv + ", netlist_path=" + netlist);

  if (input_type.empty()) {
    if (!schematic.empty())
      input_type = "A";
    else if (!bom_csv.empty() && !netlist.empty())
      input_type = "B";
    else
      throw InputError({"error.input_type_required", {}},
                       "Provide schematic_path (Type A) or bom_csv_path + netlist_path (Type B)", "",
                       "Select input files in the file picker");
  }

  ordered_json components = ordered_json::array();
  ordered_json inputs = ordered_json::object();  // how each input file was read
  models::GraphAnalysisResult analysis;
  if (input_type == "A") {
    if (schematic.empty())
      throw InputError({"error.schematic_path_required", {}},
                       "schematic_path is required (input_type='" + input_type + "')", "", "Provide a valid path");
    if (!file_exists(schematic))
      throw InputError({"error.file_not_found", {{"path", schematic}}}, "Schematic file not found: " + schematic, "",
                       "Check the file path and try again");
    auto [sch, a] = pipeline::analyze_schematic(schematic, bom);
    analysis = std::move(a);
    if (!bom.empty()) inputs["bom"] = pipeline::bom_input_report(bom, sch);
    auto roles = roles_by_reference(analysis);
    for (const auto& c : sch.components) {
      components.push_back(component_entry(c.reference, c.value, c.footprint, c.lib_id, roles));
      components.back()["not_fitted"] = c.not_fitted;  // no rows are drafted for it
      components.back()["not_fitted_reason"] = c.not_fitted_reason;
    }
  } else {
    if (bom_csv.empty() || netlist.empty())
      throw InputError({"error.bom_netlist_required", {}}, "bom_csv_path and netlist_path are required for Type B", "",
                       "Select BOM CSV and Netlist files");
    parser::BOMParseResult bom_result = parser::parse_bom_csv(bom_csv);
    if (!bom_result.errors.empty())
      throw InputError("BOM CSV errors: " + util::join(bom_result.errors, "; "), "", "Check your BOM CSV format");
    parser::NetlistParseResult net_result = parser::parse_netlist(netlist);
    if (!net_result.errors.empty())
      throw InputError("Netlist errors: " + util::join(net_result.errors, "; "), "", "Check your Netlist file format");
    inputs["bom"] = pipeline::bom_csv_input_report(bom_csv, bom_result);
    inputs["netlist"] = pipeline::netlist_input_report(netlist, net_result);
    graph::CircuitGraph g = graph::build_circuit_graph_type_b(bom_result, net_result);
    analysis = pipeline::_analyze_graph(g, {});
    auto roles = roles_by_reference(analysis);
    for (const auto& c : bom_result.components)
      components.push_back(component_entry(c.reference, c.value, c.footprint, c.category, roles));
  }

  // Each part's class from the knowledge package, beside its role.
  std::map<std::string, const models::PartClassification*> classes;
  for (const auto& p : analysis.part_classes) classes[p.reference] = &p;
  for (auto& c : components)
    if (auto it = classes.find(c["reference"].get<std::string>()); it != classes.end())
      c["part"] = models::part_classification_json(*it->second);

  ordered_json result = ordered_json::object();
  result["input_type"] = input_type;
  result["inputs"] = std::move(inputs);
  result["components"] = std::move(components);
  result["path_summary"] = ordered_json{{"power_paths", analysis.power_paths.size()},
                                        {"signal_paths", analysis.signal_paths.size()},
                                        {"protection_gaps", analysis.protection_gaps.size()}};
  return result;
}

}  // namespace engine::server
