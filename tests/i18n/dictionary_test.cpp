/*
 * Checks translation look-up at three levels: a Dictionary on small fixture folders, the shared
 * instance behind t and te, and the installed English and Japanese files. A dotted key is walked
 * through nested JSON; Japanese falls back to English for a key it lacks, while a missing or
 * broken file raises. te fills templates on top of that and gives the key back when a key or value
 * is missing. The shared instance is global, so the tests using it reset it before and after. The
 * installed files are held to the keys, fields and labels that the workbook, the error messages
 * and the lint reader need.
 */
#include "engine/i18n/dictionary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "engine/exceptions.h"
#include "engine/paths.h"
#include "engine/util/format.h"
#include "engine/util/text.h"
#include "tests/support/support.h"

namespace {

using namespace engine::i18n;
namespace fs = std::filesystem;

fs::path fixture(const std::string& name) { return fwtest::fixtures_dir() / "i18n" / name; }

// Every test that touches the shared instance leaves it pointing at the installed data again.
class SharedDictionary : public ::testing::Test {
 protected:
  // Resetting beforehand as well keeps a test independent of what earlier code in the same process
  // left in the shared instance.
  void SetUp() override { reset_dictionary(); }
  void TearDown() override { reset_dictionary(); }
};

TEST(Dictionary, LooksUpDottedKeysWithEnglishFallBack) {
  Dictionary d(fixture("basic"));
  EXPECT_EQ(d.translate("excel.sheet.ap_matrix"), "AP Matrix");
  EXPECT_EQ(d.translate("excel.sheet.ap_matrix", Locale::JA), "APマトリクス");
  // Present only in en.json: the Japanese look-up quietly gives the English text.
  EXPECT_EQ(d.translate("excel.title.dfmea_main", Locale::JA), "Design FMEA");
  EXPECT_TRUE(d.has_key("excel.title.dfmea_main"));
  EXPECT_FALSE(d.has_key("excel.title.dfmea_main", Locale::JA));  // no fall-back for has_key
  EXPECT_FALSE(d.has_key("excel.sheet"));                          // an object is not a key
}

TEST(Dictionary, KeyErrorsSayWhatWentWrong) {
  Dictionary d(fixture("basic"));
  struct Case {
    const char* key;
    Locale locale;
    const char* message;
  };
  // zeta holds a string, so the walk to "zeta.deeper" has nothing to step into; that message names
  // the part where it stopped, while the others name the whole key. Value types are reported as
  // dict, list, int and str.
  const Case cases[] = {
      {"excel", Locale::EN, "Translation value for 'excel' is not a string: dict"},
      {"excel.sheet.count", Locale::EN, "Translation value for 'excel.sheet.count' is not a string: int"},
      {"list", Locale::EN, "Translation value for 'list' is not a string: list"},
      {"zeta.deeper", Locale::EN, "Cannot traverse key path at 'deeper': expected dict, got str"},
      {"no.such.key", Locale::EN, "Translation key not found: no.such.key"},
      // Japanese lacks these; English is asked and fails in the same way.
      {"excel", Locale::JA, "Translation value for 'excel' is not a string: dict"},
      {"no.such.key", Locale::JA, "Translation key not found: no.such.key"},
  };
  for (const auto& c : cases) {
    try {
      d.translate(c.key, c.locale);
      FAIL() << c.key;
    } catch (const KeyError& e) {
      // Both sides are C strings, so one is wrapped in std::string to compare the text instead of
      // the pointers.
      EXPECT_EQ(std::string(e.what()), c.message) << c.key;
    }
  }
}

TEST(Dictionary, MissingAndBrokenFilesAreRaisedNotFallenBackFrom) {
  Dictionary en_only(fixture("en_only"));
  // English works although ja.json is absent: a file's absence matters when its own language is
  // asked for.
  EXPECT_EQ(en_only.translate("zeta"), "last");
  try {
    en_only.translate("zeta", Locale::JA);
    FAIL();
  } catch (const engine::FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Translation file not found: " + (fixture("en_only") / "i18n" / "ja.json").string());
  }
  // has_key raises here instead of answering false, so a missing file cannot be mistaken for a
  // missing key.
  EXPECT_THROW(en_only.has_key("zeta", Locale::JA), engine::FileNotFoundError);
  EXPECT_THROW(en_only.list_keys(Locale::JA), engine::FileNotFoundError);

  Dictionary broken(fixture("broken_ja"));
  EXPECT_EQ(broken.translate("zeta"), "last");
  // The English text for this key exists, as the line above shows, yet it is not used: the parse
  // error comes through.
  EXPECT_THROW(broken.translate("zeta", Locale::JA), engine::json::parse_error);
}

TEST(Dictionary, AFileIsReadOnceAndThenServedFromTheCache) {
  fwtest::TempDir dir;
  fwtest::write_text(dir / "i18n" / "en.json", R"({"a": "first"})");
  Dictionary d(dir.path());
  EXPECT_EQ(d.translate("a"), "first");
  // Rewriting the file under a live object shows the cache at work: d keeps "first", and the new
  // text needs a new Dictionary.
  fwtest::write_text(dir / "i18n" / "en.json", R"({"a": "second"})");
  EXPECT_EQ(d.translate("a"), "first");
  Dictionary fresh(dir.path());
  EXPECT_EQ(fresh.translate("a"), "second");
}

TEST(Dictionary, ListKeysGivesSortedTextKeysOnly) {
  Dictionary d(fixture("basic"));
  // "list" and "excel.sheet.count" exist in this file too, but hold a list and a number. They are
  // left out, so translate does not raise for a key taken from this list.
  std::vector<std::string> expected = {"error.english_only", "error.file_not_found", "error.literal",
                                       "error.lone",         "error.positional",     "error.too_large",
                                       "excel.sheet.ap_matrix", "excel.title.dfmea_main", "zeta"};
  EXPECT_EQ(d.list_keys(), expected);
  // There is no fall-back here either: keys found in English alone, such as "zeta", are absent.
  EXPECT_EQ(d.list_keys(Locale::JA),
            (std::vector<std::string>{"error.file_not_found", "error.too_large", "excel.sheet.ap_matrix"}));
}

TEST_F(SharedDictionary, TeFillsTemplatesOrGivesTheKey) {
  // Called for its effect: it makes the fixture the shared dictionary, which t and te then use
  // without being told a directory.
  get_dictionary(fixture("basic"));
  EXPECT_EQ(te("error.file_not_found", Locale::JA, {{"path", "/x.kicad_sch"}}), "ファイルが見つかりません: /x.kicad_sch");
  EXPECT_EQ(te("error.too_large", Locale::EN, {{"size", 12}, {"limit", 10}}), "Upload of 12 bytes exceeds 10");
  // Without values the template comes back untouched, braces and all.
  EXPECT_EQ(te("error.too_large"), "Upload of {size} bytes exceeds {limit}");
  EXPECT_EQ(te("error.literal", Locale::EN), "Use {{braces}} around {name}");
  // The same template as above, now filled: doubled braces shrink to single ones as part of
  // filling, which is why the unfilled text still shows them doubled.
  EXPECT_EQ(te("error.literal", Locale::EN, {{"name", "x"}}), "Use {braces} around x");
  // Key in no file, a field without a value, a positional field: the key itself.
  EXPECT_EQ(te("error.nowhere", Locale::JA, {{"path", "x"}}), "error.nowhere");
  EXPECT_EQ(te("error.nowhere"), "error.nowhere");
  EXPECT_EQ(te("error.too_large", Locale::EN, {{"size", 12}}), "error.too_large");
  EXPECT_EQ(te("error.positional", Locale::EN, {{"size", 12}}), "error.positional");
  // The fall-back to English comes before filling, and a value that the template has no field for
  // is ignored.
  EXPECT_EQ(te("error.english_only", Locale::JA, {{"size", 12}}), "Only in English");
  // A lone brace is a broken template: raised.
  EXPECT_THROW(te("error.lone", Locale::EN, {{"path", "x"}}), engine::ProcessingError);
  // A value that itself holds braces is inserted as it is, not formatted again.
  EXPECT_EQ(te("error.file_not_found", Locale::EN, {{"path", "{size}"}}), "File not found: {size}");
  // Numbers go in without padding: 2.5 is not widened to 2.500000, and 10 gets no decimal point.
  EXPECT_EQ(te("error.too_large", Locale::JA, {{"size", 2.5}, {"limit", 10}}),
            "2.5 バイトのアップロードは上限 10 を超えています");
  EXPECT_EQ(t("excel.sheet.ap_matrix", Locale::JA), "APマトリクス");
}

TEST_F(SharedDictionary, SharedInstanceIsReplacedOnlyForAnotherDirectory) {
  auto first = get_dictionary();
  EXPECT_EQ(first->data_dir(), engine::get_data_dir());
  // Identity is compared, not content: a repeated call, or one that names the directory already in
  // use, must not build a new instance.
  EXPECT_EQ(get_dictionary(), first);
  EXPECT_EQ(get_dictionary(engine::get_data_dir()), first);
  auto other = get_dictionary(fixture("basic"));
  EXPECT_NE(other, first);
  EXPECT_EQ(get_dictionary(), other);  // no directory given: keep the current one
  reset_dictionary();
  // After a reset the instance for the fixture is forgotten, and a call without a directory starts
  // again from the installed data.
  EXPECT_EQ(get_dictionary()->data_dir(), engine::get_data_dir());
}

TEST_F(SharedDictionary, ConcurrentFirstUseSeesCompleteDictionaries) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k) {
        // Thread 0 resets at rounds 0, 50, 100 and 150, so the other fifteen may find the instance
        // gone between two look-ups and have to get a complete one again.
        if (k % 50 == 0 && i == 0) reset_dictionary();  // a reset while others read must be safe
        // Each thread alternates between the languages, and neighbouring threads start on
        // different ones, so both files are asked for at about the same time.
        Locale locale = (i + k) % 2 ? Locale::JA : Locale::EN;
        std::string text = t("excel.column.failure_mode_fm", locale);
        // Threads just count mismatches; the verdict comes after all of them have been joined.
        if (text != (locale == Locale::JA ? "故障モード (FM)" : "Failure Mode (FM)")) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- The installed dictionaries -------------------------------------------------------------

// Every key the workbook writer and the error translation look up.
const std::vector<std::string>& required_keys() {
  // A lambda run in place fills the list on the first call. Later calls return the same vector, so
  // the reference stays valid for the rest of the program.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    // Joins the prefix to each name as it stands, so the prefix has to end in a dot: "confidence."
    // with "high" gives "confidence.high".
    auto add = [&](const std::string& prefix, std::initializer_list<const char*> names) {
      for (const char* n : names) k.push_back(prefix + n);
    };
    add("excel.sheet.", {"dfmea_worksheet", "analysis_summary", "assumptions_limitations", "review_checklist",
                         "change_log", "sod_rating_criteria", "ap_matrix"});
    add("excel.title.", {"dfmea_main", "analysis_summary", "assumptions_limitations", "review_checklist", "change_log",
                         "sod_criteria", "ap_matrix"});
    add("excel.step.", {"step2", "step3", "step4", "step5", "step6", "meta"});
    add("excel.column.",
        {"higher_level_element", "focus_element", "lower_level_characteristic", "component_role", "function_higher",
         "function_focus", "function_lower", "local_effect", "next_higher_effect", "end_effect", "failure_mode_fm",
         "failure_cause_fc", "prevention_control", "detection_control", "severity", "severity_why", "occurrence",
         "occurrence_why", "detection", "detection_why", "action_priority", "recommended_action",
         "responsible_person", "target_date", "status", "action_taken", "revised_s", "revised_o", "revised_d",
         "revised_ap", "evidence_source", "confidence", "safety_regulatory", "special_char", "review_status"});
    add("excel.header_field.",
        {"company_name", "design_location", "customer_name", "product_name", "model_year", "fmea_id",
         "design_responsibility", "start_date", "revision_date", "confidentiality", "analysis_scope", "assumptions",
         "lifecycle_phase", "team_members", "revision_history", "open_issues", "related_documents"});
    add("excel.summary.", {"analysis_precision", "input_type_label", "precision_high", "precision_standard",
                           "ap_distribution", "ap_high", "ap_medium", "ap_low", "total", "analysis_coverage",
                           "components_analyzed", "failure_modes_identified", "environmental_profile",
                           "confidence_distribution", "confidence_eq", "high_risk_items"});
    add("confidence.", {"high", "medium", "low"});
    add("excel.assumptions.",
        {"analysis_assumptions", "ai_generated_draft", "failure_mode_db_source", "role_estimation", "sod_template",
         "env_profile", "data_sources", "source_kicad", "source_bom", "source_bom_csv", "source_netlist",
         "source_fmdb", "source_ap_matrix", "source_env_profiles", "limitations", "limit_expert_validation",
         "limit_sod_approximation", "limit_topology", "limit_protection_gap", "limit_not_audit_ready",
         "generation_notes"});
    add("excel.checklist.",
        {"review_date", "reviewers", "col_step", "col_review_item", "col_status", "col_reviewer", "col_comments",
         "item_planning_scope", "item_env_profile", "item_structure_higher", "item_structure_roles",
         "item_function_desc", "item_fm_categories", "item_fm_effects", "item_fm_causes", "item_sod_justified",
         "item_ap_standard", "item_actions_specific", "item_summary_reviewed", "item_low_conf_reviewed"});
    add("excel.changelog.", {"subtitle", "col_row_id", "col_field", "col_ai_initial", "col_human_modified",
                             "col_modified_at", "col_modified_by", "col_reason"});
    // The last three names bring a dot of their own and lead one level deeper, as in
    // "excel.sod.context.Severity".
    add("excel.sod.", {"reference_note", "rating_scale", "col_rating", "col_description",
                       "context.Severity", "context.Occurrence", "context.Detection"});
    // A prefix may come up again: add appends, so these join the checklist keys listed earlier.
    add("excel.checklist.", {"step_label", "not_done", "item_controls_adequate", "item_responsibility_assigned"});
    add("excel.page.", {"header", "footer"});
    add("excel.summary.", {"precision_detail_a", "precision_detail_b"});
    add("excel.changelog.", {"source_user"});
    add("excel.value.role.", {"Power", "Signal", "Protection", "Filter", "Clock", "Communication", "Decoupling",
                              "PullUp", "PullDown", "Bypass", "Indicator", "Reset", "Debug", "IO_Expansion", "Other"});
    add("excel.value.confidence.", {"H", "M", "L"});
    add("excel.value.safety.", {"safety_relevant", "potentially_safety_relevant"});
    add("excel.value.evidence.", {"BOM", "Schematic", "LLM", "Template", "User"});
    add("excel.ap.", {"reference_note", "detection_label", "so_header"});
    add("error.", {"schematic_path_required", "provide_valid_path", "file_not_found", "check_file_path",
                   "bom_netlist_required", "select_bom_netlist", "cannot_determine_input", "select_input_files",
                   "input_type_required", "bom_parse_error", "check_bom_format", "bom_parse_failed",
                   "check_bom_valid", "netlist_parse_error", "check_netlist_format", "schematic_parse_failed",
                   "ensure_not_corrupted", "invalid_extension", "select_kicad_file", "output_not_writable",
                   "check_write_permission", "package_file_unloadable", "repair_package",
                   "input_type_unknown"});
    return k;
  }();
  return keys;
}

