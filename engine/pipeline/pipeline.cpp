#include "engine/pipeline/pipeline.h"

#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string_view>

#include "engine/excel/dfmea_writer.h"
#include "engine/exceptions.h"
#include "engine/fmea/generator.h"
#include "engine/graph/graph.h"
#include "engine/fmea/action_engine.h"
#include "engine/fmea/effect_analyzer/end_effect_mapper.h"
#include "engine/fmea/effect_analyzer/rule_engine.h"
#include "engine/i18n/dictionary.h"
#include "engine/kb/circuit_knowledge.h"
#include "engine/kb/mode_knowledge.h"
#include "engine/kb/part_knowledge.h"
#include "engine/llm/template_backend.h"
#include "engine/logging.h"
#include "engine/parser/bom_csv_parser.h"
#include "engine/parser/bom_parser.h"
#include "engine/parser/kicad_design_parser.h"
#include "engine/parser/kicad_sch_parser.h"
#include "engine/parser/netlist_parser.h"
#include "engine/paths.h"
#include "engine/pipeline/fmeda_edits.h"
#include "engine/report/summary_report.h"
#include "engine/util/file.h"
#include "engine/util/format.h"
#include "engine/util/text.h"

namespace engine::pipeline {
namespace fs = std::filesystem;

namespace {

logging::Logger& log() {
  static logging::Logger& l = logging::get_logger("faultweave");
  return l;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

const char* const FORCE_HINT = "use --force (\"force\": true in a request)";

// An existing output the run may replace: a regular file, writable, and (for the workbook) one of
// ours. Anything else needs `force`: replacing a stranger's file silently loses it.
[[noreturn]] void refuse_folder(const fs::path& path) {
  throw util::output_error(path, std::error_code(EISDIR, std::generic_category()));
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

void check_workbook_output(const fs::path& path, const OutputInspection& existing, bool force) {
  if (is_folder(path)) refuse_folder(path);
  if (force) return;
  if (existing.kind == OutputKind::NOT_REGULAR)
    throw OutputError("Output path is not a regular file: " + path.string(), "",
                      std::string("Choose a workbook file name (.xlsx), or ") + FORCE_HINT + " to write to it anyway");
  if (existing.kind == OutputKind::FOREIGN)
    throw OutputError("Output file was not written by Faultweave: " + path.string(), existing.detail,
                      std::string("Choose another output file, or ") + FORCE_HINT +
                          " to replace it (the old file is kept as " + backup_path_for(path).filename().string() + ")");
  if (existing.read_only)
    throw OutputError("Output file is read-only: " + path.string(), "",
                      std::string("Make it writable, choose another output file, or ") + FORCE_HINT);
}

void check_report_output(const fs::path& path, bool force) {
  if (is_folder(path)) refuse_folder(path);
  if (force) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode))
    throw OutputError("Report path is not a regular file: " + path.string(), "",
                      std::string("Choose a report file name (.md), or ") + FORCE_HINT + " to write to it anyway");
  std::string head;
  if (st.st_size > 0) {
    std::ifstream in(path, std::ios::binary);
    head.resize(64);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
  }
  if (!head.starts_with("# DFMEA Summary Report"))
    throw OutputError("Report file was not written by Faultweave: " + path.string(), "",
                      std::string("Choose another report file, or ") + FORCE_HINT + " to replace it");
  if ((st.st_mode & 0222) == 0)
    throw OutputError("Report file is read-only: " + path.string(), "",
                      std::string("Make it writable, choose another report file, or ") + FORCE_HINT);
}

// One back-up of the file about to be replaced, with its permissions. A second name of the same
// file where the file system allows it: instant, and no disk space needed (the new workbook is a
// new file renamed over the old name, so the back-up keeps the old content).
std::string back_up(const fs::path& output) {
  fs::path backup = backup_path_for(output);
  static std::atomic<unsigned> counter{0};
  // Named as the workbook's own temporary files are, so a run killed right here leaves nothing
  // that the next run's clean-up does not remove.
  fs::path link_tmp = backup.parent_path() / ("." + backup.filename().string() + ".tmp" + std::to_string(::getpid()) +
                                              std::to_string(counter++));
  ::unlink(link_tmp.c_str());
  if (::link(output.c_str(), link_tmp.c_str()) == 0) {
    if (::rename(link_tmp.c_str(), backup.c_str()) == 0) return backup.string();
    ::unlink(link_tmp.c_str());
  }
  try {
    util::write_file_atomic(backup, util::read_file(output));
    std::error_code ec;
    fs::permissions(backup, fs::status(output).permissions(), ec);
  } catch (const std::exception& e) {
    throw OutputError("Cannot back up " + output.string() + " to " + backup.string(), e.what(),
                      "Check that the output folder is writable and has space");
  }
  return backup.string();
}

std::vector<std::string> input_files(const PipelineConfig& config, models::InputType input_type) {
  std::vector<std::string> files;
  for (const std::string* p : input_type == models::InputType::SCHEMATIC
                                  ? std::vector<const std::string*>{&config.schematic_path, &config.bom_path}
                                  : std::vector<const std::string*>{&config.bom_csv_path, &config.netlist_path})
    if (!p->empty()) files.push_back(*p);
  return files;
}

// Logs the step and passes it on to the caller's callback.
// The log keeps English; the caller sees the run's language.
void report(const ProgressCallback& progress, i18n::Locale locale, const char* key, int percent) {
  log().info(i18n::t(key, i18n::Locale::EN));
  if (progress) progress(i18n::t(key, locale), percent);
}

// KiCad 5 and earlier wrote schematics as "EESchema Schematic File Version N" text, which is no
// S-expression: say so instead of calling the file corrupt. Also when it was renamed .kicad_sch.
bool is_legacy_kicad_schematic(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[64] = {};
  in.read(head, sizeof head);
  std::string_view text(head, static_cast<std::size_t>(in.gcount()));
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  return text.substr(0, 23) == "EESchema Schematic File";
}

[[noreturn]] void throw_legacy_schematic(const std::string& path) {
  throw SchematicParseError({"error.legacy_schematic", {{"path", path}}},
                            "Legacy KiCad schematic (KiCad 5 or earlier): " + path,
                            "The file is in the EESchema text format, not the S-expression format of KiCad 6 and later",
                            "Open the schematic in KiCad 6 or later and save it, then use the saved .kicad_sch file");
}

// The folder must take a new file now, not only exist: a run that fails at its last step after
// minutes of work for want of a writable folder is worse than one that never starts. Root passes
// permission checks, so only creating a file tells (a read-only mount, an immutable folder).
void check_writable_target(const std::string& target) {
  if (target.empty()) return;
  fs::path path(target);
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw util::output_error(path, std::make_error_code(std::errc::is_a_directory));
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  if (!fs::exists(dir, ec)) fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec))
    throw OutputError({"error.output_not_writable", {{"path", dir.string()}}},
                      "Output directory is not writable: " + dir.string(), "",
                      "Check write permissions for the output directory");
  std::string probe = (dir / ".faultweave-write-test-XXXXXX").string();
  int fd = ::mkstemp(probe.data());
  if (fd < 0) throw util::output_error(path, std::error_code(errno, std::generic_category()));
  ::close(fd);
  ::unlink(probe.c_str());
}

}  // namespace

