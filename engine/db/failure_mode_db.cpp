#include "engine/db/failure_mode_db.h"

#include <simdjson.h>
#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/exceptions.h"
#include "engine/logging.h"
#include "engine/paths.h"
#include "engine/util/file.h"
#include "engine/util/json.h"
#include "engine/util/text.h"

namespace engine::db {

namespace {

using models::ApTableEntry;
using models::EnvironmentalProfile;
using models::SeverityGuideline;

constexpr const char* HINT_DATA = "The knowledge-base data files may be damaged; reinstall them";

[[noreturn]] void raise_sqlite(sqlite3* db, const std::string& what) {
  std::string msg = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
  throw DatabaseError(msg, what, HINT_DATA);
}

// One prepared statement; rows are read by column name.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
      raise_sqlite(db, std::string(sql));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int i, int v) { check(sqlite3_bind_int(stmt_, i, v)); }
  void bind(int i, sqlite3_int64 v) { check(sqlite3_bind_int64(stmt_, i, v)); }
  void bind(int i, double v) { check(sqlite3_bind_double(stmt_, i, v)); }
  void bind(int i, std::string_view v) {
    check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  void bind(int i, const std::optional<std::string>& v) {
    if (v)
      bind(i, std::string_view(*v));
    else
      bind_null(i);
  }
  void bind(int i, const std::optional<int>& v) {
    if (v)
      bind(i, *v);
    else
      bind_null(i);
  }
  void bind_null(int i) { check(sqlite3_bind_null(stmt_, i)); }

  // True while a row is available.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      if (columns_.empty()) index_columns();
      return true;
    }
    if (rc == SQLITE_DONE) return false;
    raise_sqlite(db_, sqlite3_sql(stmt_));
  }
  void run() {
    while (step()) {
    }
  }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  bool has(std::string_view name) const { return columns_.count(std::string(name)) != 0; }
  bool is_null(std::string_view name) const { return sqlite3_column_type(stmt_, index(name)) == SQLITE_NULL; }
  int get_int(std::string_view name) const { return sqlite3_column_int(stmt_, index(name)); }
  double get_double(std::string_view name) const { return sqlite3_column_double(stmt_, index(name)); }
  std::string get_text(std::string_view name) const {
    int i = index(name);
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p != nullptr ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
  }
  // Absent when the column is missing from the row or holds NULL.
  std::optional<std::string> get_opt_text(std::string_view name) const {
    if (!has(name) || is_null(name)) return std::nullopt;
    return get_text(name);
  }
  std::optional<int> get_opt_int(std::string_view name) const {
    if (!has(name) || is_null(name)) return std::nullopt;
    return get_int(name);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::unordered_map<std::string, int> columns_;

  void check(int rc) {
    if (rc != SQLITE_OK) raise_sqlite(db_, sqlite3_sql(stmt_));
  }
  void index_columns() {
    int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) columns_.emplace(sqlite3_column_name(stmt_, i), i);
  }
  int index(std::string_view name) const {
    auto it = columns_.find(std::string(name));
    if (it == columns_.end()) throw DatabaseError("no such column in result: " + std::string(name), {}, HINT_DATA);
    return it->second;
  }
};

EnvironmentalProfile row_to_profile(const Statement& s) {
  EnvironmentalProfile p;
  p.id = s.get_int("id");
  p.name = s.get_text("name");
  p.temp_range_min = s.get_opt_int("temp_range_min");
  p.temp_range_max = s.get_opt_int("temp_range_max");
  p.vibration_level = s.get_opt_text("vibration_level");
  p.humidity_level = s.get_opt_text("humidity_level");
  p.occurrence_modifier = s.is_null("occurrence_modifier") ? 1.0 : s.get_double("occurrence_modifier");
  return p;
}

// An SQL identifier in double quotes, inner quotes doubled.
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string read_utf8_file(const std::filesystem::path& path) {
  std::string text = util::read_file(path);
  if (!util::is_valid_utf8(text))
    throw DatabaseError("File is not valid UTF-8: " + path.string(), path.string(), HINT_DATA);
  return text;
}

// Streams a JSON array of flat objects into INSERT OR REPLACE statements without building a
// document: the knowledge base is rebuilt on every run and the AP table alone has 1000 objects.
// Column names come from the first object's keys, are checked against the table's own columns and
// are quoted, so a data file can never change what the statement does.
class JsonRowLoader : public nlohmann::json_sax<ordered_json> {
 public:
  JsonRowLoader(sqlite3* db, std::string_view table, const std::filesystem::path& source)
      : db_(db), table_(table), source_(source.string()) {}

