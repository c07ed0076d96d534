/*
 * Throws the program's error types and checks what reaches the handler: message, detail, hint,
 * message key and class. error_kind_of sorts a caught std::exception into a kind, and the tests
 * compare that with the classes the error can be cast to. SchematicParseError is the special case,
 * being both an InputError and a FileNotFoundError.
 */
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
  // Thrown anew for each handler, because one throw enters just the first clause that matches.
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
    ErrorKind kind;
    bool missing = false;  // also a FileNotFoundError
  };
  std::vector<Case> cases = {
      {[] { throw BOMParseError("b"); }, ErrorKind::INPUT},
      {[] { throw NetlistParseError("n"); }, ErrorKind::INPUT},
      {[] { throw SchematicParseError("s"); }, ErrorKind::INPUT, true},
      {[] { throw DatabaseError("d"); }, ErrorKind::PROCESSING},
      {[] { throw ProcessingError("p"); }, ErrorKind::PROCESSING},
      {[] { throw OutputError("o"); }, ErrorKind::OUTPUT},
      {[] { throw FaultweaveError("f"); }, ErrorKind::OTHER},
      {[] { throw FileNotFoundError("File not found: x"); }, ErrorKind::OTHER, true},
      {[] { throw std::runtime_error("r"); }, ErrorKind::OTHER},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
      // Reached when a case throws nothing, which would otherwise pass unnoticed; it records the
      // failure and lets the loop go on.
      ADD_FAILURE() << "nothing raised";
    } catch (const std::exception& e) {
      // A missing file does not decide the kind: SchematicParseError is INPUT, while a bare
      // FileNotFoundError is OTHER, like std::runtime_error.
      EXPECT_EQ(error_kind_of(e), c.kind) << e.what();
      const bool input = c.kind == ErrorKind::INPUT, processing = c.kind == ErrorKind::PROCESSING;
      // e refers to the thrown object itself, so dynamic_cast on its address sees the real class
      // and gives null when that base is absent.
      EXPECT_EQ(dynamic_cast<const InputError*>(&e) != nullptr, input) << e.what();
      EXPECT_EQ(dynamic_cast<const ProcessingError*>(&e) != nullptr, processing) << e.what();
      EXPECT_EQ(dynamic_cast<const OutputError*>(&e) != nullptr, c.kind == ErrorKind::OUTPUT) << e.what();
      EXPECT_EQ(dynamic_cast<const FileNotFoundError*>(&e) != nullptr, c.missing) << e.what();
    }
  }
}

// A key travels with the error unchanged, beside the English message.
TEST(Exceptions, MessageKeyTravelsWithTheError) {
  try {
    throw SchematicParseError({"error.file_not_found", {{"path", "/x.kicad_sch"}}}, "Schematic not found: /x.kicad_sch");
  } catch (const InputError& e) {
    EXPECT_EQ(e.message(), "Schematic not found: /x.kicad_sch");
    EXPECT_EQ(e.key.name, "error.file_not_found");
    ASSERT_EQ(e.key.args.size(), 1u);
    EXPECT_EQ(e.key.args[0], (std::pair<std::string, std::string>{"path", "/x.kicad_sch"}));
  }
  // Without a key the name is empty, so a caller can tell there is just the English message.
  EXPECT_TRUE(OutputError("o").key.name.empty());
}

TEST(Exceptions, TypeNameIsDemangled) {
  // The readable qualified name is expected, not the raw typeid form such as
  // N6engine11OutputErrorE.
  EXPECT_EQ(exception_type_name(OutputError("o")), "engine::OutputError");
}

}  // namespace