std::optional<models::InputType> requested_input_type(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (auto type = models::parse_input_type(text)) return type;
  throw InputError({"error.input_type_unknown", {{"value", std::string(text)}}},
                   "Unknown input_type '" + std::string(text) + "': use A (schematic) or B (BOM CSV + netlist)", "",
                   "Select input files");
}

void resolve_inputs(PipelineConfig& config) {
  if (!config.input_type) {
    if (!config.schematic_path.empty())
      config.input_type = models::InputType::SCHEMATIC;
    else if (!config.bom_csv_path.empty() && !config.netlist_path.empty())
      config.input_type = models::InputType::BOM_NETLIST;
    else
      throw InputError({"error.input_type_required", {}},
                       "Provide schematic_path (Type A) or bom_csv_path + netlist_path (Type B)", "",
                       "Select input files");
  }
  if (config.input_type == models::InputType::SCHEMATIC) {
    if (util::strip(config.schematic_path).empty())
      throw InputError({"error.schematic_path_required", {}}, "schematic_path is required", "", "Provide a valid path");
    if (!exists(config.schematic_path))
      throw SchematicParseError({"error.file_not_found", {{"path", config.schematic_path}}},
                                "Schematic file not found: " + config.schematic_path, "",
                                "Check the file path and try again");
    return;
  }
  if (config.bom_csv_path.empty() || config.netlist_path.empty())
    throw InputError({"error.bom_netlist_required", {}}, "bom_csv_path and netlist_path are required for Type B", "",
                     "Select BOM CSV and Netlist files");
}