  bool null() override { return scalar(Value{Value::NUL}); }
  bool boolean(bool v) override { return scalar(Value{Value::INT, v ? 1 : 0}); }
  bool number_integer(number_integer_t v) override { return scalar(Value{Value::INT, v}); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(INT64_MAX)) fail("Integer out of range");
    return scalar(Value{Value::INT, static_cast<sqlite3_int64>(v)});
  }
  bool number_float(number_float_t v, const string_t&) override { return scalar(Value{Value::REAL, 0, v}); }
  bool string(string_t& v) override { return scalar(Value{Value::TEXT, 0, 0.0, std::move(v)}); }
  bool binary(binary_t&) override { fail("Unsupported value (binary)"); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      top_ = Top::OBJECT;
    } else if (depth_ == 1) {
      keys_seen_ = 0;
      values_.clear();
    } else {
      fail("Unsupported value (array or object)");
    }
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) fail_top();  // a non-empty top-level object
    if (!ins_) {
      keys_.push_back(std::move(k));
    } else if (keys_seen_ >= keys_.size() || keys_[keys_seen_] != k) {
      // Values bind by position: another key set or order would fill the wrong columns.
      fail("Keys differ from the first object");
    }
    ++keys_seen_;
    return true;
  }
  bool end_object() override {
    --depth_;
    if (depth_ == 1) end_row();
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      top_ = Top::ARRAY;
    } else {
      fail(depth_ == 1 ? "Expected a JSON object" : "Unsupported value (array or object)");
    }
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (const auto* e = dynamic_cast<const ordered_json::parse_error*>(&ex)) throw util::JsonFileError(*e, source_);
    // The reader's other complaint here is a number beyond the range of a double ("1e400"):
    // refused like an integer out of range.
    fail("Number out of range");
  }

  // True once rows go in, inside the transaction this loader opened.
  bool in_transaction() const { return ins_.has_value(); }

 private:
  struct Value {
    enum Kind { NUL, INT, REAL, TEXT } kind = NUL;
    sqlite3_int64 i = 0;
    double d = 0.0;
    std::string s;
  };
  enum class Top { NONE, ARRAY, OBJECT };

  sqlite3* db_;
  std::string table_;
  std::string source_;
  int depth_ = 0;
  Top top_ = Top::NONE;
  std::size_t index_ = 0;  // of the current object in the array
  std::vector<std::string> keys_;
  std::size_t keys_seen_ = 0;
  std::vector<Value> values_;
  std::optional<Statement> ins_;

  [[noreturn]] void fail(const std::string& what) {
    throw DatabaseError(what + " at " + source_ + " [" + std::to_string(index_) + "]", source_, HINT_DATA);
  }
  [[noreturn]] void fail_top() {
    throw DatabaseError("Expected a JSON array of objects in " + source_, source_, HINT_DATA);
  }

  bool scalar(Value v) {
    if (depth_ == 0) {
      // A top-level scalar: an empty one (null, false, 0, "") loads nothing, any other is refused.
      bool empty = v.kind == Value::NUL || (v.kind == Value::INT && v.i == 0) ||
                   (v.kind == Value::REAL && v.d == 0.0) || (v.kind == Value::TEXT && v.s.empty());
      if (!empty) fail_top();
      return true;
    }
    if (depth_ == 1) {
      if (top_ == Top::OBJECT) fail_top();
      fail("Expected a JSON object");
    }
    values_.push_back(std::move(v));
    return true;
  }

  void end_row() {
    if (!ins_) prepare();
    if (keys_seen_ != keys_.size()) fail("Keys differ from the first object");
    for (std::size_t i = 0; i < values_.size(); ++i) {
      int col = static_cast<int>(i + 1);
      const Value& v = values_[i];
      switch (v.kind) {
        case Value::NUL:
          ins_->bind_null(col);
          break;
        case Value::INT:
          ins_->bind(col, v.i);
          break;
        case Value::REAL:
          ins_->bind(col, v.d);
          break;
        case Value::TEXT:
          ins_->bind(col, std::string_view(v.s));
          break;
      }
    }
    try {
      ins_->run();
    } catch (const DatabaseError& e) {
      fail(e.message());
    }
    ins_->reset();
    ++index_;
  }

  void prepare() {
    if (keys_.empty()) fail("Expected a JSON object with keys");
    std::unordered_set<std::string> columns;
    {
      Statement info(db_, "SELECT name FROM pragma_table_info(?)");
      info.bind(1, std::string_view(table_));
      while (info.step()) columns.insert(info.get_text("name"));
    }
    if (columns.empty()) throw DatabaseError("no such table: " + table_, source_, HINT_DATA);
    std::string cols, marks;
    for (const auto& k : keys_) {
      if (columns.count(k) == 0)
        throw DatabaseError("table " + table_ + " has no column named " + k, source_, HINT_DATA);
      if (!cols.empty()) {
        cols += ", ";
        marks += ", ";
      }
      cols += quote_identifier(k);
      marks += "?";
    }
    ins_.emplace(db_, "INSERT OR REPLACE INTO " + quote_identifier(table_) + " (" + cols + ") VALUES (" + marks + ")");
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
      ins_.reset();
      raise_sqlite(db_, "BEGIN");
    }
  }
};

