// faultweave lint FILE: review one sheet of an FMEA workbook, write the report, print the score.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "apps/faultweave/commands.h"
#include "engine/lint/annotate.h"
#include "engine/lint/config.h"
#include "engine/lint/parser.h"
#include "engine/lint/reporter.h"
#include "engine/lint/runner.h"
#include "engine/lint/scorer.h"
#include "engine/lint/texts.h"
#include "engine/util/file.h"
#include "engine/util/format.h"
#include "engine/util/text.h"
#include "engine/xlsx/xlsx.h"

namespace faultweave_cli {

namespace {

// Takes a workbook through configuration, sheet parsing and the rule run to one result, from which
// the report, the optional annotated copy, the summary and the exit code are all derived. The
// factory at the end binds the command line to a shared options object, which run only reads.
// Requested files are written before the command prints its result, so a failed write ends the run
// with an error message and no summary.
struct LintOptions {
  std::string file;
  std::string sheet;
  bool no_forward_fill = false;
  std::string config;
  std::string format = "text";
  std::string output;
  std::vector<std::string> maps;
  std::string annotate;
  bool all_issues = false;
  std::string lang;
  bool verbose = false;
};

// A severity with no entry in the map counts as 0, so callers need not check for the key.
int count_of(const engine::util::OrderedMap<std::string, int>& counts, const char* key) {
  auto it = counts.find(std::string(key));
  return it == counts.end() ? 0 : it->second;
}

// How each sheet was read, then one line per finding, for a terminal.
std::string text_report(const engine::lint::LintRun& run, const std::string& file, int per_rule) {
  namespace lint = engine::lint;
  std::string out = "File: " + file + "\n";
  for (const auto& sheet : run.sheets) {
    // A header that spans rows prints as a range: first row 3 and header row 4 give "3-4", while
    // equal values give just "4".
    out += "Sheet: " + sheet.sheet_name + " (header row " +
           (sheet.header_first_row != sheet.header_row ? std::to_string(sheet.header_first_row) + "-" : std::string()) +
           std::to_string(sheet.header_row) + ", " + std::to_string(sheet.rows.size()) + " rows" +
           (sheet.template_detected == "rpn" ? ", RPN sheet" : "") + ")\n";
    std::string mapping;
    for (const auto& [name, column] : sheet.column_mapping) {
      // A mapped field may have no header text. It is still listed with its column letter, but
      // without the arrow and the quoted header.
      auto h = sheet.column_headers.find(name);
      mapping += "  " + engine::xlsx::column_letters(column) + " " + name +
                 (h != sheet.column_headers.end() && !h->second.empty() ? " <- \"" + h->second + "\"" : "") + "\n";
    }
    out += "Columns:\n" + mapping;
    for (const auto& w : sheet.warnings) out += "Parse warning: " + w + "\n";
  }
  // The cap works per rule, so one noisy rule cannot crowd out the findings of the others. What it
  // drops is counted by rule and reported after the list.
  lint::LimitedIssues limited = lint::limit_issues_per_rule(run.issues, per_rule);
  for (const lint::LintIssue* issue : limited.kept) {
    out += issue->id + " [" + std::string(lint::to_string(issue->severity)) + "] " + issue->rule_id;
    // Row numbers start at 1 here; a row_index of 0 or less marks a finding that is shown against
    // the sheet instead of a row.
    out += issue->row_index > 0 ? " row " + std::to_string(issue->row_index) : std::string(" sheet");
    if (run.sheets.size() > 1) out += " (" + issue->sheet_name + ")";
    out += " " + issue->field_name + ": " + issue->message + "\n";
    if (!issue->suggestion.empty()) out += "    -> " + issue->suggestion + "\n";
  }
  for (const auto& [rule, n] : limited.omitted_by_rule)
    out += "(" + std::to_string(n) + " more " + rule + " findings; --all-issues lists them)\n";
  return out;
}

std::string summary_lines(const engine::lint::LintSummary& summary) {
  const auto& c = summary.issue_counts_by_severity;
  // Severities without findings still print as 0, so this part always has the same two lines.
  std::string out = "Score: " + engine::util::format_fixed(summary.quality_score, 1) + " / 100 (" + summary.grade +
                    ")\nCritical: " + std::to_string(count_of(c, "critical")) + ", Warning: " +
                    std::to_string(count_of(c, "warning")) + ", Info: " + std::to_string(count_of(c, "info")) + "\n";
  if (!summary.categories_not_run.empty())
    out += "Not scored (columns missing): " + engine::util::join(summary.categories_not_run, ", ") + "\n";
  return out;
}

// Returns EXIT_USAGE when a step fails and EXIT_FAILED only for critical findings, so a calling
// script can tell a bad workbook from a run that did not work.
int run(const LintOptions& opt) {
  namespace lint = engine::lint;
  const std::string lang = opt.lang.empty() ? lint::default_lint_language() : opt.lang;
  lint::LintConfig config;
  std::vector<lint::ParseResult> sheets;
  try {
    // An empty option becomes nullopt, which leaves the choice of configuration to load_config.
    // Loading comes before the file check, so a configuration error is reported first.
    config = lint::load_config(opt.config.empty() ? std::nullopt : std::optional<std::filesystem::path>(opt.config));
    // This form of exists can itself throw on a file system error; the handlers below turn that
    // into EXIT_USAGE too.
    if (!std::filesystem::exists(opt.file)) {
      std::cerr << "faultweave lint: File not found: " << opt.file << "\n";
      return EXIT_USAGE;
    }
    lint::ParseOptions options;
    // Either side can switch filling off, but the flag cannot switch it on: a configuration with
    // forward_fill false stays off whatever the command line says.
    options.forward_fill = config.forward_fill && !opt.no_forward_fill;
    options.lang = lang;
    for (const auto& m : opt.maps) options.overrides.push_back(lint::parse_column_override(m, lang));
    sheets = lint::parse_fmea_sheets(opt.file, opt.sheet.empty() ? std::nullopt : std::optional<std::string>(opt.sheet),
                                     options);
  } catch (const engine::FaultweaveError& e) {
    // This handler comes before the general one because only this error type carries a hint to
    // print.
    std::cerr << "faultweave lint: " << e.what() << "\n";
    if (!e.user_hint.empty()) std::cerr << "Hint: " << e.user_hint << "\n";
    return EXIT_USAGE;
  } catch (const std::exception& e) {
    std::cerr << "faultweave lint: " << e.what() << "\n";
    return EXIT_USAGE;
  }

  lint::LintRun result;
  try {
    auto enabled = config.get_enabled_rules();
    auto rule_configs = config.get_rule_configs();
    // The parsed sheets are moved away here, so later code must read them from result and not from
    // the local variable.
    result = lint::lint_sheets(std::move(sheets), enabled, rule_configs, lang);
  } catch (const std::exception& e) {
    // The rules themselves do not fail on content; this is a broken installation (AP table).
    std::cerr << "faultweave lint: lint run failed: " << e.what() << "\n";
    return EXIT_USAGE;
  }

  // Zero means no limit. The cap shapes the report only: the annotated copy, the summary and the
  // exit code use the full result, so a critical finding left out of the report still counts.
  const int per_rule = opt.all_issues ? 0 : lint::DEFAULT_ISSUES_PER_RULE;
  const auto now = std::chrono::system_clock::now();
  std::string report;
  // The option check admits only text, json and markdown, so the last branch is reached just for
  // text.
  if (opt.format == "json")
    report = lint::generate_json_report(result, opt.file, now, per_rule);
  else if (opt.format == "markdown")
    report = lint::generate_markdown_report(result, opt.file, now, per_rule);
  else
    report = text_report(result, opt.file, per_rule);

  if (!opt.annotate.empty()) {
    try {
      // The full result is passed, without the per-rule cap. A failure here returns before the
      // report is written or printed.
      lint::annotate_workbook(opt.file, opt.annotate, result);
    } catch (const engine::FaultweaveError& e) {
      std::cerr << "faultweave lint: " << e.what() << "\n";
      if (!e.user_hint.empty()) std::cerr << "Hint: " << e.user_hint << "\n";
      return EXIT_USAGE;
    } catch (const std::exception& e) {
      std::cerr << "faultweave lint: cannot write " << opt.annotate << ": " << e.what() << "\n";
      return EXIT_USAGE;
    }
  }

  const std::string summary_text = summary_lines(result.summary);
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
    // Text is meant for reading, so report and summary share standard output. The other formats
    // keep them on separate streams.
    std::cout << report << summary_text;
  } else {
    // The report owns standard output so that it can be piped; the summary goes beside it.
    std::cout << report << "\n";
    std::cerr << summary_text;
  }
  if (!opt.annotate.empty()) {
    // Beside the summary: a JSON or Markdown report on standard output stays parseable.
    std::ostream& where = opt.output.empty() && opt.format != "text" ? std::cerr : std::cout;
    where << "Annotated copy: " << opt.annotate << "\n";
  }
  std::cout.flush();
  // Warnings alone do not fail the command: 50 warnings with no critical finding give EXIT_OK, one
  // critical finding gives EXIT_FAILED.
  return count_of(result.summary.issue_counts_by_severity, "critical") > 0 ? EXIT_FAILED : EXIT_OK;
}

Subcommand make_lint_command(CLI::App& parent) {
  // The parser keeps references to these fields and the returned callback reads them later, so the
  // object must outlive this function; the callback's copy of the pointer ensures that.
  auto opt = std::make_shared<LintOptions>();
  CLI::App* sub = parent.add_subcommand("lint", "Review the FMEA sheets of a workbook: findings, a score and a report");
  // The parser checks only that a value is given. run tests whether the file exists and words that
  // error itself.
  sub->add_option("FILE", opt->file, "FMEA workbook (.xlsx)")->required();
  sub->add_option("--sheet", opt->sheet, "Sheet to read (default: every sheet that holds an FMEA table)");
  sub->add_flag("--no-forward-fill", opt->no_forward_fill, "Do not carry item and function down into blank cells");
  sub->add_option("--config", opt->config, "Lint configuration (e.g. faultweave-lint.yaml)");
  sub->add_option("--format", opt->format, "Report format: text, json or markdown")
      ->check(CLI::IsMember({"text", "json", "markdown"}));
  sub->add_option("-o,--output", opt->output, "Write the report to this file instead of standard output");
  sub->add_option("--map", opt->maps,
                  "Map a column to a field, overriding the header match: COLUMN=FIELD, COLUMN a letter or a header "
                  "text (repeatable; FIELD 'ignore' unmaps the column)");
  sub->add_option("--annotate", opt->annotate,
                  "Write a copy of the workbook with each finding as a cell comment and highlight");
  sub->add_option("--lang", opt->lang,
                  "Language of the findings and report: en or ja (default: the output language setting, else the "
                  "locale)")
      ->check(CLI::IsMember({"en", "ja"}));
  sub->add_flag("--all-issues", opt->all_issues, "List every finding (default: at most 200 per rule, with counts)");
  sub->add_flag("-v,--verbose", opt->verbose, "Show progress messages on standard error");
  sub->footer("Exit code: 0 without critical findings, 1 with critical findings, 2 when the input cannot be used.");
  // Logging is set up inside the callback because verbose has its final value only after parsing,
  // and before run so that its messages reach the handler.
  return {sub, [opt] {
            setup_cli_logging(opt->verbose);
            return run(*opt);
          }};
}

}  // namespace

// main sorts commands by this number in ascending order, so 30 places lint ahead of kb with 40.
FW_REGISTER_COMMAND(30, make_lint_command);

}  // namespace faultweave_cli
