/*
 * Holds the fixed vocabulary of the lint records: the texts for severities and score categories,
 * and the header aliases for the core columns. Conversions in both directions scan one table per
 * enum, so the two cannot disagree. The list of categories and the list of core columns are
 * likewise derived from their tables, whose order therefore carries meaning.
 */
#include "engine/lint/models.h"

#include <array>

namespace engine::lint {

namespace {

// The size must equal the number of rows. An extra row does not compile, and a missing one leaves
// a zeroed entry pairing CRITICAL with empty text.
constexpr std::array<std::pair<Severity, std::string_view>, 3> SEVERITY_TEXTS = {{
    {Severity::CRITICAL, "critical"},
    {Severity::WARNING, "warning"},
    {Severity::INFO, "info"},
}};

// Row order here is the order all_score_categories returns.
constexpr std::array<std::pair<ScoreCategory, std::string_view>, 4> CATEGORY_TEXTS = {{
    {ScoreCategory::COMPLETENESS, "completeness"},
    {ScoreCategory::CONSISTENCY, "consistency"},
    {ScoreCategory::SPECIFICITY, "specificity"},
    {ScoreCategory::COMPLIANCE, "compliance"},
}};

}  // namespace

std::string_view to_string(Severity severity) {
  for (const auto& [value, text] : SEVERITY_TEXTS)
    if (value == severity) return text;
  // Reached only for a value without a table row.
  return {};
}

// The match is exact and case-sensitive: "Critical" gives nullopt.
std::optional<Severity> parse_severity(std::string_view text) {
  for (const auto& [value, t] : SEVERITY_TEXTS)
    if (t == text) return value;
  return std::nullopt;
}

std::string_view to_string(ScoreCategory category) {
  for (const auto& [value, text] : CATEGORY_TEXTS)
    if (value == category) return text;
  return {};
}

std::optional<ScoreCategory> parse_score_category(std::string_view text) {
  for (const auto& [value, t] : CATEGORY_TEXTS)
    if (t == text) return value;
  return std::nullopt;
}

const std::vector<ScoreCategory>& all_score_categories() {
  static const std::vector<ScoreCategory> all = [] {
    std::vector<ScoreCategory> v;
    for (const auto& [value, text] : CATEGORY_TEXTS) v.push_back(value);
    return v;
  }();
  return all;
}

// Ratings are tested for presence, not value, so a 0 makes the row non-empty. The parser calls
// this before carrying values down; afterwards, a blank row would already hold the item above and
// be kept.
bool FMEARow::is_empty() const {
  return item.empty() && function.empty() && failure_mode.empty() && failure_effect.empty() &&
         failure_cause.empty() && prevention_control.empty() && detection_control.empty() && !severity &&
         !occurrence && !detection;
}

// The parser uses this so that a row with a carried failure mode does not become the source for
// later continuation rows.
bool FMEARow::was_carried(std::string_view field) const {
  for (const auto& f : carried)
    if (f == field) return true;
  return false;
}

// Adding a field to the alias table also makes it an expected column, reported as missing when a
// sheet lacks it.
const std::vector<std::string>& CORE_COLUMNS() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& [name, aliases] : COLUMN_ALIASES()) v.push_back(name);
    return v;
  }();
  return names;
}

// The parser compares these with lower-cased headers, so an upper-case alias would never match.
// Aliases of one or two characters do not match inside longer text: "s" fits the header "s" but
// not "status". Field order also settles equal scores within one column.
const AliasTable& COLUMN_ALIASES() {
  static const AliasTable table = {
      {"item",
       {"item", "アイテム", "構造要素", "structure item", "higher level", "focus element", "対象要素",
        "上位レベル要素", "注目要素", "higher level element"}},
      {"function",
       {"function", "機能", "機能要件", "function of item", "function of focus element", "注目要素の機能",
        "上位レベルの機能", "下位レベルの機能"}},
      {"failure_mode",
       {"failure mode", "故障モード", "fm", "potential failure mode", "故障モード (fm)", "故障モード(fm)"}},
      {"failure_effect",
       {"failure effect", "故障影響", "fe", "effect", "potential effect", "effect of failure", "最終影響",
        "上位レベル影響", "ローカル影響"}},
      {"failure_cause",
       {"failure cause", "故障原因", "fc", "cause", "potential cause", "cause of failure", "故障原因 (fc)",
        "故障原因(fc)"}},
      {"severity", {"severity", "s", "重大度", "厳しさ", "severity ranking", "sev"}},
      {"occurrence", {"occurrence", "o", "発生度", "occurrence ranking", "occ"}},
      {"detection", {"detection", "d", "検出度", "detection ranking", "det"}},
      {"action_priority", {"action priority", "ap", "アクション優先度", "priority", "risk priority"}},
      {"prevention_control",
       {"prevention control", "予防管理策", "pc", "prevention", "current prevention control", "予防処置",
        "予防管理 (pc)", "予防管理(pc)", "予防管理"}},
      {"detection_control",
       {"detection control", "検出管理策", "dc", "current detection control", "検出方法", "検出管理 (dc)",
        "検出管理(dc)", "検出管理"}},
  };
  return table;
}

}  // namespace engine::lint
