// faultweave lint FILE: review one sheet of an FMEA workbook, write the report, print the score.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "apps/faultweave/commands.h"
#include "engine/lint/config.h"
#include "engine/lint/parser.h"
#include "engine/lint/reporter.h"
#include "engine/lint/runner.h"
#include "engine/lint/scorer.h"
#include "engine/util/file.h"
#include "engine/util/format.h"

namespace faultweave_cli {

namespace {

struct LintOptions {
  std::string file;
  std::string sheet;
  bool no_forward_fill = false;
  std::string config;
  std::string format = "text";
  std::string output;
  bool verbose = false;
};

int count_of(const engine::util::OrderedMap<std::string, int>& counts, const char* key) {
  auto it = counts.find(std::string(key));
  return it == counts.end() ? 0 : it->second;
}

// One line per finding, for a terminal.
std::string text_report(const std::vector<engine::lint::LintIssue>& issues, const engine::lint::ParseResult& parsed,
                        const std::string& file) {
  std::string out = "File: " + file + "\nSheet: " + parsed.sheet_name + " (header row " +
                    std::to_string(parsed.header_row) + ", " + std::to_string(parsed.rows.size()) + " rows)\n";
  for (const auto& w : parsed.warnings) out += "Parse warning: " + w + "\n";
  for (const auto& issue : issues) {
    out += issue.id + " [" + std::string(engine::lint::to_string(issue.severity)) + "] " + issue.rule_id;
    out += issue.row_index > 0 ? " row " + std::to_string(issue.row_index) : std::string(" sheet");
    out += " " + issue.field_name + ": " + issue.message + "\n";
    if (!issue.suggestion.empty()) out += "    -> " + issue.suggestion + "\n";
  }
  return out;
}

std::string summary_lines(const engine::lint::LintSummary& summary) {
  const auto& c = summary.issue_counts_by_severity;
  return "Score: " + engine::util::format_fixed(summary.quality_score, 1) + " / 100 (" +
         engine::lint::_score_grade(summary.quality_score) + ")\nCritical: " + std::to_string(count_of(c, "critical")) +
         ", Warning: " + std::to_string(count_of(c, "warning")) + ", Info: " + std::to_string(count_of(c, "info")) +
         "\n";
}

int run(const LintOptions& opt) {
  namespace lint = engine::lint;
  lint::VettraConfig config;
  lint::ParseResult parsed;
  try {
    config = lint::load_config(opt.config.empty() ? std::nullopt : std::optional<std::filesystem::path>(opt.config));
    if (!std::filesystem::exists(opt.file)) {
      std::cerr << "faultweave lint: File not found: " << opt.file << "\n";
      return EXIT_USAGE;
    }
    bool forward_fill = config.forward_fill && !opt.no_forward_fill;
    parsed = lint::parse_fmea_excel(opt.file, opt.sheet.empty() ? std::nullopt : std::optional<std::string>(opt.sheet),
                                    forward_fill);
  } catch (const std::exception& e) {
    std::cerr << "faultweave lint: " << e.what() << "\n";
    return EXIT_USAGE;
  }

  std::vector<lint::LintIssue> issues;
  lint::LintSummary summary;
  try {
    auto enabled = config.get_enabled_rules();
    auto rule_configs = config.get_rule_configs();
    std::tie(issues, summary) = lint::run_lint(parsed.rows, enabled, rule_configs);
  } catch (const std::exception& e) {
    // The rules themselves do not fail on content; this is a broken installation (AP table).
    std::cerr << "faultweave lint: lint run failed: " << e.what() << "\n";
    return EXIT_USAGE;
  }

  std::string report;
  if (opt.format == "json")
    report = lint::generate_json_report(issues, summary, opt.file, parsed.sheet_name);
  else if (opt.format == "markdown")
    report = lint::generate_markdown_report(issues, summary, opt.file, parsed.sheet_name);
  else
    report = text_report(issues, parsed, opt.file);

  const std::string summary_text = summary_lines(summary);
  if (!opt.output.empty()) {
    try {
      engine::util::write_file_atomic(opt.output, report);
    } catch (const std::filesystem::filesystem_error& e) {
      engine::OutputError error = engine::util::output_error(opt.output, e.code());
      std::cerr << "faultweave lint: " << error.message() << "\nHint: " << error.user_hint << "\n";
      return EXIT_USAGE;
    } catch (const std::exception& e) {
      std::cerr << "faultweave lint: cannot write " << opt.output << ": " << e.what() << "\n";
      return EXIT_USAGE;
    }
    std::cout << summary_text << "Report: " << opt.output << "\n";
  } else if (opt.format == "text") {
    std::cout << report << summary_text;
  } else {
    // The report owns standard output so that it can be piped; the summary goes beside it.
    std::cout << report << "\n";
    std::cerr << summary_text;
  }
  std::cout.flush();
  return count_of(summary.issue_counts_by_severity, "critical") > 0 ? EXIT_FAILED : EXIT_OK;
}

Subcommand make_lint_command(CLI::App& parent) {
  auto opt = std::make_shared<LintOptions>();
  CLI::App* sub = parent.add_subcommand("lint", "Review an FMEA workbook sheet: ten rules, a score and a report");
  sub->add_option("FILE", opt->file, "FMEA workbook (.xlsx)")->required();
  sub->add_option("--sheet", opt->sheet, "Sheet to read (default: the active sheet)");
  sub->add_flag("--no-forward-fill", opt->no_forward_fill, "Do not carry item and function down into blank cells");
  sub->add_option("--config", opt->config, "Lint configuration (vettra.yaml)");
  sub->add_option("--format", opt->format, "Report format: text, json or markdown")
      ->check(CLI::IsMember({"text", "json", "markdown"}));
  sub->add_option("-o,--output", opt->output, "Write the report to this file instead of standard output");
  sub->add_flag("-v,--verbose", opt->verbose, "Show progress messages on standard error");
  sub->footer("Exit code: 0 without critical findings, 1 with critical findings, 2 when the input cannot be used.");
  return {sub, [opt] {
            setup_cli_logging(opt->verbose);
            return run(*opt);
          }};
}

}  // namespace

FW_REGISTER_COMMAND(30, make_lint_command);

}  // namespace faultweave_cli
