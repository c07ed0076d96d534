// Hierarchical, dotted loggers ("engine", "engine.server", ...). A record goes to the handlers of
// its own logger and then of each ancestor up to the root. Every handler writes whole lines in
// one layout:  2026-01-31 14:02:07 [INFO] engine.server: Shutting down...
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::logging {

enum class Level : int { NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" ("NOTSET" for NOTSET).
std::string_view level_name(Level level);
// The inverse of level_name for the five real levels; nullopt for anything else.
std::optional<Level> parse_level(std::string_view name);

struct Record {
  std::string logger;
  Level level = Level::INFO;
  std::string message;
  std::chrono::system_clock::time_point time = std::chrono::system_clock::now();
};

// The engine's own handlers stamp seconds; the launcher's and the command line's add ",mmm".
enum class TimeFormat { Seconds, Milliseconds };

// The one line layout of the system, without the trailing line feed.
std::string format_record(const Record& record, TimeFormat time_format);

class Handler {
 public:
  explicit Handler(Level level = Level::NOTSET, TimeFormat time_format = TimeFormat::Seconds);
  virtual ~Handler() = default;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // Formats and writes the record when its level reaches the handler's; one whole line, under
  // the handler's lock, so lines of different threads never mix.
  void handle(const Record& record);
  Level level() const { return level_.load(); }
  void set_level(Level level) { level_.store(level); }

 protected:
  // Called with the handler's lock held; `line` ends with a line feed.
  virtual void write_line(const std::string& line) = 0;

 private:
  std::mutex mutex_;
  std::atomic<Level> level_;
  TimeFormat time_format_;
};

// Writes to a C stream (standard error by default) and flushes after each line.
class StreamHandler : public Handler {
 public:
  explicit StreamHandler(std::FILE* stream = stderr, Level level = Level::NOTSET,
                         TimeFormat time_format = TimeFormat::Seconds);

 protected:
  void write_line(const std::string& line) override;

 private:
  std::FILE* stream_;
};

// Appends to a file and rolls it over by size: `name` becomes `name.1`, `name.1` becomes
// `name.2`, ..., and `name.<backup_count>` is dropped.
class RotatingFileHandler : public Handler {
 public:
  RotatingFileHandler(std::filesystem::path path, std::uintmax_t max_bytes, int backup_count,
                      Level level = Level::NOTSET, TimeFormat time_format = TimeFormat::Seconds);
  ~RotatingFileHandler() override;

  const std::filesystem::path& path() const { return path_; }
  std::uintmax_t max_bytes() const { return max_bytes_; }
  int backup_count() const { return backup_count_; }

 protected:
  void write_line(const std::string& line) override;

 private:
  void open();
  void roll_over();

  std::filesystem::path path_;
  std::uintmax_t max_bytes_;
  int backup_count_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

// Keeps formatted lines in memory; for tests and for hosts that show the log themselves.
class MemoryHandler : public Handler {
 public:
  explicit MemoryHandler(Level level = Level::NOTSET, TimeFormat time_format = TimeFormat::Seconds)
      : Handler(level, time_format) {}
  std::vector<std::string> lines() const;
  void clear();

 protected:
  void write_line(const std::string& line) override;

 private:
  mutable std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

class Logger {
 public:
  Logger(std::string name, Logger* parent);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& name() const { return name_; }
  Logger* parent() const { return parent_; }

  void set_level(Level level) { level_.store(level); }
  Level level() const { return level_.load(); }
  // The first level set on this logger or an ancestor; WARNING when none is (the root's default).
  Level effective_level() const;
  bool is_enabled_for(Level level) const { return level >= effective_level(); }

  void add_handler(std::shared_ptr<Handler> handler);
  void remove_handler(const std::shared_ptr<Handler>& handler);
  void clear_handlers();
  bool has_handlers() const;
  std::vector<std::shared_ptr<Handler>> handlers() const;

  void set_propagate(bool propagate) { propagate_.store(propagate); }
  bool propagate() const { return propagate_.load(); }

  void log(Level level, std::string message);
  void debug(std::string message) { log(Level::DEBUG, std::move(message)); }
  void info(std::string message) { log(Level::INFO, std::move(message)); }
  void warning(std::string message) { log(Level::WARNING, std::move(message)); }
  void error(std::string message) { log(Level::ERROR, std::move(message)); }
  void critical(std::string message) { log(Level::CRITICAL, std::move(message)); }

 private:
  std::string name_;
  Logger* parent_;
  std::atomic<Level> level_{Level::NOTSET};
  std::atomic<bool> propagate_{true};
  mutable std::mutex handlers_mutex_;
  std::vector<std::shared_ptr<Handler>> handlers_;
};

// The logger of that dotted name, created with its ancestors on first use; "" is the root.
// Loggers live for the whole process.
Logger& get_logger(std::string_view name);
Logger& root_logger();

// Size and back-ups of the engine's rotating log file.
inline constexpr std::uintmax_t ENGINE_LOG_MAX_BYTES = 10485760;
inline constexpr int ENGINE_LOG_BACKUP_COUNT = 5;

// The engine's start-up logging, run once per process (later calls do nothing): sets the
// `engine` logger to DEBUG and, unless a host gave it handlers first, adds a rotating
// `engine.log` in the log directory (DEBUG) and standard error (INFO). Throws when the log
// directory cannot be created.
void setup_engine_logging();

// The body of setup_engine_logging with the log directory given; runs every time it is called.
// Returns the path of engine.log, or an empty path when it cannot be written (standard error only).
std::filesystem::path configure_engine_logging(const std::filesystem::path& log_dir);

}  // namespace engine::logging
