/*
 * Checks the lint rules that judge the wording of FMEA rows: copied values in a run, vague words,
 * thin detection controls, causes that are too short, and repeated rows. The rule tests build rows
 * in memory, overwrite the fields under test and call a rule's check directly, passing
 * std::nullopt where the default thresholds should apply. What comes back is a list of LintIssue
 * values, of which the tests pin the number and, in places, the order, row and exact Japanese
 * text, so a change of wording in a rule shows up here. Many tables pair inputs just below and
 * just above a limit, which is what holds the thresholds in place. The last part of the input to
 * the script-dependent rules, is_mostly_japanese, is tested on its own.
 */
#include "engine/lint/rules/detection_precision.h"

#include <gtest/gtest.h>

#include "engine/util/text.h"
#include "tests/lint/lint_test_util.h"

using namespace engine::lint;
using linttest::full_row;
using linttest::full_rows;

namespace {

// Only the failure mode is made identical; the other fields stay as full_rows fills them. Callers
// that expect exactly one finding rely on those other fields not forming a reportable streak
// themselves.
std::vector<FMEARow> same_mode_rows(int n, const std::string& mode, int first_row = 13) {
  auto rows = full_rows(n, first_row);
  for (auto& r : rows) r.failure_mode = mode;
  return rows;
}

// Narrows findings to one field and keeps their order, so a test can ignore what the same row or
// streak raises elsewhere.
std::vector<LintIssue> of_field(const std::vector<LintIssue>& issues, const std::string& field) {
  std::vector<LintIssue> out;
  for (const auto& i : issues)
    if (i.field_name == field) out.push_back(i);
  return out;
}

}  // namespace

TEST(R002CopyPaste, StreakThresholds) {
  R002CopyPaste rule;
  {
    // Five rows is the smallest streak reported by default, since four give nothing further down.
    // The padding spaces show that the value is trimmed before it is quoted as evidence.
    auto issues = rule.check(same_mode_rows(5, "  Open circuit  "), std::nullopt);
    ASSERT_EQ(issues.size(), 1u);
    // One finding stands for the whole streak and sits on its first row, 13, not on row 17 where
    // the limit is reached.
    EXPECT_EQ(issues[0].row_index, 13);
    EXPECT_EQ(issues[0].field_name, "Failure Mode");
    EXPECT_EQ(issues[0].message, "Failure Mode が同一Function内で 5 行連続で同じ値です（行 13〜）");
    EXPECT_EQ(issues[0].evidence, "Open circuit");
    EXPECT_EQ(issues[0].suggestion, "コピペの可能性があります。個別の記述に見直してください");
  }
  EXPECT_TRUE(rule.check(same_mode_rows(4, "Open circuit"), std::nullopt).empty());
  {
    auto rows = same_mode_rows(5, "Open circuit");
    // A different function on each row cuts the streak to length one, although all five modes are
    // still equal.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].function = "Function " + std::to_string(i);
    EXPECT_TRUE(rule.check(rows, std::nullopt).empty());
  }
  {
    // An empty value between identical ones breaks the streak.
    auto rows = same_mode_rows(6, "Open circuit");
    // The blank at index 3 leaves runs of three and two. Five equal values remain in total, so a
    // rule that skipped blanks instead of stopping at them would report here.
    rows[3].failure_mode = "";
    EXPECT_TRUE(rule.check(rows, std::nullopt).empty());
  }
}

TEST(R002CopyPaste, FieldsInOrderEffectNeedsEightAndEvidenceIsCut) {
  auto rows = full_rows(9, 20);
  // Sixty characters, ten more than the evidence may hold, so the cut to 50 becomes visible.
  const std::string long_text(60, 'x');
  for (auto& r : rows) {
    r.failure_mode = long_text;
    r.failure_cause = "Solder joint crack";
    r.failure_effect = "Loss of CAN communication";
  }
  rows[8].failure_effect = "Different";  // effect streak of 8 from row 20, ending before row 28
  auto issues = R002CopyPaste().check(rows, std::nullopt);
  // Nine equal modes and causes give one finding each, not one for each row past the limit. The
  // findings are grouped by field, in the order mode, cause, effect.
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0].field_name, "Failure Mode");
  EXPECT_EQ(issues[0].evidence, std::string(50, 'x'));
  EXPECT_EQ(issues[1].field_name, "Failure Cause");
  EXPECT_EQ(issues[2].field_name, "Failure Effect");
  EXPECT_EQ(issues[2].message, "Failure Effect が同一Function内で 8 行連続で同じ値です（行 20〜）");

  // The seven rows left still repeat mode and cause often enough to be reported, hence the filter
  // on the effect field.
  rows.resize(7);  // seven identical effects: below the effect threshold
  EXPECT_TRUE(of_field(R002CopyPaste().check(rows, std::nullopt), "Failure Effect").empty());
}

