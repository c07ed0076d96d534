// faultweave analyze: what the tool understood of a design (parts, roles, nets, paths, gaps) before
// any DFMEA is drafted. Engineers use it to check their inputs.
#include <iomanip>
#include <iostream>
#include <map>
#include <set>

#include "apps/faultweave/commands.h"
#include "engine/exceptions.h"
#include "engine/kb/part_knowledge.h"
#include "engine/graph/graph_builder.h"
#include "engine/models/graph.h"
#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/netlist_parser.h"
#include "engine/pipeline/input_report.h"
#include "engine/pipeline/pipeline.h"
#include "engine/util/format.h"
#include "engine/util/json.h"

namespace faultweave_cli {
namespace {

using engine::ordered_json;

struct AnalyzeOptions {
  std::vector<std::string> kb;
  std::string schematic;
  std::string bom;
  std::string bom_csv;
  std::string netlist;
  std::string format = "text";
  bool verbose = false;
};

ordered_json paths_json(const std::vector<engine::models::PathResult>& paths) {
  ordered_json out = ordered_json::array();
  for (const auto& p : paths) out.push_back(p.description);
  return out;
}

// Components (one entry per reference, pins of all its units) and nets under their graph names,
// and how each input file was read (format, encoding, the header row found, the column mapping).
struct Design {
  ordered_json components = ordered_json::array();
  ordered_json nets = ordered_json::array();
  ordered_json inputs = ordered_json::object();
};

void add_roles(ordered_json& component, const std::map<std::string, const engine::models::RoleEstimation*>& roles) {
  auto it = roles.find(component["reference"].get<std::string>());
  if (it != roles.end()) {
    component["role"] = std::string(engine::models::to_string(it->second->role));
    component["confidence"] = std::string(engine::models::to_string(it->second->confidence));
    component["reason"] = it->second->reason;
    component["sub_role"] = it->second->sub_role;
  } else {
    component["role"] = "Other";
    component["confidence"] = "L";
    component["reason"] = "";
    component["sub_role"] = "";
  }
}

Design design_type_a(const engine::models::SchematicData& sch,
                     const std::map<std::string, const engine::models::RoleEstimation*>& roles) {
  Design d;
  std::map<std::string, std::string> merged;
  for (const auto& [from, to] : engine::graph::build_net_merge_map(sch)) merged[from] = to;
  auto graph_name = [&](const std::string& n) {
    auto it = merged.find(n);
    return it == merged.end() ? n : it->second;
  };
  // A part that is not fitted is on no net of the graph: nothing passes through it.
  std::set<std::string> not_fitted;
  for (const auto& c : sch.components)
    if (c.not_fitted) not_fitted.insert(c.reference);
  std::map<std::pair<std::string, std::string>, std::string> pin_net;
  std::vector<std::string> order;
  std::map<std::string, ordered_json> net_pins;
  for (const auto& net : sch.nets) {
    std::string name = graph_name(net.name);
    if (!net_pins.count(name)) {
      order.push_back(name);
      net_pins[name] = ordered_json::array();
    }
    for (const auto& [ref, pin] : net.pins) {
      if (not_fitted.count(ref)) continue;
      pin_net[{ref, pin}] = name;
      net_pins[name].push_back(ordered_json::array({ref, pin}));
    }
  }
  for (const auto& name : order) d.nets.push_back(ordered_json{{"name", name}, {"pins", net_pins[name]}});

  std::map<std::string, std::size_t> index;
  for (const auto& c : sch.components) {
    auto [it, fresh] = index.emplace(c.reference, d.components.size());
    if (fresh) {
      ordered_json j = ordered_json::object();
      j["reference"] = c.reference;
      j["value"] = c.value;
      j["lib_id"] = c.lib_id;
      j["footprint"] = c.footprint;
      j["sheet_path"] = c.sheet_path;
      j["not_fitted"] = c.not_fitted;
      j["not_fitted_reason"] = c.not_fitted_reason;
      add_roles(j, roles);
      j["pins"] = ordered_json::array();
      d.components.push_back(std::move(j));
    }
    ordered_json& pins = d.components[it->second]["pins"];
    for (const auto& p : c.pins) {
      bool seen = false;
      for (const auto& q : pins) seen = seen || q["number"] == p.number;
      if (seen) continue;
      auto net = pin_net.find({c.reference, p.number});
      pins.push_back(ordered_json{{"number", p.number},
                                  {"name", p.name},
                                  {"net", net == pin_net.end() ? ordered_json() : ordered_json(net->second)}});
    }
  }
  return d;
}

Design design_type_b(const std::string& bom_csv, const engine::parser::BOMParseResult& bom,
                     const std::string& netlist_path, const engine::parser::NetlistParseResult& netlist,
                     const std::map<std::string, const engine::models::RoleEstimation*>& roles) {
  Design d;
  d.inputs["bom"] = engine::pipeline::bom_csv_input_report(bom_csv, bom);
  d.inputs["netlist"] = engine::pipeline::netlist_input_report(netlist_path, netlist);
  std::map<std::string, std::size_t> index;
  auto component = [&](const std::string& ref) -> ordered_json& {
    auto [it, fresh] = index.emplace(ref, d.components.size());
    if (fresh) {
      ordered_json j = ordered_json::object();
      j["reference"] = ref;
      j["value"] = "";
      j["lib_id"] = "";
      j["footprint"] = "";
      j["sheet_path"] = "/";
      j["not_fitted"] = false;
      j["not_fitted_reason"] = "";
      add_roles(j, roles);
      j["pins"] = ordered_json::array();
      d.components.push_back(std::move(j));
    }
    return d.components[it->second];
  };
  for (const auto& c : bom.components) {
    ordered_json& j = component(c.reference);
    j["value"] = c.value;
    j["footprint"] = c.footprint;
  }
  for (const auto& [name, connections] : netlist.nets) {
    ordered_json pins = ordered_json::array();
    for (const auto& c : connections) {
      pins.push_back(ordered_json::array({c.reference, c.pin}));
      component(c.reference)["pins"].push_back(ordered_json{{"number", c.pin}, {"name", c.pin_name}, {"net", name}});
    }
    d.nets.push_back(ordered_json{{"name", name}, {"pins", std::move(pins)}});
  }
  return d;
}

void print_inputs(const ordered_json& inputs) {
  for (const auto& [kind, in] : inputs.items()) {
    std::cout << (kind == "bom" ? "BOM" : "Netlist") << " " << in["file"].get<std::string>() << ": "
              << in["format"].get<std::string>();
    if (!in["encoding"].get<std::string>().empty()) std::cout << ", " << in["encoding"].get<std::string>();
    if (in["header_row"].get<int>() > 0) {
      std::cout << ", header row " << in["header_row"].get<int>() << "\n  columns:";
      bool first = true;
      for (const auto& [field, header] : in["columns"].items()) {
        std::cout << (first ? " " : ", ") << field << " = '" << header.get<std::string>() << "'";
        first = false;
      }
      if (in.contains("unmapped_columns") && !in["unmapped_columns"].empty()) {
        std::cout << "\n  not used:";
        bool f = true;
        for (const auto& u : in["unmapped_columns"]) {
          std::cout << (f ? " '" : ", '") << u.get<std::string>() << "'";
          f = false;
        }
      }
    }
    std::cout << "\n";
    for (const auto& w : in["warnings"]) std::cout << "  warning: " << w.get<std::string>() << "\n";
  }
  if (!inputs.empty()) std::cout << "\n";
}

void print_text(const ordered_json& j) {
  print_inputs(j["inputs"]);
  std::cout << "Input type " << j["input_type"].get<std::string>() << ": " << j["components"].size()
            << " components, " << j["nets"].size() << " nets\n\nComponents\n";
  for (const auto& c : j["components"]) {
    std::cout << "  " << std::left << std::setw(8) << c["reference"].get<std::string>() << std::setw(22)
              << c["value"].get<std::string>() << std::setw(15)
              << (c["role"].get<std::string>() + (c["sub_role"].get<std::string>().empty()
                                                      ? ""
                                                      : " (" + c["sub_role"].get<std::string>() + ")"))
              << " [" << c["confidence"].get<std::string>() << "] " << c["reason"].get<std::string>() << "\n";
    if (c.contains("part")) {
      const auto& p = c["part"];
      std::string detail = p["class"].get<std::string>();
      for (const char* k : {"technology", "package", "mounting"})
        if (!p[k].get<std::string>().empty()) detail += ", " + p[k].get<std::string>();
      std::cout << "          class " << detail << " [" << engine::util::format_fixed(p["confidence"].get<double>(), 2)
                << ", " << p["rule"].get<std::string>() << "]" << (p["recognised"].get<bool>() ? "" : " not recognised")
                << "\n";
    }
  }
  std::vector<std::string> not_fitted;
  for (const auto& c : j["components"])
    if (c["not_fitted"].get<bool>())
      not_fitted.push_back(c["reference"].get<std::string>() + " (" + c["value"].get<std::string>() +
                           "): " + c["not_fitted_reason"].get<std::string>());
  std::cout << "\nNot fitted, no rows drafted (" << not_fitted.size() << ")\n";
  for (const auto& line : not_fitted) std::cout << "  " << line << "\n";
  auto list = [&](const char* title, const ordered_json& items) {
    std::cout << "\n" << title << " (" << items.size() << ")\n";
    for (const auto& i : items) std::cout << "  " << i.get<std::string>() << "\n";
  };
  list("Power paths", j["power_paths"]);
  list("Signal paths", j["signal_paths"]);
  list("Protection paths", j["protection_paths"]);
  std::cout << "\nProtection gaps (" << j["protection_gaps"].size() << ")\n";
  for (const auto& g : j["protection_gaps"])
    std::cout << "  " << g["net_name"].get<std::string>() << ": expected " << g["expected_protection"].get<std::string>()
              << ". " << g["reason"].get<std::string>() << "\n";
  std::cout << "\nNets\n";
  for (const auto& n : j["nets"]) {
    std::cout << "  " << n["name"].get<std::string>() << ":";
    for (const auto& p : n["pins"]) std::cout << " " << p[0].get<std::string>() << "." << p[1].get<std::string>();
    std::cout << "\n";
  }
}

Subcommand add_analyze(CLI::App& parent) {
  auto opts = std::make_shared<AnalyzeOptions>();
  CLI::App* cmd = parent.add_subcommand(
      "analyze", "Show what Faultweave understood of a design: components, roles, nets, paths and protection gaps");
  cmd->add_option("schematic", opts->schematic, "KiCad schematic (.kicad_sch)")->check(CLI::ExistingFile);
  cmd->add_option("--bom", opts->bom, "BOM (CSV or XLSX) for the schematic")->check(CLI::ExistingFile);
  cmd->add_option("--bom-csv", opts->bom_csv, "BOM (CSV or XLSX) for type B input")->check(CLI::ExistingFile);
  cmd->add_option("--netlist", opts->netlist, "Netlist for type B input")->check(CLI::ExistingFile);
  cmd->add_option("--format", opts->format, "text or json (default: text)")->check(CLI::IsMember({"text", "json"}));
  cmd->add_option("--kb", opts->kb, "Knowledge package overlay folder that adds or replaces entries (repeatable)")
      ->check(CLI::ExistingDirectory);
  cmd->add_flag("-v,--verbose", opts->verbose, "Show the log on standard error");

  auto run = [opts, cmd]() -> int {
    bool type_a = !opts->schematic.empty();
    bool type_b = !opts->bom_csv.empty() && !opts->netlist.empty();
    if (type_a == type_b || (!type_a && !opts->bom.empty())) {
      std::cerr << "faultweave analyze: give either SCHEMATIC [--bom FILE] or --bom-csv FILE --netlist FILE\n\n"
                << cmd->help();
      return EXIT_USAGE;
    }
    setup_cli_logging(opts->verbose);
    engine::kb::set_overlay_dirs({opts->kb.begin(), opts->kb.end()});
    engine::pipeline::PipelineConfig config;
    config.input_type = type_a ? "A" : "B";
    config.schematic_path = opts->schematic;
    config.bom_path = opts->bom;
    config.bom_csv_path = opts->bom_csv;
    config.netlist_path = opts->netlist;
    ordered_json out = ordered_json::object();
    try {
      engine::pipeline::CircuitAnalysis circuit = engine::pipeline::analyze_inputs(config);
      const engine::models::GraphAnalysisResult& analysis = circuit.analysis;
      std::map<std::string, const engine::models::RoleEstimation*> roles;
      for (const auto& r : analysis.role_estimations) roles[r.reference] = &r;
      Design design;
      if (circuit.schematic) {
        design = design_type_a(*circuit.schematic, roles);
        if (!opts->bom.empty()) design.inputs["bom"] = engine::pipeline::bom_input_report(opts->bom, *circuit.schematic);
      } else {
        design = design_type_b(opts->bom_csv, *circuit.bom_csv, opts->netlist, *circuit.netlist, roles);
      }
      std::map<std::string, const engine::models::PartClassification*> classes;
      for (const auto& pc : analysis.part_classes) classes[pc.reference] = &pc;
      for (auto& c : design.components) {
        auto it = classes.find(c["reference"].get<std::string>());
        if (it != classes.end()) c["part"] = engine::models::part_classification_json(*it->second);
      }
      out["input_type"] = config.input_type;
      out["inputs"] = std::move(design.inputs);
      out["components"] = std::move(design.components);
      out["nets"] = std::move(design.nets);
      out["power_paths"] = paths_json(analysis.power_paths);
      out["signal_paths"] = paths_json(analysis.signal_paths);
      out["protection_paths"] = paths_json(analysis.protection_paths);
      ordered_json gaps = ordered_json::array();
      for (const auto& g : analysis.protection_gaps)
        gaps.push_back(
            ordered_json{{"net_name", g.net_name}, {"expected_protection", g.expected_protection}, {"reason", g.reason}});
      out["protection_gaps"] = std::move(gaps);
    } catch (const std::exception& e) {
      std::cerr << "faultweave analyze: " << e.what() << "\n";
      if (const auto* fe = dynamic_cast<const engine::FaultweaveError*>(&e); fe != nullptr && !fe->user_hint.empty())
        std::cerr << "Hint: " << fe->user_hint << "\n";
      return EXIT_FAILED;
    }
    if (opts->format == "json")
      std::cout << engine::util::dump_pretty(out) << "\n";
    else
      print_text(out);
    return EXIT_OK;
  };
  return {cmd, run};
}

}  // namespace

FW_REGISTER_COMMAND(20, add_analyze);

}  // namespace faultweave_cli
