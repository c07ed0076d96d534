#include "engine/parser/sexp_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/exceptions.h"
#include "tests/support/support.h"

using namespace engine::parser;

namespace {

SexpNode L(std::vector<SexpNode> items) { return SexpNode::list(std::move(items)); }
SexpNode A(std::string_view text) { return SexpNode::leaf(text); }

}  // namespace

TEST(SexpNode, LeavesAndListsKeepTheirContent) {
  std::string long_text(100, 'x');
  SexpNode tree = L({A("kicad_sch"), A("short"), A(long_text), L({}), A("")});
  ASSERT_EQ(tree.size(), 5u);
  EXPECT_TRUE(tree.has_tag("kicad_sch"));
  EXPECT_EQ(tree[1].text(), "short");
  EXPECT_EQ(tree[2].text(), long_text);
  EXPECT_TRUE(tree[3].is_list());
  EXPECT_EQ(tree[3].size(), 0u);
  EXPECT_TRUE(tree[4].is_leaf());
  EXPECT_EQ(tree[4].text(), "");
  EXPECT_TRUE(tree[0].items().empty());  // a leaf has no elements
  EXPECT_TRUE(tree.text().empty());      // a sequence has no text

  SexpNode copy = tree;
  EXPECT_EQ(copy, tree);
  EXPECT_NE(copy[2].text().data(), tree[2].text().data());  // the copy is deep
  SexpNode moved = std::move(copy);
  EXPECT_EQ(moved, tree);
  EXPECT_NE(moved, L({A("kicad_sch")}));
  EXPECT_NE(A("a"), L({A("a")}));
  EXPECT_EQ(SexpNode(), L({}));
}

TEST(SexpNode, ParsedTreesOutliveTheirTextAndCopyIndependently) {
  std::string text = "(lib_symbols (symbol \"Connector_Generic:Conn_01x04_Pin_Socket\" (pin 1)) (x))";
  SexpNode tree = parse_sexp(text);
  text.assign(text.size(), '#');
  SexpNode symbol = tree[1];  // a copy of a node inside the tree
  SexpNode moved_tree = std::move(tree);
  EXPECT_EQ(moved_tree[1][1].text(), "Connector_Generic:Conn_01x04_Pin_Socket");
  moved_tree = SexpNode();    // the whole tree goes; the copy stays
  EXPECT_EQ(symbol, L({A("symbol"), A("Connector_Generic:Conn_01x04_Pin_Socket"), L({A("pin"), A("1")})}));
  std::vector<SexpNode> parts = {parse_sexp("(a \"a text longer than sixteen bytes\")")[1], A("b")};
  EXPECT_EQ(SexpNode::list(parts), L({A("a text longer than sixteen bytes"), A("b")}));
  EXPECT_EQ(parse_sexp("atom-longer-than-sixteen-bytes"), A("atom-longer-than-sixteen-bytes"));
  EXPECT_EQ(parse_sexp("()"), SexpNode());
}

// The reader sizes its arena from the text; texts whose trees outgrow that estimate many times
// over (one-letter atoms, empty lists) or fill it with long leaves must read just the same.
TEST(SexpParse, LargeTreesOfEveryDensityReadWhole) {
  struct Case {
    const char* name;
    std::string element_text;
    SexpNode element;
  };
  const std::string long_leaf = "a-leaf-longer-than-an-inline-text";
  const std::vector<Case> cases = {
      {"one-letter atoms", "a ", A("a")},
      {"empty lists", "()", L({})},
      {"long quoted leaves", "\"" + long_leaf + "\" ", A(long_leaf)},
      {"nested lists", "((a) (b \"" + long_leaf + "\")) ", L({L({A("a")}), L({A("b"), A(long_leaf)})})},
  };
  const std::size_t count = 200000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "(top ";
    for (std::size_t i = 0; i < count; ++i) text += c.element_text;
    text += "(end))";
    SexpNode tree = parse_sexp(text);
    ASSERT_EQ(tree.size(), count + 2);
    EXPECT_EQ(tree[0].text(), "top");
    for (std::size_t i = 1; i <= count; i += 997) ASSERT_EQ(tree[i], c.element) << "element " << i;
    EXPECT_EQ(tree[count], c.element);
    EXPECT_EQ(tree[count + 1], L({A("end")}));
    SexpNode copy = tree;  // every node reachable and intact
    tree = SexpNode();
    EXPECT_EQ(copy[count], c.element);
  }
}

