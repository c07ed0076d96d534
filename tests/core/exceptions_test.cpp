#include "engine/exceptions.h"

#include <gtest/gtest.h>

namespace {

using namespace engine;

TEST(Exceptions, InputErrorCarriesMessageDetailAndHint) {
  InputError e("x", "", "y");
  EXPECT_STREQ(e.what(), "x");
  EXPECT_EQ(e.message(), "x");
  EXPECT_EQ(e.detail, "");
  EXPECT_EQ(e.user_hint, "y");
  FaultweaveError bare("only");
  EXPECT_EQ(bare.detail, "");
  EXPECT_EQ(bare.user_hint, "");
}

TEST(Exceptions, SchematicParseErrorIsCaughtAsInputErrorAndAsMissingFile) {
  auto thrower = [] { throw SchematicParseError("Schematic file not found: a.kicad_sch", "d", "h"); };
  bool as_input = false, as_missing = false, as_std = false;
  try {
    thrower();
  } catch (const InputError& e) {
    as_input = e.user_hint == "h" && e.detail == "d";
  }
  try {
    thrower();
  } catch (const FileNotFoundError& e) {
    as_missing = std::string(e.what()) == "Schematic file not found: a.kicad_sch";
  }
  try {
    thrower();
  } catch (const std::exception& e) {  // one std::exception base: no ambiguity at the service boundary
    as_std = std::string(e.what()) == "Schematic file not found: a.kicad_sch";
  }
  EXPECT_TRUE(as_input);
  EXPECT_TRUE(as_missing);
  EXPECT_TRUE(as_std);
}

TEST(Exceptions, FamilyKindsMatchTheirBases) {
  struct Case {
    std::function<void()> raise;
    bool input, processing, output;
  };
  std::vector<Case> cases = {
      {[] { throw BOMParseError("b"); }, true, false, false},
      {[] { throw NetlistParseError("n"); }, true, false, false},
      {[] { throw DatabaseError("d"); }, false, true, false},
      {[] { throw ProcessingError("p"); }, false, true, false},
      {[] { throw OutputError("o"); }, false, false, true},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
    } catch (const FaultweaveError& e) {
      EXPECT_EQ(dynamic_cast<const InputError*>(&e) != nullptr, c.input) << e.what();
      EXPECT_EQ(dynamic_cast<const ProcessingError*>(&e) != nullptr, c.processing) << e.what();
      EXPECT_EQ(dynamic_cast<const OutputError*>(&e) != nullptr, c.output) << e.what();
      EXPECT_EQ(dynamic_cast<const FileNotFoundError*>(&e), nullptr);
    }
  }
}

TEST(Exceptions, TypeNameIsDemangled) {
  EXPECT_EQ(exception_type_name(OutputError("o")), "engine::OutputError");
}

}  // namespace
