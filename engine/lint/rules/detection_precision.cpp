#include "engine/lint/rules/detection_precision.h"

#include "engine/util/text.h"

namespace engine::lint {

namespace {

constexpr std::size_t EVIDENCE_CHARS = 50;
constexpr std::size_t CONTROL_MIN_CHARS = 20;

struct StreakField {
  std::string FMEARow::*member;
  const char* display_name;
  bool uses_effect_threshold;
};

constexpr StreakField STREAK_FIELDS[] = {
    {&FMEARow::failure_mode, "Failure Mode", false},
    {&FMEARow::failure_cause, "Failure Cause", false},
    {&FMEARow::failure_effect, "Failure Effect", true},
};

struct VagueField {
  std::string FMEARow::*member;
  const char* display_name;
  bool cause_or_effect;
};

constexpr VagueField VAGUE_FIELDS[] = {
    {&FMEARow::failure_mode, "Failure Mode", false},
    {&FMEARow::failure_effect, "Failure Effect", true},
    {&FMEARow::failure_cause, "Failure Cause", true},
};

}  // namespace

bool is_mostly_japanese(std::string_view text) {
  std::size_t length = 0;
  std::size_t japanese = 0;
  for (char32_t cp : util::decode_utf8(text)) {
    ++length;
    if (util::is_other_letter(cp) || (cp >= 0x3040 && cp <= 0x309F) || (cp >= 0x30A0 && cp <= 0x30FF)) ++japanese;
  }
  if (length == 0) return false;
  return static_cast<double>(japanese) > 0.3 * static_cast<double>(length);
}

R002CopyPaste::R002CopyPaste() : BaseRule("R002", "コピペ検出", ScoreCategory::SPECIFICITY, Severity::WARNING) {}

std::vector<LintIssue> R002CopyPaste::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  const int threshold_fm = int_param(config, "threshold_fm", 5);
  const int threshold_effect = int_param(config, "threshold_effect", 8);
  std::vector<LintIssue> issues;
  for (const auto& field : STREAK_FIELDS) {
    const int threshold = field.uses_effect_threshold ? threshold_effect : threshold_fm;
    std::optional<std::string> value;
    std::string function;
    const FMEARow* first = nullptr;
    int count = 0;
    auto report = [&] {
      if (first == nullptr || count < threshold) return;
      issues.push_back(_make_issue(*first, field.display_name,
                                   std::string(field.display_name) + " が同一Function内で " + std::to_string(count) +
                                       " 行連続で同じ値です（行 " + std::to_string(first->row_index) + "〜）",
                                   util::truncate_codepoints(*value, EVIDENCE_CHARS),
                                   "コピペの可能性があります。個別の記述に見直してください"));
    };
    for (const auto& row : rows) {
      std::string current = util::strip(row.*field.member);
      if (!current.empty() && value && current == *value && row.function == function) {
        ++count;
        continue;
      }
      report();
      value = std::move(current);
      function = row.function;
      first = &row;
      count = 1;
    }
    report();
  }
  return issues;
}

R003VagueExpression::R003VagueExpression()
    : BaseRule("R003", "曖昧表現検出", ScoreCategory::SPECIFICITY, Severity::WARNING) {}

std::vector<LintIssue> R003VagueExpression::check(const std::vector<FMEARow>& rows, const RuleParams&) const {
  std::vector<LintIssue> issues;
  const std::string row_prefix = "（行 ";
  static const std::vector<std::string> lowered_generic = [] {
    std::vector<std::string> v;
    for (std::string_view word : GENERIC_VAGUE_WORDS) v.push_back(util::to_lower(word));
    return v;
  }();
  for (const auto& row : rows) {
    const std::string row_text = std::to_string(row.row_index);
    for (const auto& field : VAGUE_FIELDS) {
      std::string value = util::strip(row.*field.member);
      if (value.empty()) continue;
      const std::string name = field.display_name;
      const std::string lowered = util::to_lower(value);
      for (std::size_t w = 0; w < std::size(GENERIC_VAGUE_WORDS); ++w) {
        if (!util::contains(lowered, lowered_generic[w])) continue;
        issues.push_back(_make_issue(row, name,
                                     name + " に曖昧表現「" + std::string(GENERIC_VAGUE_WORDS[w]) + "」が含まれています" +
                                         row_prefix +
                                         row_text + "）",
                                     util::truncate_codepoints(value, EVIDENCE_CHARS), "より具体的な記述に変更してください"));
        break;
      }
      if (!field.cause_or_effect) continue;
      const std::size_t length = util::codepoint_length(value);
      for (std::string_view word : CAUSE_EFFECT_VAGUE_WORDS) {
        // A bare word, or the word with at most three characters around it, names no mechanism.
        bool vague = value == word || (length <= util::codepoint_length(word) + 3 && util::contains(value, word));
        if (!vague) continue;
        const std::string w(word);
        issues.push_back(_make_issue(row, name,
                                     name + " が曖昧です。「" + value + "」だけでは具体性が不足しています" + row_prefix +
                                         row_text + "）",
                                     value, "「" + w + "」の具体的な内容を記述してください（例: 何がどのように" + w + "するのか）"));
        break;
      }
    }
  }
  return issues;
}

R007DetectionSpecificity::R007DetectionSpecificity()
    : BaseRule("R007", "Detection具体性不足", ScoreCategory::SPECIFICITY, Severity::WARNING) {}

std::vector<LintIssue> R007DetectionSpecificity::check(const std::vector<FMEARow>& rows, const RuleParams&) const {
  std::vector<LintIssue> issues;
  for (const auto& row : rows) {
    std::string value = util::strip(row.detection_control);
    if (value.empty() || util::codepoint_length(value) >= CONTROL_MIN_CHARS) continue;
    for (std::string_view word : VAGUE_CONTROL_WORDS) {
      if (!util::contains(value, word)) continue;
      issues.push_back(_make_issue(row, "Detection Control",
                                   "Detection Controlが抽象的です。「" + value + "」では具体性が不足しています（行 " +
                                       std::to_string(row.row_index) + "）",
                                   value, "具体的な検出方法（装置名、測定条件、判定基準）を記述してください"));
      break;
    }
  }
  return issues;
}

R009CauseGranularity::R009CauseGranularity()
    : BaseRule("R009", "Cause粒度不足", ScoreCategory::SPECIFICITY, Severity::WARNING) {}

std::vector<LintIssue> R009CauseGranularity::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  const int min_chars_ja = int_param(config, "min_chars_ja", 10);
  const int min_chars_en = int_param(config, "min_chars_en", 20);
  std::vector<LintIssue> issues;
  for (const auto& row : rows) {
    std::string cause = util::strip(row.failure_cause);
    if (cause.empty()) continue;
    const int threshold = is_mostly_japanese(cause) ? min_chars_ja : min_chars_en;
    const auto length = static_cast<long long>(util::codepoint_length(cause));
    if (length >= threshold) continue;
    issues.push_back(_make_issue(row, "Failure Cause",
                                 "Failure Causeの粒度が不足しています（" + std::to_string(length) + "文字、推奨: " +
                                     std::to_string(threshold) + "文字以上）（行 " + std::to_string(row.row_index) + "）",
                                 cause, "原因をより具体的に記述してください（何が、どのような条件で、どのように発生するか）"));
  }
  return issues;
}

}  // namespace engine::lint