TEST(SexpParse, ReadsAtomsListsAndStrings) {
  SexpNode n = parse_sexp("(a (b c) \"d e\")");
  EXPECT_EQ(n, L({A("a"), L({A("b"), A("c")}), A("d e")}));

  // A quoted string and an atom with the same characters read the same.
  EXPECT_EQ(parse_sexp("(x \"y\")"), parse_sexp("(x y)"));
  EXPECT_EQ(parse_sexp("()"), L({}));
  EXPECT_EQ(parse_sexp("just-an-atom"), A("just-an-atom"));
  EXPECT_EQ(parse_sexp("\"\""), A(""));
  EXPECT_EQ(parse_sexp("(a\"b c)"), L({A("a\"b"), A("c")}));  // a quote inside an atom belongs to it
  EXPECT_EQ(parse_sexp("(s \"line1\nline2\")"), L({A("s"), A("line1\nline2")}));
  EXPECT_EQ(parse_sexp("(\"\xE6\x97\xA5\xE6\x9C\xAC\")"), L({A("\xE6\x97\xA5\xE6\x9C\xAC")}));
}

TEST(SexpParse, CommentsOnlyBetweenNodes) {
  EXPECT_EQ(parse_sexp("(a ; note\n b)"), L({A("a"), A("b")}));
  EXPECT_EQ(parse_sexp("; header\n(a)"), L({A("a")}));
  // A semicolon right after an atom's characters is part of that atom, up to the next delimiter.
  EXPECT_EQ(parse_sexp("(a;b c)"), L({A("a;b"), A("c")}));
  EXPECT_EQ(parse_sexp("(\"a;b\")"), L({A("a;b")}));
}

TEST(SexpParse, EscapesInQuotedStrings) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"("x\qy")", "x\\qy"},  {R"("x\ny")", "x\ny"}, {R"("x\ty")", "x\ty"},
      {R"("x\"y")", "x\"y"},   {R"("x\\y")", "x\\y"}, {R"("x\ry")", "x\\ry"},
      {R"("a\\\"b")", "a\\\"b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parse_sexp(c.input), A(c.expected));
  }
}

TEST(SexpParse, IgnoresWhateverFollowsTheFirstNode) {
  EXPECT_EQ(parse_sexp("(a) (b)"), L({A("a")}));
  EXPECT_EQ(parse_sexp("(a))"), L({A("a")}));
  EXPECT_EQ(parse_sexp("  (a)  ; trailing comment"), L({A("a")}));
}

TEST(SexpParse, ByteOrderMarkIsAnAtomNotWhitespace) {
  SexpNode n = parse_sexp("\xEF\xBB\xBF(kicad_sch)");
  ASSERT_TRUE(n.is_leaf());
  EXPECT_EQ(n.text(), "\xEF\xBB\xBF");
  EXPECT_TRUE(parse_sexp("\f(a)").is_leaf());  // nor is a form feed whitespace
}

TEST(SexpParse, ErrorsCarryMessageAndCodePointPosition) {
  struct Case {
    std::string input;
    std::string message;
    long long position;
  } cases[] = {
      {"", "Empty input", 0},
      {"   ", "Empty input", 3},
      {"; only a comment", "Empty input", 16},
      {")", "Unexpected ')'", 0},
      {"  )(a)", "Unexpected ')'", 2},
      {"(a", "Unclosed parenthesis", 2},
      {"(a (b c)", "Unclosed parenthesis", 8},
      {"(a \"open", "Unterminated quoted string", 8},
      {"\"abc\\", "Unexpected end in escape sequence", 5},
      {"(a \"x\\\"", "Unterminated quoted string", 7},
      // Positions count code points: three two-byte characters before the end.
      {"(\xC3\xA9\xC3\xA9\xC3\xA9", "Unclosed parenthesis", 4},
      {"(\"\xE6\x97\xA5\xE6\x9C\xAC", "Unterminated quoted string", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    try {
      parse_sexp(c.input);
      ADD_FAILURE() << "no error";
    } catch (const SexpParseError& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.position, c.position);
      EXPECT_EQ(std::string(e.what()), c.message + " (position: " + std::to_string(c.position) + ")");
    }
  }
}

