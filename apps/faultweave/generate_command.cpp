// faultweave generate: one pipeline run from the command line, with progress on standard error.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <tuple>
#include <vector>

#include "apps/faultweave/commands.h"
#include "apps/faultweave/design_inputs.h"
#include "engine/kb/circuit_knowledge.h"
#include "engine/db/failure_mode_db.h"
#include "engine/fmea/fmeda.h"
#include "engine/kb/part_knowledge.h"
#include "engine/user_config/user_config.h"
#include "engine/pipeline/pipeline.h"
#include "engine/exceptions.h"
#include "engine/i18n/dictionary.h"
#include "engine/pipeline/project_input.h"
#include "engine/pipeline/error_text.h"
#include "engine/user_config/user_config.h"
#include "engine/util/text.h"

namespace faultweave_cli {
namespace {

// The output-language setting when it names a language we write, else English.
std::string setting_language() {
  try {
    auto setting = engine::user_config::get_config_value("output_language");
    // A setting that is not a string, or that names a language parse_locale does not know, falls
    // through to "en" just as a failed read does. The locale of the environment plays no part
    // here, unlike in message_language.
    if (setting.is_string() && engine::i18n::parse_locale(setting.get<std::string>())) return setting.get<std::string>();
  } catch (const std::exception&) {
    // An unreadable settings file leaves the default.
  }
  return "en";
}

struct GenerateOptions : DesignInputOptions {
  std::string output;
  std::string report;
  std::string lang;  // empty: the output-language setting, else English
  // The defaults are repeated in the help texts of add_generate, so the two must be changed
  // together.
  std::string profile = "Cabin";
  int max_failure_modes = 5;
  std::string product_type = "generic";
  std::vector<std::string> safety_goals;  // "TEXT=end_effect_id[,...]"
  std::string asil;
  std::string company;
  std::string customer;
  std::string product;
  std::string fmea_id;
  bool fresh = false;
  bool force = false;
  bool verbose = false;
};

// A bar that redraws one terminal line, or one plain line per step when stderr is a file or pipe.
// The bar never wraps: it is cut to the terminal's width, read at each step (the user may resize).
class Progress {
 public:
  explicit Progress(bool terminal) : terminal_(terminal) {}
  void operator()(const std::string& message, int percent) {
    if (terminal_) {
      std::fputs(progress_bar_line(message, percent, terminal_columns()).c_str(), stderr);
      // At 100 percent the bar is done: a newline moves off its line, and the flag is cleared so
      // that later output does not end the line a second time. Below 100 the cursor stays on the
      // bar, and the flag tells other writers to standard error to end it first.
      if (percent >= 100) {
        std::fputc('\n', stderr);
        set_progress_line_open(false);
      } else {
        set_progress_line_open(true);
      }
    } else {
      std::fprintf(stderr, "[%3d%%] %s\n", percent, message.c_str());
    }
    std::fflush(stderr);
  }
  // Ends a half-drawn bar before an error message.
  void finish() { end_progress_line(); }

