// The service's lint request, through the dispatcher as a client sends it.
#include <gtest/gtest.h>

#include <set>

#include "engine/logging.h"
#include "engine/server/dispatch.h"
#include "tests/support/support.h"

using engine::ordered_json;

namespace {

// The name may include a folder below lint, as in "layouts/review_checks.xlsx".
std::string fixture(const std::string& name) { return (fwtest::fixtures_dir() / "lint" / name).string(); }

// Japanese unless the case asks otherwise, so that the wording checked does not follow the machine's locale.
ordered_json lint(ordered_json params) {
  // The parameters are taken by value, so the added language does not leak into the caller's
  // object. A case that sets lang itself keeps it, and params that are no object go through
  // unchanged.
  if (params.is_object() && !params.contains("lang")) params["lang"] = "ja";
  return engine::server::handle_request(ordered_json{{"id", 7}, {"method", "lint"}, {"params", std::move(params)}});
}

// An ordered_json keeps its keys in insertion order, so comparing this list checks the order of
// the keys as well as their presence.
std::vector<std::string> keys_of(const ordered_json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Collects what the service logs while a test runs. GoogleTest builds a new fixture object for
// each test, so each starts with an empty memory handler.
class HandleLint : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set explicitly so that the captured lines do not depend on a level chosen elsewhere.
    logger.set_level(engine::logging::Level::INFO);
    logger.add_handler(memory);
  }
  // The logger is held by reference and outlives the fixture; a handler left on it would go on
  // collecting during later tests.
  void TearDown() override { logger.remove_handler(memory); }
  engine::logging::Logger& logger = engine::logging::get_logger("engine.server");
  std::shared_ptr<engine::logging::MemoryHandler> memory = std::make_shared<engine::logging::MemoryHandler>();
};

// Compares only the end of a line, so whatever the handler puts in front of the logger name is not
// pinned. The size test must come first: both sizes are unsigned, and the subtraction would wrap
// for a line shorter than the tail.
bool has_line_ending_with(const std::vector<std::string>& lines, const std::string& tail) {
  for (const auto& l : lines)
    if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) return true;
  return false;
}

}  // namespace

TEST_F(HandleLint, ResultObjectInOrder) {
  const std::string path = fixture("ja_team_dfmea.xlsx");
  // The padding around the path must be dropped, and a null sheet name must act like none given.
  // The log check further down shows both: it has the bare path and sheet=None.
  ordered_json response = lint({{"file_path", "  " + path + " "}, {"sheet_name", nullptr}});
  // Stops here with the whole reply printed, since the checks below mean nothing without a result.
  ASSERT_TRUE(response.contains("result")) << response.dump();
  const ordered_json& r = response["result"];
  // Clients see the keys in this order, so a new key has to be added here at its place.
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"quality_score", "category_scores", "total_rows", "issue_counts",
                                                  "issue_counts_by_rule", "issues", "parse_warnings", "sheet_name",
                                                  "header_row", "column_mapping", "grade", "issues_omitted",
                                                  "categories_not_run", "score_caps", "sheets"}));
  EXPECT_EQ(keys_of(r["category_scores"]),
            (std::vector<std::string>{"completeness", "consistency", "specificity", "compliance"}));
  EXPECT_EQ(r["total_rows"], 4);
  EXPECT_EQ(r["sheet_name"], "DFMEA");
  EXPECT_EQ(r["header_row"], 7);
  ASSERT_FALSE(r["issues"].empty());
  EXPECT_EQ(keys_of(r["issues"][0]),
            (std::vector<std::string>{"id", "rule_id", "severity", "category", "row_index", "field_name", "message",
                                      "evidence", "suggestion", "sheet_name", "key", "cell"}));
  EXPECT_EQ(r["issues"][0]["sheet_name"], "DFMEA");  // the sheet's own name, not a fixed label
  // The mapping inside sheets holds an object for each field, with the column letter, while the
  // top-level column_mapping holds plain column numbers.
  EXPECT_EQ(r["sheets"][0]["column_mapping"]["failure_mode"]["letter"], "F");
  EXPECT_EQ(r["grade"], "大幅な見直しが必要");  // three critical findings on four rows
  EXPECT_EQ(r["issues"][0]["id"], "issue-001");
  EXPECT_TRUE(r["parse_warnings"].is_array());
  EXPECT_EQ(r["column_mapping"].begin().key(), "item");
  EXPECT_EQ(r["issue_counts"]["critical"], 3);

  auto lines = memory->lines();
  // forward_fill was not sent, so the line also shows that it is on by default.
  EXPECT_TRUE(has_line_ending_with(lines, "engine.server: Linting: " + path + " (sheet=None, forward_fill=True)"));
  // The score is taken from the reply in its JSON form, which ties the logged number to the
  // returned one.
  EXPECT_TRUE(has_line_ending_with(lines, "engine.server: Lint complete: 4 rows, score=" +
                                              std::string(r["quality_score"].dump()) + ", critical=3, warning=6"));
}