// The named fields of a template, in order.
std::vector<std::string> fields_of(const std::string& tmpl) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    // A doubled brace is literal text. This step and the loop's own pass both characters, so "Use
    // {{braces}} around {name}" gives the single field "name". Closing braces need no case, as the
    // loop simply walks over them.
    if (tmpl.compare(i, 2, "{{") == 0) {
      ++i;
      continue;
    }
    if (tmpl[i] == '{') {
      // For "{size} bytes" the opening brace is at 0 and the closing one at 5, so substr(1, 4)
      // gives "size". The search then goes on behind the closing brace.
      std::size_t close = tmpl.find('}', i);
      out.push_back(tmpl.substr(i + 1, close - i - 1));
      i = close;
    }
  }
  // Word order differs between the languages, so the names are sorted before they are compared.
  // Repeats are kept: a field used twice in one text has to occur twice in the other.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(InstalledDictionaries, HoldEveryKeyInBothLanguages) {
  Dictionary d;
  for (const auto& key : required_keys()) {
    // has_key is asked because it does not fall back; translate would cover a key missing in
    // Japanese with the English text.
    EXPECT_TRUE(d.has_key(key, Locale::EN)) << key;
    EXPECT_TRUE(d.has_key(key, Locale::JA)) << key;
  }
  // Nothing in one file that the other lacks: a stray key is a typo somewhere.
  EXPECT_EQ(d.list_keys(Locale::EN), d.list_keys(Locale::JA));
}

