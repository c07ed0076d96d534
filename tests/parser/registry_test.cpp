/*
 * Checks how parsers are registered, listed and chosen for a path. The registry is state shared by
 * the whole process, so the fixture empties it before each test. Most entries are stubs whose
 * parse function returns their own name, which shows which one was picked. Category and extension
 * narrow the candidates, then a content check that answers true decides, and priority settles the
 * rest.
 */
#include "engine/parser/registry.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/logging.h"
#include "engine/parser/netlist_parser.h"
#include "engine/parser/protel_netlist_parser.h"

namespace {

using namespace engine::parser;

ParseResult named(const std::string& name) {
  ParseResult r;
  r.format_name = name;
  return r;
}

ParserEntry entry(const std::string& name, std::vector<std::string> exts, const std::string& category, int priority,
                  std::optional<bool> detect) {
  std::function<bool(const std::filesystem::path&)> fn;
  // With no `detect` value `fn` stays empty, giving an entry without a content check, which
  // differs from one whose check answers false.
  if (detect) fn = [v = *detect](const std::filesystem::path&) { return v; };
  // `name` is captured by value because the stored function outlives this call.
  return ParserEntry(name, std::move(exts), category, [name](const std::filesystem::path&) { return named(name); },
                     fn, priority);
}

// Each test starts empty and leaves the built-ins in place for the other tests.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { clear_registry(); }
  void TearDown() override {
    clear_registry();
    register_builtin_parsers();
  }
};

TEST_F(Registry, ExtensionsAreLowerCasedAndListedOnce) {
  register_parser(entry("Protel-like", {".net", ".NET"}, "netlist", 10, std::nullopt));
  register_parser(entry("BOM", {".CSV", ".xlsx"}, "bom", 0, std::nullopt));
  auto parsers = list_parsers(std::string("netlist"));
  ASSERT_EQ(parsers.size(), 1u);
  // The entry keeps both spellings as two equal items after lower-casing. Duplicates are merged
  // only in the list of supported extensions, which also comes out sorted: `.csv` precedes `.net`
  // although it was registered later.
  EXPECT_EQ(parsers[0].extensions, (std::vector<std::string>{".net", ".net"}));
  EXPECT_EQ(list_supported_extensions(std::string("netlist")), std::vector<std::string>{".net"});
  EXPECT_EQ(list_supported_extensions(), (std::vector<std::string>{".csv", ".net", ".xlsx"}));
  EXPECT_EQ(list_parsers().size(), 2u);
}

TEST_F(Registry, ContentCheckChoosesAmongOneExtension) {
  // The check outweighs priority: `high` has 10 but answers false, so `low` wins with 0.
  register_parser(entry("high", {".net"}, "netlist", 10, false));
  register_parser(entry("low", {".net"}, "netlist", 0, true));
  auto found = find_parser("board.NET", "netlist");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "low");
  EXPECT_EQ(found->parse_fn("board.NET").format_name, "low");
}

TEST_F(Registry, NoCheckAnsweringTrueGivesTheHighestPriority) {
  register_parser(entry("low", {".net"}, "netlist", 0, false));
  register_parser(entry("high", {".net"}, "netlist", 10, false));
  // An entry without a check does not count as answering true, so it competes on priority alone
  // and here loses the tie at 10 to the earlier `high`.
  register_parser(entry("also high", {".net"}, "netlist", 10, std::nullopt));
  EXPECT_EQ(find_parser("x.net", "netlist")->name, "high");  // ties keep registration order
}

TEST_F(Registry, CategoryAndExtensionMustBothMatch) {
  // Its check answers true, so only the category or the extension can rule it out below.
  register_parser(entry("bom", {".net"}, "bom", 0, true));
  EXPECT_FALSE(find_parser("x.net", "netlist").has_value());
  EXPECT_FALSE(find_parser("x.txt", "bom").has_value());
  EXPECT_FALSE(find_parser("net", "bom").has_value());  // no extension at all
}

TEST_F(Registry, FailingContentCheckCountsAsFalseAndIsLogged) {
  auto memory = std::make_shared<engine::logging::MemoryHandler>();
  auto& logger = engine::logging::get_logger("faultweave.parser.registry");
  logger.add_handler(memory);
  // Built directly because `entry` can only make checks that return a fixed answer. Its priority
  // of 5 beats the fallback's 0, so the fallback wins only if the exception is taken as false.
  ParserEntry throwing("thrower", {".net"}, "netlist", [](const std::filesystem::path&) { return named("thrower"); },
                       [](const std::filesystem::path&) -> bool { throw std::runtime_error("boom"); }, 5);
  register_parser(throwing);
  register_parser(entry("fallback", {".net"}, "netlist", 0, true));
  EXPECT_EQ(find_parser("x.net", "netlist")->name, "fallback");
  // The logger outlives this test, so the handler is detached before its lines are read.
  logger.remove_handler(memory);
  bool seen = false;
  for (const auto& line : memory->lines()) seen |= line.find("detect_fn failed for thrower: boom") != std::string::npos;
  EXPECT_TRUE(seen);
}

TEST_F(Registry, BuiltinsRegisterProtelAtPriorityTen) {
  register_builtin_parsers();
  auto netlist = list_parsers(std::string("netlist"));
  auto it = std::find_if(netlist.begin(), netlist.end(), [](const ParserEntry& e) { return e.name == "Protel2 Netlist"; });
  // Stops the test here if the entry is absent, since the lines below dereference `it`.
  ASSERT_NE(it, netlist.end());
  EXPECT_EQ(it->priority, 10);
  EXPECT_EQ(it->extensions, (std::vector<std::string>{".net", ".net"}));
  EXPECT_TRUE(it->detect_fn);
}

}  // namespace
