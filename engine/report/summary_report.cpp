#include "engine/report/summary_report.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <vector>

#include "engine/report/risk_picture.h"
#include "engine/util/file.h"
#include "engine/util/format.h"
#include "engine/util/text.h"
#include "engine/version.h"

namespace engine::report {

namespace {

using Lines = std::vector<std::string>;

constexpr std::size_t HIGH_RISK_ACTION_CHARS = 60;
constexpr std::size_t TOP_FAILURE_MODES = 10;

std::string today_local() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

std::string section(const Lines& lines) { return util::join(lines, "\n"); }

std::string percent(int count, int total_rows) {
  int divisor = total_rows != 0 ? total_rows : 1;
  return util::format_fixed(static_cast<double>(count) / divisor * 100.0, 1);
}

// Distinct texts with their counts, most frequent first; equal counts in order of first
// occurrence.
std::vector<std::pair<std::string, int>> by_frequency(const std::vector<models::DFMEARow>& rows,
                                                      std::string models::DFMEARow::*field) {
  std::vector<std::pair<std::string, int>> counts;
  std::unordered_map<std::string_view, std::size_t> index;  // keys point into `rows`
  for (const auto& row : rows) {
    const std::string& key = row.*field;
    auto [it, inserted] = index.try_emplace(key, counts.size());
    if (inserted)
      counts.emplace_back(key, 1);
    else
      ++counts[it->second].second;
  }
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return counts;
}

std::string header_section(const models::DFMEADocument& doc, std::string_view today) {
  const auto& h = doc.header;
  Lines lines = {"# DFMEA Summary Report", "", "| Field | Value |", "|-------|-------|"};
  lines.push_back("| Product | " + (h.product_name.empty() ? std::string("Circuit DFMEA") : h.product_name) + " |");
  lines.push_back("| FMEA ID | " + (h.fmea_id.empty() ? std::string("N/A") : h.fmea_id) + " |");
  if (!h.company_name.empty()) lines.push_back("| Company | " + h.company_name + " |");
  lines.push_back("| Date | " + (h.revision_date.empty() ? std::string(today) : h.revision_date) + " |");
  lines.push_back("| Environment | " + doc.environmental_profile + " |");
  lines.push_back("| Total DFMEA Rows | " + std::to_string(doc.statistics.total_rows) + " |");
  return section(lines);
}

std::string executive_summary(const models::DFMEAStatistics& s) {
  Lines lines = {
      "## Executive Summary",
      "",
      "This DFMEA analysis covers **" + std::to_string(s.total_components) + " components** with **" +
          std::to_string(s.total_failure_modes) + " failure modes** identified.",
      "",
      "- **" + std::to_string(s.ap_high_count) + "** items require immediate action (AP=H)",
      "- **" + std::to_string(s.ap_medium_count) + "** items should be addressed (AP=M)",
      "- **" + std::to_string(s.ap_low_count) + "** items are acceptable risk (AP=L)",
  };
  if (s.confidence_low_count > 0)
    lines.push_back("- **" + std::to_string(s.confidence_low_count) +
                    "** items have low confidence estimates requiring expert review");
  return section(lines);
}

std::string ap_distribution(const models::DFMEAStatistics& s) {
  const int total = s.total_rows;
  return section({
      "## Action Priority Distribution",
      "",
      "| AP Level | Count | Percentage |",
      "|----------|-------|------------|",
      "| **H (High)** | " + std::to_string(s.ap_high_count) + " | " + percent(s.ap_high_count, total) + "% |",
      "| **M (Medium)** | " + std::to_string(s.ap_medium_count) + " | " + percent(s.ap_medium_count, total) + "% |",
      "| **L (Low)** | " + std::to_string(s.ap_low_count) + " | " + percent(s.ap_low_count, total) + "% |",
      "| **Total** | " + std::to_string(total) + " | 100% |",
  });
}

std::string cut_action(const std::string& action) {
  if (util::codepoint_length(action) > HIGH_RISK_ACTION_CHARS)
    return util::truncate_codepoints(action, HIGH_RISK_ACTION_CHARS) + "...";
  return action;
}

// The S x O matrix as a table: S from 10 down to 1, O from 1 to 10, each cell the number of rows
// and the highest AP among them ("3 H"), empty where no row has that S and O.
std::string risk_matrix(const RiskPicture& picture) {
  Lines lines = {"## Risk Matrix (Severity x Occurrence)", "",
                 "Rows of the draft by severity S and occurrence O; each cell gives the number of rows and the highest "
                 "action priority among them.",
                 "", "| S \\ O | 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10 |",
                 "|---|---|---|---|---|---|---|---|---|---|---|"};
  for (int s = 10; s >= 1; --s) {
    std::string line = "| **" + std::to_string(s) + "** |";
    for (int o = 1; o <= 10; ++o) {
      const RiskCell& cell = picture.cells[static_cast<std::size_t>(s - 1)][static_cast<std::size_t>(o - 1)];
      line += cell.count > 0 ? " " + std::to_string(cell.count) + (cell.highest_ap.empty() ? "" : " " + cell.highest_ap) + " |"
                             : " |";
    }
    lines.push_back(line);
  }
  return section(lines);
}

std::string top_risks_section(const std::vector<models::DFMEARow>& rows, const RiskPicture& picture) {
  Lines lines = {"## Top Risks", ""};
  if (picture.top_risks.empty()) {
    lines.push_back("No row has AP H or M, and none has S >= 9.");
    return section(lines);
  }
  lines.push_back("AP H rows with S >= 9 first, then the other AP H rows, then S >= 9 rows, then AP M; by S, O and D.");
  lines.push_back("");
  lines.push_back("| # | Component | Failure Mode | S | O | D | AP | Recommended Action |");
  lines.push_back("|---|-----------|-------------|---|---|---|----|--------------------|");
  int i = 0;
  for (std::size_t index : picture.top_risks) {
    const auto& row = rows[index];
    lines.push_back("| " + std::to_string(++i) + " | " + row.focus_element + " | " + row.failure_mode + " | " +
                    std::to_string(row.severity) + " | " + std::to_string(row.occurrence) + " | " +
                    std::to_string(row.detection) + " | " + row.action_priority + " | " +
                    cut_action(row.recommended_action) + " |");
  }
  return section(lines);
}

std::string high_risk_items(const std::vector<models::DFMEARow>& rows) {
  Lines lines = {"## High Risk Items (AP=H)", ""};
  std::vector<const models::DFMEARow*> high;
  for (const auto& row : rows)
    if (row.action_priority == "H") high.push_back(&row);
  if (high.empty()) {
    lines.push_back("No high-risk items identified.");
    return section(lines);
  }
  lines.push_back("| # | Component | Failure Mode | S | O | D | Recommended Action |");
  lines.push_back("|---|-----------|-------------|---|---|---|--------------------|");
  int i = 0;
  for (const auto* row : high) {
    std::string action = cut_action(row->recommended_action);
    lines.push_back("| " + std::to_string(++i) + " | " + row->focus_element + " | " + row->failure_mode + " | " +
                    std::to_string(row->severity) + " | " + std::to_string(row->occurrence) + " | " +
                    std::to_string(row->detection) + " | " + action + " |");
  }
  return section(lines);
}

std::string failure_mode_distribution(const std::vector<models::DFMEARow>& rows) {
  Lines lines = {
      "## Failure Mode Distribution", "", "### By Component Role", "", "| Role | Count |", "|------|-------|"};
  for (const auto& [role, count] : by_frequency(rows, &models::DFMEARow::component_role))
    lines.push_back("| " + role + " | " + std::to_string(count) + " |");
  lines.insert(lines.end(), {"", "### Top Failure Modes", "", "| Failure Mode | Count |", "|-------------|-------|"});
  auto modes = by_frequency(rows, &models::DFMEARow::failure_mode);
  if (modes.size() > TOP_FAILURE_MODES) modes.resize(TOP_FAILURE_MODES);
  for (const auto& [mode, count] : modes) lines.push_back("| " + mode + " | " + std::to_string(count) + " |");
  return section(lines);
}

std::string expert_review(const std::vector<models::DFMEARow>& rows) {
  Lines lines = {"## Items Requiring Expert Review (Low Confidence)", ""};
  std::vector<const models::DFMEARow*> low;
  for (const auto& row : rows)
    if (row.confidence == "L") low.push_back(&row);
  if (low.empty()) {
    lines.push_back("No low-confidence items. All estimates have medium or high confidence.");
    return section(lines);
  }
  lines.push_back("The following items have low confidence estimates and should be reviewed by domain experts:");
  lines.push_back("");
  lines.push_back("| Component | Failure Mode | S | O | D | AP | Reason |");
  lines.push_back("|-----------|-------------|---|---|---|----|---------| ");
  for (const auto* row : low)
    lines.push_back("| " + row->focus_element + " | " + row->failure_mode + " | " + std::to_string(row->severity) +
                    " | " + std::to_string(row->occurrence) + " | " + std::to_string(row->detection) + " | " +
                    row->action_priority + " | Low confidence estimate |");
  return section(lines);
}

std::string analysis_coverage(const models::DFMEADocument& doc) {
  const auto& s = doc.statistics;
  Lines lines = {
      "## Analysis Coverage",
      "",
      "- Components analyzed: **" + std::to_string(s.total_components) + "**",
      "- Failure modes identified: **" + std::to_string(s.total_failure_modes) + "**",
      "- Environmental profile: **" + doc.environmental_profile + "**",
  };
  if (!s.evidence_sources.empty()) {
    lines.insert(lines.end(), {"", "### Evidence Sources", "", "| Source | Count |", "|--------|-------|"});
    // The map keeps ascending order of the source text.
    for (const auto& [source, count] : s.evidence_sources)
      lines.push_back("| " + source + " | " + std::to_string(count) + " |");
  }
  return section(lines);
}

std::string disclaimer(std::string_view today) {
  return section({
      "---",
      "",
      "*This DFMEA is an AI-generated draft. It is intended as a starting point for cross-functional review. "
      "Formal submission requires design, quality, and manufacturing review and approval. All S/O/D ratings and "
      "action priorities should be validated by domain experts.*",
      "",
      "*Generated by Faultweave " + std::string(VERSION) + " on " + std::string(today) + "*",
  });
}

}  // namespace

std::string generate_summary_report(const models::DFMEADocument& doc, std::string_view today) {
  const RiskPicture picture = build_risk_picture(doc);
  return util::join(
      {
          header_section(doc, today),
          executive_summary(doc.statistics),
          ap_distribution(doc.statistics),
          risk_matrix(picture),
          top_risks_section(doc.rows, picture),
          high_risk_items(doc.rows),
          failure_mode_distribution(doc.rows),
          expert_review(doc.rows),
          analysis_coverage(doc),
          disclaimer(today),
      },
      "\n\n");
}

std::string generate_summary_report(const models::DFMEADocument& doc) {
  return generate_summary_report(doc, today_local());
}

std::filesystem::path write_summary_report(const models::DFMEADocument& doc, const std::filesystem::path& output_path) {
  util::write_file_atomic(output_path, generate_summary_report(doc));
  return output_path;
}

}  // namespace engine::report