TEST(InstalledDictionaries, TemplatesAreWellFormedAndAgreeOnTheirFields) {
  Dictionary d;
  // These are the English keys. A key that Japanese lacks would be compared with its own English
  // text here, so the test above has to catch it.
  for (const auto& key : d.list_keys()) {
    std::string en = d.translate(key, Locale::EN);
    std::string ja = d.translate(key, Locale::JA);
    EXPECT_EQ(fields_of(en), fields_of(ja)) << key;
    std::vector<std::string> fields = fields_of(en);
    // Answers "x" for the fields found in the English text and nothing for other names. The
    // Japanese template is filled through the same lookup, so a field of its own would be left
    // without a value. The view refers to a string literal and stays valid after the lambda
    // returns.
    auto lookup = [&](std::string_view name) -> std::optional<std::string_view> {
      if (std::find(fields.begin(), fields.end(), name) == fields.end()) return std::nullopt;
      return std::string_view("x");
    };
    EXPECT_TRUE(engine::util::format_named(en, lookup).has_value()) << key;
    EXPECT_TRUE(engine::util::format_named(ja, lookup).has_value()) << key;
    EXPECT_TRUE(engine::util::is_valid_utf8(ja)) << key;
  }
  // Hints are looked up without values: they must not hold fields.
  for (const char* hint : {"provide_valid_path", "check_file_path", "select_bom_netlist", "select_input_files",
                           "check_bom_format", "check_bom_valid", "check_netlist_format", "ensure_not_corrupted",
                           "select_kicad_file", "check_write_permission"}) {
    // te leaves a template untouched when it gets no values, so a field in a hint would reach the
    // user with its braces.
    EXPECT_TRUE(fields_of(d.translate(std::string("error.") + hint, Locale::JA)).empty()) << hint;
  }
  EXPECT_EQ(d.translate("error.file_not_found", Locale::JA), "ファイルが見つかりません: {path}");
}

