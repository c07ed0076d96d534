#include "engine/server/error_translation.h"

#include <gtest/gtest.h>

#include "engine/exceptions.h"
#include "engine/i18n/dictionary.h"
#include "engine/server/dispatch.h"
#include "tests/support/support.h"

namespace {

using namespace engine;
using namespace engine::server;

class ErrorTranslation : public ::testing::Test {
 protected:
  fwtest::TempDir home;
  fwtest::ScopedHome scoped{home.path()};
  void set_language(const std::string& json_value) {
    fwtest::write_text(home.path() / ".faultweave" / "config.json", "{\"output_language\": " + json_value + "}");
  }
};

TEST_F(ErrorTranslation, EnglishUnlessTheSettingIsExactlyJa) {
  EXPECT_EQ(get_ui_locale(), i18n::Locale::EN);  // no settings file
  for (const char* value : {"\"en\"", "\"JA\"", "\" ja\"", "1", "null"}) {
    set_language(value);
    EXPECT_EQ(get_ui_locale(), i18n::Locale::EN) << value;
    auto [m, h] = translate_exception("Schematic file not found: /x.kicad_sch", "Check the file path and try again");
    EXPECT_EQ(m, "Schematic file not found: /x.kicad_sch");
    EXPECT_EQ(h, "Check the file path and try again");
  }
  set_language("\"ja\"");
  EXPECT_EQ(get_ui_locale(), i18n::Locale::JA);
  // An unreadable settings file means English, never a failure.
  fwtest::write_text(home.path() / ".faultweave" / "config.json", "[\"not an object\"]");
  EXPECT_EQ(get_ui_locale(), i18n::Locale::EN);
}

TEST_F(ErrorTranslation, ThePageLanguageWinsOverTheOutputLanguage) {
  struct Case {
    const char* config;
    i18n::Locale locale;
  };
  const Case cases[] = {
      {R"({"ui_language": "ja", "output_language": "en"})", i18n::Locale::JA},
      {R"({"ui_language": "en", "output_language": "ja"})", i18n::Locale::EN},
      {R"({"ui_language": "", "output_language": "ja"})", i18n::Locale::JA},   // no choice made on the page
      {R"({"ui_language": "fr", "output_language": "ja"})", i18n::Locale::JA},  // not a page language
      {R"({"ui_language": "ja"})", i18n::Locale::JA},
  };
  for (const auto& c : cases) {
    fwtest::write_text(home.path() / ".faultweave" / "config.json", c.config);
    EXPECT_EQ(get_ui_locale(), c.locale) << c.config;
  }
}

TEST_F(ErrorTranslation, JapaneseMessagesCarryTheDynamicPart) {
  set_language("\"ja\"");
  struct Case {
    const char* message;
    const char* hint;
    const char* expected_message;
    const char* expected_hint;
  };
  const Case cases[] = {
      {"Schematic file not found: /home/u/board.kicad_sch", "Check the file path and try again",
       "ファイルが見つかりません: /home/u/board.kicad_sch", "ファイルのパスを確認して、もう一度お試しください"},
      {"schematic_path is required", "Provide a path", "回路図ファイルのパスが指定されていません",
       "KiCad回路図ファイルのパスを指定してください"},
      // More text behind the prefix still matches the row; colons at the ends go.
      {"Schematic path is required: ::extra::", "", "回路図ファイルのパスが指定されていません",
       "KiCad回路図ファイルのパスを指定してください"},
      {"BOM CSV parse errors: Row 3: duplicate reference R1; Row 9: empty value", "h",
       "BOM CSVの解析エラー: Row 3: duplicate reference R1; Row 9: empty value",
       "BOM CSVの形式を確認してください。リファレンス列と定数列を含むヘッダ行が必要です"},
      {"Invalid file extension: .sch. Expected .kicad_sch", "h",
       "ファイルの拡張子が正しくありません（.kicad_sch のみ対応）: .sch. Expected .kicad_sch",
       "KiCad回路図ファイル（.kicad_sch）を選択してください"},
      {"Output directory is not writable: /ro/out", "h", "出力先フォルダに書き込めません: /ro/out",
       "出力先フォルダの書き込み権限を確認するか、別のフォルダを選択してください"},
      {"Provide schematic_path (Type A) or bom_csv_path + netlist_path (Type B)", "Select input files",
       "回路図のパス、またはBOM CSVとネットリストのパスを指定してください",
       "KiCad回路図、またはBOM CSVファイルとネットリストの組み合わせを選択してください"},
      {"Legacy KiCad schematic (KiCad 5 or earlier): /old/board.sch", "h", "旧形式（KiCad 5以前）の回路図です: /old/board.sch",
       "KiCad 6以降で回路図を開いて保存し、保存した .kicad_sch ファイルを指定してください"},
      // "File not found:" is row 5; "BOM CSV file not found:" is a row of its own.
      {"BOM CSV file not found: /b.csv", "h", "ファイルが見つかりません: /b.csv",
       "ファイルのパスを確認して、もう一度お試しください"},
  };
  for (const auto& c : cases) {
    auto [m, h] = translate_exception(c.message, c.hint);
    EXPECT_EQ(m, c.expected_message) << c.message;
    EXPECT_EQ(h, c.expected_hint) << c.message;
  }
  // Matching is case-sensitive and anchored at the start; unknown messages stay English.
  for (const char* english : {"schematic file not found: /x", "Error: File not found: /x", "key is required", ""}) {
    auto [m, h] = translate_exception(english, "hint");
    EXPECT_EQ(m, english);
    EXPECT_EQ(h, "hint");
  }
}

// An error raised with a key is found by the key, whatever its English text says: a reworded
// message or one led by its stage keeps its translation; a key without text stays English.
TEST_F(ErrorTranslation, KeyedErrorsAreFoundByTheirKey) {
  struct Case {
    InputError error;
    const char* expected_message;
    const char* expected_hint;
  };
  const Case cases[] = {
      {InputError({"error.file_not_found", {{"path", "/b/x.net"}}}, "Pipeline error: Netlist file went missing: /b/x.net",
                  "", "h"),
       "ファイルが見つかりません: /b/x.net", "ファイルのパスを確認して、もう一度お試しください"},
      {InputError({"error.invalid_extension", {{"ext", ".png"}}}, "Schematic parse error: Invalid file extension: .png", "",
                  "h"),
       "ファイルの拡張子が正しくありません（.kicad_sch のみ対応）: .png", "KiCad回路図ファイル（.kicad_sch）を選択してください"},
      {InputError({"error.no_such_message", {}}, "Schematic file not found: /x", "", "h"), "Schematic file not found: /x", "h"},
      // Without a key the beginning of the message still decides.
      {InputError("Schematic file not found: /x", "", "h"), "ファイルが見つかりません: /x",
       "ファイルのパスを確認して、もう一度お試しください"},
  };
  set_language("\"en\"");
  for (const auto& c : cases) {
    auto [m, h] = translate_exception(c.error);
    EXPECT_EQ(m, c.error.message());
    EXPECT_EQ(h, "h");
  }
  set_language("\"ja\"");
  for (const auto& c : cases) {
    auto [m, h] = translate_exception(c.error);
    EXPECT_EQ(m, c.expected_message) << c.error.message();
    EXPECT_EQ(h, c.expected_hint) << c.error.message();
  }
}

TEST_F(ErrorTranslation, TableOrderDecidesOverlappingPrefixes) {
  const auto& table = ERROR_TRANSLATION_TABLE();
  ASSERT_EQ(table.size(), 21u);  // the nineteen of the error texts, the legacy schematic, the package
  EXPECT_STREQ(table.front().prefix, "schematic_path is required");
  EXPECT_STREQ(table[4].prefix, "File not found:");
  EXPECT_STREQ(table.back().prefix, "Cannot load ");
}

TEST_F(ErrorTranslation, DispatcherTranslatesInputErrorsOnly) {
  set_language("\"ja\"");
  // An input error whose message is not in the table keeps its English text and hint.
  ordered_json r = handle_request(ordered_json::parse(R"({"id":1,"method":"config","params":{"action":"set"}})"));
  EXPECT_EQ(r["error"]["code"], -32001);
  EXPECT_EQ(r["error"]["message"], "key is required for 'set' action");
  EXPECT_EQ(r["error"]["user_hint"], "Provide a configuration key");
}

}  // namespace

