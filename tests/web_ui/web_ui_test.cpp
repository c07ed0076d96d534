/*
 * Checks the embedded web page as plain text: the tests search the constant for ids, calls and
 * tags, with no browser or HTML parser involved. page() hands them one shared string and count()
 * tallies exact matches, so the checks depend on how the markup is spelled, quotes and spacing
 * included. One test also compares the constant with the HTML file in the source tree, which must
 * therefore be readable when the tests run.
 */
#include "engine/web_ui/web_ui.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/support.h"

namespace {

using engine::web_ui::WEB_UI_HTML;

// The static is built on the first call and lives until the program ends, so the returned
// reference stays valid and the text is copied from the constant just once.
const std::string& page() {
  static const std::string text(WEB_UI_HTML);
  return text;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++n;
  return n;
}

TEST(WebUi, EmbedsThePageFileByteForByte) {
  std::string file = fwtest::read_text(fwtest::source_dir() / "engine/web_ui/index.html");
  // An empty read stops the test here, because two empty strings would compare equal below.
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(page(), file);
  EXPECT_EQ(page().size(), WEB_UI_HTML.size());
  // Multi-byte text survives the embedding unchanged.
  EXPECT_NE(page().find("DFMEA 生成"), std::string::npos);
  EXPECT_NE(page().find("<title>Faultweave &mdash; Design FMEA</title>"), std::string::npos);
}

TEST(WebUi, EveryElementIdTheScriptReliesOnExistsOnce) {
  const char* ids[] = {
      "appWrapper",
      "tabGenerate",
      "tabLint",
      "panelGenerate",
      "panelLint",
      "schematic",
      "bom",
      "output",
      "generateBtn",
      "formatGuideLink",
      "progressSection",
      "progressFill",
      "progressText",
      "successSection",
      "resultInfo",
      "apHigh",
      "apMed",
      "apLow",
      "errorSection",
      "errorMsg",
      "lintFile",
      "lintBtn",
      "lintResultSection",
      "lintScore",
      "lintGrade",
      "lintCategories",
      "lintSummaryBadges",
      "lintIssuesSection",
      "lintIssuesList",
      "guideOverlay",
      "guideFrame",
      "guideLangJa",
      "guideLangEn",
      "disclaimerOverlay",
      "disclaimerBody",
      "disclaimerCheck",
      "acceptBtn",
      "settingsOverlay",
      "settingsPanel",
      "cfgOrg",
      "cfgAuthor",
      "uiLangEn",
      "uiLangJa",
      "inputTypeA",
      "inputTypeB",
      "schematicFile",
      "bomFile",
      "bomCsvFile",
      "netlistFile",
      "lintUpload",
      "bomCsv",
      "netlist",
      "envProfile",
      "maxModes",
      "writeReport",
      "errorHint",
      "errorLive",
      "riskMatrix",
      "topRisks",
      "reportLink",
      "openExcelLink",
      "lintErrorSection",
      "lintErrorMsg",
      "lintErrorHint",
      "lintSeverityFilter",
      "lintRuleFilter",
      "lintShownCount",
  };
  // The needle includes the closing quote, so the search for "bom" does not also hit "bomFile" or
  // "bomCsv". A count of one rejects a duplicated id as well as a missing one.
  for (const char* id : ids) EXPECT_EQ(count(page(), std::string("id=\"") + id + "\""), 1u) << id;
  EXPECT_EQ(count(page(), "type=\"radio\" name=\"lang\""), 2u);
}

TEST(WebUi, ResponseTextNeverBecomesMarkup) {
  // The page builds everything it shows from responses with textContent and createElement.
  for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval("})
    EXPECT_EQ(page().find(sink), std::string::npos) << sink;
}

TEST(WebUi, ErrorsAreShownInThePageNotInAlerts) {
  // An alert blocks the page and, in the desktop window, cannot be styled or read out in place.
  EXPECT_EQ(page().find("alert("), std::string::npos);
}

TEST(WebUi, TermsOverlayLiesOutsideTheWrapper) {
  std::size_t wrapper = page().find("<div id=\"appWrapper\">");
  std::size_t overlay = page().find("id=\"disclaimerOverlay\"");
  ASSERT_NE(wrapper, std::string::npos);
  ASSERT_NE(overlay, std::string::npos);
  // The wrapper's own closing tag comes before the overlay: count the div nesting between them.
  int depth = 0;
  std::size_t closed_at = std::string::npos;
  // The walk starts on the wrapper's own tag, so depth is 1 before any closing tag is met. For a
  // wrapper holding one inner div, depth runs 1, 2, 1, 0 and closed_at is the position of the last
  // tag. If the overlay comes first or lies inside the wrapper, depth never gets back to 0 and
  // closed_at stays npos.
  for (std::size_t pos = wrapper; pos < overlay; ++pos) {
    if (page().compare(pos, 4, "<div") == 0) ++depth;
    // The decrement sits behind the && so that it runs just for a closing tag, not for each
    // character passed.
    if (page().compare(pos, 6, "</div>") == 0 && --depth == 0) {
      closed_at = pos;
      break;
    }
  }
  EXPECT_NE(closed_at, std::string::npos);
}

}  // namespace
