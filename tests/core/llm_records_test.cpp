/*
 * Pins the text labels of evidence sources and the default values of freshly made LLM records.
 * Labels are checked in both directions, so each table row must survive a round trip through
 * to_string and parse_evidence_source.
 */
#include <gtest/gtest.h>

#include "engine/models/llm.h"

namespace {

using namespace engine::models;

TEST(LlmRecords, EvidenceSourceTexts) {
  struct Case {
    EvidenceSource source;
    std::string text;
  };
  const Case cases[] = {
      {EvidenceSource::BOM, "BOM"},           {EvidenceSource::SCHEMATIC, "Schematic"}, {EvidenceSource::LLM, "LLM"},
      {EvidenceSource::TEMPLATE, "Template"}, {EvidenceSource::USER, "User"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.source), c.text);
    EXPECT_EQ(parse_evidence_source(c.text), c.source);
  }
  // Parsing is case-sensitive: "Template" is accepted above while "template" is not. Unknown or
  // empty text gives an empty optional, so a caller has to check the result before using it.
  EXPECT_FALSE(parse_evidence_source("template").has_value());
  EXPECT_FALSE(parse_evidence_source("").has_value());
}

TEST(LlmRecords, Defaults) {
  RankedFailureMode r;
  EXPECT_EQ(r.failure_mode_id, 0);
  EXPECT_EQ(r.rank, 0);
  EXPECT_DOUBLE_EQ(r.relevance_score, 0.0);
  EXPECT_EQ(r.base_occurrence, 5);
  EXPECT_EQ(r.base_detection, 5);
  EXPECT_TRUE(r.mode.empty());
  EXPECT_TRUE(r.mode_en.empty());

  SODEstimate e;
  EXPECT_EQ(e.severity, 5);
  EXPECT_EQ(e.occurrence, 5);
  EXPECT_EQ(e.detection, 5);
  EXPECT_EQ(e.confidence, Confidence::MEDIUM);
  EXPECT_TRUE(e.severity_why.empty());

  LLMConfig c;
  EXPECT_EQ(c.backend_type, "template");
  EXPECT_DOUBLE_EQ(c.temperature, 0.3);
  EXPECT_EQ(c.max_tokens, 1024);
  EXPECT_EQ(c.timeout, 30);
  EXPECT_TRUE(c.fallback_to_template);
  EXPECT_TRUE(c.api_key.empty());
}

}  // namespace