namespace {

// Japanese chosen, but its dictionary missing or broken: the error still reaches the user, in
// English, with its hint, and the service goes on.
TEST_F(ErrorTranslation, MissingOrBrokenDictionaryLeavesTheEnglishError) {
  set_language("\"ja\"");
  struct Case {
    const char* file;
    bool broken;
  };
  for (Case c : {Case{"ja.json", false}, Case{"ja.json", true}}) {
    SCOPED_TRACE(c.file);
    fwtest::TempDir data;
    std::filesystem::copy(fwtest::source_dir() / "data" / "i18n", data / "i18n",
                          std::filesystem::copy_options::recursive);
    if (c.broken)
      fwtest::write_text(data / "i18n" / c.file, "{");
    else
      std::filesystem::remove(data / "i18n" / c.file);
    i18n::get_dictionary(data.path());
    auto [m, h] = translate_exception("Schematic file not found: /x.kicad_sch", "Check the file path and try again");
    EXPECT_EQ(m, "Schematic file not found: /x.kicad_sch");
    EXPECT_EQ(h, "Check the file path and try again");
    ordered_json r = handle_request(ordered_json::parse(R"({"id":3,"method":"open_file","params":{"path":")" +
                                                        (data / "nothing-here").string() + R"("}})"));
    EXPECT_EQ(r["error"]["code"], -32001);
    EXPECT_EQ(r["error"]["message"], "File not found: " + (data / "nothing-here").string());
    EXPECT_EQ(r["error"]["user_hint"], "Check the file path");
    EXPECT_EQ(handle_request(ordered_json::parse(R"({"method":"ping"})"))["result"]["status"], "ok");
  }
  i18n::reset_dictionary();
}

}  // namespace
