/*
 * Cross-checks the cells of a row, and rows against each other, for ratings that do not fit
 * together. R005, R006, R011 and R015 judge row by row, while R010 and R013 first gather counts or
 * groups over the sheet and then judge the totals. R006 compares the written AP with an APTable,
 * either the one given to its constructor or the shared one that get_ap_table() loads on first
 * use. Ratings are tested with rating_in_range() before they are dereferenced, so unusable values
 * drop out of these comparisons. The check() methods wrap the rows in a SheetContext and call
 * run().
 */
#include "engine/lint/rules/consistency.h"

#include <stdexcept>

#include "engine/paths.h"
#include "engine/util/format.h"
#include "engine/util/text.h"

namespace engine::lint {

namespace {

// Packs a triple into one ordered number: S=7, O=4, D=3 becomes 7004003. Keys stay distinct as
// long as O and D lie within 0..999.
long long triple_key(long long s, long long o, long long d) { return (s * 1000 + o) * 1000 + d; }

}  // namespace

// Entries are collected in a local table, so an exception from a missing key or a wrong type
// leaves no half-filled table behind. Ratings and AP letters are stored as read; R006 compares
// against upper-cased text, so the letters in the data need to be upper case.
APTable APTable::from_json(const ordered_json& entries) {
  if (!entries.is_array()) throw std::runtime_error("AP table must be a JSON array of entries");
  APTable table;
  for (const auto& entry : entries)
    table.set(entry.at("severity").get<int>(), entry.at("occurrence").get<int>(), entry.at("detection").get<int>(),
              entry.at("action_priority").get<std::string>());
  return table;
}

APTable APTable::load(const std::filesystem::path& path) { return from_json(util::read_json_file(path)); }

void APTable::set(int severity, int occurrence, int detection, std::string action_priority) {
  entries_[triple_key(severity, occurrence, detection)] = std::move(action_priority);
}

// Uses find and not operator[], which would insert an empty string for an unknown triple and hide
// the difference between "no entry" and an entry. The caller gets a copy, independent of the
// table.
std::optional<std::string> APTable::lookup(int severity, int occurrence, int detection) const {
  auto it = entries_.find(triple_key(severity, occurrence, detection));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::filesystem::path ap_table_path() {
  return get_base_dir() / "engine" / "lint" / "data" / "ap_matrix" / "aiag_vda_1st_ed.json";
}

const APTable& get_ap_table() {
  // A static initialised by a throwing expression is retried on the next call.
  static const APTable table = APTable::load(ap_table_path());
  return table;
}

R005SDContradiction::R005SDContradiction()
    : BaseRule("R005", "S-D矛盾", ScoreCategory::CONSISTENCY, Severity::WARNING) {}

std::vector<LintIssue> R005SDContradiction::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

bool R005SDContradiction::can_run(const SheetContext& sheet) const {
  return sheet.has_column("severity") && sheet.has_column("detection") && sheet.standard_scale("severity") &&
         sheet.standard_scale("detection");
}

std::vector<LintIssue> R005SDContradiction::run(const SheetContext& sheet, const RuleParams&) const {
  std::vector<LintIssue> issues;
  // check() reaches run() without asking can_run() first, so the condition is tested here as well.
  if (!can_run(sheet)) return issues;
  for (const auto& row : sheet.rows) {
    if (!rating_in_range(row.severity) || !rating_in_range(row.detection)) continue;
    const int s = *row.severity;
    const int d = *row.detection;
    // Both limits are inclusive: S=9 with D=2 is reported, S=9 with D=3 and S=8 with D=1 are not.
    if (s < 9 || d > 2) continue;
    const std::string st = std::to_string(s);
    const std::string dt = std::to_string(d);
    issues.push_back(make_issue(row, "S/D",
                                 tr(sheet, "R005.msg", {{"s", st}, {"d", dt}, {"row", std::to_string(row.row_index)}}),
                                 "S=" + st + ", D=" + dt, tr(sheet, "R005.suggest"), std::nullopt, sheet.sheet_name()));
  }
  return issues;
}

// The table is borrowed, not owned: a table passed in must outlive the rule.
R006APConsistency::R006APConsistency(const APTable* table)
    : BaseRule("R006", "AP整合性", ScoreCategory::CONSISTENCY, Severity::CRITICAL), table_(table) {}

std::vector<LintIssue> R006APConsistency::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

bool R006APConsistency::can_run(const SheetContext& sheet) const {
  // All three ratings must be present and on the standard scale, because the table is looked up by
  // the full triple.
  for (const char* f : {"severity", "occurrence", "detection"})
    if (!sheet.has_column(f) || !sheet.standard_scale(f)) return false;
  return sheet.has_column("action_priority");
}

std::vector<LintIssue> R006APConsistency::run(const SheetContext& sheet, const RuleParams&) const {
  std::vector<LintIssue> issues;
  if (!can_run(sheet)) return issues;
  // The shared table is resolved here and not in the constructor, so building the rule reads no
  // file. A load failure surfaces as an exception from this call, and only for sheets that passed
  // can_run().
  const APTable& table = table_ != nullptr ? *table_ : get_ap_table();
  for (const auto& row : sheet.rows) {
    if (!rating_in_range(row.severity) || !rating_in_range(row.occurrence) || !rating_in_range(row.detection))
      continue;
    // Trimming and upper-casing let " h " match the table's "H". A blank AP is left out: there is
    // nothing written to disagree with.
    const std::string written = util::to_upper(util::strip(row.action_priority));
    if (written.empty()) continue;
    const std::string s = std::to_string(*row.severity);
    const std::string o = std::to_string(*row.occurrence);
    const std::string d = std::to_string(*row.detection);
    const std::string row_text = std::to_string(row.row_index);
    auto expected = table.lookup(*row.severity, *row.occurrence, *row.detection);
    // Without a table entry the written AP can be neither confirmed nor refuted, so the finding is
    // lowered from the rule's CRITICAL to WARNING. The branch must leave the loop body before
    // *expected is read below.
    if (!expected) {
      issues.push_back(make_issue(row, "Action Priority",
                                   tr(sheet, "R006.missing", {{"s", s}, {"o", o}, {"d", d}, {"row", row_text}}),
                                   "S=" + s + ", O=" + o + ", D=" + d + ", AP=" + written, tr(sheet, "R006.missing_suggest"),
                                   Severity::WARNING, sheet.sheet_name()));
      continue;
    }
    if (written == *expected) continue;
    const TextArgs args = {{"written", written}, {"expected", *expected}, {"row", row_text},
                           {"s", s},           {"o", o},               {"d", d}};
    issues.push_back(make_issue(row, "Action Priority", tr(sheet, "R006.mismatch", args),
                                 tr(sheet, "R006.mismatch_evidence", args), tr(sheet, "R006.mismatch_suggest", args),
                                 std::nullopt, sheet.sheet_name()));
  }
  return issues;
}

R010RiskDistribution::R010RiskDistribution()
    : BaseRule("R010", "リスク偏り", ScoreCategory::CONSISTENCY, Severity::INFO) {}

std::vector<LintIssue> R010RiskDistribution::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

std::vector<LintIssue> R010RiskDistribution::run(const SheetContext& sheet, const RuleParams&) const {
  const auto& rows = sheet.rows;
  long long h = 0;
  long long m = 0;
  long long l = 0;
  // Only H, M and L are counted. Blank cells and other text stay out of the total, so the share
  // further down is taken over rated rows and not over all rows.
  for (const auto& row : rows) {
    const std::string ap = util::to_upper(util::strip(row.action_priority));
    if (ap == "H")
      ++h;
    else if (ap == "M")
      ++m;
    else if (ap == "L")
      ++l;
  }
  const long long total = h + m + l;
  // Also guards the division below against a zero total.
  if (total == 0) return {};
  LintIssue issue;
  issue.rule_id = rule_id();
  issue.severity = Severity::INFO;
  issue.category = category();
  if (sheet.sheet != nullptr) issue.sheet_name = sheet.sheet_name();
  issue.field_name = "AP Distribution";
  issue.evidence = "H=" + std::to_string(h) + ", M=" + std::to_string(m) + ", L=" + std::to_string(l);
  // Tested before the share of H, and the two cases exclude each other. A sheet with a single
  // rated row of L already meets this condition.
  if (l == total) {
    issue.message = tr(sheet, "R010.all_low", {{"total", std::to_string(total)}});
    issue.suggestion = tr(sheet, "R010.all_low_suggest");
    return {issue};
  }
  const double share = static_cast<double>(h) / static_cast<double>(total);
  // Exactly half is still accepted: 5 H out of 10 gives 0.5 and no finding, 6 out of 10 gives 0.6
  // and is reported as 60.
  if (share <= 0.5) return {};
  issue.message = tr(sheet, "R010.high",
                     {{"pct", util::format_fixed(share * 100.0, 0)}, {"h", std::to_string(h)}, {"total", std::to_string(total)}});
  issue.suggestion = tr(sheet, "R010.high_suggest");
  return {issue};
}

R011RPNConsistency::R011RPNConsistency()
    : BaseRule("R011", "RPN整合性", ScoreCategory::CONSISTENCY, Severity::CRITICAL) {}

std::vector<LintIssue> R011RPNConsistency::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

// Does two jobs in one pass: it compares each written RPN with the product and tallies the
// handbook AP of each fully rated row for the offer at the end.
std::vector<LintIssue> R011RPNConsistency::run(const SheetContext& sheet, const RuleParams&) const {
  std::vector<LintIssue> issues;
  const bool has_ap = sheet.has_column("action_priority");
  int h = 0, m = 0, l = 0;
  for (const auto& row : sheet.rows) {
    if (!rating_in_range(row.severity) || !rating_in_range(row.occurrence) || !rating_in_range(row.detection))
      continue;
    const int s = *row.severity, o = *row.occurrence, d = *row.detection;
    auto ap = handbook_ap(s, o, d);
    // The tally comes before the RPN tests, so rows with a blank or correct RPN count towards the
    // offer too. A triple without an AP adds to none of the three.
    if (ap == std::optional<std::string>("H")) ++h;
    if (ap == std::optional<std::string>("M")) ++m;
    if (ap == std::optional<std::string>("L")) ++l;
    if (!row.rpn) continue;
    // With S=8, O=4, D=5 the product is 160, so a written RPN of 140 is reported. The comparison
    // is exact, with no tolerance.
    const int product = s * o * d;
    if (*row.rpn == product) continue;
    const TextArgs args = {{"rpn", std::to_string(*row.rpn)}, {"product", std::to_string(product)},
                           {"row", std::to_string(row.row_index)}, {"s", std::to_string(s)},
                           {"o", std::to_string(o)}, {"d", std::to_string(d)}, {"ap", ap.value_or("")}};
    // The suggestion names the AP only when there is one; otherwise the plain "R011.suggest" text
    // is used and the empty "ap" argument is not needed.
    issues.push_back(make_issue(row, "RPN", tr(sheet, "R011.mismatch", args),
                                 "RPN=" + std::to_string(*row.rpn) + ", S×O×D=" + std::to_string(product),
                                 tr(sheet, ap ? "R011.suggest_ap" : "R011.suggest", args), std::nullopt,
                                 sheet.sheet_name()));
  }
  // Offered only where no AP column exists and at least one row could be classified, so the text
  // never shows three zeros.
  if (sheet.rpn_sheet() && !has_ap && h + m + l > 0) {
    // RPN ranks a 10/1/1 row below a 5/5/5 one; the handbook's AP does not. Offer it, once.
    issues.push_back(make_sheet_issue(
        sheet, "Action Priority",
        tr(sheet, "R011.offer", {{"h", std::to_string(h)}, {"m", std::to_string(m)}, {"l", std::to_string(l)}}),
        "H=" + std::to_string(h) + ", M=" + std::to_string(m) + ", L=" + std::to_string(l),
        tr(sheet, "R011.offer_suggest"), Severity::INFO));
  }
  return issues;
}

R013EffectSeverity::R013EffectSeverity()
    : BaseRule("R013", "影響と重大度の不一致", ScoreCategory::CONSISTENCY, Severity::WARNING) {}

std::vector<LintIssue> R013EffectSeverity::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

// Groups rows by effect text, and within a group by severity; a group holding two or more
// severities becomes one finding, placed on the first row of that effect.
std::vector<LintIssue> R013EffectSeverity::run(const SheetContext& sheet, const RuleParams&) const {
  struct Group {
    const FMEARow* first = nullptr;
    std::map<int, std::vector<int>> rows_by_severity;
  };
  // The map finds a group by its key but iterates alphabetically; order remembers the keys as
  // first seen, so the findings follow the sheet.
  std::map<std::string, Group> groups;
  std::vector<std::string> order;
  for (const auto& row : sheet.rows) {
    // Rows whose failure effect was filled down from above are left out, so that only rows where
    // it was written take part in the comparison.
    if (!rating_in_range(row.severity) || row.was_carried("failure_effect")) continue;
    // Severity rates the end effect where the sheet has one apart from the local effect.
    const std::string& effect = sheet.has_column("end_effect") && sheet.sheet != nullptr ? row.end_effect : row.failure_effect;
    // The key ignores case and outer blanks, so "Line stop" and " line stop" fall into one group.
    // Differences inside the text keep groups apart.
    std::string key = util::to_lower(util::strip(effect));
    if (key.empty()) continue;
    auto [it, fresh] = groups.try_emplace(key);
    if (fresh) {
      it->second.first = &row;
      order.push_back(key);
    }
    it->second.rows_by_severity[*row.severity].push_back(row.row_index);
  }
  std::vector<LintIssue> issues;
  for (const auto& key : order) {
    const Group& g = groups[key];
    // One severity means that the rows agree, however many there are. The map is sorted by
    // severity, so its ends give the range: 7 and 8 make a spread of 1 and an INFO, 5 and 8 make 3
    // and a WARNING.
    if (g.rows_by_severity.size() < 2) continue;
    // A spread of one is a reminder; two or more means the effect was rated twice over.
    const int spread = g.rows_by_severity.rbegin()->first - g.rows_by_severity.begin()->first;
    std::vector<std::string> parts;
    for (const auto& [s, rows] : g.rows_by_severity) {
      std::string list;
      // Up to five row numbers per severity; a sixth turns the list into something like
      // "4,5,6,9,12,…".
      for (std::size_t i = 0; i < rows.size() && i < 5; ++i) list += (i ? "," : "") + std::to_string(rows[i]);
      if (rows.size() > 5) list += ",…";
      parts.push_back(tr(sheet, "R013.rows", {{"s", std::to_string(s)}, {"rows", list}}));
    }
    // The column is chosen by the same condition as in the grouping loop; if one changes, the
    // other must follow, or the message would quote a text that the rows were not grouped by. The
    // original spelling is shown, not the lower-cased key.
    const std::string effect = util::truncate_codepoints(
        util::strip(sheet.has_column("end_effect") && sheet.sheet != nullptr ? g.first->end_effect : g.first->failure_effect),
        50);
    issues.push_back(make_issue(*g.first, "Severity", tr(sheet, "R013.msg", {{"effect", effect}}),
                                 util::join(parts, sheet.lang == "ja" ? "、" : "; "), tr(sheet, "R013.suggest"),
                                 spread >= 2 ? Severity::WARNING : Severity::INFO, sheet.sheet_name()));
  }
  return issues;
}

R015NoControlOnHighSeverity::R015NoControlOnHighSeverity()
    : BaseRule("R015", "高重大度の管理策なし", ScoreCategory::CONSISTENCY, Severity::WARNING) {}

std::vector<LintIssue> R015NoControlOnHighSeverity::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

std::vector<LintIssue> R015NoControlOnHighSeverity::run(const SheetContext& sheet, const RuleParams&) const {
  std::vector<LintIssue> issues;
  // Severity on another scale cannot be held against HIGH_SEVERITY, so the sheet is passed over.
  if (!sheet.standard_scale("severity")) return issues;
  for (const auto& row : sheet.rows) {
    if (!rating_in_range(row.severity) || *row.severity < HIGH_SEVERITY) continue;
    // Pairs each control cell with its display name and text key. The value pointers refer to the
    // current row, so nothing is copied, and they are used only within this iteration.
    struct Control {
      const char* field;
      const std::string* value;
      const char* key;
    };
    const Control controls[] = {{"Prevention Control", &row.prevention_control, "control.prevention"},
                                {"Detection Control", &row.detection_control, "control.detection"}};
    for (const auto& c : controls) {
      // The two controls are judged separately: a row at S=8 with a none marker in both cells
      // yields two findings, one for each.
      if (!is_none_marker(*c.value)) continue;
      const TextArgs args = {{"s", std::to_string(*row.severity)}, {"control", tr(sheet, c.key)},
                             {"value", util::strip(*c.value)}, {"row", std::to_string(row.row_index)}};
      issues.push_back(make_issue(row, c.field, tr(sheet, "R015.msg", args), util::strip(*c.value),
                                   tr(sheet, "R015.suggest", args), std::nullopt, sheet.sheet_name()));
    }
  }
  return issues;
}

}  // namespace engine::lint
