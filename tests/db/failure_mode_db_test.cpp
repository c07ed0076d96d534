/*
 * Checks FailureModeDB against a real SQLite database, in memory except for one test that reopens
 * a file. Most tests share a fixture that connects and then creates the schema, in that order,
 * because the schema call fails without a connection. A test writes its JSON or SQL to a temporary
 * directory, loads it by path, and reads the result back through the lookups or through raw SQL on
 * the same connection. Errors are compared by type and often by message text, so the wording
 * counts as behaviour here. After a refused load, the row count shows what was kept and SQLite's
 * autocommit flag shows whether a transaction stayed open.
 */
#include "engine/db/failure_mode_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "engine/exceptions.h"
#include "engine/util/json.h"
#include "tests/support/support.h"

namespace {

using engine::DatabaseError;
using engine::db::FailureModeDB;
using namespace engine::models;
using ::testing::HasSubstr;

// Runs f once and hands back the text of what it threw. The marker for a call that did not throw
// matches no expected message, so such a test fails with readable output. Anything not derived
// from std::exception passes through.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

// A connected, schema-initialised, otherwise empty knowledge base.
class FailureModeDBTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so rows loaded by one test are not seen
  // by another.
  FailureModeDB db;
  fwtest::TempDir tmp;
  void SetUp() override {
    // The connection has to come first: initialize_schema() throws the not-connected error
    // otherwise, as the first test below checks.
    db.connect();
    db.initialize_schema();
  }
  // Returns the path so that a call can be nested inside a load. Loops below reuse one file name,
  // so each write has to replace the earlier text.
  std::filesystem::path write(const std::string& name, const std::string& text) {
    auto p = tmp / name;
    fwtest::write_text(p, text);
    return p;
  }
  // Gives the first column of the first row as an int, or -1 when no row comes back. A count is
  // never negative, so -1 cannot be mistaken for one. A statement that does not compile is
  // reported with its SQL.
  int scalar(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.conn(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    int v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    return v;
  }
};

TEST(FailureModeDBConnection, LifecycleAndNotConnectedError) {
  FailureModeDB db;
  EXPECT_EQ(db.db_path(), ":memory:");
  EXPECT_FALSE(db.is_connected());
  // The same text is expected from the raw handle, a query and the schema call, compared whole
  // rather than by a part of it.
  const std::string expected = "Database not connected. Call connect() first.";
  EXPECT_EQ(message_of([&] { db.conn(); }), expected);
  EXPECT_EQ(message_of([&] { db.get_ap_matrix_count(); }), expected);
  EXPECT_EQ(message_of([&] { db.initialize_schema(); }), expected);
  EXPECT_THROW(db.conn(), DatabaseError);
  db.close();  // harmless when not connected

  db.connect();
  db.initialize_schema();
  // Values go in by position: severity, occurrence, detection, action priority. The ASSERT stops
  // the test here, so a failed insert is not reported as a wrong count.
  ASSERT_EQ(sqlite3_exec(db.conn(), "INSERT INTO ap_matrix VALUES (1, 1, 1, 'L')", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(db.get_ap_matrix_count(), 1);
  db.close();
  EXPECT_EQ(message_of([&] { db.conn(); }), expected);

  // Every in-memory connection is a new, empty database.
  db.connect();
  // Connecting alone creates no tables; the text looked for is SQLite's own, carried through into
  // the exception message.
  EXPECT_THAT(message_of([&] { db.get_ap_matrix_count(); }), HasSubstr("no such table"));
  db.initialize_schema();
  EXPECT_EQ(db.get_ap_matrix_count(), 0);
}

TEST(FailureModeDBConnection, FileDatabaseKeepsDataAcrossConnections) {
  fwtest::TempDir tmp;
  // tmp is declared before db, so db is destroyed first, while the directory object still exists.
  FailureModeDB db((tmp / "kb.sqlite").string());
  db.connect();
  db.initialize_schema();
  ASSERT_EQ(sqlite3_exec(db.conn(), "INSERT INTO ap_matrix VALUES (9, 9, 9, 'H')", nullptr, nullptr, nullptr), SQLITE_OK);
  db.close();
  // The schema is not initialised a second time, so the count below can only succeed if both the
  // table and its row were read from the file.
  db.connect();
  EXPECT_EQ(db.get_ap_matrix_count(), 1);
}

TEST_F(FailureModeDBTest, SchemaHasExactlyTheTablesAndColumns) {
  struct Table {
    const char* name;
    std::vector<std::string> columns;
  };
  // Columns stand in their declared order, which matters beyond this test: the raw inserts into
  // ap_matrix in this file name no columns and rely on it.
  const Table tables[] = {
      {"severity_guidelines", {"id", "context", "rating", "description_en", "description_ja", "is_customized"}},
      {"environmental_profiles",
       {"id", "name", "temp_range_min", "temp_range_max", "vibration_level", "humidity_level", "occurrence_modifier"}},
      {"ap_matrix", {"severity", "occurrence", "detection", "action_priority"}},
  };
  for (const auto& t : tables) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.conn(), "SELECT name FROM pragma_table_info(?) ORDER BY cid", -1, &st, nullptr),
              SQLITE_OK);
    // SQLITE_STATIC makes SQLite keep the pointer without copying; the names are string literals
    // and outlive the statement.
    sqlite3_bind_text(st, 1, t.name, -1, SQLITE_STATIC);
    std::vector<std::string> got;
    while (sqlite3_step(st) == SQLITE_ROW) got.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    EXPECT_EQ(got, t.columns) << t.name;
  }
  // Catches a table added to the schema but not listed above. SQLite's internal tables are left
  // out by their name prefix.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), 3);
  // Running the script again is harmless.
  EXPECT_NO_THROW(db.initialize_schema());
}

