// The rating tables of a run: the action-priority table, the environmental profiles and the
// rating guidelines, on an embedded SQLite database (in memory by default) that each generation
// run builds afresh from the package's JSON files. The failure modes themselves are the part
// classes' own (data/modes, engine/kb/mode_knowledge).
//
//   FailureModeDB db;                 // ":memory:"
//   db.connect();
//   db.initialize_schema();           // engine/db/schema.sql
//   db.load_json_data(data / "ap_matrix/ap_table.json", "ap_matrix");
//   db.get_action_priority(8, 4, 6);  // "H", "M" or "L"
//
// Errors: engine::DatabaseError for SQL failures and for use without a connection;
// std::invalid_argument for the two AP lookup value errors; engine::FileNotFoundError for a
// missing script or data file; nlohmann::json::parse_error for a data file that is not JSON.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/models/fmea_db.h"

struct sqlite3;

namespace engine::db {

class FailureModeDB {
 public:
  explicit FailureModeDB(std::string db_path = ":memory:");
  ~FailureModeDB();
  FailureModeDB(const FailureModeDB&) = delete;
  FailureModeDB& operator=(const FailureModeDB&) = delete;
  FailureModeDB(FailureModeDB&& other) noexcept;
  FailureModeDB& operator=(FailureModeDB&& other) noexcept;

  // Opens the database at the location and switches foreign-key enforcement on. An in-memory
  // location gives a new, empty database on every connect. Connecting again first closes.
  void connect();
  // Closes an open connection; harmless when not connected.
  void close();
  // The open connection. Throws DatabaseError "Database not connected. Call connect() first."
  sqlite3* conn() const;
  bool is_connected() const { return db_ != nullptr; }
  const std::string& db_path() const { return db_path_; }

  // Loading.
  // Runs engine/db/schema.sql (under the base directory) as one script.
  void initialize_schema();
  // Runs a UTF-8 SQL script file as one multi-statement script (a failing one is rolled back).
  void run_script(const std::filesystem::path& data_path);
  // Inserts (or replaces) one row per object of a JSON array into `table`. The columns are the
  // keys of the first object, checked against the table's own columns and quoted; every object
  // must carry the same keys in the same order, with scalar values. An empty top-level value
  // ([], {}, null, "", 0, false) loads nothing. One commit after the last object; when an object
  // is refused (DatabaseError) the rows before it are kept, when the file is not JSON
  // (parse_error) none of it is.
  void load_json_data(const std::filesystem::path& json_path, std::string_view table);

  // Other tables.
  // With a non-empty context its lines by rating; otherwise all lines by context, then rating.
  std::vector<models::SeverityGuideline> get_severity_guidelines(std::string_view context = {}) const;
  void update_severity_guideline(const models::SeverityGuideline& sg);
  std::vector<models::EnvironmentalProfile> get_all_environmental_profiles() const;
  std::optional<models::EnvironmentalProfile> get_environmental_profile(std::string_view name) const;

  // Action priority: the stored entry for the triple, never a formula. Throws
  // std::invalid_argument "S/O/D must be 1-10. Got S=.., O=.., D=.." for a rating outside 1-10
  // and "AP entry not found for S=.., O=.., D=.." when the table lacks the triple.
  std::string get_action_priority(int severity, int occurrence, int detection) const;

  int get_ap_matrix_count() const;

 private:
  std::string db_path_;
  sqlite3* db_ = nullptr;

  void exec_script(const std::string& sql, const std::string& source);
  // Runs a UTF-8 SQL script file; a database error names the file.
  void exec_file(const std::filesystem::path& path);
  int count_rows(const char* table) const;
};

// Where initialize_schema() finds its script: engine/db/schema.sql under the base directory.
std::filesystem::path schema_path();

// The knowledge base of one generation run, built from a data directory in the pipeline's order:
// a connected in-memory database with the schema, then ap_matrix/ap_table.json,
// environmental_profiles/profiles.json and severity_guidelines/guidelines.json. Raises the
// loaders' errors, each naming its file; a missing file raises engine::FileNotFoundError.
FailureModeDB build_knowledge_base(const std::filesystem::path& data_dir);

}  // namespace engine::db
