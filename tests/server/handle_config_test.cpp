/*
 * Drives the config request in two ways: directly as handle_config, and through handle_request,
 * which wraps the outcome as a result or as an error with its code. Both work on one settings
 * file, config.json under a temporary home, so the tests check the answers and then read the file
 * back to see what was stored. State builds up within a test, and later steps rely on earlier
 * ones. Damaged files, concurrent writers and refused batches are covered too, and the last test
 * shows that a stored kb_dirs value changes what the next analyze request does.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/server/dispatch.h"
#include "engine/server/handlers.h"
#include "engine/util/file.h"
#include "tests/support/support.h"

namespace {

using namespace engine;
using namespace engine::server;
namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so each one has a temporary home of its own and
// settings written by one test do not reach another.
class ConfigRequest : public ::testing::Test {
 protected:
  fwtest::TempDir home;
  // Must stay below home: members are built in the order they are declared, and this one needs the
  // folder's path.
  fwtest::ScopedHome scoped{home.path()};
  fs::path file() const { return home.path() / ".faultweave" / "config.json"; }
  ordered_json call(const std::string& params) { return handle_config(ordered_json::parse(params)); }
  // The params text is pasted into the envelope before parsing, so a case can send a list as
  // easily as an object: [1] gives "params":[1]. A refused request comes back here as an answer
  // with an "error" member.
  ordered_json rpc(const std::string& params) {
    return handle_request(ordered_json::parse(R"({"id":9,"method":"config","params":)" + params + "}"));
  }
};

TEST_F(ConfigRequest, GetCreatesDefaultsAndAnswersKeysOrTheWholeMap) {
  // The spaces around the key are trimmed before the lookup, and the answer carries the trimmed
  // name.
  EXPECT_EQ(util::dump_compact(call(R"({"action":"get","key":" organization_name "})")),
            R"({"key":"organization_name","value":""})");
  EXPECT_TRUE(fs::exists(file()));
  // An unknown key is answered with null and not with an error.
  EXPECT_EQ(call(R"({"key":"nothing_here"})")["value"], nullptr);
  ordered_json all = call("{}");  // action defaults to "get", no key: everything
  // These are the seven default settings; later tests use the same number to show that a refused
  // request added nothing.
  EXPECT_EQ(all.size(), 7u);
  EXPECT_EQ(all.begin().key(), "organization_name");
}

TEST_F(ConfigRequest, SetStoresValuesAndConsentGoesThroughAcceptance) {
  EXPECT_EQ(util::dump_compact(call(R"({"action":"set","key":"author_name","value":"Ken"})")),
            R"({"key":"author_name","value":"Ken"})");
  EXPECT_EQ(call(R"({"action":"set","key":"nested","value":{"a":[1,2]}})")["value"], ordered_json::parse(R"({"a":[1,2]})"));
  // With no value given, the key is set to null rather than refused.
  EXPECT_EQ(call(R"({"action":"set","key":"cleared"})")["value"], nullptr);

  EXPECT_EQ(call(R"({"action":"get","key":"disclaimer_accepted"})")["value"], false);
  EXPECT_EQ(util::dump_compact(call(R"({"action":"set","key":"disclaimer_accepted","value":true})")),
            R"({"key":"disclaimer_accepted","value":true})");
  EXPECT_EQ(call(R"({"action":"get","key":"disclaimer_accepted"})")["value"], true);
  ordered_json stored = ordered_json::parse(util::read_file(file()));
  // Only the flag was sent, so the version and the time beside it were added by the set action
  // itself.
  EXPECT_EQ(stored["disclaimer_accepted_version"], "0.3.0");
  std::string accepted_at = stored["disclaimer_accepted_at"];
  EXPECT_FALSE(accepted_at.empty());

  // Consent under another minor version reads as false.
  call(R"({"action":"set","key":"disclaimer_accepted_version","value":"0.2.9"})");
  // The flag itself was not touched, so the answer is worked out from flag and version together.
  EXPECT_EQ(call(R"({"action":"get","key":"disclaimer_accepted"})")["value"], false);

  // Storing false keeps the earlier time and version.
  EXPECT_EQ(util::dump_compact(call(R"({"action":"set","key":"disclaimer_accepted","value":false})")),
            R"({"key":"disclaimer_accepted","value":false})");
  // Parsed afresh, because the earlier object is a snapshot of the file and knows nothing of the
  // calls made since.
  stored = ordered_json::parse(util::read_file(file()));
  EXPECT_EQ(stored["disclaimer_accepted"], false);
  EXPECT_EQ(stored["disclaimer_accepted_at"], accepted_at);
}

TEST_F(ConfigRequest, SetManyOverlaysInTheGivenOrderAndRecordsConsentAsSetDoes) {
  call(R"({"action":"set","key":"keep_me","value":1})");
  // b comes before a on purpose: a sorted map anywhere on the way would turn the list of updated
  // keys round.
  EXPECT_EQ(util::dump_compact(call(R"({"action":"set_many","values":{"b":2,"a":1,"disclaimer_accepted":true}})")),
            R"({"updated_keys":["b","a","disclaimer_accepted"],"count":3})");
  ordered_json stored = ordered_json::parse(util::read_file(file()));
  // Set before the batch and not named in it, so its survival shows that a batch is laid over the
  // settings and does not replace them.
  EXPECT_EQ(stored["keep_me"], 1);
  EXPECT_EQ(stored["a"], 1);
  EXPECT_EQ(stored["disclaimer_accepted"], true);
  // Consent given this way counts only with its version and time, as through "set".
  EXPECT_EQ(stored["disclaimer_accepted_version"], "0.3.0");
  EXPECT_FALSE(stored["disclaimer_accepted_at"].get<std::string>().empty());
  EXPECT_EQ(call(R"({"action":"get","key":"disclaimer_accepted"})")["value"], true);
  call(R"({"action":"set_many","values":{"disclaimer_accepted":false,"organization_name":""}})");
  EXPECT_EQ(call(R"({"action":"get","key":"disclaimer_accepted"})")["value"], false);
  // Leaving values out counts as an empty batch, while an explicit null is refused in the error
  // cases below.
  EXPECT_EQ(util::dump_compact(call(R"({"action":"set_many"})")), R"({"updated_keys":[],"count":0})");
}

TEST_F(ConfigRequest, BadRequestsGiveTheirErrorCodes) {
  // One refused request with the error it must give. A null hint means that the answer must have
  // no user_hint member at all, as with the two -32000 cases.
  struct Case {
    const char* params;
    int code;
    const char* message;
    const char* hint;
  };
  const Case cases[] = {
      {R"({"action":"set"})", -32001, "key is required for 'set' action", "Provide a configuration key"},
      {R"({"action":"set","key":"   "})", -32001, "key is required for 'set' action", "Provide a configuration key"},
      {R"({"action":"set_many","values":[1,2]})", -32001, "values must be a dictionary for 'set_many' action",
       "Provide a dict of {key: value} pairs"},
      {R"({"action":"set_many","values":null})", -32001, "values must be a dictionary for 'set_many' action",
       "Provide a dict of {key: value} pairs"},
      {R"({"action":"delete"})", -32001, "Unknown config action: delete", "Use one of the actions: get, set, set_many"},
      {R"({"action":"get","key":5})", -32000, "key must be a string", nullptr},
      {R"([1])", -32000, "params must be an object", nullptr},
      // Values are checked per key: a text "false" is not consent, and nothing is stored.
      {R"({"action":"set","key":"disclaimer_accepted","value":"false"})", -32001,
       "Invalid setting: disclaimer_accepted must be true or false", "Check the value's type for disclaimer_accepted"},
      {R"({"action":"set","key":"disclaimer_accepted","value":1})", -32001,
       "Invalid setting: disclaimer_accepted must be true or false", "Check the value's type for disclaimer_accepted"},
      {R"({"action":"set","key":"max_failure_modes","value":1.5})", -32001,
       "Invalid setting: max_failure_modes must be a whole number from 1 to 50",
       "Check the value's type for max_failure_modes"},
      {R"({"action":"set","key":"author_name","value":["x"]})", -32001, "Invalid setting: author_name must be text",
       "Check the value's type for author_name"},
      {R"({"action":"set_many","values":{"author_name":"ok","disclaimer_accepted":"yes"}})", -32001,
       "Invalid setting: disclaimer_accepted must be true or false", "Check the value's type for disclaimer_accepted"},
      {R"({"action":"set_many","values":{"":1}})", -32001, "Invalid setting: the key is empty",
       "Give every setting a name"},
  };
  for (const auto& c : cases) {
    ordered_json r = rpc(c.params);
    // ASSERT ends the test here, since the checks below would read the fields of an error that is
    // not there.
    ASSERT_TRUE(r.contains("error")) << c.params;
    EXPECT_EQ(r["error"]["code"], c.code) << c.params;
    EXPECT_EQ(r["error"]["message"], c.message) << c.params;
    if (c.hint) EXPECT_EQ(r["error"]["user_hint"], c.hint) << c.params;
    else EXPECT_FALSE(r["error"].contains("user_hint")) << c.params;
  }
  // Read after the whole table has run, so a value stored by a refused case would show. The
  // set_many with author_name "ok" is the telling one: its first key is valid and only its second
  // fails.
  ordered_json stored = ordered_json::parse(util::read_file(file()));
  EXPECT_EQ(stored["author_name"], "");  // the refused set_many stored nothing
  EXPECT_EQ(stored["disclaimer_accepted"], false);

  // More keys than the settings hold: refused before anything is written.
  std::string many = R"({"action":"set_many","values":{)";
  // Builds "k0":1,"k1":1 and so on up to k1000, which makes 1001 members; the comma goes before
  // each key but the first.
  for (int i = 0; i < 1001; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  ordered_json r = rpc(many + "}}");
  EXPECT_EQ(r["error"]["code"], -32001);
  EXPECT_EQ(r["error"]["message"], "Too many settings: at most 1000 keys are kept");
  // Still the seven defaults, so not even the first thousand keys were kept.
  EXPECT_EQ(ordered_json::parse(util::read_file(file())).size(), 7u);

  // A settings file holding JSON that is not an object is kept aside; the request is answered.
  fwtest::write_text(file(), "42");
  EXPECT_EQ(rpc(R"({"action":"get"})")["result"].size(), 7u);
  EXPECT_EQ(util::read_file(file().string() + ".bak"), "42");
}

TEST_F(ConfigRequest, HundredConcurrentSetsLoseNoKey) {
  std::vector<std::thread> threads;
  // Atomic because the threads share it; they only count, and the checks are left to the main
  // thread after the joins.
  std::atomic<int> failures{0};
  for (int i = 0; i < 100; ++i)
    threads.emplace_back([&, i] {
      // i is captured by value, since the loop goes on changing it while the threads run. Thread 7
      // sends key k7 with the value 7.
      ordered_json r = rpc(R"({"action":"set","key":"k)" + std::to_string(i) + R"(","value":)" + std::to_string(i) + "}");
      if (!r.contains("result")) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  ordered_json stored = ordered_json::parse(util::read_file(file()));
  // -1 is what value() gives for a missing key, and no thread stores it, so a lost update shows as
  // -1 against i.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(stored.value("k" + std::to_string(i), -1), i);
}

}  // namespace

namespace {

// The config request on a damaged settings file, as a client sees it: the answer (or the error
// with its code, naming the file), and the service answering the next request.
TEST_F(ConfigRequest, DamagedSettingsFileAnswers) {
  // One kind of damage, and which of the two requests must still succeed. error_says is read only
  // when one of them must fail, so it may be null in the other cases.
  struct Case {
    const char* name;
    const char* content;  // nullptr: a folder in the file's place
    bool get_works;
    bool set_works;
    const char* error_says;  // for the failing requests, besides the file's name
  };
  const Case cases[] = {
      {"not JSON", "{organization_name: Acme}", true, true, nullptr},
      {"cut short", "{\"organization_name\": \"Ac", true, true, nullptr},
      {"JSON but not an object", "[\"organization_name\", \"Acme\"]", true, true, nullptr},
      {"a folder", nullptr, true, false, "Cannot save settings to "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all and not remove, since the thing in the file's place may be a folder.
    fs::remove_all(file());
    if (c.content)
      fwtest::write_text(file(), c.content);
    else
      fs::create_directories(file());
    // The get runs first and meets the damage; the set then works on whatever the get left behind.
    ordered_json got = rpc(R"({"action":"get","key":"organization_name"})");
    ordered_json set = rpc(R"({"action":"set","key":"author_name","value":"Ann"})");
    // The pairs hold pointers, so both answers go through the same checks without being copied.
    for (auto [response, works] : {std::pair{&got, c.get_works}, std::pair{&set, c.set_works}}) {
      if (works) {
        EXPECT_TRUE(response->contains("result")) << response->dump();
        continue;
      }
      ASSERT_TRUE(response->contains("error")) << response->dump();
      EXPECT_EQ((*response)["error"]["code"], -32000);
      std::string message = (*response)["error"]["message"];
      EXPECT_NE(message.find(file().string()), std::string::npos) << message;
      EXPECT_NE(message.find(c.error_says), std::string::npos) << message;
    }
    if (c.get_works) {
      EXPECT_EQ(got["result"]["value"], "");
    }
    if (c.set_works) {
      EXPECT_EQ(ordered_json::parse(util::read_file(file()))["author_name"], "Ann");
    }
    // The refused set must not have cleared the folder away to make room for its file.
    if (!c.content) {
      EXPECT_TRUE(fs::is_directory(file()));
    }
    EXPECT_EQ(handle_request(ordered_json::parse(R"({"id":1,"method":"ping"})"))["result"]["status"], "ok");
  }
}

}  // namespace

namespace {

using namespace engine;
using namespace engine::server;
namespace fs = std::filesystem;

// The kb_dirs setting points the service at knowledge package overlays, as --kb does on the CLI.
TEST(KnowledgeOverlaySetting, AnalyzeUsesTheOverlaysOfTheSettings) {
  fwtest::TempDir home;
  fwtest::ScopedHome scoped{home.path()};
  fwtest::TempDir overlay;
  fs::create_directories(overlay.path() / "parts");
  // The pattern matches the part that can.pn also recognises, so the name of the reported rule
  // tells whether the overlay was used.
  fwtest::write_text(overlay.path() / "parts" / "rules_site.yaml",
                     "rules:\n  - {id: site.bus, class: lin_transceiver, confidence: 0.99, part_number: '^TJA1051'}\n");
  const fs::path example = fwtest::source_dir() / "examples" / "body_controller";
  const ordered_json params{{"input_type", "B"},
                            {"bom_csv_path", (example / "typeb_bom.csv").string()},
                            {"netlist_path", (example / "typeb_netlist.csv").string()}};
  // Runs the analysis anew at each call, so it sees the settings as they are then. An empty string
  // means that U4 was not among the components.
  auto rule_of_u4 = [&] {
    const ordered_json r = handle_analyze(params);
    for (const auto& c : r["components"])
      if (c["reference"] == "U4") return c["part"]["rule"].get<std::string>();
    return std::string();
  };
  EXPECT_EQ(rule_of_u4(), "can.pn");
  // Braces round a single string make a JSON array of one, which is the list that kb_dirs needs.
  handle_config(ordered_json{{"action", "set"}, {"key", "kb_dirs"}, {"value", {overlay.path().string()}}});
  EXPECT_EQ(rule_of_u4(), "site.bus");
  // The set itself goes through here; the wrong type shows only when analyze reads the setting.
  handle_config(ordered_json{{"action", "set"}, {"key", "kb_dirs"}, {"value", "not a list"}});
  EXPECT_THROW(rule_of_u4(), InputError);
  // A listed folder that does not exist is an error too, not an overlay that is quietly passed
  // over.
  handle_config(ordered_json{{"action", "set"}, {"key", "kb_dirs"}, {"value", {(overlay.path() / "gone").string()}}});
  EXPECT_THROW(rule_of_u4(), InputError);
  // An empty list switches the overlays off, and the rule of the first analysis comes back.
  handle_config(ordered_json{{"action", "set"}, {"key", "kb_dirs"}, {"value", ordered_json::array()}});
  EXPECT_EQ(rule_of_u4(), "can.pn");
}

}  // namespace
