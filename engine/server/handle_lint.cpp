// The `lint` request: read one sheet of an FMEA workbook and run every lint rule with defaults.
#include <filesystem>

#include "engine/exceptions.h"
#include "engine/lint/parser.h"
#include "engine/lint/runner.h"
#include "engine/logging.h"
#include "engine/server/handlers.h"
#include "engine/util/file.h"
#include "engine/util/format.h"
#include "engine/util/text.h"

namespace engine::server {

namespace {

constexpr const char* FORMAT_HINT = "Ensure the file is a valid FMEA Excel template";

ordered_json counts_object(const util::OrderedMap<std::string, int>& counts) {
  ordered_json out = ordered_json::object();
  for (const auto& [key, n] : counts) out[key] = n;
  return out;
}

int count_or_zero(const util::OrderedMap<std::string, int>& counts, const char* key) {
  auto it = counts.find(std::string(key));
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

ordered_json _handle_lint(const ordered_json& params) {
  auto& log = logging::get_logger("engine.server");
  const ordered_json empty = ordered_json::object();
  const ordered_json& p = params.is_object() ? params : empty;

  std::string file_path;
  if (auto it = p.find("file_path"); it != p.end() && !it->is_null()) {
    if (!it->is_string()) throw InputError("file_path must be a string", "", "Provide a FMEA Excel file path to lint");
    file_path = util::strip(it->get<std::string>());
  }
  if (file_path.empty()) throw InputError("file_path is required", "", "Provide a FMEA Excel file path to lint");

  std::optional<std::string> sheet_name;
  if (auto it = p.find("sheet_name"); it != p.end() && !it->is_null()) {
    if (!it->is_string()) throw InputError("sheet_name must be a string or null", "", "Leave sheet_name empty to lint the active sheet");
    if (!it->get<std::string>().empty()) sheet_name = it->get<std::string>();
  }
  bool forward_fill = true;
  if (auto it = p.find("forward_fill"); it != p.end() && !it->is_null()) {
    if (!it->is_boolean()) throw InputError("forward_fill must be true or false");
    forward_fill = it->get<bool>();
  }

  std::error_code ec;
  if (!std::filesystem::exists(file_path, ec))
    throw InputError("File not found: " + file_path, "", "Check the file path");
  if (auto big = util::oversize_message(file_path, util::MAX_WORKBOOK_BYTES, "Workbook"))
    throw InputError(*big, "", "Check that this is the FMEA workbook you meant");

  log.info("Linting: " + file_path + " (sheet=" + (sheet_name ? *sheet_name : "None") +
           ", forward_fill=" + (forward_fill ? "True" : "False") + ")");

  lint::ParseResult parsed;
  try {
    parsed = lint::parse_fmea_excel(file_path, sheet_name, forward_fill);
  } catch (const lint::FMEAFormatError& e) {
    throw InputError(e.message(), e.detail, FORMAT_HINT);
  }

  auto [issues, summary] = lint::run_lint(parsed.rows);

  log.info("Lint complete: " + std::to_string(parsed.rows.size()) + " rows, score=" +
           util::format_real(summary.quality_score) +
           ", critical=" + std::to_string(count_or_zero(summary.issue_counts_by_severity, "critical")) +
           ", warning=" + std::to_string(count_or_zero(summary.issue_counts_by_severity, "warning")));

  ordered_json result = ordered_json::object();
  result["quality_score"] = summary.quality_score;
  ordered_json categories = ordered_json::object();
  for (const auto& [key, score] : summary.category_scores) categories[key] = score;
  result["category_scores"] = std::move(categories);
  result["total_rows"] = summary.total_rows;
  result["issue_counts"] = counts_object(summary.issue_counts_by_severity);
  result["issue_counts_by_rule"] = counts_object(summary.issue_counts_by_rule);
  ordered_json list = ordered_json::array();
  for (const auto& issue : issues) {
    ordered_json item = ordered_json::object();
    item["id"] = issue.id;
    item["rule_id"] = issue.rule_id;
    item["severity"] = lint::to_string(issue.severity);
    item["category"] = lint::to_string(issue.category);
    item["row_index"] = issue.row_index;
    item["field_name"] = issue.field_name;
    item["message"] = issue.message;
    item["evidence"] = issue.evidence;
    item["suggestion"] = issue.suggestion;
    list.push_back(std::move(item));
  }
  result["issues"] = std::move(list);
  result["parse_warnings"] = parsed.warnings;
  result["sheet_name"] = parsed.sheet_name;
  result["header_row"] = parsed.header_row;
  ordered_json mapping = ordered_json::object();
  for (const auto& [name, column] : parsed.column_mapping) mapping[name] = column;
  result["column_mapping"] = std::move(mapping);
  return result;
}

}  // namespace engine::server