models::SchematicData parse_schematic(const std::string& path) {
  if (!exists(path))
    throw SchematicParseError({"error.file_not_found", {{"path", path}}}, "Schematic not found: " + path, "",
                              "Check the file path and try again");
  if (auto big = util::oversize_message(path, util::MAX_SCHEMATIC_BYTES, "Schematic"))
    throw SchematicParseError(*big, "", "Check that this is the schematic file you meant");
  if (is_legacy_kicad_schematic(path)) throw_legacy_schematic(path);
  try {
    return parser::parse_kicad_design(path);
  } catch (const SchematicParseError&) {
    throw;  // a sub-sheet's own error already names the sheet file and the file that uses it
  } catch (const std::exception& e) {
    // The reader's reason (with line and column) belongs in the message: it is what to fix.
    throw SchematicParseError({"error.schematic_parse_failed", {{"details", path + ": " + e.what()}}},
                              "Failed to parse schematic: " + path + ": " + e.what(), e.what(),
                              "Ensure the KiCad schematic file is not corrupted");
  }
}

namespace {

// The graph's analyses, each step reported as it starts, in the run's language.
models::GraphAnalysisResult analyze_graph(const graph::CircuitGraph& graph, const ProgressCallback& progress,
                                          i18n::Locale locale) {
  return graph::analyze_circuit(graph, [&](graph::AnalysisStep step) {
    switch (step) {
      case graph::AnalysisStep::POWER_PATHS: return report(progress, locale, "progress.analyzing_power", 35);
      case graph::AnalysisStep::SIGNAL_PATHS: return report(progress, locale, "progress.analyzing_signal", 45);
      case graph::AnalysisStep::PROTECTION_PATHS:
        return report(progress, locale, "progress.analyzing_protection", 50);
      case graph::AnalysisStep::ROLES: return report(progress, locale, "progress.estimating_roles", 55);
    }
  });
}

// The BOM beside a schematic: read, checked against the parts (each finding logged as a
// warning), and its fields merged into the parts' properties.
std::vector<models::BomEntry> read_schematic_bom(const std::string& bom_path, models::SchematicData& schematic) {
  parser::BomReadResult bom = parser::read_bom(bom_path);
  for (const auto& w : bom.warnings) log().warning("BOM: " + w);
  parser::BomSchematicCheck check = parser::merge_bom_into_schematic(schematic, bom.entries);
  for (const auto& w : check.warnings) log().warning("BOM: " + w);
  return std::move(bom.entries);
}

// The part and circuit knowledge (YAML files and compiled patterns) take about as long to load as a
// large schematic takes to read, and does not depend on it: it is loaded on a thread of its own
// meanwhile, and the analysis that needs it waits for it. A failure is left to that analysis,
// which loads it again and reports why.
std::future<void> load_part_knowledge_meanwhile() {
  return std::async(std::launch::async, [] {
    // The circuit knowledge (functions, end effects) on a thread of its own beside it.
    const std::future<void> circuit = std::async(std::launch::async, [] {
      try {
        kb::active_circuit_knowledge();
      } catch (const std::exception&) {
      }
    });
    try {
      kb::active_part_matcher();
    } catch (const std::exception&) {
    }
  });
}

// Type A: the schematic (its path resolved) and its optional BOM.
void read_type_a(const PipelineConfig& config, const ProgressCallback& progress, CircuitAnalysis& out) {
  const i18n::Locale locale = i18n::parse_locale(config.output_language).value_or(i18n::Locale::EN);
  const std::string& path = config.schematic_path;
  std::string ext = fs::path(path).extension().string();
  if (is_legacy_kicad_schematic(path)) throw_legacy_schematic(path);
  if (ext != ".kicad_sch")
    throw SchematicParseError({"error.invalid_extension", {{"ext", ext}}},
                              "Invalid file extension: " + ext + ". Expected .kicad_sch", "",
                              "Please select a KiCad schematic file (.kicad_sch)");

  const std::future<void> knowledge = load_part_knowledge_meanwhile();
  report(progress, locale, "progress.parsing_schematic", 10);
  models::SchematicData schematic = parse_schematic(path);

  std::vector<models::BomEntry> bom;
  if (!config.bom_path.empty()) {
    if (auto big = util::oversize_message(config.bom_path, util::MAX_BOM_BYTES, "BOM file"))
      throw BOMParseError(*big, "", "Check that this is the BOM file you meant");
    report(progress, locale, "progress.parsing_bom", 15);
    try {
      bom = read_schematic_bom(config.bom_path, schematic);
    } catch (const std::exception& e) {
      throw BOMParseError({"error.bom_parse_failed", {{"path", config.bom_path + ": " + e.what()}}},
                          "Failed to parse BOM file: " + config.bom_path + ": " + e.what(), e.what(),
                          "Check that the BOM file is in a valid format (CSV or XLSX)");
    }
  }

  report(progress, locale, "progress.building_graph", 25);
  out.graph = bom.empty() ? graph::build_circuit_graph(schematic) : graph::build_circuit_graph(schematic, bom);
  out.schematic = std::move(schematic);
}

// Type B: the BOM CSV and the netlist (both named: the paths resolved).
void read_type_b(const PipelineConfig& config, const ProgressCallback& progress, CircuitAnalysis& out) {
  const i18n::Locale locale = i18n::parse_locale(config.output_language).value_or(i18n::Locale::EN);
  if (!exists(config.bom_csv_path))
    throw BOMParseError({"error.file_not_found", {{"path", config.bom_csv_path}}},
                        "BOM CSV file not found: " + config.bom_csv_path, "", "Check the file path and try again");
  if (!exists(config.netlist_path))
    throw InputError({"error.file_not_found", {{"path", config.netlist_path}}},
                     "Netlist file not found: " + config.netlist_path, "", "Check the file path and try again");
  if (auto big = util::oversize_message(config.bom_csv_path, util::MAX_BOM_BYTES, "BOM CSV file"))
    throw BOMParseError(*big, "", "Check that this is the BOM file you meant");
  if (auto big = util::oversize_message(config.netlist_path, util::MAX_NETLIST_BYTES, "Netlist file"))
    throw InputError(*big, "", "Check that this is the netlist file you meant");

  const std::future<void> knowledge = load_part_knowledge_meanwhile();
  report(progress, locale, "progress.parsing_bom_csv", 10);
  parser::BOMParseResult bom = parser::parse_bom_csv(config.bom_csv_path);
  if (!bom.errors.empty())
    throw BOMParseError({"error.bom_parse_error", {{"details", util::join(bom.errors, "; ")}}},
                        "BOM CSV parse errors: " + util::join(bom.errors, "; "), "",
                        "Check the BOM CSV format. See documentation for supported formats.");
  if (bom.parse_quality < 0.5)
    log().warning("BOM CSV parse quality is low: " + util::format_fixed(bom.parse_quality * 100.0, 1) +
                  "%. Warnings: " + util::join(bom.warnings, "; "));

  report(progress, locale, "progress.parsing_netlist", 15);
  parser::NetlistParseResult netlist;
  try {
    netlist = parser::parse_netlist(config.netlist_path);
  } catch (const NetlistParseError& e) {
    // The reader's own error says what is wrong and where; the file it was is said here.
    throw NetlistParseError({"error.netlist_parse_error", {{"details", config.netlist_path + ": " + e.what()}}},
                            "Netlist parse errors: " + config.netlist_path + ": " + e.what(), e.what(),
                            "Check the Netlist file format. Supported: CSV, KiCad .net XML, Protel2 .NET.");
  }
  if (!netlist.errors.empty())
    throw NetlistParseError({"error.netlist_parse_error", {{"details", util::join(netlist.errors, "; ")}}},
                            "Netlist parse errors: " + util::join(netlist.errors, "; "), "",
                            "Check the Netlist file format. Supported: CSV, KiCad .net XML, Protel2 .NET.");

  report(progress, locale, "progress.validating_bom_netlist", 20);
  parser::ValidationResult validation = parser::validate_bom_netlist(bom.components, netlist);
  for (const auto& w : validation.warnings) log().warning("BOM/Netlist validation: " + w);

  report(progress, locale, "progress.building_graph_b", 25);
  out.graph = graph::build_circuit_graph_type_b(bom, netlist);
  out.bom_csv = std::move(bom);
  out.netlist = std::move(netlist);
}

}  // namespace