// The data files go through simdjson, which checks a whole document before anything is reported
// (so a broken file stores nothing) and reads it several times quicker than the general reader;
// its tree is then reported to the same row loader, value for value as the general reader would.
// Whatever simdjson refuses (malformed text, numbers beyond 64 bits or a double's range, very deep
// nesting) is read again by the general reader, which gives the user its usual message.
class FastJsonReader {
 public:
  // False when the document is left to the general reader; nothing has been reported then.
  bool read(const std::string& text, JsonRowLoader& sax) {
    simdjson::dom::element root;
    if (parser_.parse(text).get(root) != simdjson::SUCCESS) return false;
    report(root, sax);
    return true;
  }

 private:
  simdjson::dom::parser parser_;

  // The loader refuses by throwing; its `false` (stop here) is honoured all the same.
  static bool report(simdjson::dom::element e, JsonRowLoader& sax) {
    using Type = simdjson::dom::element_type;
    constexpr auto unknown_size = static_cast<std::size_t>(-1);
    switch (e.type()) {
      case Type::ARRAY:
        if (!sax.start_array(unknown_size)) return false;
        for (simdjson::dom::element child : simdjson::dom::array(e))
          if (!report(child, sax)) return false;
        return sax.end_array();
      case Type::OBJECT:
        if (!sax.start_object(unknown_size)) return false;
        for (simdjson::dom::key_value_pair field : simdjson::dom::object(e)) {
          std::string key(field.key);
          if (!sax.key(key) || !report(field.value, sax)) return false;
        }
        return sax.end_object();
      case Type::INT64: {
        // As the general reader: a number without a sign is unsigned.
        std::int64_t v = std::int64_t(e);
        return v < 0 ? sax.number_integer(v) : sax.number_unsigned(static_cast<std::uint64_t>(v));
      }
      case Type::UINT64:
        return sax.number_unsigned(std::uint64_t(e));
      case Type::DOUBLE: {
        std::string token;
        return sax.number_float(double(e), token);
      }
      case Type::STRING: {
        std::string v{std::string_view(e)};
        return sax.string(v);
      }
      case Type::BOOL:
        return sax.boolean(bool(e));
      case Type::NULL_VALUE:
        return sax.null();
    }
    return false;
  }
};

}  // namespace

std::filesystem::path schema_path() { return get_base_dir() / "engine" / "db" / "schema.sql"; }

FailureModeDB build_knowledge_base(const std::filesystem::path& data_dir) {
  FailureModeDB db(":memory:");
  db.connect();
  db.initialize_schema();
  db.load_json_data(data_dir / "ap_matrix" / "ap_table.json", "ap_matrix");
  db.load_json_data(data_dir / "environmental_profiles" / "profiles.json", "environmental_profiles");
  db.load_json_data(data_dir / "severity_guidelines" / "guidelines.json", "severity_guidelines");
  return db;
}

FailureModeDB::FailureModeDB(std::string db_path) : db_path_(std::move(db_path)) {}

FailureModeDB::~FailureModeDB() { close(); }

FailureModeDB::FailureModeDB(FailureModeDB&& other) noexcept
    : db_path_(std::move(other.db_path_)), db_(std::exchange(other.db_, nullptr)) {}