// --- JSON loading ---

std::string ap_json(int s_max) {
  // Builds one entry for each occurrence and detection from 1 to 10 under each severity up to
  // s_max, so ap_json(1) holds 100 entries and ap_json(10) holds 1000.
  std::string out = "[";
  for (int s = 1; s <= s_max; ++s)
    for (int o = 1; o <= 10; ++o)
      for (int d = 1; d <= 10; ++d) {
        // A size above 1 means that something already follows the opening bracket, so each object
        // but the first gets a comma before it.
        if (out.size() > 1) out += ",";
        // Severities 9 and 10 get H and the rest L. The gap test further down searches for one
        // entry by its exact text, so a change to key order or spacing here must be made there
        // too.
        out += R"({"severity":)" + std::to_string(s) + R"(,"occurrence":)" + std::to_string(o) + R"(,"detection":)" +
               std::to_string(d) + R"(,"action_priority":")" + (s >= 9 ? "H" : "L") + "\"}";
      }
  return out + "]";
}

TEST_F(FailureModeDBTest, LoadJsonFillsAndReplaces) {
  auto path = write("ap.json", ap_json(10));
  db.load_json_data(path, "ap_matrix");
  EXPECT_EQ(db.get_ap_matrix_count(), 1000);
  EXPECT_EQ(db.get_action_priority(10, 10, 10), "H");
  EXPECT_EQ(db.get_action_priority(1, 1, 1), "L");
  // Loading the same file again replaces entry by entry.
  db.load_json_data(path, "ap_matrix");
  EXPECT_EQ(db.get_ap_matrix_count(), 1000);
  // A later entry for a triple replaces the earlier one.
  db.load_json_data(write("one.json", R"([{"severity":10,"occurrence":10,"detection":10,"action_priority":"M"}])"),
                    "ap_matrix");
  // The file holds a single entry, so only this triple turns from H to M and the total below stays
  // at 1000.
  EXPECT_EQ(db.get_action_priority(10, 10, 10), "M");
  EXPECT_EQ(db.get_ap_matrix_count(), 1000);
}

