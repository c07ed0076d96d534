/*
 * Tests the user settings against a real file under a temporary HOME. Most tests change something
 * through the settings calls, then parse the file again to see what was really stored. They cover
 * defaults, damaged files, checks of keys and values, the limit on keys, consent by version, and
 * changes from many threads. Since one process can run several tests with different homes, they
 * rely on the settings path following HOME at the time of each call.
 */
#include "engine/user_config/user_config.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>
#include <thread>

#include "engine/exceptions.h"
#include "engine/logging.h"
#include "tests/support/support.h"

namespace {

using namespace engine::user_config;
using engine::ordered_json;
namespace fs = std::filesystem;

class UserConfig : public ::testing::Test {
 protected:
  // Must stand before `scoped`: members are built in this order and destroyed in reverse, so HOME
  // is restored before the directory is deleted.
  fwtest::TempDir home;
  fwtest::ScopedHome scoped{home.path()};
  fs::path file() const { return home.path() / ".faultweave" / "config.json"; }
  // Bypasses the settings code and throws when the file is missing or is not JSON, so a test calls
  // it only after something has created the file.
  ordered_json on_disk() const { return ordered_json::parse(fwtest::read_text(file())); }
};

TEST_F(UserConfig, FirstReadCreatesTheFileWithTheSevenDefaults) {
  EXPECT_EQ(get_config_file_path(), file());
  // Asking for the path must not create anything; the read on the next line is what writes the
  // file.
  EXPECT_FALSE(fs::exists(home.path() / ".faultweave"));
  EXPECT_EQ(get_config_value("organization_name"), "");
  ASSERT_TRUE(fs::exists(file()));
  std::vector<std::string> keys;
  // Kept in a variable because items() only refers to the object; a temporary could be gone before
  // the loop body runs.
  ordered_json stored = on_disk();
  for (const auto& [k, v] : stored.items()) keys.push_back(k);
  // ordered_json keeps insertion order, so this compares the order of the keys in the file as well
  // as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"organization_name", "author_name", "default_env_profile",
                                            "max_failure_modes", "disclaimer_accepted", "disclaimer_accepted_at",
                                            "disclaimer_accepted_version"}));
  EXPECT_EQ(on_disk()["default_env_profile"], "Cabin");
  EXPECT_EQ(on_disk()["max_failure_modes"], 5);
  // Indented by two spaces, for people who open it.
  EXPECT_NE(fwtest::read_text(file()).find("\n  \"organization_name\": \"\""), std::string::npos);
  // A key that is neither stored nor a default gives null, or the caller's fallback when there is
  // one.
  EXPECT_TRUE(get_config_value("never_stored").is_null());
  EXPECT_EQ(get_config_value("never_stored", "fallback"), "fallback");
}

TEST_F(UserConfig, FileWinsOverDefaultsAndUnknownKeysSurvive) {
  fwtest::write_text(file(), R"({"author_name": "山田 太郎", "output_language": "ja", "max_failure_modes": 3})");
  ordered_json c = load_config();
  EXPECT_EQ(c["author_name"], "山田 太郎");
  EXPECT_EQ(c["max_failure_modes"], 3);
  // Absent from the file written above, so it can only come from the defaults.
  EXPECT_EQ(c["default_env_profile"], "Cabin");
  set_config_value("organization_name", "ボディ制御開発部");
  ordered_json d = on_disk();
  // A change rewrites the file, and a key outside the seven defaults must come through that.
  EXPECT_EQ(d["output_language"], "ja");
  EXPECT_EQ(d["organization_name"], "ボディ制御開発部");
  // Non-ASCII stays as it is in the file.
  EXPECT_NE(fwtest::read_text(file()).find("ボディ制御開発部"), std::string::npos);
}

