/*
 * Exercises the hierarchical loggers: a record made at a dotted name is filtered by that logger's
 * level, then offered to its own handlers and those of its ancestors, each with a level of its
 * own. In-memory handlers show which lines arrive where, while temporary directories hold the
 * output of the rotating file handler. Loggers live in a process-wide registry, so tests detach
 * their file handlers before the directory goes away.
 */
#include "engine/logging.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <thread>

#include "tests/support/support.h"

namespace {

using namespace engine::logging;
namespace fs = std::filesystem;

// Each test uses logger names of its own so the process-wide registry does not leak between tests.
TEST(Logging, RecordsPropagateToAncestorHandlers) {
  auto parent = std::make_shared<MemoryHandler>();
  auto child = std::make_shared<MemoryHandler>();
  Logger& top = get_logger("proptest");
  top.set_level(Level::DEBUG);
  top.add_handler(parent);
  Logger& leaf = get_logger("proptest.graph.graph_builder");
  leaf.add_handler(child);
  // Asking for the leaf also makes the loggers between it and "proptest": the test never requests
  // "proptest.graph", yet it is the leaf's direct parent.
  EXPECT_EQ(leaf.parent()->name(), "proptest.graph");
  leaf.info("built");
  top.info("top only");
  // Records travel upwards only. The child sees just "built", while the parent sees that line
  // first and then "top only".
  ASSERT_EQ(child->lines().size(), 1u);
  ASSERT_EQ(parent->lines().size(), 2u);
  EXPECT_NE(parent->lines()[0].find("[INFO] proptest.graph.graph_builder: built"), std::string::npos);
}

TEST(Logging, LevelsFilterAtTheLoggerAndAtEachHandler) {
  auto all = std::make_shared<MemoryHandler>(Level::DEBUG);
  auto warnings = std::make_shared<MemoryHandler>(Level::WARNING);
  Logger& l = get_logger("leveltest");
  l.add_handler(all);
  l.add_handler(warnings);
  l.set_level(Level::INFO);
  l.debug("dropped by the logger");
  l.info("info");
  l.error("error");
  // The logger's own level comes first, so the debug line is lost although this handler would take
  // it. Info and error arrive here, and only error passes the WARNING handler.
  EXPECT_EQ(all->lines().size(), 2u);
  EXPECT_EQ(warnings->lines().size(), 1u);
  // A child without a level of its own inherits the nearest one.
  EXPECT_EQ(get_logger("leveltest.child").effective_level(), Level::INFO);
  // No logger in this chain was given a level, so the lookup ends at WARNING.
  EXPECT_EQ(get_logger("unsetroot.child").effective_level(), Level::WARNING);
}

TEST(Logging, LineLayout) {
  Record r{"engine.server", Level::INFO, "Shutting down..."};
  EXPECT_TRUE(RE2::FullMatch(format_record(r, TimeFormat::Seconds),
                             R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] engine\.server: Shutting down\.\.\.)"));
  EXPECT_TRUE(RE2::FullMatch(format_record(r, TimeFormat::Milliseconds),
                             R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[INFO\] engine\.server: Shutting down\.\.\.)"));
  for (auto [level, name] : {std::pair{Level::DEBUG, "DEBUG"}, {Level::WARNING, "WARNING"}, {Level::ERROR, "ERROR"}}) {
    EXPECT_EQ(level_name(level), name);
    EXPECT_EQ(parse_level(name), level);
  }
  EXPECT_FALSE(parse_level("info").has_value());
}

TEST(Logging, RotationKeepsFiveBackupsNewestFirst) {
  fwtest::TempDir dir;
  fs::path log = dir / "engine.log";
  // A 100-byte limit with 30-byte lines: three lines per file.
  auto handler = std::make_shared<RotatingFileHandler>(log, 100, 5);
  Logger& l = get_logger("rotatetest");
  l.set_level(Level::DEBUG);
  l.add_handler(handler);
  std::string msg = "m";  // layout adds time, level and name: ~43 bytes per line
  for (int i = 0; i < 40; ++i) l.info("line" + std::to_string(i));
  // The registry keeps the logger alive after the test, so the handler must be detached as well as
  // released here. Only then is it destroyed before the files are read.
  l.remove_handler(handler);
  handler.reset();
  EXPECT_TRUE(fs::exists(log));
  // Two lines go into a file, so 40 lines would fill 20 files. The live file and five backups
  // remain, and older ones are dropped instead of becoming ".6".
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(fs::exists(log.string() + "." + std::to_string(i))) << i;
  EXPECT_FALSE(fs::exists(log.string() + ".6"));
  for (const auto& p : fs::directory_iterator(dir.path())) EXPECT_LE(fs::file_size(p), 100u) << p.path();
  // The newest lines are in engine.log, the lines just before them in engine.log.1.
  std::string current = fwtest::read_text(log);
  std::string first_backup = fwtest::read_text(log.string() + ".1");
  EXPECT_NE(current.find("line39"), std::string::npos);
  EXPECT_EQ(first_backup.find("line39"), std::string::npos);
  // The live file ends with line38 and line39, which puts line36 and line37 in the first backup. A
  // line takes at least 46 bytes, so a third would pass the 100-byte limit.
  EXPECT_NE(first_backup.find("line37"), std::string::npos);
}

TEST(Logging, EngineLogFileUsesTheFixedLimits) {
  fwtest::TempDir dir;
  Logger& engine = get_logger("engine");
  // Handlers left by other code would stop configure_engine_logging from adding its own, as the
  // next test shows.
  engine.clear_handlers();
  fs::path file = configure_engine_logging(dir.path());
  EXPECT_EQ(engine.level(), Level::DEBUG);
  auto handlers = engine.handlers();
  ASSERT_EQ(handlers.size(), 2u);
  auto* rotating = dynamic_cast<RotatingFileHandler*>(handlers[0].get());
  ASSERT_NE(rotating, nullptr);
  EXPECT_EQ(rotating->max_bytes(), 10485760u);
  EXPECT_EQ(rotating->backup_count(), 5);
  EXPECT_EQ(rotating->level(), Level::DEBUG);
  EXPECT_EQ(handlers[1]->level(), Level::INFO);
  // The file is read while its handler is still attached, so a line must reach the file when it is
  // logged, not when the handler closes.
  EXPECT_NE(fwtest::read_text(file).find("[INFO] engine: Faultweave Engine initialized. Logs: " + file.string()),
            std::string::npos);
  engine.clear_handlers();
}

TEST(Logging, HostHandlersKeepTheEngineFromAddingItsOwn) {
  fwtest::TempDir dir;
  Logger& engine = get_logger("engine");
  engine.clear_handlers();
  // Starting from WARNING makes the DEBUG check below prove that the level is set even when the
  // handlers are left alone.
  engine.set_level(Level::WARNING);
  auto host = std::make_shared<MemoryHandler>();
  engine.add_handler(host);
  configure_engine_logging(dir.path());
  EXPECT_EQ(engine.level(), Level::DEBUG);
  EXPECT_EQ(engine.handlers().size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "engine.log"));
  ASSERT_EQ(host->lines().size(), 1u);
  engine.clear_handlers();
}

TEST(Logging, LinesFromManyThreadsNeverMix) {
  fwtest::TempDir dir;
  fs::path file = dir / "threads.log";
  // A size limit of 0 turns rotation off, so all the lines stay in this one file.
  auto handler = std::make_shared<RotatingFileHandler>(file, 0, 0);
  Logger& l = get_logger("threadtest");
  l.set_level(Level::DEBUG);
  l.add_handler(handler);
  std::vector<std::thread> threads;
  const std::string payload(200, 'x');
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) l.info("t" + std::to_string(t) + " " + payload);
    });
  for (auto& th : threads) th.join();
  l.remove_handler(handler);
  handler.reset();
  std::string text = fwtest::read_text(file);
  std::size_t lines = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string line = text.substr(pos, nl - pos);
    // The leading ".*" would also accept a record whose newline was lost in front of this one. The
    // count of 8 * 200 = 1600 lines below catches that case.
    EXPECT_TRUE(RE2::FullMatch(line, R"(.* \[INFO\] threadtest: t\d x{200})")) << line;
    ++lines;
    pos = nl + 1;
  }
  EXPECT_EQ(lines, 1600u);
}

}  // namespace
