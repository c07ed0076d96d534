/*
 * Checks the rules that weigh cells against each other: severity against detection (R005), the
 * written action priority against the one the table gives for S, O and D (R006), and the spread of
 * priorities over all rows (R010). R006 works on an APTable, which is tested here as built entry
 * by entry, as loaded from JSON and as the shared installed one. Generated rows are numbered from
 * 13, so rows[2] is reported as row 15.
 */
#include "engine/lint/rules/consistency.h"

#include <gtest/gtest.h>

#include "engine/exceptions.h"
#include "tests/lint/lint_test_util.h"
#include "tests/support/support.h"

using namespace engine::lint;
using linttest::full_row;
using linttest::full_rows;

TEST(R005SDContradiction, SevereAndCertainlyDetected) {
  struct Case {
    int s;
    int d;
    bool expect_finding;
  };
  // A finding needs S of 9 or 10 together with D of 1 or 2. 8/1 and 9/3 each miss by one step, and
  // 11/1 has a severity outside the scale, which is left to R004.
  const Case cases[] = {{9, 2, true}, {10, 1, true}, {8, 1, false}, {9, 3, false}, {11, 1, false}};
  for (const auto& c : cases) {
    FMEARow row = full_row(13);
    row.severity = c.s;
    row.detection = c.d;
    EXPECT_EQ(R005SDContradiction().check({row}, std::nullopt).size(), c.expect_finding ? 1u : 0u)
        << c.s << "/" << c.d;
  }
  FMEARow row = full_row(19);
  row.severity = 9;
  row.detection = 2;
  auto issues = R005SDContradiction().check({row}, std::nullopt);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].field_name, "S/D");
  EXPECT_EQ(issues[0].message, "S=9（致命的）に対してD=2（確実に検出）は矛盾の可能性があります（行 19）");
  EXPECT_EQ(issues[0].evidence, "S=9, D=2");
  EXPECT_EQ(issues[0].severity, Severity::WARNING);
}

// Holds a table with just two triples, so the R006 tests do not depend on the installed file and a
// missing triple is easy to produce.
class R006Test : public ::testing::Test {
 protected:
  void SetUp() override {
    table.set(9, 5, 5, "H");
    table.set(2, 2, 2, "L");
    table.set(2, 2, 2, "M");  // a later entry replaces an earlier one
  }
  // The rule is given the address of this table, so the table has to live as long as the rule
  // does.
  APTable table;
};

TEST_F(R006Test, MismatchMissingTripleAndCaseOfWrittenAp) {
  auto rows = full_rows(5);
  rows[0].severity = 9, rows[0].occurrence = 5, rows[0].detection = 5, rows[0].action_priority = "L";
  // Agrees with the table's H once case is ignored, so row 14 gives no finding.
  rows[1].severity = 9, rows[1].occurrence = 5, rows[1].detection = 5, rows[1].action_priority = "h";
  // 3/3/3 is not in the table. There is no right value to suggest, hence a warning instead of a
  // critical finding.
  rows[2].severity = 3, rows[2].occurrence = 3, rows[2].detection = 3, rows[2].action_priority = "M";
  rows[3].severity = 2, rows[3].occurrence = 2, rows[3].detection = 2, rows[3].action_priority = "L";
  rows[4].severity = 11, rows[4].action_priority = "H";  // out of range: not checked here
  auto issues = R006APConsistency(&table).check(rows, std::nullopt);
  // Of five rows, 14 and 17 stay silent, which leaves rows 13, 15 and 16.
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0].row_index, 13);
  EXPECT_EQ(issues[0].severity, Severity::CRITICAL);
  EXPECT_EQ(issues[0].field_name, "Action Priority");
  EXPECT_EQ(issues[0].message, "AP値が不整合です。記載: L、正しい値（AIAG&VDA Table E.1）: H（行 13、S=9/O=5/D=5）");
  EXPECT_EQ(issues[0].evidence, "記載AP=L, 算出AP=H");
  EXPECT_EQ(issues[0].suggestion, "AP値を H に修正してください");
  EXPECT_EQ(issues[1].row_index, 15);
  EXPECT_EQ(issues[1].severity, Severity::WARNING);
  EXPECT_EQ(issues[1].message, "S=3/O=3/D=3 の組み合わせがAPテーブルに存在しません（行 15）");
  EXPECT_EQ(issues[1].evidence, "S=3, O=3, D=3, AP=M");
  EXPECT_EQ(issues[1].suggestion, "S/O/D値を確認してください");
  EXPECT_EQ(issues[2].row_index, 16);
  // The table first held L for 2/2/2, then M. The written L is reported only because the later
  // entry won.
  EXPECT_EQ(issues[2].message, "AP値が不整合です。記載: L、正しい値（AIAG&VDA Table E.1）: M（行 16、S=2/O=2/D=2）");
}

TEST_F(R006Test, EmptyApOrMissingRatingSkipsTheRow) {
  auto rows = full_rows(2);
  // 9/5/5 is in the table, so this row is silent because its priority is blank and not because the
  // lookup failed.
  rows[0].severity = 9, rows[0].occurrence = 5, rows[0].detection = 5, rows[0].action_priority = "  ";
  rows[1].severity = 9, rows[1].occurrence.reset(), rows[1].detection = 5, rows[1].action_priority = "L";
  EXPECT_TRUE(R006APConsistency(&table).check(rows, std::nullopt).empty());
}