TEST(R002CopyPaste, ParametersOverrideThresholds) {
  auto rows = same_mode_rows(3, "短絡");
  EXPECT_TRUE(R002CopyPaste().check(rows, std::nullopt).empty());
  // The limit is inclusive: with threshold_fm at 3, a streak of exactly three is reported, while
  // the same rows pass under the default.
  auto issues = R002CopyPaste().check(rows, engine::ordered_json{{"threshold_fm", 3}});
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].message, "Failure Mode が同一Function内で 3 行連続で同じ値です（行 13〜）");
  // A parameter that is not a number leaves the default in force.
  EXPECT_TRUE(R002CopyPaste().check(rows, engine::ordered_json{{"threshold_fm", "three"}}).empty());
}

TEST(R003VagueExpression, CauseEffectWordsByLength) {
  struct Case {
    const char* effect;
    bool expect_finding;
  };
  const Case cases[] = {
      {"故障", true},
      {"通信故障", true},  // 4 characters, at most 2 + 3
      {"電源ラインの故障により出力停止", false},
      {"NG", true},
      {"ng", false},  // this list is case-sensitive
  };
  // The word alone does not decide; the length of the cell counts too. 電源ラインの故障により出力停止 contains 故障
  // but has 15 characters against a limit of 2 + 3 = 5, so it passes.
  for (const auto& c : cases) {
    FMEARow row = full_row(13);
    row.failure_effect = c.effect;
    auto issues = of_field(R003VagueExpression().check({row}, std::nullopt), "Failure Effect");
    EXPECT_EQ(issues.size(), c.expect_finding ? 1u : 0u) << c.effect;
  }
  FMEARow row = full_row(15);
  row.failure_effect = "通信故障";
  // The result is not filtered by field here, so the count of one also shows that the untouched
  // fields of full_row raise nothing under this rule.
  auto issues = R003VagueExpression().check({row}, std::nullopt);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].message, "Failure Effect が曖昧です。「通信故障」だけでは具体性が不足しています（行 15）");
  // The evidence is the whole cell, while the suggestion names only the listed word that was found
  // in it, 故障.
  EXPECT_EQ(issues[0].evidence, "通信故障");
  EXPECT_EQ(issues[0].suggestion, "「故障」の具体的な内容を記述してください（例: 何がどのように故障するのか）");
}

TEST(R003VagueExpression, GenericWordsIgnoreCaseAndFailureModeSkipsSecondList) {
  // The message spells the word as TBD whichever case the cell uses, and the third mode shows that
  // it is also found inside longer text.
  for (const char* mode : {"TBD", "tbd", "Short etc. TbD"}) {
    FMEARow row = full_row(13);
    row.failure_mode = mode;
    auto issues = R003VagueExpression().check({row}, std::nullopt);
    ASSERT_EQ(issues.size(), 1u) << mode;
    EXPECT_EQ(issues[0].message, "Failure Mode に曖昧表現「TBD」が含まれています（行 13）");
    EXPECT_EQ(issues[0].suggestion, "より具体的な記述に変更してください");
  }
  FMEARow row = full_row(13);
  row.failure_mode = "故障";  // the cause/effect list does not apply to failure modes
  EXPECT_TRUE(R003VagueExpression().check({row}, std::nullopt).empty());
}

TEST(R003VagueExpression, OneFieldCanYieldBothFindings) {
  FMEARow row = full_row(13);
  // The four characters hold など from the generic list and 不良 from the cause/effect list, and 4 is
  // within 2 + 3. The two checks are independent, and the generic finding comes first.
  row.failure_cause = "不良など";
  auto issues = R003VagueExpression().check({row}, std::nullopt);
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].message, "Failure Cause に曖昧表現「など」が含まれています（行 13）");
  EXPECT_EQ(issues[1].message, "Failure Cause が曖昧です。「不良など」だけでは具体性が不足しています（行 13）");
  // The first word of the generic list that occurs wins, not the first position in the text.
  row.failure_cause = "その他の要因等によりコネクタ端子が腐食する";
  issues = R003VagueExpression().check({row}, std::nullopt);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].message, "Failure Cause に曖昧表現「等」が含まれています（行 13）");
  EXPECT_EQ(issues[0].evidence, "その他の要因等によりコネクタ端子が腐食する");
}