 private:
  bool terminal_;
};

// The profile as the knowledge base spells it, matched ignoring case; nullopt (with the list of
// profiles on standard error) when there is none of that name.
std::optional<std::string> resolve_profile(const std::string& wanted) {
  std::vector<std::string> names;
  try {
    engine::db::FailureModeDB kb = engine::pipeline::load_knowledge_base();
    for (const auto& p : kb.get_all_environmental_profiles()) names.push_back(p.name);
    kb.close();
  } catch (const std::exception&) {
    return wanted;  // a damaged installation: the run itself reports that, with its hint
  }
  // Only the wanted name is stripped, while both sides are lowered. " cabin " becomes "cabin",
  // equals the lowered "Cabin", and "Cabin" is returned, so the rest of the run uses the stored
  // spelling.
  const std::string key = engine::util::to_lower(engine::util::strip(wanted));
  for (const auto& name : names)
    if (engine::util::to_lower(name) == key) return name;
  std::cerr << "faultweave generate: unknown environmental profile \"" << wanted << "\"\n"
            << "Hint: use one of: " << engine::util::join(names, ", ") << "\n";
  return std::nullopt;
}

// Declares the options and returns the run function for one generate job. That function checks its
// inputs in turn, ending with EXIT_USAGE at the first unusable one, then hands the filled config
// to run_pipeline and reports the result; a failed pipeline run gives EXIT_FAILED. The options
// object is shared with it, so it lives on after this function returns.
Subcommand add_generate(CLI::App& parent) {
  auto opts = std::make_shared<GenerateOptions>();
  CLI::App* cmd = parent.add_subcommand(
      "generate",
      "Draft a DFMEA workbook from a KiCad project or schematic (type A) or from a BOM CSV plus a netlist (type B). "
      "Generating into a workbook written earlier keeps the team's review and edits and records the changes in its "
      "change log.");
  // Checked for existence only, not for being a file, because a folder is accepted too. A project
  // path lands in schematic at first and is resolved in the run function.
  cmd->add_option("input", opts->schematic,
                  "KiCad project (.kicad_pro), the folder holding one, or a schematic (.kicad_sch)")
      ->check(CLI::ExistingPath);
  cmd->add_option("--bom", opts->bom, "BOM (CSV or XLSX) for the schematic")->check(CLI::ExistingFile);
  cmd->add_option("--bom-csv", opts->bom_csv, "BOM CSV for type B input")->check(CLI::ExistingFile);
  cmd->add_option("--netlist", opts->netlist, "Netlist for type B input (CSV, KiCad .net, Protel2 .NET)")
      ->check(CLI::ExistingFile);
  cmd->add_option("-o,--output", opts->output, "Workbook to write (default: <project>-dfmea.xlsx beside the input)");
  // Kept because --report may come without a value: the string then stays empty, and only the
  // option's count shows that it was given.
  CLI::Option* report_opt =
      cmd->add_option("--report", opts->report,
                      "Also write a Markdown summary report, here or (without a value) beside the workbook, "
                      "named after it (<project>-dfmea.md)")
          ->expected(0, 1);
  cmd->add_option("--lang", opts->lang, "Output language of the workbook, report and messages: en or ja (default: the output "
                  "language setting, else en)")
      ->check(CLI::IsMember({"en", "ja"}));
  cmd->add_option("--profile", opts->profile, "Environmental profile, any case (default: Cabin)");
  cmd->add_option("--max-failure-modes", opts->max_failure_modes, "Most failure modes per component (default: 5)")
      ->check(CLI::Range(1, 50));
  cmd->add_option("--product-type", opts->product_type,
                  "Product type whose end effects and severities the draft uses: a table of the knowledge "
                  "package's end_effects/ (generic, body_controller, engine_ecu, battery_management, sensor_node)");
  cmd->add_option("--safety-goal", opts->safety_goals,
                  "Safety goal for an FMEDA sheet: \"TEXT=end_effect_id[,end_effect_id...]\", the end effects of "
                  "the product type that violate it (repeatable)");
  cmd->add_option("--asil", opts->asil, "ASIL of the safety goals, whose metric targets the FMEDA checks: A, B, C or D")
      ->check(CLI::IsMember({"A", "B", "C", "D"}));
  cmd->add_option("--company", opts->company, "Company name for the worksheet header");
  cmd->add_option("--customer", opts->customer, "Customer name for the worksheet header");
  cmd->add_option("--product", opts->product, "Product name for the worksheet header");
  cmd->add_option("--fmea-id", opts->fmea_id, "FMEA ID for the worksheet header");
  cmd->add_option("--kb", opts->kb, "Knowledge package overlay folder that adds or replaces entries (repeatable)")
      ->check(CLI::ExistingDirectory);
  cmd->add_flag("--fresh", opts->fresh,
                "Draft from scratch: do not carry the review of an existing output workbook over (it is backed up)");
  cmd->add_flag("--force", opts->force,
                "Replace an output that is not a workbook written by faultweave, or is read-only (it is backed up)");
  cmd->add_flag("-v,--verbose", opts->verbose, "Show the log on standard error");
  cmd->footer(
      "Examples:\n"
      "  faultweave generate board.kicad_pro --report\n"
      "  faultweave generate path/to/project-folder -o review/board-dfmea.xlsx\n"
      "  faultweave generate board.kicad_sch --bom board_bom.csv -o board_dfmea.xlsx --report board.md\n"
      "  faultweave generate --bom-csv bom.csv --netlist board.net --lang ja");

  auto run = [opts, cmd, report_opt]() -> int {
    bool type_a = !opts->schematic.empty();
    // Either type B file alone already counts as type B here, so that half a pair is refused
    // instead of passed over. A schematic plus --netlist gives true == true; --netlist alone
    // passes that test but fails the next, since bom_csv is empty.
    bool type_b = !opts->bom_csv.empty() || !opts->netlist.empty();
    if (type_a == type_b || (type_b && (opts->bom_csv.empty() || opts->netlist.empty()))) {
      std::cerr << "faultweave generate: give either SCHEMATIC [--bom FILE] or --bom-csv FILE --netlist FILE\n\n"
                << cmd->help();
      return EXIT_USAGE;
    }
    // Only a complete type B command line can fail here; the test above has already refused a
    // --bom that comes with no other input.
    if (!opts->bom.empty() && !type_a) {
      std::cerr << "faultweave generate: --bom goes with a schematic; for type B use --bom-csv\n";
      return EXIT_USAGE;
    }
    const std::string lang = opts->lang.empty() ? setting_language() : opts->lang;
    const engine::i18n::Locale locale = engine::i18n::parse_locale(lang).value_or(engine::i18n::Locale::EN);
    // A damaged installation without its dictionary still gets its message: the pipeline names
    // the missing file, and these lines fall back to their key.
    auto say = [locale](const std::string& key, const engine::i18n::TemplateValues& values = {}) {
      try {
        return engine::i18n::te("cli.generate." + key, locale, values);
      } catch (const std::exception&) {
        return key;
      }
    };
    setup_cli_logging(opts->verbose);
    // The overlays come before the lookups of the profile, the product type and the safety goals,
    // so that these are checked with the given folders in place.
    if (!apply_kb_overlays(opts->kb)) return EXIT_USAGE;
    std::optional<std::string> profile = resolve_profile(opts->profile);
    if (!profile) return EXIT_USAGE;

    engine::pipeline::PipelineConfig config = input_config(*opts);
    config.header.company_name = opts->company;
    config.header.customer_name = opts->customer;
    config.header.product_name = opts->product;
    config.header.fmea_id = opts->fmea_id;
    // input_config put the given path into schematic_path as it was; for a project, apply_project
    // works the resolved project into config. This has to happen before the default output path is
    // derived from config.
    if (type_a && engine::pipeline::is_project_path(opts->schematic)) {
      try {
        engine::pipeline::apply_project(config, engine::pipeline::resolve_project(opts->schematic));
      } catch (const engine::FaultweaveError& e) {
        std::cerr << "faultweave generate: " << e.what() << "\n";
        if (!e.user_hint.empty()) std::cerr << say("hint", {{"hint", e.user_hint}}) << "\n";
        return EXIT_USAGE;
      }
    }
    config.output_path = opts->output.empty() ? engine::pipeline::default_output_path(config).string() : opts->output;
    // Three cases: no --report leaves the path empty and asks for no report; --report alone
    // derives a path from output_path, which must be set by now; --report with a file uses that
    // file as given.
    config.report_path = report_opt->count() > 0 && opts->report.empty()
                             ? engine::pipeline::default_report_path(config.output_path).string()
                             : opts->report;
    config.fresh = opts->fresh;
    config.force = opts->force;
    config.output_language = lang;
    config.env_profile_name = *profile;
    config.max_failure_modes = opts->max_failure_modes;
    config.product_type = opts->product_type;
    // Tested here so that a misspelt type ends with the list of known ones, and before the goals,
    // whose end effects are checked against this product type.
    if (!engine::kb::active_circuit_knowledge()->products.count(config.product_type)) {
      std::vector<std::string> known;
      for (const auto& [name, product] : engine::kb::active_circuit_knowledge()->products) known.push_back(name);
      std::cerr << "faultweave generate: "
                << say("unknown_product_type", {{"type", config.product_type}, {"known", engine::util::join(known, ", ")}})
                << "\n";
      return EXIT_USAGE;
    }
    for (const std::string& goal : opts->safety_goals) {
      std::string problem;
      try {
        // The goal is stored before it is checked, which does no harm because a problem ends the
        // run and config is dropped. Parsing and checking both leave their finding in problem, so
        // the first bad goal of several is the one reported.
        config.safety_goals.push_back(engine::fmea::parse_safety_goal(goal));
        problem = engine::fmea::safety_goal_problem(config.safety_goals.back(), *engine::kb::active_circuit_knowledge(),
                                                    config.product_type);
      } catch (const std::invalid_argument& e) {
        problem = "--safety-goal \"" + goal + "\": " + e.what();
      }
      if (!problem.empty()) {
        std::cerr << "faultweave generate: " << problem << "\n";
        return EXIT_USAGE;
      }
    }
    config.asil = opts->asil;
    try {
      config.header.lifecycle_phase = engine::i18n::t("excel.header_value.lifecycle_design", locale);
    } catch (const std::exception&) {
      // Left empty: the run itself reports the missing dictionary.
    }

    Progress progress(stderr_is_terminal());
    engine::pipeline::PipelineResult result =
        engine::pipeline::run_pipeline(config, [&](const std::string& m, int p) { progress(m, p); });
    // Must come before the result or an error is printed: a run that stopped below 100 percent has
    // left the cursor on the bar's line.
    progress.finish();
    if (!result.success) {
      // A failure the engine raised with a key is told in the run's language.
      std::string message = result.error, hint = result.error_hint;
      // The engine's own text serves for English, so translation is tried only for other
      // languages, and only for errors that carry a key.
      if (locale != engine::i18n::Locale::EN && !result.error_key.name.empty()) {
        auto [translated, translated_hint] = engine::pipeline::translate_error(
            engine::FaultweaveError(result.error_key, result.error, result.error_detail, result.error_hint), locale);
        // When the message comes back unchanged, the hint is left alone too, so that the two stay
        // in one language.
        if (translated != result.error) std::tie(message, hint) = std::tie(translated, translated_hint);
      }
      std::cerr << "faultweave generate: " << message << "\n";
      if (!hint.empty()) std::cerr << say("hint", {{"hint", hint}}) << "\n";
      return EXIT_FAILED;
    }
    // Relies on success meaning that the document is set.
    const auto& st = result.document->statistics;
    std::cout << say("written", {{"rows", st.total_rows},
                                 {"components", st.total_components},
                                 {"high", st.ap_high_count},
                                 {"medium", st.ap_medium_count},
                                 {"low", st.ap_low_count},
                                 {"path", result.excel_path}});
    // Continues the line begun above, which is ended after it whether or not a report was written.
    if (!result.report_path.empty()) std::cout << say("report", {{"path", result.report_path}});
    std::cout << "\n";
    const auto& u = result.update;
    if (u.merged)
      std::cout << say("regenerated", {{"changed", u.changed},
                                       {"reviews", u.reviews_kept},
                                       {"added", u.added},
                                       {"removed", u.removed},
                                       {"edits", u.edits_kept}})
                << "\n";
    // Tested apart from merged, because a run can back up the old output without carrying its
    // review over, as --fresh does.
    if (!u.backup_path.empty()) std::cout << say("backup", {{"path", u.backup_path}}) << "\n";
    return EXIT_OK;
  };
  return {cmd, run};
}

}  // namespace

// Order 10 puts generate ahead of analyze, which registers with 20, in --help.
FW_REGISTER_COMMAND(10, add_generate);

}  // namespace faultweave_cli
