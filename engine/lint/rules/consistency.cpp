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

std::vector<LintIssue> R005SDContradiction::check(const std::vector<FMEARow>& rows, const RuleParams&) const {
  std::vector<LintIssue> issues;
  for (const auto& row : rows) {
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
                                 "Detection Controlの実効性を再検証してください。本当にD≤2で検出可能か確認が必要です"));
  }
  return issues;
}

R006APConsistency::R006APConsistency(const APTable* table)
    : BaseRule("R006", "AP整合性", ScoreCategory::CONSISTENCY, Severity::CRITICAL), table_(table) {}

std::vector<LintIssue> R006APConsistency::check(const std::vector<FMEARow>& rows, const RuleParams&) const {
  const APTable& table = table_ != nullptr ? *table_ : get_ap_table();
  std::vector<LintIssue> issues;
  for (const auto& row : rows) {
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
                                   Severity::WARNING));
      continue;
    }
    if (written == *expected) continue;
    issues.push_back(_make_issue(row, "Action Priority",
                                 "AP値が不整合です。記載: " + written + "、正しい値（AIAG&VDA Table E.1）: " + *expected +
                                     "（行 " + row_text + "、S=" + s + "/O=" + o + "/D=" + d + "）",
                                 "記載AP=" + written + ", 算出AP=" + *expected, "AP値を " + *expected + " に修正してください"));
  }
  return issues;
}

R010RiskDistribution::R010RiskDistribution()
    : BaseRule("R010", "リスク偏り", ScoreCategory::CONSISTENCY, Severity::INFO) {}

std::vector<LintIssue> R010RiskDistribution::check(const std::vector<FMEARow>& rows, const RuleParams&) const {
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

}  // namespace engine::lint