TEST(InstalledDictionaries, SheetNamesAreValidWorksheetNames) {
  Dictionary d;
  for (Locale locale : {Locale::EN, Locale::JA})
    for (const char* key : {"dfmea_worksheet", "analysis_summary", "assumptions_limitations", "review_checklist",
                            "change_log", "sod_rating_criteria", "ap_matrix"}) {
      std::string name = d.translate(std::string("excel.sheet.") + key, locale);
      EXPECT_FALSE(name.empty());
      // Excel limits a sheet name to 31 characters. Code points are counted because a kana or
      // kanji usually takes three bytes in UTF-8: eleven of them are 33 bytes but a valid name.
      EXPECT_LE(engine::util::codepoint_length(name), 31u) << name;
      // Excel refuses these seven characters anywhere in a sheet name, and an apostrophe at its
      // start.
      EXPECT_EQ(name.find_first_of("\\*?:/[]"), std::string::npos) << name;
      EXPECT_NE(name.front(), '\'');
    }
}

// The workbook's column headers must be found again by the lint reader, which matches a header
// exactly (score 3) or by containing an alias longer than two characters (score 2).
TEST(InstalledDictionaries, ColumnLabelsAreOnesTheLintReaderRecognises) {
  struct Case {
    const char* key;
    const char* en_alias;
    const char* ja_alias;
    bool exact;
  };
  const Case cases[] = {
      {"higher_level_element", "higher level element", "上位レベル要素", true},
      {"function_focus", "function of focus element", "注目要素の機能", true},
      {"local_effect", "effect", "ローカル影響", false},
      {"failure_mode_fm", "failure mode", "故障モード (fm)", false},
      {"failure_cause_fc", "failure cause", "故障原因 (fc)", false},
      {"prevention_control", "prevention control", "予防管理 (pc)", false},
      {"detection_control", "detection control", "検出管理 (dc)", false},
      {"severity", "s", "重大度", false},
      {"occurrence", "o", "発生度", false},
      {"detection", "d", "検出度", false},
      {"action_priority", "ap", "ap", true},
  };
  Dictionary d;
  for (const auto& c : cases) {
    for (Locale locale : {Locale::EN, Locale::JA}) {
      // The header is lower-cased before it is compared, so the aliases in the table have to be in
      // lower case too, as in "故障モード (fm)" for a header ending in "(FM)".
      std::string header = engine::util::to_lower(d.translate(std::string("excel.column.") + c.key, locale));
      std::string alias = locale == Locale::EN ? c.en_alias : c.ja_alias;
      // The length is in code points: 重大度 has three and may be matched by containment, although
      // "ap" with two may not. In bytes it would be nine, and even a single kanji would pass as
      // long.
      bool short_alias = engine::util::codepoint_length(alias) <= 2;
      // A short alias has to equal the header, because a letter such as "s" occurs inside many
      // other labels. "s", "o", "d" and "ap" take this path whatever their exact flag says.
      if (c.exact || short_alias)
        EXPECT_TRUE(header == alias || (!short_alias && engine::util::contains(header, alias))) << header;
      else
        EXPECT_TRUE(engine::util::contains(header, alias)) << header;
    }
  }
  // The rating-reason columns must not compete with the rating columns for S, O and D.
  for (const char* key : {"severity_why", "occurrence_why", "detection_why"}) {
    std::string ja = d.translate(std::string("excel.column.") + key, Locale::JA);
    // Every reason label is held against all three rating aliases. Containing one would be enough
    // for a score of 2, and the reason column would become a candidate for that rating.
    for (const char* alias : {"重大度", "発生度", "検出度"}) EXPECT_FALSE(engine::util::contains(ja, alias)) << ja;
  }
}

}  // namespace