TEST(SexpParse, ErrorWithoutPositionIsTheBareMessage) {
  SexpParseError e("Something", -1);
  EXPECT_STREQ(e.what(), "Something");
  // Not part of the engine's error family.
  const std::exception& base = e;
  EXPECT_EQ(dynamic_cast<const engine::FaultweaveError*>(&base), nullptr);
}

TEST(SexpParse, DeepNestingStopsAtTheLimitWithoutExhaustingTheStack) {
  std::string ok(MAX_SEXP_DEPTH, '(');
  ok += "x" + std::string(MAX_SEXP_DEPTH, ')');
  SexpNode n = parse_sexp(ok);
  std::size_t depth = 0;
  for (const SexpNode* p = &n; p->is_list(); p = &(*p)[0]) ++depth;
  EXPECT_EQ(depth, MAX_SEXP_DEPTH);

  std::string deep(1'000'000, '(');
  try {
    parse_sexp(deep);
    ADD_FAILURE() << "no error";
  } catch (const SexpParseError& e) {
    EXPECT_EQ(e.position, static_cast<long long>(MAX_SEXP_DEPTH));
    EXPECT_NE(std::string(e.what()).find("Nesting too deep"), std::string::npos);
  }
}

TEST(SexpFind, FindNodesInDocumentOrderIncludingSelf) {
  SexpNode n = parse_sexp("(a (a 1) (b (a 2)) x)");
  auto hits = find_nodes(n, "a");
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0], &n);
  EXPECT_EQ(*hits[1], parse_sexp("(a 1)"));
  EXPECT_EQ(*hits[2], parse_sexp("(a 2)"));
  EXPECT_TRUE(find_nodes(A("a"), "a").empty());
  EXPECT_TRUE(find_nodes(n, "zzz").empty());
  EXPECT_EQ(find_first_node(n, "b"), &n[2]);
  EXPECT_EQ(find_first_node(n, "zzz"), nullptr);
  EXPECT_EQ(find_first_node(A("b"), "b"), nullptr);
}

TEST(SexpFind, NodeValuesLookAtDirectChildrenOnly) {
  SexpNode n = parse_sexp("(root (x) (x 5) (x 6 7) (y (z 1)) (w (z 1)))");
  EXPECT_EQ(get_node_value(n, "x"), "5");
  EXPECT_EQ(get_node_value(n, "q"), "");
  EXPECT_EQ(get_node_value(n, "q", "dflt"), "dflt");
  EXPECT_EQ(get_node_value(n, "z", "none"), "none");  // nested, not direct
  EXPECT_EQ(get_node_values(n, "x"), (std::vector<std::string>{"5", "6"}));
  EXPECT_TRUE(get_node_values(n, "q").empty());
  // A sequence in second place reads as its S-expression text.
  EXPECT_EQ(get_node_value(n, "y"), "(z 1)");
  EXPECT_EQ(get_node_value(A("x"), "x", "d"), "d");
}

TEST(SexpText, WritesBackWhatReadsTheSame) {
  const char* inputs[] = {"(a b)", "(a \"b c\" \"\" \"q\\\"x\" (n \"l\\nm\"))", "(\"(\" \")\" \";x\" \"a\\\\b\")"};
  for (const char* in : inputs) {
    SCOPED_TRACE(in);
    SexpNode n = parse_sexp(in);
    EXPECT_EQ(parse_sexp(to_sexp_text(n)), n);
  }
}

TEST(SexpFile, NormalisesLineEndingsAndRejectsBadUtf8) {
  fwtest::TempDir dir;
  fwtest::write_text(dir / "crlf.txt", "(a \"x\r\ny\rz\")\r\n");
  EXPECT_EQ(parse_sexp_file(dir / "crlf.txt"), L({A("a"), A("x\ny\nz")}));

  // Positions in files count the decoded text, after CR LF became LF.
  fwtest::write_text(dir / "open.txt", "(a\r\n\xC3\xA9");
  try {
    parse_sexp_file(dir / "open.txt");
    ADD_FAILURE() << "no error";
  } catch (const SexpParseError& e) {
    EXPECT_EQ(e.position, 4);
  }

  fwtest::write_text(dir / "latin1.txt", "(a \"caf\xE9\")");
  EXPECT_THROW(parse_sexp_file(dir / "latin1.txt"), TextDecodeError);

  try {
    parse_sexp_file(dir / "missing.txt");
    ADD_FAILURE() << "no error";
  } catch (const engine::FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "File not found: " + (dir / "missing.txt").string());
  }
}
