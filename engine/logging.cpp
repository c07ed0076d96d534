/*
 * Turns log calls into lines on C streams, in files and in memory. Logger::log checks the
 * effective level, builds one record and walks from the logger up its parents, passing the record
 * to their handlers; Handler::handle filters by its own level, formats the line and calls
 * write_line under its lock. Loggers come from a process-wide registry that links each to its
 * dotted ancestors. configure_engine_logging attaches the engine's file and standard error
 * handlers, and setup_engine_logging chooses the directory for it.
 */
#include "engine/logging.h"

#include <ctime>
#include <unordered_map>

#include "engine/paths.h"

namespace engine::logging {
namespace fs = std::filesystem;

namespace {

struct LevelEntry {
  Level level;
  std::string_view name;
};

// Serves both directions of the name conversion. NOTSET has no row: level_name reaches it by its
// fallback, and parse_level("NOTSET") gives nullopt. Matching is exact, so "info" fails too.
constexpr LevelEntry LEVEL_NAMES[] = {
    {Level::DEBUG, "DEBUG"},   {Level::INFO, "INFO"},         {Level::WARNING, "WARNING"},
    {Level::ERROR, "ERROR"},   {Level::CRITICAL, "CRITICAL"},
};

}  // namespace

std::string_view level_name(Level level) {
  for (const auto& e : LEVEL_NAMES)
    if (e.level == level) return e.name;
  return "NOTSET";
}

std::optional<Level> parse_level(std::string_view name) {
  for (const auto& e : LEVEL_NAMES)
    if (e.name == name) return e.level;
  return std::nullopt;
}

std::string format_record(const Record& record, TimeFormat time_format) {
  using namespace std::chrono;
  std::time_t t = system_clock::to_time_t(record.time);
  std::tm local{};
  // The reentrant form is needed because handlers on different threads can format at the same
  // time; localtime would share one static buffer.
  localtime_r(&t, &local);
  char stamp[40];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line(stamp, n);
  if (time_format == TimeFormat::Milliseconds) {
    auto ms = duration_cast<milliseconds>(record.time.time_since_epoch()).count() % 1000;
    // The remainder keeps the sign for times before the epoch: -250 becomes 750, so the field
    // always has three digits.
    if (ms < 0) ms += 1000;
    char buf[8];
    std::snprintf(buf, sizeof buf, ",%03d", static_cast<int>(ms));
    line += buf;
  }
  line += " [";
  line += level_name(record.level);
  line += "] ";
  line += record.logger.empty() ? std::string("root") : record.logger;
  line += ": ";
  line += record.message;
  return line;
}

// ---- handlers ----

Handler::Handler(Level level, TimeFormat time_format) : level_(level), time_format_(time_format) {}

void Handler::handle(const Record& record) {
  if (record.level < level_.load()) return;
  // Formatted before the lock is taken, so other threads wait only for the write itself.
  std::string line = format_record(record, time_format_);
  line += '\n';
  std::lock_guard lock(mutex_);
  write_line(line);
}

StreamHandler::StreamHandler(std::FILE* stream, Level level, TimeFormat time_format)
    : Handler(level, time_format), stream_(stream) {}

void StreamHandler::write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

RotatingFileHandler::RotatingFileHandler(fs::path path, std::uintmax_t max_bytes, int backup_count, Level level,
                                         TimeFormat time_format)
    : Handler(level, time_format), path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count) {
  open();
}

RotatingFileHandler::~RotatingFileHandler() {
  if (file_ != nullptr) std::fclose(file_);
}

void RotatingFileHandler::open() {
  file_ = std::fopen(path_.c_str(), "ab");
  if (file_ == nullptr) throw fs::filesystem_error("cannot open log file", path_, std::error_code(errno, std::generic_category()));
  std::error_code ec;
  // Append mode keeps what an earlier run wrote, so its bytes must count towards the limit. If the
  // size can't be read, counting starts at 0.
  auto size = fs::file_size(path_, ec);
  size_ = ec ? 0 : size;
}

void RotatingFileHandler::roll_over() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  std::error_code ec;
  if (backup_count_ > 0) {
    // Runs from the oldest backup down so that each target name is free before the move. With 5
    // backups, .4 replaces .5, then .3 becomes .4, and so on to .1 becoming .2; the opposite order
    // would overwrite backups not yet moved.
    for (int i = backup_count_ - 1; i >= 1; --i) {
      fs::path src = path_.string() + "." + std::to_string(i);
      fs::path dst = path_.string() + "." + std::to_string(i + 1);
      if (fs::exists(src, ec)) {
        fs::remove(dst, ec);
        fs::rename(src, dst, ec);
      }
    }
    fs::path first = path_.string() + ".1";
    fs::remove(first, ec);
    fs::rename(path_, first, ec);
  } else {
    fs::remove(path_, ec);
  }
  file_ = std::fopen(path_.c_str(), "ab");
  size_ = 0;
}

void RotatingFileHandler::write_line(const std::string& line) {
  // A limit of 0 turns rotation off. An empty file is never rolled, so a line longer than the
  // limit is still written whole. With a limit of 100 and 90 bytes present, a 10-byte line rolls
  // first, because reaching the limit counts as exceeding it.
  if (max_bytes_ > 0 && size_ > 0 && size_ + line.size() >= max_bytes_) roll_over();
  if (file_ == nullptr) return;  // the file could not be reopened; drop the line rather than crash
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  size_ += line.size();
}