// A damaged settings file never blocks the user and is never lost: it is kept aside as
// config.json.bak, the defaults take its place, and only the reason reaches the log (never the
// file's bytes, which may be anything the user or a program put there).
TEST_F(UserConfig, DamagedFileIsKeptAsideAndTheDefaultsTakeOver) {
  auto memory = std::make_shared<engine::logging::MemoryHandler>();
  auto& logger = engine::logging::get_logger("engine.user_config");
  logger.add_handler(memory);
  // The lowest level lets debug lines through too, so the search for leaked content below covers
  // them.
  logger.set_level(engine::logging::Level::DEBUG);
  // Well-formed JSON, but nested 100000 levels deep: it has to be refused for its depth and
  // treated like any damaged file.
  const std::string deep = "{\"author_name\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  std::string many = "{";
  // The loop includes its upper bound, which makes MAX_SETTINGS_KEYS + 1 keys, one more than
  // allowed, in otherwise valid JSON.
  for (std::size_t i = 0; i <= MAX_SETTINGS_KEYS; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  many += "}";
  // Besides the two generated texts, these are cut-short and empty files, bytes that are not valid
  // UTF-8, and valid JSON whose top level is not an object.
  const std::string cases[] = {"{\"author_name\": \"secret-AKIA1234\",",
                               "",
                               "\xff\xfe{}",
                               "{\"a\": \"\xc3\"}",
                               "[1, 2]",
                               "\"secret-AKIA1234\"",
                               "null",
                               "42",
                               deep,
                               many};
  for (const std::string& broken : cases) {
    SCOPED_TRACE(broken.substr(0, 40));
    // The copy from the previous round must go, or the comparison below could pass on old content.
    fs::remove(file().string() + ".bak");
    fwtest::write_text(file(), broken);
    // This read does the whole repair: it returns the defaults, moves the damaged bytes aside and
    // writes a good file, as the next two checks confirm.
    EXPECT_EQ(load_config(), DEFAULT_CONFIG());
    EXPECT_EQ(fwtest::read_text(file().string() + ".bak"), broken);
    EXPECT_EQ(on_disk(), DEFAULT_CONFIG());  // the next read finds a good file
    // Every operation goes on.
    set_config_value("author_name", "A");
    EXPECT_EQ(on_disk()["author_name"], "A");
    EXPECT_EQ(on_disk()["default_env_profile"], "Cabin");
    EXPECT_FALSE(is_disclaimer_accepted());
  }
  bool warned = false;
  // Runs to the end even after the warning is found, because no line at all may contain the marker
  // from the damaged files.
  for (const auto& line : memory->lines()) {
    if (line.find("[WARNING] engine.user_config: Failed to load config: ") != std::string::npos &&
        line.find("the damaged file is kept as " + file().string() + ".bak") != std::string::npos)
      warned = true;
    EXPECT_EQ(line.find("AKIA1234"), std::string::npos) << line;
  }
  EXPECT_TRUE(warned);
  // The logger is shared by the whole process, so handler and level are put back for the tests
  // that follow.
  logger.remove_handler(memory);
  logger.set_level(engine::logging::Level::NOTSET);
}

// Stored values of the wrong type are left out (the default stands), so a hand-edited
// "disclaimer_accepted": "false" is not consent.
TEST_F(UserConfig, StoredValuesOfTheWrongTypeAreLeftOut) {
  // A text where a boolean belongs, a number where a text belongs, a number out of range and a
  // language outside the accepted ones, beside two entries that must stay.
  fwtest::write_text(file(), R"({"disclaimer_accepted": "false", "disclaimer_accepted_version": "0.3.0",
                                 "author_name": 5, "max_failure_modes": 1e20, "organization_name": "Acme",
                                 "output_language": "fr", "custom": [1]})");
  ordered_json c = load_config();
  EXPECT_EQ(c["disclaimer_accepted"], false);
  EXPECT_EQ(c["author_name"], "");
  EXPECT_EQ(c["max_failure_modes"], 5);
  EXPECT_EQ(c["organization_name"], "Acme");
  // This key has no default to fall back on, so leaving out the bad value leaves no key at all.
  EXPECT_FALSE(c.contains("output_language"));
  // A key the settings do not know has no expected type and keeps its value.
  EXPECT_EQ(c["custom"], ordered_json::parse("[1]"));
  EXPECT_FALSE(is_disclaimer_accepted());
}

TEST_F(UserConfig, SettingsAreCheckedPerKey) {
  struct Case {
    const char* key;
    const char* value;  // JSON
    bool ok;
  };
  // Values are JSON texts, so 5 and "5" are different cases. The failure mode limit is tested at
  // both edges, 1 and 50, and just outside them. 2147483648 is one more than a signed 32-bit
  // integer holds, so a check made after narrowing would see another number.
  const Case cases[] = {
      {"organization_name", R"("Acme")", true},
      {"organization_name", "5", false},
      {"author_name", "null", false},
      {"default_env_profile", R"("Engine")", true},
      {"disclaimer_accepted", "true", true},
      {"disclaimer_accepted", "false", true},
      {"disclaimer_accepted", R"("false")", false},
      {"disclaimer_accepted", "1", false},
      {"disclaimer_accepted_at", "0", false},
      {"disclaimer_accepted_version", R"("0.3.0")", true},
      {"max_failure_modes", "1", true},
      {"max_failure_modes", "50", true},
      {"max_failure_modes", "0", false},
      {"max_failure_modes", "51", false},
      {"max_failure_modes", "-5", false},
      {"max_failure_modes", "1.5", false},
      {"max_failure_modes", "2147483648", false},
      {"max_failure_modes", "1e20", false},
      {"max_failure_modes", R"("5")", false},
      {"output_language", R"("ja")", true},
      {"output_language", R"("de")", false},
      {"anything_else", R"({"a": [1, null]})", true},
      {"", "1", false},
  };
  // setting_problem() returns a description of the problem or nothing, hence the negation: no
  // value means the setting is fine.
  for (const auto& c : cases)
    EXPECT_EQ(!setting_problem(c.key, ordered_json::parse(c.value)).has_value(), c.ok) << c.key << " " << c.value;
  // A key of exactly the maximum length passes, and one byte more is a problem.
  EXPECT_FALSE(setting_problem(std::string(MAX_SETTING_KEY_BYTES, 'k'), 1));
  EXPECT_TRUE(setting_problem(std::string(MAX_SETTING_KEY_BYTES + 1, 'k'), 1));
  EXPECT_THROW(check_setting("disclaimer_accepted", "yes"), engine::InputError);
}

// The settings hold at most MAX_SETTINGS_KEYS keys: a change past that saves nothing.
TEST_F(UserConfig, ChangesPastTheKeyLimitAreRefused) {
  set_config_value("author_name", "kept");
  // The callback adds keys until there are MAX_SETTINGS_KEYS + 1, so the refusal has to come after
  // it has run and before anything is saved.
  EXPECT_THROW(update_config([](ordered_json& c) {
                 for (std::size_t i = 0; c.size() <= MAX_SETTINGS_KEYS; ++i) c["k" + std::to_string(i)] = i;
               }),
               engine::InputError);
  ordered_json d = on_disk();
  // Still the seven defaults: none of the keys added by the refused change reached the file.
  EXPECT_EQ(d.size(), 7u);
  EXPECT_EQ(d["author_name"], "kept");
  // Stops at exactly MAX_SETTINGS_KEYS, which must be accepted and must also load again.
  update_config([](ordered_json& c) {
    for (std::size_t i = 0; c.size() < MAX_SETTINGS_KEYS; ++i) c["k" + std::to_string(i)] = i;
  });
  EXPECT_EQ(load_config().size(), MAX_SETTINGS_KEYS);
}

TEST_F(UserConfig, WriteFailureIsRaisedAndKeepsTheOldFile) {
  set_config_value("author_name", "kept");
  // A directory where the temporary file would go cannot be replaced by a rename.
  fs::path blocker = home.path() / "blocked";
  // The entry inside keeps the directory from being empty, so no rename can put a file in its
  // place.
  fs::create_directories(blocker / ".faultweave" / "config.json" / "inside");
  {
    // Points HOME at the blocked directory for this block only. file() is built from `home` and
    // not from HOME, so the last check still reads the first settings file.
    fwtest::ScopedHome other(blocker);
    EXPECT_THROW(set_config_value("a", 1), std::exception);
  }
  EXPECT_EQ(on_disk()["author_name"], "kept");
}

TEST_F(UserConfig, ConsentIsTiedToTheMinorVersion) {
  EXPECT_FALSE(is_disclaimer_accepted());
  accept_disclaimer("Hana Sato");
  EXPECT_TRUE(is_disclaimer_accepted());
  ordered_json d = on_disk();
  EXPECT_EQ(d["disclaimer_accepted"], true);
  // The version stored on acceptance. The table below is built around its 0.3 part and has to move
  // along with it.
  EXPECT_EQ(d["disclaimer_accepted_version"], "0.3.0");
  EXPECT_EQ(d["author_name"], "Hana Sato");
  // The time is stored in UTC with an explicit offset and exactly six digits of fractions.
  EXPECT_TRUE(RE2::FullMatch(d["disclaimer_accepted_at"].get<std::string>(),
                             R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00)"))
      << d["disclaimer_accepted_at"];
  accept_disclaimer();  // no author: the stored one stays
  EXPECT_EQ(on_disk()["author_name"], "Hana Sato");

  struct Case {
    ordered_json accepted;
    ordered_json version;
    bool expected;
  };
  // Major and minor number must match and the patch level does not matter: "0.3.7" and "0.3"
  // count, "0.2.9" and "0.4.0" do not. "0.30.0" would slip through a mere comparison of the prefix
  // "0.3". Only the boolean true is consent, not "yes".
  const Case cases[] = {
      {true, "0.3.7", true}, {true, "0.3", true},     {true, "0.2.9", false},  {true, "0.4.0", false},
      {true, "", false},     {true, nullptr, false},  {false, "0.3.0", false}, {"yes", "0.3.0", false},
      {0, "0.3.0", false},   {true, "0.30.0", false},
  };
  for (const auto& c : cases) {
    // Values of the wrong type are stored here without an expected exception, so it is the reading
    // side that must turn them down.
    set_config_value("disclaimer_accepted", c.accepted);
    set_config_value("disclaimer_accepted_version", c.version);
    EXPECT_EQ(is_disclaimer_accepted(), c.expected) << c.accepted << " " << c.version;
  }
}

// Emptiness and zero decide, not meaning: the text "false" is truthy because it has characters,
// and [0] because it has an element. Consent is stricter and accepts no text.
TEST(Truthiness, FollowsJsonValues) {
  for (const char* falsy : {"false", "null", "0", "0.0", "\"\"", "[]", "{}"})
    EXPECT_FALSE(is_truthy(ordered_json::parse(falsy))) << falsy;
  for (const char* truthy : {"true", "1", "-1", "0.5", "\"false\"", "[0]", "{\"a\":0}"})
    EXPECT_TRUE(is_truthy(ordered_json::parse(truthy))) << truthy;
}

// Each change reads the file, alters it and writes it back. Unless that whole sequence is
// exclusive, two threads could start from the same content and one key would be lost.
TEST_F(UserConfig, ConcurrentChangesAreAllKept) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 100; ++i)
    threads.emplace_back([i] {
      // Every tenth thread uses update_config() and the other 90 use set_config_value(), so both
      // ways in must exclude each other as well.
      if (i % 10 == 0)
        update_config([i](ordered_json& c) { c["batch_" + std::to_string(i)] = i; });
      else
        set_config_value("key_" + std::to_string(i), i);
    });
  for (auto& t : threads) t.join();
  ordered_json d = on_disk();
  for (int i = 0; i < 100; ++i) {
    std::string key = (i % 10 == 0 ? "batch_" : "key_") + std::to_string(i);
    // A lost key reads as -1, which no thread stores.
    EXPECT_EQ(d.value(key, -1), i) << key;
  }
  // Only the settings and the lock file are left: no temporary files.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(file().parent_path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"config.json", "config.json.lock"}));
}

}  // namespace

