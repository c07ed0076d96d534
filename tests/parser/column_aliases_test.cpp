#include "engine/parser/column_aliases.h"

#include <gtest/gtest.h>

namespace {

using namespace engine::parser;

TEST(ColumnAliases, LeftmostMatchWinsAndEachHeaderFillsOneField) {
  ColumnMap m = build_column_map({" Designator ", "Comment", "Ref", "Package", "Supplier", "", "Supplier"},
                                 BOM_COLUMN_ALIASES);
  EXPECT_EQ(m.index_of("reference"), 0u);
  EXPECT_EQ(m.index_of("value"), 1u);  // comment is the value in the shared table
  EXPECT_EQ(m.index_of("footprint"), 3u);
  EXPECT_EQ(m.headers.at("reference"), "Designator");  // trimmed, case kept
  // The second reference column is left unmapped; an empty header contributes ""; distinct, sorted.
  EXPECT_EQ(m.unmapped, (std::vector<std::string>{"", "Ref", "Supplier"}));
  EXPECT_EQ(m.index_of("mpn"), static_cast<std::size_t>(-1));
  std::vector<std::string> order;
  for (const auto& [field, col] : m.indices) order.push_back(field);
  EXPECT_EQ(order, (std::vector<std::string>{"reference", "value", "footprint"}));
}

TEST(ColumnAliases, TableOrderDecidesSharedAliases) {
  // "type" is both a BOM category alias and a netlist pin-type alias; "part" is a reference only
  // in the BOM table.
  EXPECT_EQ(build_column_map({"Part", "Type"}, BOM_COLUMN_ALIASES).index_of("category"), 1u);
  EXPECT_EQ(build_column_map({"Part", "Type"}, BOM_COLUMN_ALIASES).index_of("reference"), 0u);
  ColumnMap net = build_column_map({"Signal", "Component", "Pin#", "Function", "Direction", "Type"},
                                   NETLIST_COLUMN_ALIASES);
  EXPECT_EQ(net.index_of("net"), 0u);
  EXPECT_EQ(net.index_of("reference"), 1u);
  EXPECT_EQ(net.index_of("pin"), 2u);
  EXPECT_EQ(net.index_of("pin_name"), 3u);
  EXPECT_EQ(net.index_of("pin_type"), 4u);
  EXPECT_EQ(net.unmapped, std::vector<std::string>{"Type"});
}

TEST(ColumnAliases, DelimiterFromFirstLineOnly) {
  const std::pair<const char*, char> cases[] = {
      {"Designator;Comment;Footprint\nR1;10k;0603", ';'},
      {"Designator;Comment\tFootprint\n", '\t'},
      {"Ref,Value\nR1;R2\tx", ','},
      {"Ref,Val;ue", ';'},
      {"", ','},
  };
  for (const auto& [text, d] : cases) EXPECT_EQ(detect_delimiter(text), d) << text;
}

TEST(ColumnAliases, CategoryFromReferencePrefix) {
  const std::pair<const char*, const char*> cases[] = {
      {"R12", "Resistor"}, {"led3", "LED"},     {"FB2", "Ferrite Bead"}, {"U1A", "Unknown"}, {"TP1", "Unknown"},
      {"", "Unknown"},     {"SW10", "Switch"},  {"J", "Connector"},      {"p4", "Connector"}, {"12", "Unknown"},
  };
  for (const auto& [ref, cat] : cases) EXPECT_EQ(infer_category(ref, "ignored"), cat) << ref;
}

TEST(ColumnAliases, HeaderListTextQuotesLikeAListOfTexts) {
  EXPECT_EQ(header_list_text({"Ref", "Value"}), "['Ref', 'Value']");
  EXPECT_EQ(header_list_text({}), "[]");
  EXPECT_EQ(header_list_text({"it's", "a\"b'c", "tab\t"}), "[\"it's\", 'a\"b\\'c', 'tab\\t']");
}

}  // namespace
