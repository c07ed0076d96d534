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

namespace {

using engine::parser::normalize_header;

TEST(ColumnAliases, HeadersAreComparedNormalised) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Qty ", "qty"},
      {"QTY.", "qty"},
      {"Qty (pcs)", "qty"},
      {"Connections (Ref.pin)", "connections"},
      {"Mfr. Part #", "mfr part #"},
      {"Manufacturer_Part_Number", "manufacturer part number"},
      {"Part  \t Number:", "part number"},
      {"\xEF\xBC\xB1\xEF\xBD\x94\xEF\xBD\x99", "qty"},                           // full-width Ｑｔｙ
      {"\xEF\xBE\x8C\xEF\xBD\xAF\xEF\xBE\x84\xEF\xBE\x8C\xEF\xBE\x9F\xEF\xBE\x98\xEF\xBE\x9D\xEF\xBE\x84",
       "フットプリント"},                                                            // half-width katakana
      {"数量：", "数量"},                                                            // full-width colon
      {"(Ref)", "(ref)"},  // a bracket group that is the whole name stays
  };
  for (const auto& [header, normalised] : cases) EXPECT_EQ(normalize_header(header), normalised) << header;
}

TEST(ColumnAliases, HeaderRowIsTheBestMatchNotTheFirstRow) {
  using engine::parser::find_header_row;
  auto h = find_header_row("# note\nTitle,Body module\n\nNet,Ref,Pin\nGND,U1,1\n", engine::parser::NETLIST_COLUMN_ALIASES,
                           "net");
  EXPECT_EQ(h.row_number, 4u);
  EXPECT_EQ(h.cells, (std::vector<std::string>{"Net", "Ref", "Pin"}));
  // The row with the required field wins over one that maps more fields without it.
  auto b = find_header_row("Value,Footprint,Qty,MPN\nRef,Value\nR1,1k\n", engine::parser::BOM_COLUMN_ALIASES,
                           "reference");
  EXPECT_EQ(b.row_number, 2u);
  // Its own delimiter: a title line with semicolons does not decide the table's.
  auto d = find_header_row("Project; BCM\nRef\tValue\nR1\t1k\n", engine::parser::BOM_COLUMN_ALIASES, "reference");
  EXPECT_EQ(d.delimiter, '\t');
}

}  // namespace
