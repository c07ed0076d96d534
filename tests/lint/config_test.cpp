/*
 * Checks how a YAML file becomes a LintConfig and what the linter then derives from it. Settings
 * in the file are laid over the defaults, so a missing path or an empty document gives the
 * defaults unchanged. From the rules section come two separate results: the set of enabled rules,
 * which has no value when nothing is switched off, and the options for single rules.
 */
#include "engine/lint/config.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "engine/exceptions.h"
#include "tests/support/support.h"

using namespace engine::lint;

TEST(LintConfig, NoPathGivesDefaults) {
  LintConfig config = load_config(std::nullopt);
  // Equality alone would hold for whatever the defaults are, so the next lines pin the values
  // themselves.
  EXPECT_EQ(config, LintConfig{});
  EXPECT_EQ(config.template_, "aiag_vda_1st_ed");
  EXPECT_EQ(config.language, "ja");
  EXPECT_TRUE(config.forward_fill);
  EXPECT_EQ(config.score_weights.at("completeness"), 0.3);
  // No value means that every rule runs, which is not the same as an empty set.
  EXPECT_FALSE(config.get_enabled_rules().has_value());
  EXPECT_TRUE(config.get_rule_configs().empty());
}

TEST(LintConfig, MissingFileAndBadYaml) {
  fwtest::TempDir dir;
  try {
    load_config(dir / "faultweave-lint.yaml");
    FAIL();
  } catch (const engine::FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "設定ファイルが見つかりません: " + (dir / "faultweave-lint.yaml").string());
  }
  fwtest::write_text(dir / "bad.yaml", "rules: [unclosed\n");
  // Broken syntax surfaces as yaml-cpp's own exception. A valid document that is not a mapping
  // gives InputError, and a value that is no boolean again fails in yaml-cpp.
  EXPECT_THROW(load_config(dir / "bad.yaml"), YAML::Exception);
  fwtest::write_text(dir / "list.yaml", "- a\n- b\n");
  EXPECT_THROW(load_config(dir / "list.yaml"), engine::InputError);
  fwtest::write_text(dir / "ff.yaml", "forward_fill: maybe\n");
  EXPECT_THROW(load_config(dir / "ff.yaml"), YAML::Exception);
}

TEST(LintConfig, EmptyDocumentIsDefaults) {
  fwtest::TempDir dir;
  fwtest::write_text(dir / "empty.yaml", "# nothing configured\n");
  EXPECT_EQ(load_config(dir / "empty.yaml"), LintConfig{});
}

TEST(LintConfig, RulesWeightsAndScalars) {
  fwtest::TempDir dir;
  // Each rule entry shows another form: false switches a rule off, a mapping leaves it on and may
  // carry options, and plain text is dropped.
  fwtest::write_text(dir / "faultweave-lint.yaml", R"(template: custom_sheet
language: en
forward_fill: false
rules:
  R003: false
  R009:
    min_chars_ja: 5
    note: "quoted 5"
  R002:
    enabled: true
  R777: false
  R004: some text
score_weights:
  compliance: 0.4
)");
  LintConfig config = load_config(dir / "faultweave-lint.yaml");
  EXPECT_EQ(config.template_, "custom_sheet");
  EXPECT_EQ(config.language, "en");
  EXPECT_FALSE(config.forward_fill);
  EXPECT_EQ(config.score_weights.at("compliance"), 0.4);
  EXPECT_EQ(config.score_weights.at("completeness"), 0.3);  // merged over the defaults
  EXPECT_FALSE(config.rules.contains("R004"));               // neither a mapping nor a boolean

  auto enabled = config.get_enabled_rules();
  ASSERT_TRUE(enabled.has_value());
  // Only R003 is taken away. R002, R004 and R009 stay in, and R777 does not lower the count
  // because it is not in ALL_RULES.
  EXPECT_EQ(enabled->size(), ALL_RULES().size() - 1);
  EXPECT_FALSE(enabled->contains("R003"));
  EXPECT_FALSE(enabled->contains("R777"));  // ids that name no rule are ignored
  EXPECT_TRUE(enabled->contains("R009"));

  auto configs = config.get_rule_configs();
  // R002 is absent because its mapping holds only enabled, which is a switch and not an option.
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs.at("R009"), (engine::ordered_json{{"min_chars_ja", 5}, {"note", "quoted 5"}}));
  // Needed besides the comparison above, since JSON numbers compare by value and 5.0 would equal
  // 5.
  EXPECT_TRUE(configs.at("R009")["min_chars_ja"].is_number_integer());
}

TEST(LintConfig, OnlyEnabledEntriesMeanAllRules) {
  fwtest::TempDir dir;
  fwtest::write_text(dir / "faultweave-lint.yaml", "rules:\n  R001:\n    enabled: true\n");
  LintConfig config = load_config(dir / "faultweave-lint.yaml");
  // Enabling R001 by name does not limit the run to R001; only a switched-off rule produces a set.
  EXPECT_FALSE(config.get_enabled_rules().has_value());
  EXPECT_TRUE(config.get_rule_configs().empty());
}
