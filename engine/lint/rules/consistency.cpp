#include "engine/lint/rules/consistency.h"

#include <stdexcept>

#include "engine/paths.h"
#include "engine/util/format.h"
#include "engine/util/text.h"

namespace engine::lint {

namespace {

long long triple_key(long long s, long long o, long long d) { return (s * 1000 + o) * 1000 + d; }

}  // namespace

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
  if (!can_run(sheet)) return issues;
  for (const auto& row : sheet.rows) {
    if (!rating_in_range(row.severity) || !rating_in_range(row.detection)) continue;
    const int s = *row.severity;
    const int d = *row.detection;
    if (s < 9 || d > 2) continue;
    const std::string st = std::to_string(s);
    const std::string dt = std::to_string(d);
    issues.push_back(_make_issue(row, "S/D",
                                 "S=" + st + "（致命的）に対してD=" + dt + "（確実に検出）は矛盾の可能性があります（行 " +
                                     std::to_string(row.row_index) + "）",
                                 "S=" + st + ", D=" + dt,
                                 "Detection Controlの実効性を再検証してください。本当にD≤2で検出可能か確認が必要です",
                                 std::nullopt, sheet.sheet_name()));
  }
  return issues;
}

R006APConsistency::R006APConsistency(const APTable* table)
    : BaseRule("R006", "AP整合性", ScoreCategory::CONSISTENCY, Severity::CRITICAL), table_(table) {}

std::vector<LintIssue> R006APConsistency::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

bool R006APConsistency::can_run(const SheetContext& sheet) const {
  for (const char* f : {"severity", "occurrence", "detection"})
    if (!sheet.has_column(f) || !sheet.standard_scale(f)) return false;
  return sheet.has_column("action_priority");
}