TEST(R007DetectionSpecificity, ShortControlsWithVagueWords) {
  struct Case {
    std::string control;
    bool expect_finding;
  };
  const std::string twenty = "出荷検査にて出力電圧を確認し判定する記録";  // 20 characters with 確認
  // Guards the literal itself: the table below needs a control exactly at the limit, and a
  // miscounted string would test nothing. Length is counted in code points; in UTF-8 these 20
  // characters take 60 bytes.
  ASSERT_EQ(engine::util::codepoint_length(twenty), 20u);
  // English controls are held to the English words: a bare "test" says no more than "テスト".
  const Case cases[] = {{"目視確認", true},         {twenty, false},          {"EOL functional test", true},
                        {"Visual check", true},     {"testing", true},        {"Hipot 500 V, 60 s", false},
                        {"", false}};
  // A finding needs both a vague word and a length under 20. "EOL functional test" has 19
  // characters and is reported, "Hipot 500 V, 60 s" has only 17 but no vague word, and an empty
  // control is passed over.
  for (const auto& c : cases) {
    FMEARow row = full_row(13);
    row.detection_control = c.control;
    auto issues = R007DetectionSpecificity().check({row}, std::nullopt);
    EXPECT_EQ(issues.size(), c.expect_finding ? 1u : 0u) << c.control;
  }
  FMEARow row = full_row(21);
  // The spaces around the control must not reach the message or the evidence.
  row.detection_control = " 目視確認 ";
  auto issues = R007DetectionSpecificity().check({row}, std::nullopt);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].field_name, "Detection Control");
  EXPECT_EQ(issues[0].message, "検出管理が抽象的です。「目視確認」では具体性が不足しています（行 21）");
  EXPECT_EQ(issues[0].evidence, "目視確認");
}

TEST(R009CauseGranularity, ThresholdsByScript) {
  struct Case {
    std::string cause;
    bool expect_finding;
  };
  // The script of the cause picks the limit: 10 characters for Japanese, 20 for English. Each
  // limit has one cause just under it and one exactly on it, and the one on it passes.
  const Case cases[] = {
      {"はんだクラック発生", true},        // 9 characters, Japanese
      {"はんだクラック発生中", false},     // 10
      {"Solder joint fatigue", false},     // 20
      {"Solder joint fatigu", true},       // 19
      {"ESD", true},
  };
  for (const auto& c : cases) {
    FMEARow row = full_row(13);
    row.failure_cause = c.cause;
    auto issues = R009CauseGranularity().check({row}, std::nullopt);
    EXPECT_EQ(issues.size(), c.expect_finding ? 1u : 0u) << c.cause;
  }
  FMEARow row = full_row(30);
  row.failure_cause = "はんだクラック発生";
  auto issues = R009CauseGranularity().check({row}, std::nullopt);
  ASSERT_EQ(issues.size(), 1u);
  // The message reports the measured length beside the limit that was applied.
  EXPECT_EQ(issues[0].message, "故障原因の記述が粗すぎます（9文字、推奨: 10文字以上）（行 30）");
  EXPECT_EQ(issues[0].suggestion, "原因をより具体的に記述してください（何が、どのような条件で、どのように発生するか）");
  // The same nine characters pass once the Japanese limit is lowered to 5.
  issues = R009CauseGranularity().check({row}, engine::ordered_json{{"min_chars_ja", 5}});
  EXPECT_TRUE(issues.empty());
}

TEST(MostlyJapanese, CategoryAndBlocks) {
  // Text with no characters to weigh counts as not Japanese.
  EXPECT_FALSE(is_mostly_japanese(""));
  EXPECT_TRUE(is_mostly_japanese("コネクタ"));
  EXPECT_TRUE(is_mostly_japanese("ー ー ー"));       // long-vowel marks: katakana block
  // Mixed text goes by the larger share: eight of these eleven characters are Japanese, whereas
  // the next example has a single kanji among Latin letters.
  EXPECT_TRUE(is_mostly_japanese("R12の抵抗値ドリフト"));
  EXPECT_FALSE(is_mostly_japanese("Capacitor C5 crack, 熱"));
  EXPECT_TRUE(is_mostly_japanese("한국어 텍스트"));  // other letters count too
}