CircuitAnalysis analyze_inputs(const PipelineConfig& given, const ProgressCallback& progress) {
  PipelineConfig config = given;
  resolve_inputs(config);
  CircuitAnalysis out;
  out.input_type = *config.input_type;
  if (out.input_type == models::InputType::SCHEMATIC)
    read_type_a(config, progress, out);
  else
    read_type_b(config, progress, out);
  out.analysis = analyze_graph(out.graph, progress, i18n::parse_locale(config.output_language).value_or(i18n::Locale::EN));
  return out;
}

db::FailureModeDB load_knowledge_base() { return db::build_knowledge_base(get_data_dir()); }

namespace {
// The effect and action templates and the end-effect levels of the package must load: a draft
// without them would carry generic effects and actions without saying why.
void check_templates() {
  // One run at a time: yaml-cpp's scalar conversions keep function-local tables whose first use,
  // inside the uninstrumented library, a concurrent run would otherwise race with.
  static std::mutex reading;
  std::lock_guard lock(reading);
  const auto effects = fmea::effect_analyzer::default_effect_template_file();
  try {
    std::vector<fmea::effect_analyzer::EffectTemplate> rules;
    fmea::effect_analyzer::read_effect_templates(effects, rules);
  } catch (const std::exception& e) {
    throw ProcessingError("Cannot load effect templates " + effects.string() + ": " + e.what(), "",
                          "Restore the file from the installation or correct it");
  }
  const auto levels = fmea::effect_analyzer::default_end_effect_level_file();
  try {
    fmea::effect_analyzer::EndEffectMapper mapper(levels);
  } catch (const std::exception& e) {
    throw ProcessingError("Cannot load end-effect levels " + levels.string() + ": " + e.what(), "",
                          "Restore the file from the installation or correct it");
  }
  const auto actions = fmea::default_action_template_file();
  try {
    fmea::load_action_templates(actions);
  } catch (const std::exception& e) {
    throw ProcessingError("Cannot load action templates " + actions.string() + ": " + e.what(), "",
                          "Restore the file from the installation or correct it");
  }
}
}  // namespace

