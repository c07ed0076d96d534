// The `lint` request: read one sheet of an FMEA workbook and run every lint rule with defaults.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "engine/exceptions.h"
#include "engine/lint/parser.h"
#include "engine/lint/reporter.h"
#include "engine/lint/runner.h"
#include "engine/lint/texts.h"
#include "engine/logging.h"
#include "engine/server/handlers.h"
#include "engine/util/file.h"
#include "engine/util/format.h"
#include "engine/util/text.h"

namespace engine::server {

namespace {

// Answers one lint request in a single pass: the parameters are checked one by one, the workbook
// is parsed into sheets, the rules run over them, and the outcome is flattened into an ordered
// JSON object. Bad input leaves as an InputError before the workbook is parsed, and a format error
// from the parser is turned into one too. The language is settled early because column overrides,
// parsing and linting all take it. Score and counts come from the run's summary, while the issue
// list is cut per rule afterwards, so limiting it never changes them.
constexpr const char* FORMAT_HINT = "Ensure the file is a valid FMEA Excel template";

// Keys come out in the map's own order, since ordered_json keeps insertion order. An empty map
// gives {} rather than null, because the object is created up front.
ordered_json counts_object(const util::OrderedMap<std::string, int>& counts) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, n] : counts) out[key] = n;
  return out;
}