TEST_F(FailureModeDBTest, LoadJsonUsesTheFirstObjectsKeyOrder) {
  // The keys follow neither the table's column order nor the alphabet, so values bound by table
  // position would land in the wrong columns.
  db.load_json_data(write("p.json", R"([
    {"occurrence_modifier": 1.3, "name": "Engine Compartment", "temp_range_max": 125, "temp_range_min": -40,
     "vibration_level": "High", "humidity_level": null, "id": 2},
    {"occurrence_modifier": 1.0, "name": "Cabin", "temp_range_max": 85, "temp_range_min": -40,
     "vibration_level": "Low", "humidity_level": "Moderate", "id": 1}])"),
                    "environmental_profiles");
  // The file lists id 2 first, yet Cabin is expected at index 0: the result is sorted, not in load
  // order.
  auto all = db.get_all_environmental_profiles();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (EnvironmentalProfile{.id = 1,
                                          .name = "Cabin",
                                          .temp_range_min = -40,
                                          .temp_range_max = 85,
                                          .vibration_level = "Low",
                                          .humidity_level = "Moderate",
                                          .occurrence_modifier = 1.0}));
  EXPECT_EQ(all[1].name, "Engine Compartment");
  // A JSON null comes back as an empty optional, not as an empty string.
  EXPECT_FALSE(all[1].humidity_level);
  EXPECT_DOUBLE_EQ(all[1].occurrence_modifier, 1.3);
  EXPECT_EQ(db.get_environmental_profile("Cabin")->id, 1);
  EXPECT_FALSE(db.get_environmental_profile("cabin"));  // exact name
  EXPECT_FALSE(db.get_environmental_profile("Cab"));
}

TEST_F(FailureModeDBTest, LoadJsonEmptyValuesLoadNothing) {
  // Each of these counts as nothing to load, even the ones that are not arrays. The next checks
  // show the limit: a non-empty object at the top level is refused.
  for (const char* text : {"[]", "{}", "null", "\"\"", "0", "false"}) {
    EXPECT_NO_THROW(db.load_json_data(write("e.json", text), "ap_matrix")) << text;
  }
  EXPECT_EQ(db.get_ap_matrix_count(), 0);
  EXPECT_THROW(db.load_json_data(write("o.json", R"({"severity": 1})"), "ap_matrix"), DatabaseError);
  // The elements of the array must be objects, since the keys supply the column names.
  EXPECT_THROW(db.load_json_data(write("b.json", "[1, 2]"), "ap_matrix"), DatabaseError);
  // Broken syntax surfaces as the JSON library's own exception, while well-formed JSON of the
  // wrong shape gives DatabaseError.
  EXPECT_THROW(db.load_json_data(write("bad.json", "[{"), "ap_matrix"), nlohmann::json::parse_error);
  // A file that breaks off after good objects is not JSON: none of it is kept.
  EXPECT_THROW(
      db.load_json_data(write("cut.json", R"([{"severity":1,"occurrence":1,"detection":1,"action_priority":"L"},
      {"severity":1,"occurrence":2,"detection":1,"action_priority":"L"}, {"sev)"),
                        "ap_matrix"),
      nlohmann::json::parse_error);
  // Two complete objects stood before the break and neither remains. That differs from a refused
  // value in valid JSON, where the earlier rows are kept.
  EXPECT_EQ(db.get_ap_matrix_count(), 0);
  // SQLite returns nonzero here when no transaction is open. Zero would mean that the failed load
  // left one behind, and later writes would silently join it.
  EXPECT_NE(sqlite3_get_autocommit(db.conn()), 0);
  // Nested values have no column form.
  EXPECT_THROW(db.load_json_data(write("n.json", R"([{"severity":[1]}])"), "ap_matrix"), DatabaseError);
  EXPECT_THROW(db.load_json_data(tmp / "missing.json", "ap_matrix"), engine::FileNotFoundError);
}

TEST_F(FailureModeDBTest, LoadJsonColumnNamesAreCheckedNeverSpliced) {
  // The 100 rows are a baseline: a table that was dropped or altered by a case below would show in
  // the count.
  db.load_json_data(write("ok.json", ap_json(1)), "ap_matrix");
  ASSERT_EQ(db.get_ap_matrix_count(), 100);
  struct Case {
    const char* name;
    const char* json;
    const char* table;
  };
  // SQL cannot take table or column names as bound parameters, so they have to be checked before
  // they become part of a statement. Two cases carry SQL that would drop the table if spliced in,
  // one through a key and one through the table name.
  const Case cases[] = {
      {"unknown key", R"([{"severity":1,"occurrence":1,"detection":1,"priority":"H"}])", "ap_matrix"},
      {"injected key", R"([{"severity) VALUES (1); DROP TABLE ap_matrix; --":1}])", "ap_matrix"},
      {"quote in key", R"([{"severity\"":1}])", "ap_matrix"},
      {"unknown table", R"([{"severity":1}])", "ap_matrix; DROP TABLE ap_matrix"},
      {"empty first object", R"([{}])", "ap_matrix"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(db.load_json_data(write("c.json", c.json), c.table), DatabaseError) << c.name;
    // A dropped table would make this call throw, so it proves that the table still exists as well
    // as that no row was added.
    EXPECT_EQ(db.get_ap_matrix_count(), 100) << c.name;
  }
  EXPECT_THAT(message_of([&] { db.load_json_data(write("u.json", cases[0].json), "ap_matrix"); }),
              HasSubstr("has no column named priority"));
}

