// faultweave analyze: what the tool understood of a design (parts, roles, nets, paths, gaps) before
// any DFMEA is drafted. Engineers use it to check their inputs.
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "apps/faultweave/commands.h"
#include "apps/faultweave/design_inputs.h"
#include "engine/fmea/circuit_functions.h"
#include "engine/kb/circuit_knowledge.h"
#include "engine/exceptions.h"
#include "engine/kb/part_knowledge.h"
#include "engine/user_config/user_config.h"
#include "engine/graph/graph_builder.h"
#include "engine/models/graph.h"
#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/netlist_parser.h"
#include "engine/pipeline/input_report.h"
#include "engine/pipeline/pipeline.h"
#include "engine/util/format.h"
#include "engine/util/json.h"
#include "engine/util/text.h"

namespace faultweave_cli {
namespace {

using engine::ordered_json;

struct AnalyzeOptions : DesignInputOptions {
  std::string format = "text";
  std::string lang;  // empty: the output-language setting, else the locale
  bool verbose = false;
};

// What analyze shows of one component: one entry per reference, pins of all its units.
struct PinView {
  std::string number;
  std::string name;
  std::optional<std::string> net;  // absent for a pin on no net of the graph
};

// The defaults are what gets shown when a source says nothing: a part without a role estimation
// stays "Other" with confidence "L", and type B input, which sets no sheet path or lib_id, keeps
// "/" and an empty id.
struct ComponentView {
  std::string reference;
  std::string value;
  std::string lib_id;
  std::string footprint;
  std::string sheet_path = "/";
  bool not_fitted = false;
  std::string not_fitted_reason;
  std::string role = "Other";
  std::string confidence = "L";
  std::string reason;
  std::string sub_role;
  std::vector<PinView> pins;
  // Not owned: points into analysis.part_classes of the AnalyzeView that holds this component, so
  // that vector must not change or go away while the view is in use. Null when the part has no
  // classification.
  const engine::models::PartClassification* part = nullptr;
  ordered_json circuit;  // what the part does in the circuit; null when no function was found
};

struct NetView {
  std::string name;
  std::vector<std::pair<std::string, std::string>> pins;  // (reference, pin number)
};

// Components and nets under their graph names, and how each input file was read (format,
// encoding, the header row found, the column mapping).
struct Design {
  std::vector<ComponentView> components;
  std::vector<NetView> nets;
  ordered_json inputs = ordered_json::object();
};

// Everything the two output forms read, gathered before either starts writing. The components
// point into analysis, so a copy of this struct would still point into the analysis of the one it
// was copied from.
struct AnalyzeView {
  std::string input_type;
  Design design;
  engine::models::GraphAnalysisResult analysis;
  std::vector<engine::fmea::ProtectionGap> topology_gaps;  // protection the topology shows missing
};

using RoleIndex = std::unordered_map<std::string, const engine::models::RoleEstimation*>;

void add_roles(ComponentView& component, const RoleIndex& roles) {
  auto it = roles.find(component.reference);
  if (it == roles.end()) return;
  component.role = std::string(engine::models::to_string(it->second->role));
  component.confidence = std::string(engine::models::to_string(it->second->confidence));
  component.reason = it->second->reason;
  component.sub_role = it->second->sub_role;
}

// The standard library has no hash for std::pair. The factor 31 makes the order of the two strings
// count: with string hashes 2 and 3, (a, b) gives 2 * 31 + 3 = 65 and (b, a) gives 3 * 31 + 2 =
// 95.
struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const {
    return std::hash<std::string>{}(p.first) * 31 + std::hash<std::string>{}(p.second);
  }
};

// Builds the type A view in two passes over the schematic: the nets first, which also fills
// pin_net, then the components, which look up each pin's net in it. The passes cannot be swapped,
// or every pin would come out without a net.
Design design_type_a(const engine::models::SchematicData& sch, const RoleIndex& roles) {
  Design d;
  std::unordered_map<std::string, std::string> merged;
  for (auto& [from, to] : engine::graph::build_net_merge_map(sch)) merged.emplace(std::move(from), std::move(to));
  // Makes one lookup and follows no chains, so the merge map has to give the final name directly.
  // The result refers either to the argument or into merged, and that object must outlive its use.
  auto graph_name = [&](const std::string& n) -> const std::string& {
    auto it = merged.find(n);
    return it == merged.end() ? n : it->second;
  };
  // A part that is not fitted is on no net of the graph: nothing passes through it.
  std::unordered_set<std::string> not_fitted;
  for (const auto& c : sch.components)
    if (c.not_fitted) not_fitted.insert(c.reference);
  std::unordered_map<std::pair<std::string, std::string>, std::string, PairHash> pin_net;
  std::unordered_map<std::string, std::size_t> net_index;
  for (const auto& net : sch.nets) {
    const std::string& name = graph_name(net.name);
    // Several schematic nets can end up under one graph name; the first creates the entry and
    // later ones add their pins to it. With N1 merged into N2, net N1 holding R1.1 and net N2
    // holding U1.3 become one net N2 with both pins.
    auto [it, fresh] = net_index.emplace(name, d.nets.size());
    if (fresh) d.nets.push_back({name, {}});
    NetView& view = d.nets[it->second];
    for (const auto& [ref, pin] : net.pins) {
      // The net entry already exists at this point, so a net whose pins all belong to parts that
      // are not fitted is still listed, with no pins.
      if (not_fitted.count(ref)) continue;
      pin_net[{ref, pin}] = name;
      view.pins.emplace_back(ref, pin);
    }
  }

  std::unordered_map<std::string, std::size_t> index;
  for (const auto& c : sch.components) {
    // Units of one part share a reference. The first unit met supplies the value, footprint and
    // sheet path, and later units only add pins, so the order of sch.components decides which
    // unit's sheet is shown.
    auto [it, fresh] = index.emplace(c.reference, d.components.size());
    if (fresh) {
      ComponentView v;
      v.reference = c.reference;
      v.value = c.value;
      v.lib_id = c.lib_id;
      v.footprint = c.footprint;
      v.sheet_path = c.sheet_path;
      v.not_fitted = c.not_fitted;
      v.not_fitted_reason = c.not_fitted_reason;
      add_roles(v, roles);
      d.components.push_back(std::move(v));
    }
    std::vector<PinView>& pins = d.components[it->second].pins;
    for (const auto& p : c.pins) {
      // A pin that several units carry is listed once, under the name that the first of them gives
      // it.
      bool seen = false;
      for (const auto& q : pins) seen = seen || q.number == p.number;
      if (seen) continue;
      auto net = pin_net.find({c.reference, p.number});
      // The lookup fails for an unconnected pin and also for the pins of a part that is not
      // fitted, because the net pass left those out of pin_net.
      pins.push_back({p.number, p.name, net == pin_net.end() ? std::nullopt : std::optional<std::string>(net->second)});
    }
  }
  return d;
}

// Builds the type B view from two sources that need not list the same parts. BOM rows come first
// and so lead the order; a reference found only in the netlist is appended with an empty value and
// footprint, and one found only in the BOM keeps an empty pin list.
Design design_type_b(const std::string& bom_csv, const engine::parser::BOMParseResult& bom,
                     const std::string& netlist_path, const engine::parser::NetlistParseResult& netlist,
                     const RoleIndex& roles) {
  Design d;
  d.inputs["bom"] = engine::pipeline::bom_csv_input_report(bom_csv, bom);
  d.inputs["netlist"] = engine::pipeline::netlist_input_report(netlist_path, netlist);
  std::unordered_map<std::string, std::size_t> index;
  // Finds or creates the entry for a reference, giving it its role when it is created. The
  // returned reference points into a vector that a later call may grow, so it must not be kept
  // across calls.
  auto component = [&](const std::string& ref) -> ComponentView& {
    auto [it, fresh] = index.emplace(ref, d.components.size());
    if (fresh) {
      ComponentView v;
      v.reference = ref;
      add_roles(v, roles);
      d.components.push_back(std::move(v));
    }
    return d.components[it->second];
  };
  for (const auto& c : bom.components) {
    ComponentView& v = component(c.reference);
    v.value = c.value;
    v.footprint = c.footprint;
  }
  for (const auto& [name, connections] : netlist.nets) {
    NetView net{name, {}};
    for (const auto& c : connections) {
      net.pins.emplace_back(c.reference, c.pin);
      component(c.reference).pins.push_back({c.pin, c.pin_name, name});
    }
    d.nets.push_back(std::move(net));
  }
  return d;
}

// A text of the dictionary that the user's language may name differently ("Power" role, a
// not-fitted reason): its name in `language` where there is one, else the text itself.
std::string named(const std::string& section, const std::string& text, std::string_view language) {
  const std::string key = section + "." + text;
  const engine::i18n::Locale locale = engine::i18n::from_code(language);
  try {
    // English needs no lookup because the text itself is the English name. A text with a dot is
    // returned as it is, since dots separate the parts of a key and it could address a different
    // entry.
    if (locale == engine::i18n::Locale::EN || text.empty() || text.find('.') != std::string::npos ||
        !engine::i18n::get_dictionary()->has_key(key, locale))
      return text;
    return engine::i18n::t(key, locale);
  } catch (const std::exception&) {
    return text;
  }
}

// A not-fitted reason ("; "-joined phrases of the schematic reader) in `language`.
std::string not_fitted_reason(const std::string& reason, std::string_view language) {
  if (language == "en") return reason;
  std::vector<std::string> parts;
  // Each phrase is looked up on its own, so a known phrase is translated even when its neighbour
  // has no entry and stays as written.
  for (const std::string& r : engine::util::split(reason, "; ")) parts.push_back(named("generation.not_fitted_reason", r, language));
  try {
    // The separator depends on the language too. If its lookup throws, the whole reason is
    // returned as it came, not a half-translated one.
    return engine::util::join(parts, engine::i18n::t("generation.reason_separator", engine::i18n::from_code(language)));
  } catch (const std::exception&) {
    return reason;
  }
}

void write_paths(engine::util::PrettyJsonWriter& w, const char* key, const std::vector<engine::models::PathResult>& paths) {
  w.key(key);
  w.begin_array();
  for (const auto& p : paths) w.value(p.description);
  w.end_array();
}

// The JSON form, written as it goes: a large board's tree would cost more than its text.
std::string json_text(const AnalyzeView& view, std::string_view lang) {
  std::string out;
  engine::util::PrettyJsonWriter w(out);
  w.begin_object();
  w.key("input_type");
  w.value(view.input_type);
  w.key("inputs");
  w.value(view.design.inputs);
  w.key("components");
  w.begin_array();
  for (const auto& c : view.design.components) {
    w.begin_object();
    // The keys appear in the order they are written here. The string fields are split over two
    // loops so that the boolean not_fitted can stand between them, and the pairs hold pointers,
    // which avoids copying each string.
    for (const auto& [k, v] : {std::pair{"reference", &c.reference}, {"value", &c.value}, {"lib_id", &c.lib_id},
                               {"footprint", &c.footprint}, {"sheet_path", &c.sheet_path}}) {
      w.key(k);
      w.value(*v);
    }
    w.key("not_fitted");
    w.value(c.not_fitted);
    const std::string reason = not_fitted_reason(c.not_fitted_reason, lang);
    for (const auto& [k, v] : {std::pair{"not_fitted_reason", &reason}, {"role", &c.role},
                               {"confidence", &c.confidence}, {"reason", &c.reason}, {"sub_role", &c.sub_role}}) {
      w.key(k);
      w.value(*v);
    }
    w.key("pins");
    w.begin_array();
    for (const auto& p : c.pins) {
      w.begin_object();
      w.key("number");
      w.value(p.number);
      w.key("name");
      w.value(p.name);
      w.key("net");
      if (p.net)
        w.value(*p.net);
      else
        w.null();
      w.end_object();
    }
    w.end_array();
    // The part and circuit keys are left out, not set to null, when there is nothing to report, so
    // a reader of the JSON must test for them. A pin's net key, by contrast, is always written.
    if (c.part != nullptr) {
      w.key("part");
      w.value(engine::models::part_classification_json(*c.part));
    }
    if (!c.circuit.is_null()) {
      w.key("circuit");
      w.value(c.circuit);
    }
    w.end_object();
  }
  w.end_array();
  w.key("nets");
  w.begin_array();
  for (const auto& n : view.design.nets) {
    w.begin_object();
    w.key("name");
    w.value(n.name);
    w.key("pins");
    w.begin_array();
    for (const auto& [ref, pin] : n.pins) {
      w.begin_array();
      w.value(ref);
      w.value(pin);
      w.end_array();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  write_paths(w, "power_paths", view.analysis.power_paths);
  write_paths(w, "signal_paths", view.analysis.signal_paths);
  write_paths(w, "protection_paths", view.analysis.protection_paths);
  w.key("protection_gaps");
  w.begin_array();
  for (const auto& g : view.analysis.protection_gaps) {
    w.begin_object();
    w.key("net_name");
    w.value(g.net_name);
    w.key("expected_protection");
    w.value(g.expected_protection);
    w.key("reason");
    w.value(g.reason);
    w.end_object();
  }
  w.end_array();
  w.key("topology_gaps");
  w.begin_array();
  for (const auto& g : view.topology_gaps)
    w.value(ordered_json{{"kind", g.kind}, {"entry", g.entry}, {"target", g.target}, {"missing", g.missing},
                         {"nets", g.nets}});
  w.end_array();
  w.end_object();
  return out;
}

// Expects each report to hold file, format, encoding, header_row and warnings, and columns too
// once there is a header row: they are read by const indexing, which does not create an absent
// key. Only unmapped_columns is optional and tested first. For type A without --bom the object is
// empty and nothing is printed, not even the blank line.
void print_inputs(const ordered_json& inputs, std::string_view lang) {
  for (const auto& [kind, in] : inputs.items()) {
    std::cout << say(kind == "bom" ? "analyze.bom" : "analyze.netlist", lang) << " " << in["file"].get<std::string>()
              << ": " << in["format"].get<std::string>();
    if (!in["encoding"].get<std::string>().empty()) std::cout << ", " << in["encoding"].get<std::string>();
    if (in["header_row"].get<int>() > 0) {
      std::cout << ", " << say("analyze.header_row", lang, {{"row", in["header_row"].get<int>()}}) << "\n  "
                << say("analyze.columns", lang);
      bool first = true;
      for (const auto& [field, header] : in["columns"].items()) {
        std::cout << (first ? " " : ", ") << field << " = '" << header.get<std::string>() << "'";
        first = false;
      }
      if (in.contains("unmapped_columns") && !in["unmapped_columns"].empty()) {
        std::cout << "\n  " << say("analyze.not_used", lang);
        bool f = true;
        for (const auto& u : in["unmapped_columns"]) {
          std::cout << (f ? " '" : ", '") << u.get<std::string>() << "'";
          f = false;
        }
      }
    }
    std::cout << "\n";
    for (const auto& w : in["warnings"])
      std::cout << "  " << say("analyze.warning", lang, {{"message", w.get<std::string>()}}) << "\n";
  }
  if (!inputs.empty()) std::cout << "\n";
}

void print_text(const AnalyzeView& view, std::string_view lang) {
  const Design& d = view.design;
  const engine::models::GraphAnalysisResult& a = view.analysis;
  print_inputs(d.inputs, lang);
  std::cout << say("analyze.summary", lang,
                   {{"type", view.input_type}, {"components", d.components.size()}, {"nets", d.nets.size()}})
            << "\n\n" << say("analyze.components", lang) << "\n";
  for (const auto& c : d.components) {
    const std::string role = named("excel.value.role", c.role, lang);
    // std::left stays set on the stream while setw holds for one item, so each column sets its own
    // width. Role and sub-role are joined first to be padded as one item. A longer text is not cut
    // and pushes the rest of the line to the right.
    std::cout << "  " << std::left << std::setw(8) << c.reference << std::setw(22) << c.value << std::setw(15)
              << (role + (c.sub_role.empty() ? "" : " (" + c.sub_role + ")")) << " [" << c.confidence << "] "
              << c.reason << "\n";
    if (c.part != nullptr) {
      const auto& p = *c.part;
      std::string detail = p.part_class;
      for (const std::string* k : {&p.technology, &p.package, &p.mounting})
        if (!k->empty()) detail += ", " + *k;
      std::cout << "          " << say("analyze.class", lang) << " " << detail << " [" << engine::util::format_fixed(p.confidence, 2) << ", " << p.rule
                << "]" << (p.recognised ? "" : say("analyze.not_recognised", lang)) << "\n";
    }
  }
  // Gathered before printing because the heading above the list carries the count.
  std::vector<std::string> not_fitted;
  for (const auto& c : d.components)
    if (c.not_fitted)
      not_fitted.push_back(c.reference + " (" + c.value + "): " + not_fitted_reason(c.not_fitted_reason, lang));
  std::cout << "\n" << say("analyze.not_fitted", lang, {{"count", not_fitted.size()}}) << "\n";
  for (const auto& line : not_fitted) std::cout << "  " << line << "\n";
  auto list = [&](const char* title, const std::vector<engine::models::PathResult>& items) {
    std::cout << "\n" << say(title, lang, {{"count", items.size()}}) << "\n";
    for (const auto& i : items) std::cout << "  " << i.description << "\n";
  };
  list("analyze.power_paths", a.power_paths);
  list("analyze.signal_paths", a.signal_paths);
  list("analyze.protection_paths", a.protection_paths);
  std::cout << "\n" << say("analyze.protection_gaps", lang, {{"count", a.protection_gaps.size()}}) << "\n";
  for (const auto& g : a.protection_gaps)
    std::cout << "  "
              << say("analyze.gap", lang, {{"net", g.net_name}, {"protection", g.expected_protection}, {"reason", g.reason}})
              << "\n";
  std::cout << "\n" << say("analyze.topology_gaps", lang, {{"count", view.topology_gaps.size()}}) << "\n";
  for (const auto& g : view.topology_gaps)
    std::cout << "  "
              << say("analyze.topology_gap", lang,
                     {{"entry", g.entry},
                      {"target", g.target},
                      {"missing", engine::util::join(g.missing, say("analyze.list_separator", lang))}})
              << "\n";
  std::cout << "\n" << say("analyze.nets", lang) << "\n";
  for (const auto& n : d.nets) {
    std::cout << "  " << n.name << ":";
    for (const auto& [ref, pin] : n.pins) std::cout << " " << ref << "." << pin;
    std::cout << "\n";
  }
}

// The options object is used by the CLI11 bindings, which refer to its fields, and by the returned
// run function, whose copy of the pointer keeps it alive. Parsing therefore has to happen while
// the returned Subcommand, or a copy of its run, still exists.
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
  cmd->add_option("--lang", opts->lang, "Language of the messages: en or ja (default: the output language setting, else the locale)")
      ->check(CLI::IsMember({"en", "ja"}));
  cmd->add_flag("-v,--verbose", opts->verbose, "Show the log on standard error");

  auto run = [opts, cmd]() -> int {
    const std::string lang = message_language(opts->lang);
    bool type_a = !opts->schematic.empty();
    bool type_b = !opts->bom_csv.empty() && !opts->netlist.empty();
    // Exactly one input type must be chosen. --bom-csv without --netlist gives false == false and
    // is refused; a schematic together with both type B files gives true == true and is refused
    // too. The last test refuses --bom when there is no schematic for it to go with.
    if (type_a == type_b || (!type_a && !opts->bom.empty())) {
      std::cerr << "faultweave analyze: " << say("analyze.usage", lang) << "\n\n" << cmd->help();
      return EXIT_USAGE;
    }
    setup_cli_logging(opts->verbose);
    if (!apply_kb_overlays(opts->kb)) return EXIT_USAGE;
    engine::pipeline::PipelineConfig config = input_config(*opts);
    AnalyzeView view;
    view.input_type = engine::models::to_string(*config.input_type);
    try {
      engine::pipeline::CircuitAnalysis circuit_analysis = engine::pipeline::analyze_inputs(config);
      engine::models::GraphAnalysisResult& analysis = view.analysis;
      // Moved into the view before pointers into it are taken: roles, classes and each component's
      // part point at its elements, and part is still read by the output code after
      // circuit_analysis has gone out of scope.
      analysis = std::move(circuit_analysis.analysis);
      RoleIndex roles;
      for (const auto& r : analysis.role_estimations) roles[r.reference] = &r;
      // The presence of schematic tells the two input types apart. Without it, bom_csv and netlist
      // must both be set, because the else branch dereferences them.
      if (circuit_analysis.schematic) {
        view.design = design_type_a(*circuit_analysis.schematic, roles);
        if (!opts->bom.empty())
          view.design.inputs["bom"] = engine::pipeline::bom_input_report(opts->bom, *circuit_analysis.schematic);
      } else {
        view.design = design_type_b(opts->bom_csv, *circuit_analysis.bom_csv, opts->netlist, *circuit_analysis.netlist,
                                    roles);
      }
      std::unordered_map<std::string, const engine::models::PartClassification*> classes;
      for (const auto& pc : analysis.part_classes) classes[pc.reference] = &pc;
      // What each part does in the circuit, and the protection the topology shows missing.
      const auto matcher = engine::kb::active_part_matcher();
      const engine::fmea::CircuitFunctions circuit(circuit_analysis.graph, analysis.part_classes,
                                                   *engine::kb::active_circuit_knowledge(),
                                                   [&matcher](std::string_view n) { return matcher->is_supply_net(n); });
      // Classes and functions are joined to the components by reference. A part without a function
      // keeps a null circuit, which json_text leaves out.
      for (auto& c : view.design.components) {
        auto it = classes.find(c.reference);
        if (it != classes.end()) c.part = it->second;
        if (const engine::fmea::PartFunction* f = circuit.of(c.reference))
          c.circuit = ordered_json{{"functions", f->functions}, {"rule", f->rule},         {"owner", f->owner},
                                   {"rail", f->rail},           {"input_rail", f->input_rail},
                                   {"output_rail", f->output_rail}, {"related", f->related},
                                   {"group", circuit.group_of(c.reference)}};
      }
      view.topology_gaps = circuit.gaps();
    } catch (const std::exception& e) {
      std::cerr << "faultweave analyze: " << e.what() << "\n";
      // Only the engine's own error type carries a hint, so the caught exception is tested for it;
      // other exceptions print their message alone.
      if (const auto* fe = dynamic_cast<const engine::FaultweaveError*>(&e); fe != nullptr && !fe->user_hint.empty())
        std::cerr << say("generate.hint", lang, {{"hint", fe->user_hint}}) << "\n";
      return EXIT_FAILED;
    }
    // Reached only after the analysis has finished, so a failed one leaves standard output empty
    // and a consumer gets no half-written JSON from it.
    if (opts->format == "json") {
      std::string text = json_text(view, lang);
      text += '\n';
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    } else {
      print_text(view, lang);
    }
    return EXIT_OK;
  };
  return {cmd, run};
}

}  // namespace

FW_REGISTER_COMMAND(20, add_analyze);

}  // namespace faultweave_cli