FailureModeDB& FailureModeDB::operator=(FailureModeDB&& other) noexcept {
  if (this != &other) {
    close();
    db_path_ = std::move(other.db_path_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void FailureModeDB::connect() {
  // Process-wide and before the library's first use (later calls are refused harmlessly): its
  // memory statistics, which nothing here reads, take a global lock on every allocation, a
  // measurable share of building the knowledge base.
  static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)configured;
  close();
  sqlite3* db = nullptr;
  // One connection per object, used by one thread at a time: no per-call locking needed.
  int rc = sqlite3_open_v2(db_path_.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw DatabaseError(msg, "open " + db_path_, "Check the knowledge-base location");
  }
  db_ = db;
  exec_script("PRAGMA foreign_keys = ON", "connect");
}

void FailureModeDB::close() {
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

sqlite3* FailureModeDB::conn() const {
  if (db_ == nullptr) throw DatabaseError("Database not connected. Call connect() first.");
  return db_;
}

void FailureModeDB::exec_script(const std::string& sql, const std::string& source) {
  sqlite3* db = conn();
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err != nullptr ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    // A script that opened a transaction and failed inside it would leave the connection stuck in
    // it; undo the unfinished transaction so the connection stays usable.
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw DatabaseError(msg, source, HINT_DATA);
  }
}

void FailureModeDB::exec_file(const std::filesystem::path& path) {
  conn();
  std::string script = read_utf8_file(path);
  try {
    exec_script(script, path.string());
  } catch (const DatabaseError& e) {
    // The database's own text says what is wrong but not where: name the script.
    throw DatabaseError("Cannot load " + path.string() + ": " + e.message(), e.detail, e.user_hint);
  }
}

void FailureModeDB::initialize_schema() { exec_file(schema_path()); }

void FailureModeDB::run_script(const std::filesystem::path& data_path) { exec_file(data_path); }

void FailureModeDB::load_json_data(const std::filesystem::path& json_path, std::string_view table) {
  sqlite3* db = conn();
  std::string text = read_utf8_file(json_path);
  JsonRowLoader loader(db, table, json_path);
  try {
    if (!FastJsonReader().read(text, loader)) ordered_json::sax_parse(text, &loader);
  } catch (const ordered_json::parse_error&) {
    // Not JSON: nothing of the file is kept.
    if (loader.in_transaction()) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  } catch (...) {
    // A refused object: the rows before it stay.
    if (loader.in_transaction()) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    throw;
  }
  if (loader.in_transaction()) exec_script("COMMIT", "load_json_data");
}

// --- other tables ---

std::vector<SeverityGuideline> FailureModeDB::get_severity_guidelines(std::string_view context) const {
  std::optional<Statement> st;
  if (!context.empty()) {
    st.emplace(conn(), "SELECT * FROM severity_guidelines WHERE context = ? ORDER BY rating, id");
    st->bind(1, context);
  } else {
    st.emplace(conn(), "SELECT * FROM severity_guidelines ORDER BY context, rating, id");
  }
  std::vector<SeverityGuideline> out;
  while (st->step()) {
    SeverityGuideline g;
    g.id = st->get_int("id");
    g.context = st->get_text("context");
    g.rating = st->get_int("rating");
    g.description_en = st->get_text("description_en");
    g.description_ja = st->get_text("description_ja");
    g.is_customized = st->get_int("is_customized") != 0;
    out.push_back(std::move(g));
  }
  return out;
}

void FailureModeDB::update_severity_guideline(const SeverityGuideline& sg) {
  Statement st(conn(),
               "UPDATE severity_guidelines SET context = ?, rating = ?, description_en = ?, description_ja = ?, "
               "is_customized = ? WHERE id = ?");
  st.bind(1, std::string_view(sg.context));
  st.bind(2, sg.rating);
  st.bind(3, std::string_view(sg.description_en));
  st.bind(4, std::string_view(sg.description_ja));
  st.bind(5, sg.is_customized ? 1 : 0);
  st.bind(6, sg.id);
  st.run();
}

std::vector<EnvironmentalProfile> FailureModeDB::get_all_environmental_profiles() const {
  Statement st(conn(), "SELECT * FROM environmental_profiles ORDER BY id");
  std::vector<EnvironmentalProfile> out;
  while (st.step()) out.push_back(row_to_profile(st));
  return out;
}

std::optional<EnvironmentalProfile> FailureModeDB::get_environmental_profile(std::string_view name) const {
  Statement st(conn(), "SELECT * FROM environmental_profiles WHERE name = ?");
  st.bind(1, name);
  if (st.step()) return row_to_profile(st);
  return std::nullopt;
}

// --- AP and counts ---

std::string FailureModeDB::get_action_priority(int severity, int occurrence, int detection) const {
  auto triple =
      "S=" + std::to_string(severity) + ", O=" + std::to_string(occurrence) + ", D=" + std::to_string(detection);
  auto in_range = [](int v) { return v >= 1 && v <= 10; };
  if (!in_range(severity) || !in_range(occurrence) || !in_range(detection))
    throw std::invalid_argument("S/O/D must be 1-10. Got " + triple);
  Statement st(conn(), "SELECT action_priority FROM ap_matrix WHERE severity = ? AND occurrence = ? AND detection = ?");
  st.bind(1, severity);
  st.bind(2, occurrence);
  st.bind(3, detection);
  if (!st.step()) throw std::invalid_argument("AP entry not found for " + triple);
  return st.get_text("action_priority");
}

int FailureModeDB::count_rows(const char* table) const {
  Statement st(conn(), std::string("SELECT COUNT(*) AS n FROM ") + table);
  return st.step() ? st.get_int("n") : 0;
}

int FailureModeDB::get_ap_matrix_count() const { return count_rows("ap_matrix"); }

}  // namespace engine::db
