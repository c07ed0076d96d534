/*
 * Turns a draft document into one Markdown text in the chosen language. Each section function
 * collects its lines and joins them with line feeds; generate_summary_report then puts the
 * sections together with an empty line between them. Totals come from the document's stored
 * statistics, while the lists and the matrix are worked out from the rows, so the statistics must
 * be current for the two to agree. The writer calls the overload that reads the clock, which in
 * turn calls the one given a date.
 */
#include "engine/report/summary_report.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <vector>

#include "engine/i18n/dictionary.h"
#include "engine/report/risk_picture.h"
#include "engine/util/file.h"
#include "engine/util/format.h"
#include "engine/util/text.h"
#include "engine/version.h"

namespace engine::report {

namespace {

using Lines = std::vector<std::string>;
using i18n::Locale;

// The report's text `key` in `locale`, its named values filled in.
std::string tr(Locale locale, const std::string& key, const i18n::TemplateValues& values = {}) {
  return i18n::te("report." + key, locale, values);
}

// A value the document stores as a code (role, evidence source, profile name) in `locale`: the
// dictionary's word under `prefix`, or the code itself where it has none.
std::string coded(Locale locale, const std::string& prefix, const std::string& stored) {
  // An empty code is returned before the lookup, since the bare prefix is not a dictionary key for
  // a value. A code without an entry shows up in the report as stored instead of stopping it.
  if (stored.empty()) return stored;
  try {
    return i18n::t(prefix + stored, locale);
  } catch (const i18n::KeyError&) {
    return stored;
  }
}

// Counted in code points, not bytes, so accented letters use up no more of the limit than plain
// ones.
constexpr std::size_t HIGH_RISK_ACTION_CHARS = 60;
constexpr std::size_t TOP_FAILURE_MODES = 10;

// localtime_r fills the caller's own struct, so concurrent reports do not share the static buffer
// that localtime uses. The date takes ten characters and a terminator, which fit in the buffer.
std::string today_local() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

std::string section(const Lines& lines) { return util::join(lines, "\n"); }

// Zero rows divide by 1 instead of 0, so an empty draft shows 0.0. With 1 of 3 rows the result is
// 33.3.
std::string percent(int count, int total_rows) {
  int divisor = total_rows != 0 ? total_rows : 1;
  return util::format_fixed(static_cast<double>(count) / divisor * 100.0, 1);
}

// Distinct texts with their counts, most frequent first; equal counts in order of first
// occurrence.
std::vector<std::pair<std::string, int>> by_frequency(const std::vector<models::DFMEARow>& rows,
                                                      std::string models::DFMEARow::*field) {
  // The vector holds the order and the counts, the map only finds a text's place in it. For the
  // texts A, B, A the map gives A place 0 and B place 1, and the counts end as A 2, B 1. The map's
  // views must not point into this vector: growing it moves the strings.
  std::vector<std::pair<std::string, int>> counts;
  std::unordered_map<std::string_view, std::size_t> index;  // keys point into `rows`
  for (const auto& row : rows) {
    const std::string& key = row.*field;
    // The vector's size before the append is the place the new entry will get, so the map entry
    // and the append must stay in step.
    auto [it, inserted] = index.try_emplace(key, counts.size());
    if (inserted)
      counts.emplace_back(key, 1);
    else
      ++counts[it->second].second;
  }
  // The comparison sees only counts, so the order among equal ones rests on the sort being stable.
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return counts;
}

std::string header_section(const models::DFMEADocument& doc, std::string_view today, Locale l) {
  const auto& h = doc.header;
  Lines lines = {tr(l, "title"), "", tr(l, "header.table_head"), tr(l, "header.table_rule")};
  lines.push_back("| " + tr(l, "header.product") + " | " +
                  (h.product_name.empty() ? tr(l, "header.product_default") : h.product_name) + " |");
  lines.push_back("| " + tr(l, "header.fmea_id") + " | " + (h.fmea_id.empty() ? tr(l, "header.not_available") : h.fmea_id) +
                  " |");
  // The company row is left out when the name is empty, whereas a missing product or FMEA id keeps
  // its row and shows a substitute text.
  if (!h.company_name.empty()) lines.push_back("| " + tr(l, "header.company") + " | " + h.company_name + " |");
  // A revision date in the header wins over today's date, so this row can differ from the
  // generation date in the closing section.
  lines.push_back("| " + tr(l, "header.date") + " | " + (h.revision_date.empty() ? std::string(today) : h.revision_date) +
                  " |");
  lines.push_back("| " + tr(l, "header.environment") + " | " + coded(l, "profile.", doc.environmental_profile) + " |");
  lines.push_back("| " + tr(l, "header.total_rows") + " | " + std::to_string(doc.statistics.total_rows) + " |");
  return section(lines);
}

// Reads the counts as stored and recounts nothing. The low-confidence line appears only when there
// is something to report.
std::string executive_summary(const models::DFMEAStatistics& s, Locale l) {
  Lines lines = {
      tr(l, "summary.heading"),
      "",
      tr(l, "summary.coverage", {{"components", s.total_components}, {"modes", s.total_failure_modes}}),
      "",
      tr(l, "summary.ap_high", {{"count", s.ap_high_count}}),
      tr(l, "summary.ap_medium", {{"count", s.ap_medium_count}}),
      tr(l, "summary.ap_low", {{"count", s.ap_low_count}}),
  };
  if (s.confidence_low_count > 0) lines.push_back(tr(l, "summary.low_confidence", {{"count", s.confidence_low_count}}));
  return section(lines);
}

// Each share is rounded on its own, so the three need not add up to exactly 100: one row of each
// priority gives 33.3 three times, which is 99.9.
std::string ap_distribution(const models::DFMEAStatistics& s, Locale l) {
  const int total = s.total_rows;
  return section({
      tr(l, "ap.heading"),
      "",
      tr(l, "ap.table_head"),
      tr(l, "ap.table_rule"),
      "| **" + tr(l, "ap.high") + "** | " + std::to_string(s.ap_high_count) + " | " + percent(s.ap_high_count, total) + "% |",
      "| **" + tr(l, "ap.medium") + "** | " + std::to_string(s.ap_medium_count) + " | " + percent(s.ap_medium_count, total) +
          "% |",
      "| **" + tr(l, "ap.low") + "** | " + std::to_string(s.ap_low_count) + " | " + percent(s.ap_low_count, total) + "% |",
      "| **" + tr(l, "ap.total") + "** | " + std::to_string(total) + " | 100% |",
  });
}

// The limit applies to the text before the dots: 60 code points stay whole, while 61 become the
// first 60 plus three dots, 63 in all.
std::string cut_action(const std::string& action) {
  if (util::codepoint_length(action) > HIGH_RISK_ACTION_CHARS)
    return util::truncate_codepoints(action, HIGH_RISK_ACTION_CHARS) + "...";
  return action;
}

// The S x O matrix as a table: S from 10 down to 1, O from 1 to 10, each cell the number of rows
// and the highest AP among them ("3 H"), empty where no row has that S and O.
std::string risk_matrix(const RiskPicture& picture, Locale l) {
  Lines lines = {tr(l, "matrix.heading"), "", tr(l, "matrix.note"), "", "| S \\ O | 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10 |",
                 "|---|---|---|---|---|---|---|---|---|---|---|"};
  // Severity runs downward so the most severe rows stand at the top. The matrix is indexed from 0,
  // hence the minus one on both ratings: S 9 with O 4 is read from cells[8][3].
  for (int s = 10; s >= 1; --s) {
    std::string line = "| **" + std::to_string(s) + "** |";
    for (int o = 1; o <= 10; ++o) {
      const RiskCell& cell = picture.cells[static_cast<std::size_t>(s - 1)][static_cast<std::size_t>(o - 1)];
      // A cell whose rows have no known priority shows the count alone. The test on highest_ap
      // must come before it is dereferenced.
      line += cell.count > 0 ? " " + std::to_string(cell.count) + (cell.highest_ap ? " " + std::string(models::to_string(*cell.highest_ap)) : "") + " |"
                             : " |";
    }
    lines.push_back(line);
  }
  return section(lines);
}

// The picture holds indices, not rows, so it must have been built from this same vector in its
// present order; otherwise the table would show the wrong rows or read past the end.
std::string top_risks_section(const std::vector<models::DFMEARow>& rows, const RiskPicture& picture, Locale l) {
  Lines lines = {tr(l, "top.heading"), ""};
  // With nothing to list, the section keeps its heading and one sentence, and returns before the
  // table head so that no empty table is written.
  if (picture.top_risks.empty()) {
    lines.push_back(tr(l, "top.none"));
    return section(lines);
  }
  lines.push_back(tr(l, "top.order"));
  lines.push_back("");
  lines.push_back(tr(l, "top.table_head"));
  lines.push_back(tr(l, "top.table_rule"));
  int i = 0;
  for (std::size_t index : picture.top_risks) {
    const auto& row = rows[index];
    lines.push_back("| " + std::to_string(++i) + " | " + row.focus_element + " | " + row.failure_mode + " | " +
                    std::to_string(row.severity) + " | " + std::to_string(row.occurrence) + " | " +
                    std::to_string(row.detection) + " | " + std::string(models::to_string(row.action_priority)) + " | " +
                    cut_action(row.recommended_action) + " |");
  }
  return section(lines);
}

// Lists every row of HIGH priority in document order, without a limit or sorting. A HIGH row can
// therefore appear both here and among the top risks, where the number is capped and urgency
// decides the order.
std::string high_risk_items(const std::vector<models::DFMEARow>& rows, Locale l) {
  Lines lines = {tr(l, "high.heading"), ""};
  // Pointers avoid copying whole rows and stay valid because the vector is not changed while the
  // section is built.
  std::vector<const models::DFMEARow*> high;
  for (const auto& row : rows)
    if (row.action_priority == models::ActionPriority::HIGH) high.push_back(&row);
  if (high.empty()) {
    lines.push_back(tr(l, "high.none"));
    return section(lines);
  }
  lines.push_back(tr(l, "high.table_head"));
  lines.push_back(tr(l, "high.table_rule"));
  int i = 0;
  for (const auto* row : high) {
    std::string action = cut_action(row->recommended_action);
    lines.push_back("| " + std::to_string(++i) + " | " + row->focus_element + " | " + row->failure_mode + " | " +
                    std::to_string(row->severity) + " | " + std::to_string(row->occurrence) + " | " +
                    std::to_string(row->detection) + " | " + action + " |");
  }
  return section(lines);
}

// Both tables come from the same count, taken over a different field through a member pointer.
// Roles are translated and listed in full; failure modes are printed as written and cut to the
// most frequent ones.
std::string failure_mode_distribution(const std::vector<models::DFMEARow>& rows, Locale l) {
  Lines lines = {tr(l, "modes.heading"), "", tr(l, "modes.by_role"), "", tr(l, "modes.role_head"), tr(l, "modes.role_rule")};
  for (const auto& [role, count] : by_frequency(rows, &models::DFMEARow::component_role))
    lines.push_back("| " + coded(l, "excel.value.role.", role) + " | " + std::to_string(count) + " |");
  lines.insert(lines.end(), {"", tr(l, "modes.top"), "", tr(l, "modes.mode_head"), tr(l, "modes.mode_rule")});
  auto modes = by_frequency(rows, &models::DFMEARow::failure_mode);
  // The cut must follow the sort in by_frequency, or frequent modes that first occur late would be
  // lost. The check keeps resize from padding a shorter list with empty entries.
  if (modes.size() > TOP_FAILURE_MODES) modes.resize(TOP_FAILURE_MODES);
  for (const auto& [mode, count] : modes) lines.push_back("| " + mode + " | " + std::to_string(count) + " |");
  return section(lines);
}

std::string expert_review(const std::vector<models::DFMEARow>& rows, Locale l) {
  Lines lines = {tr(l, "expert.heading"), ""};
  std::vector<const models::DFMEARow*> low;
  for (const auto& row : rows)
    if (row.confidence == models::Confidence::LOW) low.push_back(&row);
  if (low.empty()) {
    lines.push_back(tr(l, "expert.none"));
    return section(lines);
  }
  lines.push_back(tr(l, "expert.intro"));
  lines.push_back("");
  lines.push_back(tr(l, "expert.table_head"));
  lines.push_back(tr(l, "expert.table_rule"));
  // The reason is the same for each listed row, so it is looked up once before the loop.
  const std::string reason = tr(l, "expert.reason");
  for (const auto* row : low)
    lines.push_back("| " + row->focus_element + " | " + row->failure_mode + " | " + std::to_string(row->severity) +
                    " | " + std::to_string(row->occurrence) + " | " + std::to_string(row->detection) + " | " +
                    std::string(models::to_string(row->action_priority)) + " | " + reason + " |");
  return section(lines);
}

std::string analysis_coverage(const models::DFMEADocument& doc, Locale l) {
  const auto& s = doc.statistics;
  Lines lines = {
      tr(l, "coverage.heading"),
      "",
      tr(l, "coverage.components", {{"count", s.total_components}}),
      tr(l, "coverage.modes", {{"count", s.total_failure_modes}}),
      tr(l, "coverage.profile", {{"profile", coded(l, "profile.", doc.environmental_profile)}}),
  };
  // The evidence table is added only when sources were counted, which avoids a head without rows.
  if (!s.evidence_sources.empty()) {
    lines.insert(lines.end(), {"", tr(l, "coverage.sources"), "", tr(l, "coverage.source_head"), tr(l, "coverage.source_rule")});
    // The map keeps ascending order of the source text.
    for (const auto& [source, count] : s.evidence_sources)
      lines.push_back("| " + coded(l, "excel.value.evidence.", source) + " | " + std::to_string(count) + " |");
  }
  return section(lines);
}

// The hardware metrics of each safety goal against the ASIL's targets, and the parts that weigh
// most in the single-point and residual sum.
std::string fmeda_section(const models::FmedaResult& f, Locale l) {
  // Metrics and their targets are held as fractions: 0.975 prints as 97.50 %.
  auto pct = [](double v) { return util::format_fixed(v * 100.0, 2) + " %"; };
  // Verdicts need both an ASIL name and a positive PMHF limit. Without either, the measured values
  // are still printed, but the target and result columns say there is no target.
  const bool targets = !f.targets.asil.empty() && f.targets.pmhf_max_fit > 0;
  Lines lines = {tr(l, "fmeda.heading"), ""};
  lines.push_back(f.targets.asil.empty()
                      ? tr(l, "fmeda.no_asil")
                      : tr(l, "fmeda.asil", {{"asil", f.targets.asil}, {"hours", util::format_fixed(f.lifetime_hours, 0)}}));
  for (const auto& g : f.goals) {
    std::string ids;
    for (const auto& id : g.goal.end_effects) ids += (ids.empty() ? "" : ", ") + id;
    auto verdict = [&](bool ok) { return targets ? tr(l, ok ? "fmeda.met" : "fmeda.not_met") : tr(l, "fmeda.no_target"); };
    lines.insert(lines.end(), {"", tr(l, "fmeda.goal", {{"goal", g.goal.text}}), "", tr(l, "fmeda.end_effects", {{"ids", ids}}),
                               "", tr(l, "fmeda.table_head"), tr(l, "fmeda.table_rule"),
                               tr(l, "fmeda.total", {{"fit", util::format_fixed(g.total_fit, 2)}})});
    // The two coverage metrics pass at or above their minimum, while PMHF must stay strictly below
    // its limit, so a value equal to the limit is not met. The printed sign and the comparison in
    // each line must change together.
    lines.push_back(tr(l, "fmeda.spfm", {{"value", pct(g.spfm)},
                                         {"target", targets ? "≥ " + pct(f.targets.spfm_min) : tr(l, "fmeda.no_target")},
                                         {"result", verdict(g.spfm >= f.targets.spfm_min)}}));
    lines.push_back(tr(l, "fmeda.lfm", {{"value", pct(g.lfm)},
                                        {"target", targets ? "≥ " + pct(f.targets.lfm_min) : tr(l, "fmeda.no_target")},
                                        {"result", verdict(g.lfm >= f.targets.lfm_min)}}));
    lines.push_back(tr(l, "fmeda.pmhf", {{"value", util::format_fixed(g.pmhf_fit, 2)},
                                         {"target", targets ? "< " + util::format_fixed(f.targets.pmhf_max_fit, 0) + " FIT"
                                                            : tr(l, "fmeda.no_target")},
                                         {"result", verdict(g.pmhf_fit < f.targets.pmhf_max_fit)}}));
    // Rows with no single-point or residual share are left out before sorting, so a goal with
    // fewer than five contributors is not filled up with zeros. Equal contributions keep the
    // goal's row order.
    std::vector<const models::FmedaRow*> top;
    for (const auto& r : g.rows)
      if (r.spf_fit + r.rf_fit > 0) top.push_back(&r);
    std::stable_sort(top.begin(), top.end(),
                     [](const auto* a, const auto* b) { return a->spf_fit + a->rf_fit > b->spf_fit + b->rf_fit; });
    if (top.size() > 5) top.resize(5);
    lines.insert(lines.end(), {"", tr(l, "fmeda.contributors")});
    if (top.empty()) lines.push_back(tr(l, "fmeda.none"));
    // The share is taken of the goal's whole sum, not of the rows listed, so the five shares can
    // total less than 100 %. With a sum of 8 FIT, a row of 2 FIT shows 25.00 %. The division
    // happens only for listed rows, so an empty list never reaches it.
    const double sum = g.spf_fit + g.rf_fit;
    for (const auto* r : top)
      lines.push_back(tr(l, "fmeda.contributor",
                         {{"ref", r->mode.reference}, {"mode", r->mode.mode_name}, {"class", r->mode.class_label.empty() ? r->mode.part_class : r->mode.class_label},
                          {"fit", util::format_fixed(r->spf_fit + r->rf_fit, 3)},
                          {"share", pct((r->spf_fit + r->rf_fit) / sum)}}));
  }
  return section(lines);
}

std::string disclaimer(std::string_view today, Locale l) {
  return section({
      "---",
      "",
      tr(l, "disclaimer"),
      "",
      tr(l, "generated_by", {{"version", std::string(VERSION)}, {"date", std::string(today)}}),
  });
}

}  // namespace

// The risk picture is built once and passed to both the matrix and the top list, so they describe
// the same state of the rows. The order in the braces is the order in the report.
std::string generate_summary_report(const models::DFMEADocument& doc, std::string_view today, i18n::Locale locale) {
  const RiskPicture picture = build_risk_picture(doc);
  std::string body = util::join(
      {
          header_section(doc, today, locale),
          executive_summary(doc.statistics, locale),
          ap_distribution(doc.statistics, locale),
          risk_matrix(picture, locale),
          top_risks_section(doc.rows, picture, locale),
          high_risk_items(doc.rows, locale),
          failure_mode_distribution(doc.rows, locale),
          expert_review(doc.rows, locale),
          analysis_coverage(doc, locale),
      },
      "\n\n");
  // The hardware metrics are optional and add a section only when the document carries them; the
  // disclaimer is appended afterwards so that it stays last.
  if (doc.fmeda) body += "\n\n" + fmeda_section(*doc.fmeda, locale);
  return body + "\n\n" + disclaimer(today, locale);
}

// The only place where the clock is read; callers that need repeatable text pass the date
// themselves.
std::string generate_summary_report(const models::DFMEADocument& doc, i18n::Locale locale) {
  return generate_summary_report(doc, today_local(), locale);
}

// The whole text is built before the write begins, so a failure while generating leaves an
// existing report untouched.
std::filesystem::path write_summary_report(const models::DFMEADocument& doc, const std::filesystem::path& output_path,
                                           i18n::Locale locale) {
  util::write_file_atomic(output_path, generate_summary_report(doc, locale));
  return output_path;
}

}  // namespace engine::report