TEST_F(FailureModeDBTest, LoadJsonKeepsRowsBeforeAFailingObject) {
  // The third object swaps two keys: bound by position it would cross occurrence and detection.
  auto path = write("mixed.json", R"([
    {"severity":5,"occurrence":1,"detection":2,"action_priority":"L"},
    {"severity":5,"occurrence":2,"detection":2,"action_priority":"L"},
    {"severity":5,"detection":9,"occurrence":3,"action_priority":"H"},
    {"severity":5,"occurrence":4,"detection":2,"action_priority":"L"}])");
  // The index in the message counts from zero, so [2] is the third object. Loading stops there:
  // the fourth object is well formed, but the count of 2 shows that it was not stored.
  EXPECT_THAT(message_of([&] { db.load_json_data(path, "ap_matrix"); }), HasSubstr("[2]"));
  EXPECT_EQ(db.get_ap_matrix_count(), 2);
  EXPECT_EQ(db.get_action_priority(5, 2, 2), "L");
  // A value the table refuses fails its statement the same way.
  EXPECT_THROW(db.load_json_data(write("v.json", R"([{"severity":6,"occurrence":1,"detection":1,"action_priority":"L"},
      {"severity":6,"occurrence":2,"detection":1,"action_priority":"X"}])"),
                                 "ap_matrix"),
               DatabaseError);
  // The two rows from before plus the first object of v.json make 3; the object with priority X
  // adds nothing.
  EXPECT_EQ(db.get_ap_matrix_count(), 3);
  // The connection is left usable, with nothing pending.
  EXPECT_NE(sqlite3_get_autocommit(db.conn()), 0);
  db.load_json_data(write("ok.json", ap_json(1)), "ap_matrix");
  // The new entries all have severity 1, while the three rows kept so far have severity 5 or 6. No
  // triple is replaced, so 100 and 3 add up to 103.
  EXPECT_EQ(db.get_ap_matrix_count(), 103);
}

// A number beyond the range of a double is refused as a value, like an integer out of range: the
// reader reports it as out_of_range, which once was taken for a parse error (found by fuzzing).
TEST_F(FailureModeDBTest, LoadJsonRefusesANumberBeyondDoubleRange) {
  auto path = fwtest::fixtures_dir() / "db" / "number_overflow.json";
  EXPECT_THAT(message_of([&] { db.load_json_data(path, "ap_matrix"); }), HasSubstr("Number out of range at "));
  // This loads the same file a second time. The object before the bad number replaces its own row,
  // so the count below is 1 and not 2.
  EXPECT_THROW(db.load_json_data(path, "ap_matrix"), DatabaseError);
  EXPECT_EQ(db.get_ap_matrix_count(), 1);  // the object before it stays
  EXPECT_NE(sqlite3_get_autocommit(db.conn()), 0);
}