// A severity without an entry reads as 0; looking it up with find leaves the const map untouched.
int count_or_zero(const util::OrderedMap<std::string, int>& counts, const char* key) {
  auto it = counts.find(std::string(key));
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

ordered_json handle_lint(const ordered_json& params) {
  auto& log = logging::get_logger("engine.server");
  const ordered_json empty = ordered_json::object();
  // Params that are not an object count as empty, so they end in the "file_path is required" error
  // below. The reference needs the named `empty` object to stay alive for the whole call.
  const ordered_json& p = params.is_object() ? params : empty;

  std::string file_path;
  if (auto it = p.find("file_path"); it != p.end() && !it->is_null()) {
    if (!it->is_string()) throw InputError("file_path must be a string", "", "Provide a FMEA Excel file path to lint");
    file_path = util::strip(it->get<std::string>());
  }
  // Tested after stripping, so a path of blanks only is reported as missing, like an absent or
  // null one.
  if (file_path.empty()) throw InputError("file_path is required", "", "Provide a FMEA Excel file path to lint");

  std::optional<std::string> sheet_name;
  if (auto it = p.find("sheet_name"); it != p.end() && !it->is_null()) {
    if (!it->is_string()) throw InputError("sheet_name must be a string or null", "", "Leave sheet_name empty to lint the active sheet");
    // Unlike the path, the name is not stripped: "" leaves the sheet unset, but " " is passed on
    // as a name.
    if (!it->get<std::string>().empty()) sheet_name = it->get<std::string>();
  }
  bool forward_fill = true;
  if (auto it = p.find("forward_fill"); it != p.end() && !it->is_null()) {
    if (!it->is_boolean()) throw InputError("forward_fill must be true or false");
    forward_fill = it->get<bool>();
  }

  lint::ParseOptions options;
  options.forward_fill = forward_fill;
  if (auto it = p.find("lang"); it != p.end() && !it->is_null()) {
    // The type test has to come first, as get<std::string>() throws the JSON library's own error
    // on a non-string. An empty string is refused here, not taken as unset.
    if (!it->is_string() || (it->get<std::string>() != "en" && it->get<std::string>() != "ja"))
      throw InputError("lang must be \"en\" or \"ja\"", "", "Leave lang out to follow the output language setting");
    options.lang = it->get<std::string>();
  } else {
    options.lang = lint::default_lint_language();
  }
  if (auto it = p.find("column_map"); it != p.end() && !it->is_null()) {
    if (!it->is_object()) throw InputError("column_map must be an object of column -> field", "", "Give e.g. {\"F\": \"failure_mode\"}");
    for (const auto& [column, field] : it->items()) {
      if (!field.is_string()) throw InputError("column_map values must be field names", "", "Give e.g. {\"F\": \"failure_mode\"}");
      // Each entry is rebuilt as text for the override parser: {"F": "failure_mode"} becomes
      // "F=failure_mode". This needs options.lang, so it must stay below the language step.
      options.overrides.push_back(lint::parse_column_override(column + "=" + field.get<std::string>(), options.lang));
    }
  }
  int per_rule = lint::DEFAULT_ISSUES_PER_RULE;
  if (auto it = p.find("all_issues"); it != p.end() && !it->is_null()) {
    if (!it->is_boolean()) throw InputError("all_issues must be true or false");
    // 0 means no limit; all_issues: false keeps the default limit.
    if (it->get<bool>()) per_rule = 0;
  }
  // Read after all_issues, so an explicit number wins: all_issues true with max_issues_per_rule 5
  // gives a limit of 5.
  if (auto it = p.find("max_issues_per_rule"); it != p.end() && !it->is_null()) {
    // The range is checked as long long, before the narrowing to int, so a huge value cannot wrap
    // into a valid one. 5.0 is refused because it is stored as a float.
    if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 1000000)
      throw InputError("max_issues_per_rule must be a whole number from 0 (all) to 1000000");
    per_rule = static_cast<int>(it->get<long long>());
  }

  std::error_code ec;
  // With the error_code overload a failed lookup returns false instead of throwing, so it is also
  // reported as file not found.
  if (!std::filesystem::exists(file_path, ec))
    throw InputError({"error.file_not_found", {{"path", file_path}}}, "File not found: " + file_path, "",
                     "Check the file path");
  if (auto big = util::oversize_message(file_path, util::MAX_WORKBOOK_BYTES, "Workbook"))
    throw InputError(*big, "", "Check that this is the FMEA workbook you meant");

  log.info("Linting: " + file_path + " (sheet=" + (sheet_name ? *sheet_name : "None") +
           ", forward_fill=" + (forward_fill ? "True" : "False") + ")");

  std::vector<lint::ParseResult> sheets;
  try {
    // Only FMEAFormatError is translated, gaining the template hint; other exceptions pass through
    // to the caller.
    sheets = lint::parse_fmea_sheets(file_path, sheet_name, options);
  } catch (const lint::FMEAFormatError& e) {
    throw InputError(e.message(), e.detail, FORMAT_HINT);
  }

  // The sheets are moved into the run, so everything below reads run.sheets.
  lint::LintRun run = lint::lint_sheets(std::move(sheets), std::nullopt, std::nullopt, options.lang);
  const auto& summary = run.summary;
  // front() requires at least one sheet in the run.
  const lint::ParseResult& first = run.sheets.front();

  log.info("Lint complete: " + std::to_string(summary.total_rows) + " rows, score=" +
           util::format_real(summary.quality_score) +
           ", critical=" + std::to_string(count_or_zero(summary.issue_counts_by_severity, "critical")) +
           ", warning=" + std::to_string(count_or_zero(summary.issue_counts_by_severity, "warning")));

  ordered_json result = ordered_json::object();
  result["quality_score"] = summary.quality_score;
  ordered_json categories = ordered_json::object();
  for (const auto& [key, score] : summary.category_scores) {
    bool not_run = std::find(summary.categories_not_run.begin(), summary.categories_not_run.end(), key) !=
                   summary.categories_not_run.end();
    // A category that did not run is sent as null, so its stored score is not mistaken for a
    // result.
    categories[key] = not_run ? ordered_json(nullptr) : ordered_json(score);
  }
  result["category_scores"] = std::move(categories);
  result["total_rows"] = summary.total_rows;
  result["issue_counts"] = counts_object(summary.issue_counts_by_severity);
  result["issue_counts_by_rule"] = counts_object(summary.issue_counts_by_rule);
  // Bounded: a 100,000-row sheet must not answer with a million findings; the counts above stay
  // whole and `issues_omitted` says what was left out (all_issues: true gives everything).
  lint::LimitedIssues limited = lint::limit_issues_per_rule(run.issues, per_rule);
  ordered_json list = ordered_json::array();
  // `kept` holds pointers, not copies, so the run must stay alive and unchanged until this loop
  // ends.
  for (const lint::LintIssue* issue : limited.kept) {
    ordered_json item = ordered_json::object();
    item["id"] = issue->id;
    item["rule_id"] = issue->rule_id;
    item["severity"] = lint::to_string(issue->severity);
    item["category"] = lint::to_string(issue->category);
    item["row_index"] = issue->row_index;
    item["field_name"] = issue->field_name;
    item["message"] = issue->message;
    item["evidence"] = issue->evidence;
    item["suggestion"] = issue->suggestion;
    item["sheet_name"] = issue->sheet_name;
    item["key"] = issue->key;
    item["cell"] = issue->cell;
    list.push_back(std::move(item));
  }
  result["issues"] = std::move(list);
  std::vector<std::string> warnings;
  for (const auto& sheet : run.sheets)
    for (const auto& w : sheet.warnings)
      warnings.push_back(run.sheets.size() > 1 ? "[" + sheet.sheet_name + "] " + w : w);
  result["parse_warnings"] = warnings;
  // The sheet name, header row and column mapping describe the first sheet only; `sheets` is built
  // from all of them.
  result["sheet_name"] = first.sheet_name;
  result["header_row"] = first.header_row;
  ordered_json mapping = ordered_json::object();
  for (const auto& [name, column] : first.column_mapping) mapping[name] = column;
  result["column_mapping"] = std::move(mapping);
  result["grade"] = summary.grade;
  result["issues_omitted"] = counts_object(limited.omitted_by_rule);
  result["categories_not_run"] = summary.categories_not_run;
  result["score_caps"] = summary.score_caps;
  result["sheets"] = lint::sheets_json(run.sheets);
  return result;
}

}  // namespace engine::server
