/*
 * Looks for texts that say too little: repeated, vague, very short or duplicated entries. R002 and
 * R003 loop over small field tables, so one piece of code serves several columns, while R007 and
 * R009 look at one column each and R012 compares whole rows. Values are trimmed before they are
 * judged, and lengths are counted in code points and not bytes, which matters for Japanese text.
 * R002 and R003 skip cells carried down from the row above; R002 and R012 also depend on row
 * order, since they report against the first row seen. Word lists come from get_lint_texts(),
 * thresholds from the rule parameters or their defaults.
 */
#include "engine/lint/rules/detection_precision.h"

#include <array>
#include <string_view>
#include <unordered_map>

#include "engine/util/text.h"

namespace engine::lint {

namespace {

constexpr std::size_t EVIDENCE_CHARS = 50;
// A detection control of this many characters or more is taken as specific enough, and R007 does
// not search it for vague words.
constexpr std::size_t CONTROL_MIN_CHARS = 20;

// One row of the table drives one pass of R002. The canonical name is what was_carried() is asked
// about, the member pointer reads the cell, and the flag picks which of the two thresholds
// applies.
struct StreakField {
  const char* canonical;
  std::string FMEARow::*member;
  const char* display_name;
  bool uses_effect_threshold;
};

constexpr StreakField STREAK_FIELDS[] = {
    {"failure_mode", &FMEARow::failure_mode, "Failure Mode", false},
    {"failure_cause", &FMEARow::failure_cause, "Failure Cause", false},
    {"failure_effect", &FMEARow::failure_effect, "Failure Effect", true},
};

// The flag switches on R003's second test, for bare cause and effect words; a failure mode gets
// the generic word test only.
struct VagueField {
  const char* canonical;
  std::string FMEARow::*member;
  const char* display_name;
  bool cause_or_effect;
};

constexpr VagueField VAGUE_FIELDS[] = {
    {"failure_mode", &FMEARow::failure_mode, "Failure Mode", false},
    {"failure_effect", &FMEARow::failure_effect, "Failure Effect", true},
    {"failure_cause", &FMEARow::failure_cause, "Failure Cause", true},
};

}  // namespace

// Decides by share and not by presence, so an English text with one Japanese word stays English: 4
// Japanese characters out of 10 are enough, 2 out of 10 are not. Blanks and digits count towards
// the length. Empty text is not Japanese.
bool is_mostly_japanese(std::string_view text) {
  std::size_t length = 0;
  std::size_t japanese = 0;
  for (char32_t cp : util::decode_utf8(text)) {
    ++length;
    // The two ranges are the hiragana and katakana blocks; the second one also takes in the
    // long-vowel mark U+30FC.
    if (util::is_other_letter(cp) || (cp >= 0x3040 && cp <= 0x309F) || (cp >= 0x30A0 && cp <= 0x30FF)) ++japanese;
  }
  if (length == 0) return false;
  return static_cast<double>(japanese) > 0.3 * static_cast<double>(length);
}

R002CopyPaste::R002CopyPaste() : BaseRule("R002", "コピペ検出", ScoreCategory::SPECIFICITY, Severity::WARNING) {}

std::vector<LintIssue> R002CopyPaste::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

std::vector<LintIssue> R002CopyPaste::run(const SheetContext& sheet, const RuleParams& config) const {
  const auto& rows = sheet.rows;
  // Effects get the higher default because different failure modes can share one effect.
  const int threshold_fm = int_param(config, "threshold_fm", 5);
  const int threshold_effect = int_param(config, "threshold_effect", 8);
  std::vector<LintIssue> issues;
  for (const auto& field : STREAK_FIELDS) {
    const int threshold = field.uses_effect_threshold ? threshold_effect : threshold_fm;
    std::optional<std::string> value;
    std::string function;
    const FMEARow* first = nullptr;
    int count = 0;
    // Reads the streak variables by reference, so it has to be called before they are overwritten
    // for the next streak. A null first means that no row has been taken yet; once it is set,
    // value is set too.
    auto report = [&] {
      if (first == nullptr || count < threshold) return;
      issues.push_back(make_issue(*first, field.display_name,
                                   tr(sheet, "R002.streak",
                                      {{"field", field.display_name},
                                       {"count", std::to_string(count)},
                                       {"row", std::to_string(first->row_index)}}),
                                   util::truncate_codepoints(*value, EVIDENCE_CHARS), tr(sheet, "R002.suggest"),
                                   std::nullopt, sheet.sheet_name()));
    };
    for (const auto& row : rows) {
      // A value carried down from the mode above is the layout, not a copy.
      if (row.was_carried(field.canonical)) continue;
      std::string current = util::strip(row.*field.member);
      // A streak needs the same text under the same function. Five equal modes under one function
      // give one finding with count 5; if the function changes after the second row, the streaks
      // are 2 and 3 and neither reaches the default of 5. A blank cell cannot extend a streak, so
      // runs of blanks stay at count 1. Carried rows, skipped above, neither extend nor break it.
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
    // The last streak has no following row to end it, so it is reported here.
    report();
  }
  return issues;
}

R003VagueExpression::R003VagueExpression()
    : BaseRule("R003", "曖昧表現検出", ScoreCategory::SPECIFICITY, Severity::WARNING) {}

std::vector<LintIssue> R003VagueExpression::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

std::vector<LintIssue> R003VagueExpression::run(const SheetContext& sheet, const RuleParams&) const {
  const auto& rows = sheet.rows;
  std::vector<LintIssue> issues;
  // Both languages' words: the sheet's language is not the reviewer's.
  const auto generic = get_lint_texts().all_words("generic_vague");
  std::vector<std::string> lowered_generic;
  // Kept parallel to generic: the lowered form at an index is used for searching, the original at
  // the same index for the message.
  for (const auto& w : generic) lowered_generic.push_back(util::to_lower(w));
  const auto& vague_ja = get_lint_texts().words("cause_effect_vague", "ja");
  const auto& vague_en = get_lint_texts().words("cause_effect_vague", "en");
  // The suggestions depend on the word alone: made once, not once per finding.
  const std::string generic_suggest = tr(sheet, "R003.generic_suggest");
  // Keyed by the address of the word, which stays fixed because the lists are not changed during
  // the run.
  std::unordered_map<const std::string*, std::string> vague_suggest;
  for (const auto& row : rows) {
    const std::string row_text = std::to_string(row.row_index);
    for (const auto& field : VAGUE_FIELDS) {
      if (row.was_carried(field.canonical)) continue;  // said once, on the row it was written in
      std::string value = util::strip(row.*field.member);
      if (value.empty()) continue;
      const std::string name = field.display_name;
      const std::string lowered = util::to_lower(value);
      for (std::size_t w = 0; w < generic.size(); ++w) {
        if (!util::contains(lowered, lowered_generic[w])) continue;
        issues.push_back(make_issue(row, name, tr(sheet, "R003.generic", {{"field", name}, {"word", generic[w]}, {"row", row_text}}),
                                     util::truncate_codepoints(value, EVIDENCE_CHARS), generic_suggest,
                                     std::nullopt, sheet.sheet_name()));
        // One generic finding per cell is enough, so the first matching word ends the search. The
        // cause and effect test below still runs, so one cell can receive a finding from each
        // test.
        break;
      }
      if (!field.cause_or_effect) continue;
      const std::size_t length = util::codepoint_length(value);
      // A bare word, or the word with at most three characters around it, names no mechanism
      // (Japanese words as written, English ones in any case).
      auto vague_in = [&](const std::vector<std::string>& words, const std::string& text) -> const std::string* {
        // The allowance is counted on the whole value: a word of 4 characters matches inside a
        // value of up to 7, but not inside one of 8, where the extra text may already name a
        // mechanism. The first match in list order wins.
        for (const auto& word : words)
          if (text == word || (length <= util::codepoint_length(word) + 3 && util::contains(text, word))) return &word;
        return nullptr;
      };
      const std::string* word = vague_in(vague_ja, value);
      // English words are compared as stored with the lower-cased value, so entries in that list
      // need to be lower case; the generic words, by contrast, are lowered at the start of this
      // run.
      if (word == nullptr) word = vague_in(vague_en, lowered);
      if (word == nullptr) continue;
      auto suggest = vague_suggest.find(word);
      if (suggest == vague_suggest.end())
        suggest = vague_suggest.emplace(word, tr(sheet, "R003.vague_suggest", {{"word", *word}})).first;
      issues.push_back(make_issue(row, name, tr(sheet, "R003.vague", {{"field", name}, {"value", value}, {"row", row_text}}),
                                   value, suggest->second, std::nullopt,
                                   sheet.sheet_name()));
    }
  }
  return issues;
}

R007DetectionSpecificity::R007DetectionSpecificity()
    : BaseRule("R007", "Detection具体性不足", ScoreCategory::SPECIFICITY, Severity::WARNING) {}

std::vector<LintIssue> R007DetectionSpecificity::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

std::vector<LintIssue> R007DetectionSpecificity::run(const SheetContext& sheet, const RuleParams&) const {
  const auto& rows = sheet.rows;
  std::vector<LintIssue> issues;
  const auto& words_ja = get_lint_texts().words("vague_control", "ja");
  const auto& words_en = get_lint_texts().words("vague_control", "en");
  for (const auto& row : rows) {
    std::string value = util::strip(row.detection_control);
    // Both conditions must hold for a finding: the text is under 20 characters and contains a
    // vague word. A long description that happens to use such a word is therefore accepted, and a
    // blank control is not judged here.
    if (value.empty() || util::codepoint_length(value) >= CONTROL_MIN_CHARS) continue;
    const std::string lowered = util::to_lower(value);
    bool vague = false;
    for (const auto& word : words_ja) vague = vague || util::contains(value, word);
    for (const auto& word : words_en) vague = vague || util::contains(lowered, word);
    if (!vague) continue;
    issues.push_back(make_issue(row, "Detection Control",
                                 tr(sheet, "R007.msg", {{"value", value}, {"row", std::to_string(row.row_index)}}), value,
                                 tr(sheet, "R007.suggest"), std::nullopt, sheet.sheet_name()));
  }
  return issues;
}

namespace {

// Case, width, blanks and punctuation do not make two rows different.
std::string loose_form(std::string_view text) {
  std::string out;
  // ASCII text (most cells) keeps its letters, lower-cased, and digits: the same as below, without
  // the Unicode lower-casing and decoding every row of a large sheet would pay for.
  bool ascii = true;
  // Builds the result while checking for ASCII: "Seal-Leak 2" becomes "sealleak2" in this single
  // pass. The first byte of 0x80 or above ends it.
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      ascii = false;
      break;
    }
    if (u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u - 'A' + 'a');
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) out.push_back(static_cast<char>(u));
  }
  if (ascii) return out;
  // Drops what the ASCII pass collected before the other character was met; otherwise that
  // beginning would appear twice.
  out.clear();
  for (char32_t cp : util::decode_utf8(util::to_lower(text))) {
    // Maps full-width forms to ASCII: U+FF41 minus 0xFEE0 is 0x61, "a". This must come before the
    // ASCII filter below, so that full-width punctuation is dropped like its ASCII counterpart.
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    if (util::is_space(cp) || cp == 0x3000) continue;
    if (cp < 0x80 && !((cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9'))) continue;
    if (cp == U'、' || cp == U'。' || cp == U'・' || cp == U'「' || cp == U'」') continue;
    util::append_utf8(out, cp);
  }
  return out;
}

}  // namespace

R012DuplicateRow::R012DuplicateRow() : BaseRule("R012", "重複行", ScoreCategory::SPECIFICITY, Severity::WARNING) {}

std::vector<LintIssue> R012DuplicateRow::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

std::vector<LintIssue> R012DuplicateRow::run(const SheetContext& sheet, const RuleParams&) const {
  const auto& rows = sheet.rows;
  // Each map remembers the first row for a key, as a pointer into sheet.rows, so later repeats can
  // name it.
  std::unordered_map<std::string, const FMEARow*> exact;
  std::unordered_map<std::string, const FMEARow*> loose;
  std::vector<LintIssue> issues;
  // The suggestions are the same for every repeat: made once.
  const std::string dup_suggest = tr(sheet, "R012.dup_suggest");
  const std::string near_suggest = tr(sheet, "R012.near_suggest");
  // The six texts that make a row's identity, in key order.
  const auto parts = [](const FMEARow& row) {
    return std::array<std::string_view, 6>{row.item,           row.focus_element,  row.function,
                                           row.failure_mode,   row.failure_effect, row.failure_cause};
  };
  std::string key;
  std::string lkey;
  for (const auto& row : rows) {
    // Rows lacking a mode or a cause are not compared, as half-filled rows would otherwise match
    // each other on little more than their blanks.
    if (util::strip_view(row.failure_mode).empty() || util::strip_view(row.failure_cause).empty()) continue;
    // Both keys built in one buffer each, the fields apart by a unit separator.
    key.clear();
    lkey.clear();
    bool first = true;
    for (std::string_view part : parts(row)) {
      // The separator keeps field borders in the key: without it "ab" followed by "c" would equal
      // "a" followed by "bc". Empty fields still hold their place.
      if (!first) {
        key += '\x1f';
        lkey += '\x1f';
      }
      first = false;
      key += util::strip_view(part);
      lkey += loose_form(part);
    }
    // Both maps are filled for each compared row, and try_emplace leaves an existing entry alone.
    // Three identical rows 5, 6 and 7 thus give findings on 6 and 7, both pointing to row 5.
    auto [it, fresh] = exact.try_emplace(key, &row);
    auto [lit, lfresh] = loose.try_emplace(lkey, &row);
    // Exact repeats are tested first because they match loosely as well; the other order would
    // call them near duplicates. "Seal leak" against "seal-leak", with the other fields equal,
    // gets the near finding.
    if (!fresh) {
      issues.push_back(make_issue(row, "Failure Mode",
                                   tr(sheet, "R012.dup",
                                      {{"first", std::to_string(it->second->row_index)}, {"row", std::to_string(row.row_index)}}),
                                   util::truncate_codepoints(util::strip(row.failure_mode) + " / " + util::strip(row.failure_cause), 50),
                                   dup_suggest, std::nullopt, sheet.sheet_name()));
    } else if (!lfresh) {
      issues.push_back(make_issue(row, "Failure Mode",
                                   tr(sheet, "R012.near",
                                      {{"first", std::to_string(lit->second->row_index)}, {"row", std::to_string(row.row_index)}}),
                                   util::truncate_codepoints(util::strip(row.failure_mode) + " / " + util::strip(row.failure_cause), 50),
                                   near_suggest, std::nullopt, sheet.sheet_name()));
    }
  }
  return issues;
}

R009CauseGranularity::R009CauseGranularity()
    : BaseRule("R009", "Cause粒度不足", ScoreCategory::SPECIFICITY, Severity::WARNING) {}

std::vector<LintIssue> R009CauseGranularity::check(const std::vector<FMEARow>& rows, const RuleParams& config) const {
  return run(SheetContext{rows}, config);
}

std::vector<LintIssue> R009CauseGranularity::run(const SheetContext& sheet, const RuleParams& config) const {
  const auto& rows = sheet.rows;
  const int min_chars_ja = int_param(config, "min_chars_ja", 10);
  const int min_chars_en = int_param(config, "min_chars_en", 20);
  std::vector<LintIssue> issues;
  for (const auto& row : rows) {
    std::string cause = util::strip(row.failure_cause);
    if (cause.empty()) continue;
    // The limit follows the language of each cause and not that of the sheet, so mixed sheets are
    // judged cell by cell. By default "Worn bearing", 12 characters, falls short of the English
    // 20, while a Japanese cause of 12 passes its limit of 10.
    const int threshold = is_mostly_japanese(cause) ? min_chars_ja : min_chars_en;
    // Made signed so that the comparison with the int threshold stays correct even for a negative
    // parameter.
    const auto length = static_cast<long long>(util::codepoint_length(cause));
    if (length >= threshold) continue;
    issues.push_back(make_issue(row, "Failure Cause",
                                 tr(sheet, "R009.msg",
                                    {{"length", std::to_string(length)},
                                     {"threshold", std::to_string(threshold)},
                                     {"row", std::to_string(row.row_index)}}),
                                 cause, tr(sheet, "R009.suggest"), std::nullopt, sheet.sheet_name()));
  }
  return issues;
}

}  // namespace engine::lint