namespace {

const char* const PACKAGE_HINT = "Repair or reinstall the knowledge package";

// Whether a failure raised once the inputs are read is a file of the installed package that did
// not load: a missing file, a file that is not JSON, or a loader's own processing error. The
// inputs are read by then, so such a failure names a file of the package, never one of the user's.
bool is_package_failure(const std::exception& e) {
  if (dynamic_cast<const FileNotFoundError*>(&e) != nullptr) return true;
  if (dynamic_cast<const json::parse_error*>(&e) != nullptr) return true;
  return error_kind_of(e) == ErrorKind::PROCESSING;
}

}  // namespace

PipelineResult run_pipeline(const PipelineConfig& config, const ProgressCallback& progress_callback,
                            const std::optional<std::vector<ordered_json>>& change_log) {
  PipelineResult result;
  // Set once the inputs are read: from then on, a file that fails to load is one of the package.
  bool reading_package = false;
  try {
    const i18n::Locale locale = i18n::from_code(config.output_language);
    // The dictionaries belong to the package, and the first progress message already reads them:
    // a missing or broken one fails here as the package's fault, not as one of the inputs.
    reading_package = true;
    (void)i18n::t("progress.loading_kb", i18n::Locale::EN);
    (void)i18n::t("progress.loading_kb", locale);
    reading_package = false;
    PipelineConfig resolved = config;
    resolve_inputs(resolved);
    const models::InputType input_type = *resolved.input_type;

    check_writable_target(config.output_path);
    check_writable_target(config.report_path);
    // Decided before the long part of the run: a refused output fails at once.
    // What can be told from the file system is refused at once. Reading an earlier workbook takes
    // about as long as drafting the board, so it is read meanwhile, and judged before the write.
    OutputInspection existing;
    std::future<OutputInspection> reading;
    if (!config.output_path.empty()) {
      struct stat st {};
      if (::stat(config.output_path.c_str(), &st) == 0) {
        OutputInspection seen;
        seen.kind = S_ISREG(st.st_mode) ? OutputKind::OURS : OutputKind::NOT_REGULAR;  // ours until read
        seen.read_only = (st.st_mode & 0222) == 0;
        check_workbook_output(config.output_path, seen, config.force);
        if (S_ISREG(st.st_mode))
          reading = std::async(std::launch::async, [path = config.output_path] {
            OutputInspection found = inspect_output(path);
            // The reader's many small blocks, freed on this thread, would stay with its allocator
            // arena while the workbook is written: handed back, the run's peak is lower.
            ::malloc_trim(0);
            return found;
          });
        else
          existing = seen;
      }
    }
    if (!config.report_path.empty()) check_report_output(config.report_path, config.force);

    // The classes' failure modes take about as long to load as the circuit takes to analyse and
    // need nothing read so far: loaded meanwhile. A failure is left to the draft, which loads them
    // again and reports why.
    const std::future<void> modes = std::async(std::launch::async, [] {
      try {
        kb::active_mode_knowledge();
      } catch (const std::exception&) {
      }
    });
    CircuitAnalysis circuit = analyze_inputs(resolved, progress_callback);
    result.schematic = std::move(circuit.schematic);
    result.analysis = std::move(circuit.analysis);
    std::optional<graph::CircuitGraph> graph = std::move(circuit.graph);
    reading_package = true;

    report(progress_callback, locale, "progress.loading_kb", 60);
    db::FailureModeDB kb = load_knowledge_base();
    check_templates();

    report(progress_callback, locale, "progress.generating", 70);
    llm::TemplateBackend backend(config.output_language);
    models::DFMEAConfig dfmea_config;
    dfmea_config.max_failure_modes_per_component = config.max_failure_modes;
    dfmea_config.environmental_profile_name = config.env_profile_name;
    dfmea_config.output_language = config.output_language;
    dfmea_config.product_type = config.product_type;
    dfmea_config.safety_goals = config.safety_goals;
    dfmea_config.asil = config.asil;
    result.document =
        fmea::generate_dfmea(*graph, *result.analysis, kb, backend, std::nullopt, dfmea_config, config.header, input_type);
    // Components but no row means the package gave nothing: a failure, not an empty draft.
    if (result.document->rows.empty() && result.document->statistics.total_components > 0)
      throw ProcessingError(
          "No DFMEA rows were drafted for " + std::to_string(result.document->statistics.total_components) +
              " components: the failure modes in " + (get_data_dir() / "modes").string() + " fit none of them",
          "", "Check the installed knowledge package (faultweave kb check)");

    if (reading.valid()) {
      existing = reading.get();
      check_workbook_output(config.output_path, existing, config.force);
    }

    // The change log: the earlier workbook's lines, this run's, then the caller's own records.
    RunRecord run{input_files(config, input_type), local_timestamp(), config.fresh && existing.previous.has_value()};
    if (result.schematic) {
      // The sheets of a hierarchical design are inputs too: a change in one shows in its hash.
      const fs::path root_dir = fs::path(config.schematic_path).parent_path();
      for (const auto& sheet : result.schematic->hierarchical_sheets) {
        if (sheet.filename.empty()) continue;
        std::string file = (root_dir / sheet.filename).string();
        if (std::find(run.inputs.begin(), run.inputs.end(), file) == run.inputs.end()) run.inputs.push_back(file);
      }
    }
    std::vector<ordered_json> log_lines;
    if (existing.previous) log_lines = std::move(existing.previous->change_log);
    if (existing.previous && !config.fresh) {
      for (auto& l : merge_previous(*result.document, *existing.previous, run, locale, result.update))
        log_lines.push_back(std::move(l));
      log().info("Kept the review of " + std::to_string(result.update.reviews_kept) + " rows from " +
                 config.output_path);
      if (existing.kind == OutputKind::OURS && result.document->fmeda)
        if (const int kept = keep_fmeda_edits(*result.document->fmeda, config.output_path))
          log().info("Kept the reviewer's mechanism edits of " + std::to_string(kept) + " FMEDA rows");
    } else {
      log_lines.push_back(first_run_line(*result.document, run, locale));
    }
    if (change_log)
      for (const auto& l : *change_log) log_lines.push_back(l);

    report(progress_callback, locale, "progress.exporting_excel", 85);
    remove_stale_temp_files(config.output_path);
    remove_stale_temp_files(backup_path_for(config.output_path));
    if (existing.kind == OutputKind::OURS || existing.kind == OutputKind::FOREIGN) {
      std::error_code ec;
      if (fs::is_regular_file(config.output_path, ec)) result.update.backup_path = back_up(config.output_path);
    }
    result.excel_path = excel::write_dfmea_excel(*result.document, config.output_path, std::nullopt, std::nullopt,
                                                 log_lines, config.output_language)
                            .string();

    if (!config.report_path.empty()) {
      report(progress_callback, locale, "progress.generating_report", 92);
      try {
        result.report_path = report::write_summary_report(*result.document, config.report_path, locale).string();
      } catch (const fs::filesystem_error& e) {
        throw util::output_error(config.report_path, e.code());
      }
    }

    kb.close();
    report(progress_callback, locale, "progress.done", 100);
    result.success = true;
  } catch (const std::exception& e) {
    std::string message = e.what();
    if (dynamic_cast<const SchematicParseError*>(&e) != nullptr)
      result.error = "Schematic parse error: " + message;
    else if (dynamic_cast<const BOMParseError*>(&e) != nullptr)
      result.error = "BOM parse error: " + message;
    else if (dynamic_cast<const OutputError*>(&e) != nullptr)
      result.error = "Output error: " + message;
    else
      result.error = "Pipeline error: " + message;
    result.error_kind = error_kind_of(e);
    std::string detail;
    if (const auto* fe = dynamic_cast<const FaultweaveError*>(&e); fe != nullptr) {
      if (!fe->detail.empty()) detail = "\n" + fe->detail;
      result.error_detail = fe->detail;
      result.error_hint = fe->user_hint;
      result.error_key = fe->key;
    }
    // A damaged installation is a processing error of the run, with its own message name, whatever
    // the loader raised: the service answers with the processing code and a translated message.
    if (reading_package && is_package_failure(e)) {
      result.error_kind = ErrorKind::PROCESSING;
      if (result.error_key.name.empty()) result.error_key = {"error.package_file_unloadable", {{"details", message}}};
      if (result.error_hint.empty()) result.error_hint = PACKAGE_HINT;
    }
    log().error("Pipeline failed: " + result.error + "\n" + exception_type_name(e) + ": " + message + detail);
  } catch (...) {
    result.error = "Pipeline error: unknown failure";
    log().error("Pipeline failed: unknown failure");
  }
  return result;
}

}  // namespace engine::pipeline