TEST_F(HandleLint, SheetNameAndForwardFill) {
  ordered_json response =
      lint({{"file_path", fixture("en_team_dfmea.xlsx")}, {"sheet_name", "DFMEA Body ECU"}, {"forward_fill", false}});
  ASSERT_TRUE(response.contains("result")) << response.dump();
  EXPECT_EQ(response["result"]["header_row"], 8);
  // The log names the sheet as requested and spells the switch False.
  EXPECT_TRUE(has_line_ending_with(memory->lines(),
                                   "(sheet=DFMEA Body ECU, forward_fill=False)"));
  // An empty sheet name means the active sheet.
  response = lint({{"file_path", fixture("en_team_dfmea.xlsx")}, {"sheet_name", ""}});
  // The reply gives the name of the sheet that was read, not the empty string that was sent.
  EXPECT_EQ(response["result"]["sheet_name"], "DFMEA Body ECU");
}

TEST_F(HandleLint, InputErrors) {
  struct Case {
    ordered_json params;
    std::string message;
    std::string hint;
  };
  const std::string missing = fixture("missing.xlsx");
  // A path of blanks is treated like a missing one and gives the same message. The last three
  // cases share one hint, so only the message tells the user what is wrong with the workbook or
  // the sheet name.
  const Case cases[] = {
      {ordered_json{{"file_path", "   "}}, "file_path is required", "Provide a FMEA Excel file path to lint"},
      {ordered_json::object(), "file_path is required", "Provide a FMEA Excel file path to lint"},
      {ordered_json{{"file_path", missing}}, "File not found: " + missing, "Check the file path"},
      {ordered_json{{"file_path", fixture("no_header.xlsx")}},
       "対応テンプレートではありません。必須列が3つ以上一致するヘッダ行が見つかりませんでした（行1〜15をスキャン済み）。",
       "Ensure the file is a valid FMEA Excel template"},
      {ordered_json{{"file_path", fixture("no_failure_mode.xlsx")}},
       "必須列 'failure_mode' が見つかりません。このファイルはLint対象外です。",
       "Ensure the file is a valid FMEA Excel template"},
      {ordered_json{{"file_path", fixture("en_team_dfmea.xlsx")}, {"sheet_name", "Nope"}},
       "シート 'Nope' が見つかりません。利用可能: ['Revision History', 'DFMEA Body ECU']",
       "Ensure the file is a valid FMEA Excel template"},
  };
  for (const auto& c : cases) {
    ordered_json response = lint(c.params);
    ASSERT_TRUE(response.contains("error")) << response.dump();
    // An error reply must carry the id of the request too, or a client could not match it; 7 is
    // the id that lint() sends.
    EXPECT_EQ(response["id"], 7);
    EXPECT_EQ(response["error"]["code"], engine::server::CODE_INPUT) << c.message;
    EXPECT_EQ(response["error"]["message"], c.message);
    EXPECT_EQ(response["error"]["user_hint"], c.hint);
  }
}

TEST_F(HandleLint, FilesThatAreNoWorkbookAreInputErrorsWithTheirOwnHintAndTheServiceStaysUp) {
  // Each file is paired with the start of its message only, which leaves the rest of the wording
  // free to change.
  const std::pair<std::filesystem::path, const char*> cases[] = {
      {fwtest::fixtures_dir() / "lint" / "not_a_workbook.xlsx", "このファイルはExcelブックではなくテキスト（CSV）"},
      {fwtest::fixtures_dir() / "lint" / "encrypted_like.xlsx", "パスワードで保護されたブック"},
      {fwtest::fixtures_dir() / "lint" / "truncated.xlsx", "ファイルが途中で切れています"},
      {fwtest::fixtures_dir() / "xlsx" / "legacy.xls", "旧形式のExcelファイル（.xls）"},
  };
  // A set drops equal strings, so it reaches the number of cases only if no two files share a
  // hint.
  std::set<std::string> hints;
  for (const auto& [path, start] : cases) {
    ordered_json response = lint({{"file_path", path.string()}});
    ASSERT_TRUE(response.contains("error")) << path;
    EXPECT_EQ(response["error"]["code"], engine::server::CODE_INPUT) << path;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: 0 on a match, npos otherwise.
    EXPECT_EQ(response["error"]["message"].get<std::string>().rfind(start, 0), 0u) << response.dump();
    hints.insert(response["error"]["user_hint"].get<std::string>());
  }
  EXPECT_EQ(hints.size(), std::size(cases));  // each its own advice
  // A directory exists but is no workbook either.
  ordered_json response = lint({{"file_path", (fwtest::fixtures_dir() / "lint").string()}});
  // Unlike the four files above, a directory is answered with the generic code.
  EXPECT_EQ(response["error"]["code"], engine::server::CODE_GENERIC);
  // Another request through the same dispatcher must still be answered after all these failures.
  ordered_json ping = engine::server::handle_request(ordered_json{{"id", 8}, {"method", "ping"}});
  EXPECT_EQ(ping["result"]["status"], "ok");
}