namespace {

// The installed dictionaries with one of them taken away or broken: a missing file is a
// file-not-found error naming it, a broken one the parser's error naming it; the other language
// keeps working, and Japanese falls back to English only for keys, never for a file.
TEST_F(SharedDictionary, OneDictionaryMissingOrBroken) {
  struct Case {
    const char* file;
    bool broken;
    bool en_works;
    bool ja_works;
  };
  const Case cases[] = {
      {"en.json", false, false, true},
      {"ja.json", false, true, false},
      {"en.json", true, false, true},
      {"ja.json", true, true, false},
  };
  // Both installed files have this key, so an error below comes from the damaged file and not from
  // the key.
  const std::string key = "excel.sheet.ap_matrix";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.broken ? " broken" : " missing"));
    fwtest::TempDir data;
    // Works on a copy, so the installed data stays as it is while one file is removed or
    // overwritten.
    fs::copy(engine::get_data_dir() / "i18n", data / "i18n", fs::copy_options::recursive);
    fs::path file = data / "i18n" / c.file;
    // The broken text stops right after a colon inside two open objects, so the parser runs out of
    // input.
    if (c.broken)
      fwtest::write_text(file, "{\"excel\": {\"sheet\": ");
    else
      fs::remove(file);
    // Each case has a directory of its own, so the shared instance is replaced and nothing cached
    // by the case before can answer.
    get_dictionary(data.path());
    // Both languages go through the same instance, English first, so a failed English load must
    // not spoil the Japanese look-up that follows.
    for (Locale locale : {Locale::EN, Locale::JA}) {
      bool works = locale == Locale::EN ? c.en_works : c.ja_works;
      if (works) {
        EXPECT_FALSE(t(key, locale).empty());
        continue;
      }
      try {
        t(key, locale);
        // ADD_FAILURE does not return as FAIL would, so the remaining languages and cases still
        // run.
        ADD_FAILURE() << "looked up in " << to_string(locale);
      } catch (const engine::FileNotFoundError& e) {
        // The kind of error has to fit the damage: not found for a removed file, a parse error for
        // a broken one. An exception of another type is not caught here and fails the test.
        EXPECT_FALSE(c.broken);
        EXPECT_EQ(std::string(e.what()), "Translation file not found: " + file.string());
      } catch (const engine::json::parse_error& e) {
        EXPECT_TRUE(c.broken);
        // rfind with position 0 tests for a prefix. The parser's own wording after the file name
        // is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Invalid JSON in " + file.string() + ": ", 0), 0u) << e.what();
      }
      // te raises file faults too: only a missing key gives the key back.
      EXPECT_ANY_THROW(te("error.file_not_found", locale, {{"path", "/x"}}));
    }
  }
}

}  // namespace