// Data files are read by simdjson, and what it refuses by the general JSON reader. Each value goes
// in through both: once in a plain document and once in one that also holds an integer beyond 64
// bits (which only the general reader takes, as a real) and an escaped key; the stored value and
// its type must be the same, and as the general reader gives them.
TEST_F(FailureModeDBTest, LoadJsonStoresEachValueAlikeOnBothReadingPaths) {
  // Column v has no declared type, so SQLite applies no conversion and typeof() reports the type
  // that the loader bound. The note column exists to receive the oversized integer.
  ASSERT_EQ(sqlite3_exec(db.conn(),
                         "CREATE TABLE plain (id INTEGER PRIMARY KEY, v); CREATE TABLE escaped (id "
                         "INTEGER PRIMARY KEY, v, note)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  struct Case {
    const char* json;
    const char* type;  // as SQLite's typeof() names it
    const char* text;  // the value as SQLite renders it
  };
  // The edges matter most here. Both ends of the signed 64-bit range stay integers, while
  // 123456789012345678901 becomes a real. 1e-400 underflows to 0.0 and is accepted, unlike a
  // number too large for a double. Booleans are stored as 1 and 0. Reals are rendered with 15
  // significant digits, so the text alone cannot tell two neighbouring doubles apart.
  const Case cases[] = {
      {"0", "integer", "0"},
      {"-0", "integer", "0"},
      {"42", "integer", "42"},
      {"-42", "integer", "-42"},
      {"123456789012345678", "integer", "123456789012345678"},
      {"-123456789012345678", "integer", "-123456789012345678"},
      {"1234567890123456789", "integer", "1234567890123456789"},
      {"-9223372036854775808", "integer", "-9223372036854775808"},
      {"9223372036854775807", "integer", "9223372036854775807"},
      {"1.0", "real", "1.0"},
      {"0.1", "real", "0.1"},
      {"-2.5e-3", "real", "-0.0025"},
      {"1E2", "real", "100.0"},
      {"1e+2", "real", "100.0"},
      {"123456789012345678901", "real", "1.23456789012346e+20"},
      {"1e-400", "real", "0.0"},
      {"1.7976931348623157e308", "real", "1.79769313486232e+308"},
      {"4.9e-324", "real", "4.94065645841247e-324"},
      {"true", "integer", "1"},
      {"false", "integer", "0"},
      {"null", "null", ""},
      {R"("")", "text", ""},
      {R"("Engine compartment, 125 °C")", "text", "Engine compartment, 125 °C"},
      {R"("致命的な故障")", "text", "致命的な故障"},
  };
  // Numbered from 1, the id is shared by a case's row in plain and its row in escaped, and the
  // join below pairs them by it.
  int id = 0;
  for (const auto& c : cases) {
    ++id;
    std::string value = std::string(":") + c.json;
    db.load_json_data(write("p.json", "[\n  {\"id\": " + std::to_string(id) + ", \"v\"" + value + " }\n]"), "plain");
    db.load_json_data(write("e.json", "[{\"id\": " + std::to_string(id) + ", \"\\u0076\"" + value +
                                          ", \"note\": 123456789012345678901}]"),
                      "escaped");
    for (const char* table : {"plain", "escaped"}) {
      sqlite3_stmt* st = nullptr;
      std::string sql = std::string("SELECT typeof(v), CAST(v AS TEXT), v FROM ") + table + " WHERE id = ?";
      ASSERT_EQ(sqlite3_prepare_v2(db.conn(), sql.c_str(), -1, &st, nullptr), SQLITE_OK);
      sqlite3_bind_int(st, 1, id);
      ASSERT_EQ(sqlite3_step(st), SQLITE_ROW) << c.json << " " << table;
      // SQLite returns a null pointer for NULL, which becomes an empty string here. The null case
      // and the empty-string case therefore expect the same text and differ only in typeof().
      auto text = [&](int i) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        return std::string(p != nullptr ? p : "");
      };
      EXPECT_EQ(text(0), c.type) << c.json << " " << table;
      EXPECT_EQ(text(1), c.text) << c.json << " " << table;
      sqlite3_finalize(st);
    }
    // Bit for bit: the same double on both paths.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM plain p JOIN escaped e ON p.id = e.id AND p.v IS e.v AND "
                     "typeof(p.v) = typeof(e.v) WHERE p.id = " +
                     std::to_string(id)),
              1)
        << c.json;
  }
}