namespace {

// What each kind of damaged settings file does to every operation. Not JSON (or cut short) or
// JSON that is not an object: it is kept as config.json.bak, reads give the defaults and changes
// go on. A folder in its place: reads give the defaults, changes fail naming the file, and the
// folder stays.
TEST_F(UserConfig, DamagedSettingsFileTable) {
  enum class Reads { DEFAULTS, FAIL };
  enum class Changes { OVERWRITE, FAIL };
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: a folder in the file's place
    Reads reads;
    Changes changes;
  };
  // The contents are built as std::string so that the 16 NUL bytes keep their length; a plain
  // literal would end at the first one.
  const Case cases[] = {
      {"not JSON", std::string("organization_name = Acme\n"), Reads::DEFAULTS, Changes::OVERWRITE},
      {"cut short", std::string("{\n  \"organization_name\": \"Acme\",\n  \"author_na"), Reads::DEFAULTS,
       Changes::OVERWRITE},
      {"empty", std::string(""), Reads::DEFAULTS, Changes::OVERWRITE},
      {"NUL bytes", std::string(16, '\0'), Reads::DEFAULTS, Changes::OVERWRITE},
      {"an array", std::string("[\"organization_name\"]"), Reads::DEFAULTS, Changes::OVERWRITE},
      {"a number", std::string("42"), Reads::DEFAULTS, Changes::OVERWRITE},
      {"a text", std::string("\"Acme\""), Reads::DEFAULTS, Changes::OVERWRITE},
      {"null", std::string("null"), Reads::DEFAULTS, Changes::OVERWRITE},
      {"a folder", std::nullopt, Reads::DEFAULTS, Changes::FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes a folder as well as a file, since either may be left from the case before; the old
    // copy goes too, so that a later match belongs to this case.
    fs::remove_all(file());
    fs::remove(file().string() + ".bak");
    if (c.content) {
      fwtest::write_text(file(), *c.content);
    } else {
      // The inner folder makes the blocker non-empty and serves below as proof that it was left
      // alone.
      fs::create_directories(file() / "inside");
    }
    if (c.reads == Reads::DEFAULTS) {
      EXPECT_EQ(load_config(), DEFAULT_CONFIG());
      EXPECT_EQ(get_config_value("organization_name"), "");
      EXPECT_FALSE(is_disclaimer_accepted());
    } else {
      EXPECT_THROW(load_config(), std::runtime_error);
      EXPECT_THROW(is_disclaimer_accepted(), std::runtime_error);
    }
    if (c.changes == Changes::OVERWRITE) {
      // The read above has already set the damaged file aside, so this change starts from the
      // defaults.
      set_config_value("author_name", "Ann");
      ordered_json saved = on_disk();
      EXPECT_EQ(saved["author_name"], "Ann");
      EXPECT_EQ(saved["default_env_profile"], "Cabin");
      // Seven keys mean that nothing from the damaged content was merged in, not even from the
      // text that was cut short.
      EXPECT_EQ(saved.size(), 7u);
      // The change must leave the copy alone: it still holds the original bytes.
      EXPECT_EQ(fwtest::read_text(file().string() + ".bak"), *c.content);
    } else {
      try {
        set_config_value("author_name", "Ann");
        ADD_FAILURE() << "the change went through";
      } catch (const std::exception& e) {
        if (!c.content) {
          // The whole message is compared, so it must name the settings file and end with the
          // system's own text for the error.
          EXPECT_EQ(std::string(e.what()), "Cannot save settings to " + file().string() + ": Is a directory");
        }
      }
      if (c.content) {
        EXPECT_EQ(fwtest::read_text(file()), *c.content);
      } else {
        EXPECT_TRUE(fs::is_directory(file() / "inside"));
      }
    }
    // Whatever happened, no temporary file is left beside the settings.
    for (const auto& name : fwtest::list_dir(file().parent_path()))
      EXPECT_TRUE(name == "config.json" || name == "config.json.lock" || name == "config.json.bak") << name;
  }
}

}  // namespace
