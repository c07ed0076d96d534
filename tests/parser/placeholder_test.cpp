#include <gtest/gtest.h>

#include "engine/models/circuit.h"

// Replaced by the readers' own tests.
TEST(ParserArea, LinksWithCore) {
  engine::models::SchematicData empty;
  EXPECT_TRUE(empty.components.empty());
}
