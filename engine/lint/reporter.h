// The two lint reports: JSON for tools, Markdown for people.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "engine/lint/models.h"
#include "engine/lint/runner.h"
#include "engine/util/json.h"

namespace engine::lint {

inline constexpr const char* REPORT_FORMAT_VERSION = "0.2";

// Two-space indented JSON, non-ASCII kept, stamped with the current UTC time.
std::string generate_json_report(const std::vector<LintIssue>& issues, const LintSummary& summary,
                                 const std::string& input_file, const std::string& sheet_name);
// Lines joined by line feeds, no final line feed, stamped with the current local time.
std::string generate_markdown_report(const std::vector<LintIssue>& issues, const LintSummary& summary,
                                     const std::string& input_file, const std::string& sheet_name);

// The same with the time given, so that reports can be reproduced.
std::string generate_json_report(const std::vector<LintIssue>& issues, const LintSummary& summary,
                                 const std::string& input_file, const std::string& sheet_name,
                                 std::chrono::system_clock::time_point analyzed_at);
std::string generate_markdown_report(const std::vector<LintIssue>& issues, const LintSummary& summary,
                                     const std::string& input_file, const std::string& sheet_name,
                                     std::chrono::system_clock::time_point analyzed_at);

// Reports of a whole run: every sheet read, with its header row, column mapping (column, letter and
// header text), missing columns, scales and skipped rows; findings capped per rule unless
// per_rule <= 0 (the counts stay whole and the report says how many were left out).
std::string generate_json_report(const LintRun& run, const std::string& input_file,
                                 std::chrono::system_clock::time_point analyzed_at, int per_rule = 0);
std::string generate_markdown_report(const LintRun& run, const std::string& input_file,
                                     std::chrono::system_clock::time_point analyzed_at, int per_rule = 0);

// How each sheet was read, as the reports and the service give it.
ordered_json sheets_json(const std::vector<ParseResult>& sheets);

// ISO 8601 in UTC with offset, microseconds only when not zero: 2025-01-31T09:15:02.123456+00:00.
std::string iso_utc_timestamp(std::chrono::system_clock::time_point t);

}  // namespace engine::lint