TEST(R003VagueExpression, EnglishWordsInAnyCase) {
  struct Case {
    std::string effect;
    bool vague;
  };
  // Containing a vague word is not enough in English either: "An error" is reported, but "ECU
  // reset error" passes.
  const Case cases[] = {{"Failure", true},      {"fault", true},  {"An error", true}, {"ECU reset error", false},
                        {"Output stuck low after ESD on pin 4", false}, {"Lamp stays on", false}};
  for (const auto& c : cases) {
    FMEARow row = full_row(13);
    row.failure_effect = c.effect;
    // Counting the findings instead of stopping at the first makes a second finding on the same
    // cell fail the test.
    int found = 0;
    for (const auto& issue : R003VagueExpression().check({row}, std::nullopt))
      found += issue.field_name == "Failure Effect" ? 1 : 0;
    EXPECT_EQ(found, c.vague ? 1 : 0) << c.effect;
  }
}

// A second row that repeats the first: word for word, or alike once case, spacing, punctuation
// and full-width forms are set aside (plain ASCII text and other text must compare alike).
TEST(R012DuplicateRow, ExactAndNearRepeats) {
  // EXACT and NEAR both produce one finding and are told apart below only by the suggestion text.
  enum class Found { NONE, EXACT, NEAR };
  struct Case {
    const char* mode;
    const char* cause;
    Found found;
  };
  // The first entry must stay the exact repeat, because its suggestion serves as the reference for
  // the others. The last three differ from the first row in a letter or a digit, which must keep
  // the rows distinct.
  const Case cases[] = {
      {"Output voltage drift high", "Divider R12 drifts", Found::EXACT},
      {"output VOLTAGE drift-high", "Divider R12 drifts", Found::NEAR},
      {"Output voltage drift  high.", "divider r12 drifts!", Found::NEAR},
      {"\xEF\xBC\xAF\xEF\xBD\x95\xEF\xBD\x94put voltage drift high", "Divider R12 drifts", Found::NEAR},  // "Ｏｕｔput"
      {"Output voltage drift high\xE3\x80\x82", "Divider R12 drifts", Found::NEAR},                      // "。"
      {"Output voltage drift higher", "Divider R12 drifts", Found::NONE},
      {"Output voltage drift high", "Divider R13 drifts", Found::NONE},
      {"Output voltage drift high 2", "Divider R12 drifts", Found::NONE},
  };
  // Row 13 is fixed and row 14 takes the mode and cause of the case. Item, function and effect are
  // equal in both, so only mode and cause can decide the outcome.
  auto rows_with = [](const char* mode, const char* cause) {
    std::vector<FMEARow> rows(2);
    for (int i = 0; i < 2; ++i) {
      rows[i].row_index = 13 + i;
      rows[i].item = "Power Supply";
      rows[i].function = "Supply 5 V to the MCU";
      rows[i].failure_effect = "MCU reset";
      rows[i].failure_mode = i == 0 ? "Output voltage drift high" : mode;
      rows[i].failure_cause = i == 0 ? "Divider R12 drifts" : cause;
    }
    return rows;
  };
  R012DuplicateRow rule;
  // Taking the wording for an exact repeat from the rule itself avoids copying the text into the
  // test.
  const auto exact = rule.check(rows_with(cases[0].mode, cases[0].cause), std::nullopt);
  ASSERT_EQ(exact.size(), 1u);
  for (const auto& c : cases) {
    auto issues = rule.check(rows_with(c.mode, c.cause), std::nullopt);
    if (c.found == Found::NONE) {
      EXPECT_TRUE(issues.empty()) << c.mode << " / " << c.cause;
      // With no findings there is no issues[0] to look at.
      continue;
    }
    ASSERT_EQ(issues.size(), 1u) << c.mode << " / " << c.cause;
    // The repeat is flagged, not the row it repeats.
    EXPECT_EQ(issues[0].row_index, 14) << c.mode;
    // Compares two truth values, so it fails both when a near repeat gets the exact wording and
    // when an exact one does not.
    EXPECT_EQ(issues[0].suggestion == exact[0].suggestion, c.found == Found::EXACT) << c.mode << " / " << c.cause;
  }
}