std::vector<LintIssue> R006APConsistency::run(const SheetContext& sheet, const RuleParams&) const {
  std::vector<LintIssue> issues;
  if (!can_run(sheet)) return issues;
  const APTable& table = table_ != nullptr ? *table_ : get_ap_table();
  for (const auto& row : sheet.rows) {
    if (!rating_in_range(row.severity) || !rating_in_range(row.occurrence) || !rating_in_range(row.detection))
      continue;
    const std::string written = util::to_upper(util::strip(row.action_priority));
    if (written.empty()) continue;
    const std::string s = std::to_string(*row.severity);
    const std::string o = std::to_string(*row.occurrence);
    const std::string d = std::to_string(*row.detection);
    const std::string row_text = std::to_string(row.row_index);
    auto expected = table.lookup(*row.severity, *row.occurrence, *row.detection);
    if (!expected) {
      issues.push_back(_make_issue(row, "Action Priority",
                                   "S=" + s + "/O=" + o + "/D=" + d + " の組み合わせがAPテーブルに存在しません（行 " +
                                       row_text + "）",
                                   "S=" + s + ", O=" + o + ", D=" + d + ", AP=" + written, "S/O/D値を確認してください",
                                   Severity::WARNING, sheet.sheet_name()));
      continue;
    }
    if (written == *expected) continue;
    issues.push_back(_make_issue(row, "Action Priority",
                                 "AP値が不整合です。記載: " + written + "、正しい値（AIAG&VDA Table E.1）: " + *expected +
                                     "（行 " + row_text + "、S=" + s + "/O=" + o + "/D=" + d + "）",
                                 "記載AP=" + written + ", 算出AP=" + *expected, "AP値を " + *expected + " に修正してください", std::nullopt,
                                 sheet.sheet_name()));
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
  if (total == 0) return {};
  LintIssue issue;
  issue.rule_id = rule_id();
  issue.severity = Severity::INFO;
  issue.category = category();
  if (sheet.sheet != nullptr) issue.sheet_name = sheet.sheet_name();
  issue.field_name = "AP Distribution";
  issue.evidence = "H=" + std::to_string(h) + ", M=" + std::to_string(m) + ", L=" + std::to_string(l);
  if (l == total) {
    issue.message = "全 " + std::to_string(total) + " 行のAPがLです。リスク評価が楽観的すぎる可能性があります";
    issue.suggestion = "Severity/Occurrence/Detectionの評価を見直してください";
    return {issue};
  }
  const double share = static_cast<double>(h) / static_cast<double>(total);
  if (share <= 0.5) return {};
  issue.message = "AP=Hが " + util::format_fixed(share * 100.0, 0) + "%（" + std::to_string(h) + "/" +
                  std::to_string(total) + "行）を占めています。リスク評価が厳しすぎるか、対策の優先順位付けが困難な可能性があります";
  issue.suggestion = "全体のリスク評価バランスを見直してください";
  return {issue};
}

R011RPNConsistency::R011RPNConsistency()
    : BaseRule("R011", "RPN整合性", ScoreCategory::CONSISTENCY, Severity::CRITICAL) {}

std::vector<LintIssue> R011RPNConsistency::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

std::vector<LintIssue> R011RPNConsistency::run(const SheetContext& sheet, const RuleParams&) const {
  std::vector<LintIssue> issues;
  const bool has_ap = sheet.has_column("action_priority");
  int h = 0, m = 0, l = 0;
  for (const auto& row : sheet.rows) {
    if (!rating_in_range(row.severity) || !rating_in_range(row.occurrence) || !rating_in_range(row.detection))
      continue;
    const int s = *row.severity, o = *row.occurrence, d = *row.detection;
    auto ap = handbook_ap(s, o, d);
    if (ap == std::optional<std::string>("H")) ++h;
    if (ap == std::optional<std::string>("M")) ++m;
    if (ap == std::optional<std::string>("L")) ++l;
    if (!row.rpn) continue;
    const int product = s * o * d;
    if (*row.rpn == product) continue;
    std::string suggestion = "RPNを " + std::to_string(product) + "（S×O×D）に修正してください";
    if (ap) suggestion += "。AIAG-VDAのAPでは " + *ap + " です";
    issues.push_back(_make_issue(row, "RPN",
                                 "RPNがS×O×Dと一致しません。記載: " + std::to_string(*row.rpn) + "、S×O×D: " +
                                     std::to_string(product) + "（行 " + std::to_string(row.row_index) + "、S=" +
                                     std::to_string(s) + "/O=" + std::to_string(o) + "/D=" + std::to_string(d) + "）",
                                 "RPN=" + std::to_string(*row.rpn) + ", S×O×D=" + std::to_string(product), suggestion,
                                 std::nullopt, sheet.sheet_name()));
  }
  if (sheet.rpn_sheet() && !has_ap && h + m + l > 0) {
    // RPN ranks a 10/1/1 row below a 5/5/5 one; the handbook's AP does not. Offer it, once.
    issues.push_back(_make_sheet_issue(
        sheet, "Action Priority",
        "このシートはRPNで優先度を付けています。S/O/DからAIAG-VDAのAPを求めると H " + std::to_string(h) + " 行、M " +
            std::to_string(m) + " 行、L " + std::to_string(l) + " 行です",
        "H=" + std::to_string(h) + ", M=" + std::to_string(m) + ", L=" + std::to_string(l),
        "AP列を追加し、RPNではなくAP（AIAG&VDA Table E.1）で処置の優先度を判断してください", Severity::INFO));
  }
  return issues;
}

R013EffectSeverity::R013EffectSeverity()
    : BaseRule("R013", "影響と重大度の不一致", ScoreCategory::CONSISTENCY, Severity::WARNING) {}

std::vector<LintIssue> R013EffectSeverity::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

std::vector<LintIssue> R013EffectSeverity::run(const SheetContext& sheet, const RuleParams&) const {
  struct Group {
    const FMEARow* first = nullptr;
    std::map<int, std::vector<int>> rows_by_severity;
  };
  std::map<std::string, Group> groups;
  std::vector<std::string> order;
  for (const auto& row : sheet.rows) {
    if (!rating_in_range(row.severity) || row.was_carried("failure_effect")) continue;
    // Severity rates the end effect where the sheet has one apart from the local effect.
    const std::string& effect = sheet.has_column("end_effect") && sheet.sheet != nullptr ? row.end_effect : row.failure_effect;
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
    if (g.rows_by_severity.size() < 2) continue;
    // A spread of one is a reminder; two or more means the effect was rated twice over.
    const int spread = g.rows_by_severity.rbegin()->first - g.rows_by_severity.begin()->first;
    std::vector<std::string> parts;
    for (const auto& [s, rows] : g.rows_by_severity) {
      std::string list;
      for (std::size_t i = 0; i < rows.size() && i < 5; ++i) list += (i ? "," : "") + std::to_string(rows[i]);
      if (rows.size() > 5) list += ",…";
      parts.push_back("S=" + std::to_string(s) + "（行 " + list + "）");
    }
    issues.push_back(_make_issue(*g.first, "Severity",
                                 "同じ故障影響に異なる重大度が付いています: 「" +
                                     util::truncate_codepoints(util::strip(sheet.has_column("end_effect") && sheet.sheet != nullptr
                                                                                ? g.first->end_effect
                                                                                : g.first->failure_effect),
                                                                50) +
                                     "」",
                                 util::join(parts, "、"),
                                 "重大度は故障影響で決まります。同じ影響には同じSを付けるか、影響の記述を書き分けてください",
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
  if (!sheet.standard_scale("severity")) return issues;
  for (const auto& row : sheet.rows) {
    if (!rating_in_range(row.severity) || *row.severity < HIGH_SEVERITY) continue;
    struct Control {
      const char* field;
      const std::string* value;
      const char* ja;
    };
    const Control controls[] = {{"Prevention Control", &row.prevention_control, "予防管理"},
                                {"Detection Control", &row.detection_control, "検出管理"}};
    for (const auto& c : controls) {
      if (!is_none_marker(*c.value)) continue;
      issues.push_back(_make_issue(row, c.field,
                                   "S=" + std::to_string(*row.severity) + " の故障に" + c.ja + "が「" +
                                       util::strip(*c.value) + "」と記入されています（行 " + std::to_string(row.row_index) + "）",
                                   util::strip(*c.value),
                                   std::string("重大度の高い故障には") + c.ja + "を計画し、なければ推奨処置に記入してください",
                                   std::nullopt, sheet.sheet_name()));
    }
  }
  return issues;
}

}  // namespace engine::lint
