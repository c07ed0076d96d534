// A short Markdown review report of a generated DFMEA: header table, executive summary, AP
// distribution, the S x O risk matrix, the top risks, high-risk items, failure-mode distribution, low-confidence items for expert
// review, analysis coverage and a disclaimer. The report's own texts, role names, evidence
// sources and the profile name are in the given language (dictionary keys under "report."); row
// texts are written as generated.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/i18n/locale.h"
#include "engine/models/dfmea.h"

namespace engine::report {

// The ten sections joined by one empty line, without a final line feed. Dates default to
// today's local calendar date (YYYY-MM-DD). Never fails.
std::string generate_summary_report(const models::DFMEADocument& doc, i18n::Locale locale = i18n::Locale::EN);
// The same with "today" given, so the text is reproducible.
std::string generate_summary_report(const models::DFMEADocument& doc, std::string_view today,
                                    i18n::Locale locale = i18n::Locale::EN);

// Writes the report to `output_path` in UTF-8, replacing any existing file, and returns the path.
// Throws std::filesystem::filesystem_error when the path cannot be written.
std::filesystem::path write_summary_report(const models::DFMEADocument& doc, const std::filesystem::path& output_path,
                                           i18n::Locale locale = i18n::Locale::EN);

}  // namespace engine::report
