#include "engine/parser/sexp_parser.h"

#include <gtest/gtest.h>

#include <optional>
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

TEST(SexpParse, ErrorsCarryMessageCodePointPositionLineAndColumn) {
  struct Case {
    std::string input;
    std::string message;
    long long position;
    long long line;
    long long column;
  } cases[] = {
      {"", "Empty input", 0, 1, 1},
      {"   ", "Empty input", 3, 1, 4},
      {"; only a comment", "Empty input", 16, 1, 17},
      {")", "Unexpected ')'", 0, 1, 1},
      {"  )(a)", "Unexpected ')'", 2, 1, 3},
      {"(a", "Unclosed parenthesis", 2, 1, 3},
      {"(a (b c)", "Unclosed parenthesis", 8, 1, 9},
      {"(a \"open", "Unterminated quoted string", 8, 1, 9},
      {"\"abc\\", "Unexpected end in escape sequence", 5, 1, 6},
      {"(a \"x\\\"", "Unterminated quoted string", 7, 1, 8},
      // Positions and columns count code points: three two-byte characters before the end.
      {"(\xC3\xA9\xC3\xA9\xC3\xA9", "Unclosed parenthesis", 4, 1, 5},
      {"(\"\xE6\x97\xA5\xE6\x9C\xAC", "Unterminated quoted string", 4, 1, 5},
      // Lines as an editor counts them; the column restarts after each line feed.
      {"(a\n  (b", "Unclosed parenthesis", 7, 2, 5},
      {"(kicad_sch\n  (title \"\xE6\x97\xA5", "Unterminated quoted string", 22, 2, 12},
      {"(a)\n\n\n", "", -1, 0, 0},  // fine: whatever follows the first node is ignored
      {"\n\n)", "Unexpected ')'", 2, 3, 1},
      {"(a\n\"x\ny", "Unterminated quoted string", 7, 3, 2},  // a raw line break inside a string counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    if (c.position < 0) {
      EXPECT_NO_THROW(parse_sexp(c.input));
      continue;
    }
    try {
      parse_sexp(c.input);
      ADD_FAILURE() << "no error";
    } catch (const SexpParseError& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.position, c.position);
      EXPECT_EQ(e.line, c.line);
      EXPECT_EQ(e.column, c.column);
      EXPECT_EQ(std::string(e.what()),
                c.message + " (line " + std::to_string(c.line) + ", column " + std::to_string(c.column) + ")");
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

namespace {

// A large file laid out as KiCad writes one: the top list's items each start a line under it,
// indented by `indent`, with nested lists, quoted texts and comments inside them.
std::string kicad_like_text(const std::string& indent, std::size_t items, const std::string& extra_in_item = "") {
  std::string t = "(kicad_sch (version 20231120) (generator \"eeschema\")\n";
  for (std::size_t i = 0; i < items; ++i) {
    t += "\n" + indent + "(symbol (lib_id \"Device:R\") (at " + std::to_string(i % 977) + " 25.4 90)\n";
    t += indent + indent + "(property \"Reference\" \"R" + std::to_string(i) + "\" (at 1 2 0)\n";
    t += indent + indent + indent + "(effects (font (size 1.27 1.27)) hide))\n";
    t += indent + indent + "; a comment line (with a parenthesis\n";
    t += indent + indent + "(uuid \"0000-" + std::to_string(i) + "\")" + extra_in_item + ")";
  }
  t += "\n)\n";
  return t;
}

std::string error_of(const std::string& text, std::size_t threads) {
  try {
    parse_sexp(text, threads);
  } catch (const SexpParseError& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

// A large text is read in pieces on several threads; the tree must be the one a single pass
// reads, whatever lies where the text is cut.
TEST(SexpPieces, LargeTextsReadInPiecesGiveTheSinglePassTree) {
  const std::string split_marker_in_text = " (text \"a note\n\t(not an item\n\t(nor this)\")";
  struct Case {
    const char* name;
    std::string text;
    bool cuts;  // surely read in pieces (rather than left to the single pass)
  };
  const std::vector<Case> cases = {
      {"KiCad 8 layout (tabs)", kicad_like_text("\t", 12000), true},
      {"KiCad 6 layout (two spaces)", kicad_like_text("  ", 12000), true},
      // Quoted texts holding what looks like the start of an item on a new line, in every item:
      // cuts that land inside them must not change the tree.
      {"item starts inside quoted texts", kicad_like_text("\t", 9000, split_marker_in_text), false},
      {"everything on one line", "(top " + std::string(3 << 20, 'a') + " (b))", false},
      {"top list closed early, the rest ignored",
       "(kicad_sch\n\t(a))\n\t(b)" + kicad_like_text("\t", 12000).substr(10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.text.size(), 2u << 20);
    SexpNode single = parse_sexp(c.text, 1);
    for (std::size_t threads : {2, 4, 7}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(parse_sexp(c.text, threads), single);
      std::optional<SexpNode> pieces = parse_sexp_in_pieces(c.text, threads, threads);
      EXPECT_TRUE(pieces.has_value() || !c.cuts);
      if (pieces) {
        EXPECT_EQ(*pieces, single);
      }
    }
  }
  // The tree read in pieces owns all its parts: it outlives its text and copies deeply.
  std::string text = kicad_like_text("\t", 12000);
  std::optional<SexpNode> tree = parse_sexp_in_pieces(text, 5, 5);
  ASSERT_TRUE(tree.has_value());
  SexpNode expected = parse_sexp(text, 1);
  text.assign(text.size(), '#');
  SexpNode copy = *tree;
  tree.reset();
  EXPECT_EQ(copy, expected);
}

// A malformed large text gives the single pass's error, with its position, however it is cut.
TEST(SexpPieces, MalformedLargeTextsGiveTheSinglePassError) {
  const std::string good = kicad_like_text("\t", 12000);
  const std::size_t middle = good.find("\n\t(symbol", good.size() / 2);
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // how the single pass's message starts, or "no error"
  };
  const std::vector<Case> cases = {
      {"quote left open near the end", good.substr(0, good.size() - 3) + "\n\t(a \"open\n)\n",
       "Unterminated quoted string"},
      {"unclosed list in the middle", good.substr(0, middle) + "\n\t(a (b)" + good.substr(middle), "Unclosed"},
      {"stray parenthesis closes the top early, text follows",
       good.substr(0, middle) + "\n\t)" + good.substr(middle), "no error"},
      {"truncated", good.substr(0, good.size() - 4000), "Unclosed parenthesis"},
      {"nesting too deep in the middle",
       good.substr(0, middle) + "\n\t" + std::string(600, '(') + std::string(600, ')') + good.substr(middle),
       "Nesting too deep"},
      {"escape at the very end", good.substr(0, good.size() - 3) + " \"x\\", "Unexpected end in escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string single = error_of(c.text, 1);
    EXPECT_EQ(single.rfind(c.error, 0), 0u) << single;
    EXPECT_EQ(error_of(c.text, 6), single);
    if (single == "no error")
      EXPECT_EQ(parse_sexp(c.text, 6), parse_sexp(c.text, 1));
    else
      EXPECT_FALSE(parse_sexp_in_pieces(c.text, 6, 6).has_value());
  }
}

// Large files are checked in pieces on several threads: characters that straddle a cut, a bad
// byte anywhere (next to a cut, at the very end) and line endings late in the file must all be
// found as a single pass finds them.
TEST(SexpFile, LargeFilesCheckedInPiecesLikeSmallOnes) {
  fwtest::TempDir dir;
  // Lines of one-, two-, three- and four-byte characters, so that characters of every length
  // straddle wherever the file is cut.
  std::string line = "\t(text \"a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x94\x8C b\")\n";
  std::string body;
  while (body.size() < (5u << 20)) body += line;
  const std::string good = "(kicad_sch\n" + body + ")\n";
  fwtest::write_text(dir / "good.kicad_sch", good);
  EXPECT_EQ(read_sexp_text(dir / "good.kicad_sch"), good);

  for (std::size_t at : {std::size_t{20}, good.size() / 2, good.size() / 3 + 1, good.size() / 5 - 1, good.size() - 2}) {
    SCOPED_TRACE(at);
    std::string bad = good;
    bad[at] = '\xFF';
    fwtest::write_text(dir / "bad.kicad_sch", bad);
    EXPECT_THROW(read_sexp_text(dir / "bad.kicad_sch"), TextDecodeError);
    // A character cut short: its lead byte stays, the next byte is not a continuation.
    std::string cut = good;
    std::size_t lead = cut.find('\xE6', at);
    if (lead == std::string::npos) lead = cut.rfind('\xE6');
    cut[lead + 1] = 'x';
    fwtest::write_text(dir / "cut.kicad_sch", cut);
    EXPECT_THROW(read_sexp_text(dir / "cut.kicad_sch"), TextDecodeError);
  }

  std::string crlf = good;
  crlf.replace(crlf.size() - 2, 2, "\r\n)\r");
  fwtest::write_text(dir / "crlf.kicad_sch", crlf);
  EXPECT_EQ(read_sexp_text(dir / "crlf.kicad_sch"), good.substr(0, good.size() - 2) + "\n)\n");
}