std::vector<std::string> MemoryHandler::lines() const {
  std::lock_guard lock(lines_mutex_);
  return lines_;
}

void MemoryHandler::clear() {
  std::lock_guard lock(lines_mutex_);
  lines_.clear();
}

void MemoryHandler::write_line(const std::string& line) {
  std::lock_guard lock(lines_mutex_);
  // Drops the line feed that handle() appended; because of it the line is never empty here and
  // size() - 1 can't wrap.
  lines_.push_back(line.substr(0, line.size() - 1));
}

// ---- loggers ----

Logger::Logger(std::string name, Logger* parent) : name_(std::move(name)), parent_(parent) {}

// The search for a level ignores propagate(), which only stops records from reaching ancestors'
// handlers.
Level Logger::effective_level() const {
  for (const Logger* l = this; l != nullptr; l = l->parent_) {
    Level level = l->level_.load();
    if (level != Level::NOTSET) return level;
  }
  return Level::WARNING;
}

void Logger::add_handler(std::shared_ptr<Handler> handler) {
  std::lock_guard lock(handlers_mutex_);
  for (const auto& h : handlers_)
    if (h == handler) return;
  handlers_.push_back(std::move(handler));
}

void Logger::remove_handler(const std::shared_ptr<Handler>& handler) {
  std::lock_guard lock(handlers_mutex_);
  std::erase(handlers_, handler);
}

void Logger::clear_handlers() {
  std::lock_guard lock(handlers_mutex_);
  handlers_.clear();
}

bool Logger::has_handlers() const {
  std::lock_guard lock(handlers_mutex_);
  return !handlers_.empty();
}

std::vector<std::shared_ptr<Handler>> Logger::handlers() const {
  std::lock_guard lock(handlers_mutex_);
  // Returns a copy, so log() can write without holding this lock. The shared pointers keep a
  // handler alive even if another thread removes it meanwhile.
  return handlers_;
}

void Logger::log(Level level, std::string message) {
  if (!is_enabled_for(level)) return;
  Record record{name_, level, std::move(message), std::chrono::system_clock::now()};
  std::size_t found = 0;
  for (Logger* l = this; l != nullptr; l = l->parent_) {
    for (const auto& h : l->handlers()) {
      // Counted even if the handler's own level then rejects the record, so one handler set to
      // CRITICAL is enough to silence the last-resort output of a WARNING.
      ++found;
      h->handle(record);
    }
    if (!l->propagate()) break;
  }
  if (found == 0 && level >= Level::WARNING) {
    // Last resort when no handler is configured anywhere on the way: the bare message.
    static std::mutex fallback_mutex;
    std::string line = record.message + "\n";
    std::lock_guard lock(fallback_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, Logger*> loggers;  // never freed: loggers outlive every thread
  Logger* root = new Logger("", nullptr);
};

// The local static is initialised once even with concurrent first callers. The registry itself is
// never destroyed, so destructors of other static objects can still log.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

Logger& root_logger() { return *registry().root; }

Logger& get_logger(std::string_view name) {
  if (name.empty() || name == "root") return root_logger();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(std::string(name)); it != r.loggers.end()) return *it->second;
  // Create the missing ancestors first so that each logger's parent is its nearest ancestor.
  Logger* parent = r.root;
  std::size_t pos = 0;
  while (true) {
    // For "engine.server" the first pass finds the dot at 6 and handles "engine" under the root;
    // the second finds no dot, so substr takes the whole name and its parent is "engine". Existing
    // prefixes are reused.
    std::size_t dot = name.find('.', pos);
    std::string prefix(name.substr(0, dot));
    auto it = r.loggers.find(prefix);
    if (it == r.loggers.end()) it = r.loggers.emplace(prefix, new Logger(prefix, parent)).first;
    parent = it->second;
    if (dot == std::string_view::npos) return *parent;
    pos = dot + 1;
  }
}

fs::path configure_engine_logging(const fs::path& log_dir) {
  Logger& engine = get_logger("engine");
  engine.set_level(Level::DEBUG);
  fs::path log_file = log_dir / "engine.log";
  // Keeps a repeated call from attaching a second pair of handlers, which would write each line
  // twice.
  if (!engine.has_handlers()) {
    std::string failure;
    try {
      engine.add_handler(std::make_shared<RotatingFileHandler>(log_file, ENGINE_LOG_MAX_BYTES, ENGINE_LOG_BACKUP_COUNT,
                                                               Level::DEBUG, TimeFormat::Seconds));
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Attached whether or not the file could be opened, and before the warning below, which goes
    // out through this handler.
    engine.add_handler(std::make_shared<StreamHandler>(stderr, Level::INFO, TimeFormat::Seconds));
    if (!failure.empty()) {
      // The service works without its log file: standard error carries the log instead.
      engine.warning("Cannot write the log file " + log_file.string() + " (" + failure +
                     "); logging to standard error only");
      return {};
    }
  }
  engine.info("Faultweave Engine initialized. Logs: " + fs::absolute(log_file).string());
  return log_file;
}

void setup_engine_logging() {
  static std::once_flag once;
  // Concurrent callers wait until the first has finished. If the lambda throws, the flag stays
  // unset and the next call tries again.
  std::call_once(once, [] {
    fs::path dir;
    try {
      dir = get_log_dir();
    } catch (const std::exception&) {
      // The folder cannot be made: the file handler fails below and standard error is used.
      dir = get_home_dir() / ".faultweave" / "logs";
    }
    configure_engine_logging(dir);
  });
}

}  // namespace engine::logging