TEST(APTableFile, LoadsArrayAndRejectsBadFiles) {
  fwtest::TempDir dir;
  fwtest::write_text(dir / "ap.json",
                     R"([{"severity":1,"occurrence":1,"detection":1,"action_priority":"L"},
                         {"severity":1,"occurrence":1,"detection":1,"action_priority":"M"},
                         {"severity":10,"occurrence":10,"detection":10,"action_priority":"H"}])");
  APTable table = APTable::load(dir / "ap.json");
  // Three entries but two different triples: the second 1/1/1 overwrites the first, as with set.
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.lookup(1, 1, 1), "M");
  EXPECT_EQ(table.lookup(10, 10, 10), "H");
  // A triple without an entry gives no value, which is what lets R006 tell "missing" from
  // "mismatch".
  EXPECT_FALSE(table.lookup(5, 5, 5).has_value());

  EXPECT_THROW(APTable::load(dir / "missing.json"), engine::FileNotFoundError);
  fwtest::write_text(dir / "broken.json", "[{\"severity\": 1,");
  EXPECT_THROW(APTable::load(dir / "broken.json"), std::exception);
  // Valid JSON, but an object; only an array of entries is accepted.
  fwtest::write_text(dir / "object.json", "{\"severity\": 1}");
  EXPECT_THROW(APTable::load(dir / "object.json"), std::exception);
}

TEST(APTableFile, InstalledTableIsCompleteAndUsedByDefault) {
  // Skips instead of failing, so the suite can still run where the table has not been installed.
  if (!std::filesystem::exists(ap_table_path())) GTEST_SKIP() << "AP table not installed yet";
  const APTable& table = get_ap_table();
  // Ten values for each of three ratings make 1000 triples. Together with the loop below, this
  // shows that every triple has an entry and that none lies outside 1 to 10.
  EXPECT_EQ(table.size(), 1000u);
  // The same address twice means that callers share one table instead of each loading a copy.
  EXPECT_EQ(&table, &get_ap_table());
  for (int s = 1; s <= 10; ++s)
    for (int o = 1; o <= 10; ++o)
      for (int d = 1; d <= 10; ++d) {
        auto ap = table.lookup(s, o, d);
        // An ASSERT, because the next line dereferences the result.
        ASSERT_TRUE(ap.has_value());
        EXPECT_TRUE(*ap == "H" || *ap == "M" || *ap == "L");
      }
  // Handbook corners: the most severe, frequent and undetectable is high; the mildest low.
  EXPECT_EQ(table.lookup(10, 10, 10), "H");
  EXPECT_EQ(table.lookup(1, 1, 1), "L");
}

TEST(R010RiskDistribution, AllLowMostlyHighAndBalanced) {
  // Builds rows with the given numbers of H, M, L and unknown priorities.
  auto with_aps = [](int h, int m, int l, int other) {
    std::vector<FMEARow> rows;
    // Shared by all four add calls through the reference capture, so row numbers go on counting
    // and none repeats.
    int r = 13;
    auto add = [&](int n, const char* ap) {
      for (int i = 0; i < n; ++i) {
        FMEARow row = full_row(r++);
        row.action_priority = ap;
        rows.push_back(row);
      }
    };
    // The lower-case m and the padded L must be counted like the plain letters, while X belongs to
    // no group.
    add(h, "H");
    add(m, "m");
    add(l, " L ");
    add(other, "X");
    return rows;
  };
  {
    auto issues = R010RiskDistribution().check(with_aps(0, 0, 10, 2), std::nullopt);
    ASSERT_EQ(issues.size(), 1u);
    // There are 12 rows, but the message says 10: the two X rows are left out of the total and do
    // not stop "all L" from holding.
    EXPECT_EQ(issues[0].message, "全 10 行のAPがLです。リスク評価が楽観的すぎる可能性があります");
    EXPECT_EQ(issues[0].evidence, "H=0, M=0, L=10");
    EXPECT_EQ(issues[0].field_name, "AP Distribution");
    EXPECT_EQ(issues[0].suggestion, "重大度・発生度・検出度の評価を見直してください");
    EXPECT_EQ(issues[0].row_index, 0);
    EXPECT_EQ(issues[0].sheet_name, "");
  }
  {
    // 6 of 10 is 60 %, above the limit.
    auto issues = R010RiskDistribution().check(with_aps(6, 2, 2, 0), std::nullopt);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].message,
              "AP=Hが 60%（6/10行）を占めています。リスク評価が厳しすぎるか、対策の優先順位付けが困難な可能性があります");
    EXPECT_EQ(issues[0].evidence, "H=6, M=2, L=2");
    EXPECT_EQ(issues[0].suggestion, "全体のリスク評価バランスを見直してください");
  }
  // 5 of 10 is exactly 50 % and passes, so H must make up more than half to be reported.
  EXPECT_TRUE(R010RiskDistribution().check(with_aps(5, 3, 2, 0), std::nullopt).empty());
  // With no recognised priority the total is 0; there is nothing to divide by, and "all rows are
  // L" must not count as true.
  EXPECT_TRUE(R010RiskDistribution().check(with_aps(0, 0, 0, 4), std::nullopt).empty());
}
