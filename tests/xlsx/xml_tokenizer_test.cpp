/*
 * Feeds small XML documents to the streaming tokenizer and compares the callbacks it makes, or the
 * error it raises, with what is expected. trace() cuts a document into blocks, passes them to
 * feed() in order and ends with finish(), while the Trace handler writes the events into one
 * string. Documents are run with several block sizes because a tag, an entity or a multi-byte
 * character may be split between two calls, and that must not change the result.
 */
#include "engine/xlsx/xml_tokenizer.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/xlsx/xlsx.h"

namespace {

using engine::xlsx::XlsxError;
using engine::xlsx::XmlAttribute;
using engine::xlsx::XmlTokenizer;

// The events as one line: <name a=v>, text, </>. Adjacent text pieces join, so a document gives
// the same trace however its bytes were split into blocks.
struct Trace : engine::xlsx::XmlHandler {
  std::string out;
  // Text received since the last tag. It is held back because one run of text may arrive in
  // several calls.
  std::string pending;
  // Must run before a tag is written, or the text would end up behind it. With nothing pending it
  // adds nothing, so "[]" does not appear in a trace.
  void flush() {
    if (!pending.empty()) out += "[" + pending + "]";
    pending.clear();
  }
  void start_element(std::string_view name, const std::vector<XmlAttribute>& attrs) override {
    flush();
    out += "<" + std::string(name);
    for (const auto& a : attrs) out += " " + std::string(a.name) + "=" + std::string(a.value);
    out += ">";
  }
  // The callback carries no name, so each end prints as "</>". A self-closing tag gives a start
  // and an end: "<a/>" becomes "<a></>".
  void end_element() override {
    flush();
    out += "</>";
  }
  void text(std::string_view piece) override { pending += piece; }
};

std::string trace(std::string_view xml, std::size_t block, XmlTokenizer::Limits limits = {}) {
  Trace t;
  XmlTokenizer tok(t, "sheet.xml", limits);
  // The last block may be shorter than the others, hence the min. The block size must be above 0,
  // or the loop would not advance.
  for (std::size_t i = 0; i < xml.size(); i += block) tok.feed(xml.data() + i, std::min(block, xml.size() - i));
  // Some errors show up only at the end: "<a><b>" consists of complete tags, and nothing but the
  // end of input reveals that they stay open. An empty document is never fed at all and is refused
  // here.
  tok.finish();
  t.flush();
  return t.out;
}

TEST(XmlTokenizer, EventsAreTheSameForEveryBlockSize) {
  struct Case {
    const char* xml;
    const char* events;
  };
  // Names arrive without their prefix, so x:row is reported as row. A byte order mark, the XML
  // declaration, comments and processing instructions leave no event of their own.
  const Case cases[] = {
      {"<a/>", "<a></>"},
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\r\n<a>x</a>", "<a>[x]</>"},
      {"<x:row r='1' x:spans=\"1:2\"><c r='A1' t='s'><v>0</v></c></x:row>",
       "<row r=1 spans=1:2><c r=A1 t=s><v>[0]</></></>"},
      // Quoted values may hold '>' and the other quote; entities decode in values and text.
      {"<a v='x>y\"z' w=\"&lt;&amp;&#65;&#x3042;\"/>", "<a v=x>y\"z w=<&A\xE3\x81\x82></>"},
      {"<t>&lt;b&gt; &amp; &quot;q&quot; &apos;s&apos; &#10;&#x1F600;</t>", "<t>[<b> & \"q\" 's' \n\xF0\x9F\x98\x80]</>"},
      // Line ends become "\n" in text, CDATA included; tabs and line ends in values become spaces.
      {"<t a='1\t2\r\n3'>l1\r\nl2\rl3<![CDATA[c\r\n<&]]>d</t>", "<t a=1 2 3>[l1\nl2\nl3c\n<&d]</>"},
      {"<a><!-- <b> & --><?pi x?> <b/></a>", "<a>[ ]<b></></>"},
      {"<a >\n<b\n c = 'd' ></b ></a\n>", "<a>[\n]<b c=d></></>"},
      {"<t>\xE6\x95\x85\xE9\x9A\x9C</t>", "<t>[\xE6\x95\x85\xE9\x9A\x9C]</>"},
  };
  for (const auto& c : cases) {
    std::string xml = c.xml;
    // The first size passes the whole document in one call. A size of 1 puts a boundary inside
    // each entity, tag and multi-byte character, and the odd sizes move the boundaries to other
    // places.
    for (std::size_t block : {xml.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
      try {
        EXPECT_EQ(trace(xml, block), c.events) << c.xml << " in blocks of " << block;
      } catch (const XlsxError& e) {
        ADD_FAILURE() << c.xml << " in blocks of " << block << ": " << e.what();
      }
    }
  }
}

TEST(XmlTokenizer, MalformedDocumentsAreRefused) {
  struct Case {
    const char* xml;
    const char* says;
  };
  const Case cases[] = {
      {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", "document type declaration"},
      {"<a><!ENTITY e 'x'></a>", "markup declaration"},
      {"<a>&e;</a>", "undefined entity"},
      {"<a>&amp</a>", "unterminated entity"},
      {"<a>&#0;</a>", "does not allow"},
      {"<a>&#xD800;</a>", "does not allow"},
      {"<a>&#x110000;</a>", "beyond Unicode"},
      {"<a>&#x;</a>", "empty character reference"},
      {"<a>&#12a;</a>", "malformed character reference"},
      {"<a><b></a></b>", "closes"},
      {"<a></a><b/>", "after the root element"},
      {"<a></a>x", "outside the root element"},
      {"x<a/>", "outside the root element"},
      {"<a t='1' t='2'/>", "duplicate attribute"},
      {"<a t='1'u='2'/>", "malformed attribute"},
      {"<a t/>", "without a value"},
      {"<a t=1/>", "without quotes"},
      {"<a t='<'/>", "'<' in an attribute value"},
      {"<a>]]></a>", "']]>'"},
      {"<a><b>", "unclosed element"},
      {"<a><b", "unexpected end"},
      {"<a><!-- x", "unexpected end"},
      {"", "no element"},
      {"  ", "no element"},
      {"</a>", "without an open element"},
      {"<1a/>", "malformed tag"},
      {"<a><x:/></a>", "malformed tag"},
  };
  for (const auto& c : cases) {
    // The documents in this table are shorter than 64 bytes, so the second size gives them to the
    // tokenizer whole. The message must be the same either way.
    for (std::size_t block : {std::size_t{1}, std::size_t{64}}) {
      try {
        trace(c.xml, block);
        ADD_FAILURE() << c.xml << " was read";
      } catch (const XlsxError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find(c.says), std::string::npos) << c.xml << ": " << what;
        // The message also has to name the part given to the tokenizer, so that a user can tell
        // which XML inside the workbook is at fault.
        EXPECT_NE(what.find("sheet.xml"), std::string::npos) << what;
      }
    }
  }
}

TEST(XmlTokenizer, HeldBytesAndNestingAreBounded) {
  XmlTokenizer::Limits small;
  // Bounds what the tokenizer must hold until a token is complete. The 1000 characters of text
  // pass because they are handed on in pieces, while an attribute or comment of that length
  // exceeds the 64 bytes.
  small.max_token_bytes = 64;
  small.max_depth = 4;
  // Text is handed on as it comes, so a long text run passes; a long tag cannot be held.
  std::string long_text = "<a>" + std::string(1000, 'x') + "</a>";
  EXPECT_EQ(trace(long_text, 16, small), "<a>[" + std::string(1000, 'x') + "]</>");
  EXPECT_THROW(trace("<a b='" + std::string(1000, 'x') + "'/>", 16, small), XlsxError);
  EXPECT_THROW(trace("<a><!--" + std::string(1000, 'x') + "--></a>", 16, small), XlsxError);
  // Four open elements are exactly the limit, and the self-closing d counts as one of them. The e
  // in the next document would be the fifth.
  EXPECT_EQ(trace("<a><b><c><d/></c></b></a>", 5, small), "<a><b><c><d></></></></>");
  EXPECT_THROW(trace("<a><b><c><d><e/></d></c></b></a>", 5, small), XlsxError);
}

}  // namespace