// Documents that look plain but are not JSON: refused as the general reader refuses them, nothing kept.
TEST_F(FailureModeDBTest, LoadJsonRefusesNearlyPlainDocuments) {
  // Each document has one defect. In several, such as the one with text after the closing bracket,
  // a complete valid object comes first, so the zero count also shows that a row read before the
  // error does not survive.
  const char* docs[] = {
      R"([{"severity":01,"occurrence":1,"detection":1,"action_priority":"L"}])",
      R"([{"severity":1.,"occurrence":1,"detection":1,"action_priority":"L"}])",
      R"([{"severity":-,"occurrence":1,"detection":1,"action_priority":"L"}])",
      R"([{"severity":1e,"occurrence":1,"detection":1,"action_priority":"L"}])",
      R"([{"severity":+1,"occurrence":1,"detection":1,"action_priority":"L"}])",
      R"([{"severity":1,"occurrence":1,"detection":1,"action_priority":tru}])",
      R"([{"severity":1,"occurrence":1,"detection":1,"action_priority":"L"},])",
      R"([{"severity":1,"occurrence":1,"detection":1,"action_priority":"L",}])",
      R"([{"severity":1,"occurrence":1,"detection":1,"action_priority":"L"}] x)",
      R"([{"severity":1,"occurrence":1,"detection":1,"action_priority":"L"}][])",
      R"([{"severity":1,"occurrence":1,"detection":1,"action_priority":"L"})",
      R"([{"severity":1,"occurrence":1,"detection":1,"action_priority":"L)",
      "[{\"severity\":1,\"occurrence\":1,\"detection\":1,\"action_priority\":\"L\t\"}]",
      R"([{"severity" 1,"occurrence":1,"detection":1,"action_priority":"L"}])",
      R"([{severity:1,"occurrence":1,"detection":1,"action_priority":"L"}])",
  };
  for (const char* doc : docs) {
    EXPECT_THROW(db.load_json_data(write("bad.json", doc), "ap_matrix"), nlohmann::json::parse_error) << doc;
    EXPECT_EQ(db.get_ap_matrix_count(), 0) << doc;
    EXPECT_NE(sqlite3_get_autocommit(db.conn()), 0) << doc;
  }
  // Beyond a signed 64-bit integer yet within an unsigned one: refused as a value, the rows before it kept.
  EXPECT_THAT(message_of([&] {
                // The severity 12345678901234567890 lies above 9223372036854775807 but below 2 to
                // the power 64. A still longer integer, such as the 21-digit one in the test
                // above, loads as a real instead of being refused.
                db.load_json_data(
                    write("big.json", R"([{"severity":1,"occurrence":1,"detection":1,"action_priority":"L"},
                    {"severity":12345678901234567890,"occurrence":1,"detection":1,"action_priority":"L"}])"),
                    "ap_matrix");
              }),
              HasSubstr("Integer out of range at "));
  EXPECT_EQ(db.get_ap_matrix_count(), 1);
}

// --- AP lookup ---