TEST_F(HandleLint, ColumnMapAndBoundedIssueList) {
  // The typo header read as is, then with the mode column forced elsewhere.
  const std::string path = fixture("layouts/review_checks.xlsx");
  // The result is copied out on purpose: the reply is a temporary, and a reference into it would
  // dangle after this statement.
  ordered_json plain = lint({{"file_path", path}})["result"];
  EXPECT_EQ(plain["column_mapping"]["failure_mode"], 3);
  // Column L is number 12 and C is number 3. Ignoring C takes the column that was mapped on its
  // own out of the running.
  ordered_json mapped = lint({{"file_path", path}, {"column_map", {{"L", "failure_mode"}, {"C", "ignore"}}}})["result"];
  EXPECT_EQ(mapped["column_mapping"]["failure_mode"], 12);
  // Column L normally holds the recommended action in this workbook. Giving it to the failure mode
  // leaves that field without a column.
  EXPECT_FALSE(mapped["column_mapping"].contains("recommended_action"));

  // An unknown field name is refused as an input error instead of being dropped silently.
  ordered_json bad = lint({{"file_path", path}, {"column_map", {{"L", "no_such_field"}}}});
  EXPECT_EQ(bad["error"]["code"], engine::server::CODE_INPUT);

  // One finding per rule shown, the rest counted; counts stay whole; all_issues lists everything.
  ordered_json capped = lint({{"file_path", path}, {"max_issues_per_rule", 1}})["result"];
  // The rule has four findings in all: one is listed and three are counted as omitted, while this
  // total ignores the limit.
  EXPECT_EQ(capped["issue_counts_by_rule"]["R006"], 4);
  EXPECT_EQ(capped["issues_omitted"]["R006"], 3);
  int r006 = 0;
  for (const auto& issue : capped["issues"]) r006 += issue["rule_id"] == "R006" ? 1 : 0;
  EXPECT_EQ(r006, 1);
  ordered_json all = lint({{"file_path", path}, {"all_issues", true}})["result"];
  EXPECT_TRUE(all["issues_omitted"].empty());
  // Equal sizes also show that the default limit cuts nothing from this workbook.
  EXPECT_EQ(all["issues"].size(), plain["issues"].size());
}

TEST_F(HandleLint, LangParameterGivesEnglishOrJapaneseThroughout) {
  const std::string path = fixture("ja_team_dfmea.xlsx");
  ordered_json en = lint({{"file_path", path}, {"lang", "en"}})["result"];
  ordered_json ja = lint({{"file_path", path}, {"lang", "ja"}})["result"];
  // The loop below reads both lists at the same index, so they must be equally long.
  ASSERT_EQ(en["issues"].size(), ja["issues"].size());
  auto has_japanese = [](const std::string& s) {
    // The bytes are read as unsigned because a plain char may be signed, and 0xE3 would then be
    // negative and miss the comparison. Punctuation such as a long dash starts with 0xE2 and does
    // not count.
    for (unsigned char c : s)
      if (c >= 0xE3) return true;  // the lead byte of kana and most kanji
    return false;
  };
  for (std::size_t i = 0; i < en["issues"].size(); ++i) {
    const auto& e = en["issues"][i];
    const auto& j = ja["issues"][i];
    EXPECT_EQ(e["key"], j["key"]);  // the same finding, whatever the language
    // English messages quote the sheet's own (Japanese) cell text, never Japanese words of ours.
    std::string msg = e["message"].get<std::string>();
    // Removes the quoted cell text from the message once, so that any Japanese left over must come
    // from the program's own wording.
    for (const auto& quoted : {e["evidence"].get<std::string>()}) {
      auto at = msg.find(quoted);
      if (!quoted.empty() && at != std::string::npos) msg.erase(at, quoted.size());
    }
    EXPECT_FALSE(has_japanese(msg)) << e["message"];
    // (R003's suggestion names the vague word the sheet itself used.)
    if (e["rule_id"] != "R003") {
      EXPECT_FALSE(has_japanese(e["suggestion"].get<std::string>())) << e["suggestion"];
    }
    EXPECT_TRUE(has_japanese(j["message"].get<std::string>())) << j["message"];
  }
  // The same grade is expected in both languages, worded for each.
  EXPECT_EQ(en["grade"], "Major revision needed");
  EXPECT_EQ(ja["grade"], "大幅な見直しが必要");
  ordered_json bad = lint({{"file_path", path}, {"lang", "fr"}});
  EXPECT_EQ(bad["error"]["code"], engine::server::CODE_INPUT);
  // The language applies to errors as well, not only to findings.
  ordered_json header = lint({{"file_path", fixture("no_header.xlsx")}, {"lang", "en"}});
  EXPECT_EQ(header["error"]["message"].get<std::string>().rfind("Not a supported template", 0), 0u);
}