TEST_F(FailureModeDBTest, ActionPriorityValueErrors) {
  struct Case {
    int s, o, d;
    const char* message;
  };
  // The range is checked before the table is consulted: the first three cases report the range,
  // although the table is empty and would hold no such triple either. The message repeats all
  // three numbers, not just the offending one.
  const Case cases[] = {
      {0, 5, 5, "S/O/D must be 1-10. Got S=0, O=5, D=5"},
      {5, 11, 5, "S/O/D must be 1-10. Got S=5, O=11, D=5"},
      {5, 5, -1, "S/O/D must be 1-10. Got S=5, O=5, D=-1"},
      {10, 10, 10, "AP entry not found for S=10, O=10, D=10"},  // empty table
      {1, 1, 1, "AP entry not found for S=1, O=1, D=1"},
  };
  for (const auto& c : cases) {
    try {
      db.get_action_priority(c.s, c.o, c.d);
      // Reached only when the lookup returned, so a missing exception counts as a failure.
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // With a table lacking one triple, only that triple is missing; the range check still comes first.
  std::string json = ap_json(10);
  // The trailing comma belongs to the search text, so cutting it out leaves a valid array. That
  // works because this triple is not the last entry.
  const std::string gap = R"({"severity":7,"occurrence":4,"detection":6,"action_priority":"L"},)";
  auto pos = json.find(gap);
  // If the generated format ever differs from the text above, the test stops here instead of
  // erasing at an invalid position.
  ASSERT_NE(pos, std::string::npos);
  json.erase(pos, gap.size());
  db.load_json_data(write("gap.json", json), "ap_matrix");
  EXPECT_EQ(db.get_ap_matrix_count(), 999);
  EXPECT_EQ(message_of([&] { db.get_action_priority(7, 4, 6); }), "AP entry not found for S=7, O=4, D=6");
  EXPECT_EQ(db.get_action_priority(7, 4, 7), "L");
  EXPECT_EQ(message_of([&] { db.get_action_priority(7, 4, 0); }), "S/O/D must be 1-10. Got S=7, O=4, D=0");
}

// --- other tables ---

TEST_F(FailureModeDBTest, SeverityGuidelinesOrderAndUpdate) {
  db.load_json_data(write("g.json", R"([
    {"id":1,"context":"Severity","rating":10,"description_en":"s10","description_ja":"重10","is_customized":0},
    {"id":2,"context":"Occurrence","rating":1,"description_en":"o1","description_ja":"発1","is_customized":0},
    {"id":3,"context":"Severity","rating":1,"description_en":"s1","description_ja":"重1","is_customized":1},
    {"id":4,"context":"Detection","rating":5,"description_en":"d5","description_ja":"検5","is_customized":0}])"),
                    "severity_guidelines");
  // Filters by context and sorts by rating: id 3 with rating 1 comes before id 1 with rating 10,
  // although the file has them the other way round.
  auto sev = db.get_severity_guidelines("Severity");
  ASSERT_EQ(sev.size(), 2u);
  EXPECT_EQ(sev[0], (SeverityGuideline{3, "Severity", 1, "s1", "重1", true}));
  EXPECT_EQ(sev[1].rating, 10);
  EXPECT_FALSE(sev[1].is_customized);

  std::vector<std::string> order;
  for (const auto& g : db.get_severity_guidelines()) order.push_back(g.description_en);
  // Without a filter the contexts come in alphabetical order, Detection, Occurrence, Severity, and
  // by rating within each.
  EXPECT_EQ(order, (std::vector<std::string>{"d5", "o1", "s1", "s10"}));
  EXPECT_TRUE(db.get_severity_guidelines("Unknown").empty());

  SeverityGuideline g = sev[1];
  g.description_en = "changed";
  g.is_customized = true;
  // The copy keeps its id, context and rating, so the changed guideline is expected at the same
  // index. Comparing the whole struct also shows that the untouched fields survived.
  db.update_severity_guideline(g);
  EXPECT_EQ(db.get_severity_guidelines("Severity")[1], g);
}

TEST_F(FailureModeDBTest, CountsOfEmptyTablesAreZero) {
  // A new schema brings no rows of its own, and the list calls below answer with empty lists, not
  // errors.
  EXPECT_EQ(db.get_ap_matrix_count(), 0);
  EXPECT_TRUE(db.get_all_environmental_profiles().empty());
  EXPECT_TRUE(db.get_severity_guidelines().empty());
}

// --- SQL scripts ---

TEST_F(FailureModeDBTest, ScriptsRunWholeAndFailCleanly) {
  // One script may hold several statements; both inserts are checked below.
  db.run_script(
      write("ok.sql",
            "INSERT INTO environmental_profiles (id, name, occurrence_modifier) VALUES (1, 'Door', 1.2);\n"
            "INSERT INTO ap_matrix VALUES (1, 1, 1, 'L');\n"));
  ASSERT_TRUE(db.get_environmental_profile("Door"));
  EXPECT_DOUBLE_EQ(db.get_environmental_profile("Door")->occurrence_modifier, 1.2);
  EXPECT_EQ(db.get_ap_matrix_count(), 1);

  EXPECT_THROW(db.run_script(tmp / "missing.sql"), engine::FileNotFoundError);
  // The byte E9 is a letter in Latin-1, but in UTF-8 it opens a multi-byte sequence that the
  // following quote breaks off.
  EXPECT_THAT(message_of([&] { db.run_script(write("latin1.sql", "SELECT '\xE9';")); }),
              HasSubstr("not valid UTF-8"));
  EXPECT_THROW(db.run_script(write("syntax.sql", "INSERT INTO nowhere VALUES (1);")), DatabaseError);

  // A script that fails inside its own transaction leaves nothing of it and a usable connection.
  EXPECT_THROW(db.run_script(write("tx.sql",
                                          "BEGIN;\nINSERT INTO environmental_profiles (id, name) VALUES (2, 'Trunk');\n"
                                          "INSERT INTO ap_matrix VALUES (42, 1, 1, 'L');\nCOMMIT;\n")),
               DatabaseError);
  // The one profile left is Door from the first script. Trunk was inserted after BEGIN and is gone
  // with the rolled-back transaction.
  EXPECT_EQ(db.get_all_environmental_profiles().size(), 1u);
  EXPECT_NE(sqlite3_get_autocommit(db.conn()), 0);
}

TEST(FailureModeDBSchema, ScriptLivesBesideTheModule) {
  // The script lives beside the module in the source (or installed) tree.
  EXPECT_TRUE(std::filesystem::exists(engine::db::schema_path())) << engine::db::schema_path();
  EXPECT_EQ(engine::db::schema_path().filename(), "schema.sql");
}

}  // namespace
