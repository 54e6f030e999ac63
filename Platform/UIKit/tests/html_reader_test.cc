/*
 * Turns small pieces of markup into attributed strings and checks the text, styles, detected type
 * and errors that come back. Literals become raw bytes through bytes(), so encodings reach the
 * reader undecoded, and marked() flattens an attributed string into one line so that a single
 * comparison covers all its runs. The reader is called directly for text, encodings and nesting,
 * while detection goes through the functions that pick a reader for data or for a file. The tests
 * share no state and make a new reader for each read.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/UIKit/AttributedStringDocument.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/DocumentErrors.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/HTMLReader.h"
#include "Platform/UIKit/tests/test_support.h"

namespace ui {
namespace {

// Copies byte by byte without decoding, so "\xE9" in a literal arrives as the single byte 0xE9.
ns::Data bytes(const std::string& s) { return ns::Data(s.begin(), s.end()); }

// Each run as "[text]" followed by its marks: b bold, i italic, u
// underline, x strikethrough, @ link.
std::string marked(const ns::AttributedString& text) {
  std::string out;
  // Covers the whole string and leaves the stop flag alone, so no run is skipped. Marks are
  // appended in a fixed order: strong around em gives "bi", and em around strong would give the
  // same.
  text.enumerateAttributes(ns::Range{0, text.length()}, 0, [&](const ns::TextAttributes& a, ns::Range range, bool*) {
    out += "[" + text.attributedSubstring(range).string() + "]";
    if (auto it = a.find(ns::kFontAttributeName); it != a.end()) {
      auto font = it->second.as<Font>();
      if (font->isBold()) out += "b";
      if (font->isItalic()) out += "i";
    }
    // The presence of the key is enough here; the stored style value is not looked at.
    if (a.count(ns::kUnderlineStyleAttributeName)) out += "u";
    if (a.count(ns::kStrikethroughStyleAttributeName)) out += "x";
    // The link value must have a string form, because it is dereferenced without a check.
    if (auto it = a.find(ns::kLinkAttributeName); it != a.end()) out += "@" + *it->second.value()->asString();
  });
  return out;
}

TEST(HTMLReaderTest, ReadsTextBlocksAndStylesAsABrowserShowsThem) {
  struct Case {
    const char* html;
    const char* text;
    const char* marks;  // null: not checked
  };
  // Between them the cases fix the line rules: blocks stand on lines of their own, spaces at the
  // edges of a line are dropped, and a trailing br keeps its break while the last closing p adds
  // none.
  const Case cases[] = {
      {"plain  text\n across\tlines", "plain text across lines", nullptr},
      {"<p>One</p><p>Two</p>", "One\nTwo", nullptr},
      {"<div>  a <div>b</div> c</div>", "a\nb\nc", nullptr},
      {"line<br>next<br><br>after", "line\nnext\n\nafter", nullptr},
      {"ends<br>", "ends\n", nullptr},
      {"a&nbsp;&amp;&lt;b&gt; &eacute;&#x263A;&#9731;", "a\u00a0&<b> \u00e9\u263a\u2603", nullptr},
      {"<ul><li>milk</li><li>eggs</li></ul>", "\u2022\u00a0milk\n\u2022\u00a0eggs", nullptr},
      {"<pre>  kept\n  as is</pre>", "  kept\n  as is", nullptr},
      {"<b>bold</b> <i>it</i> <u>un</u> <s>gone</s> <a href=\"https://example.com/\">link</a>",
       "bold it un gone link", "[bold]b[ ][it]i[ ][un]u[ ][gone]x[ ][link]@https://example.com/"},
      {"<strong><em>both</em></strong><h1>Head</h1>", "both\nHead", "[both]bi[\n][Head]b"},
      // Nothing that loads, and nothing that is not shown.
      {"<head><title>T</title><style>p{}</style><script>x()</script></head>"
       "<body>shown<img src=\"http://127.0.0.1:1/x.png\" alt=\"alt\"><iframe src=\"http://127.0.0.1:1/\">f</iframe>"
       "</body>",
       "shown", nullptr},
      // Broken markup is read as far as it goes.
      {"<p>open <b>bold <i>both</p> after", "open bold both\nafter", nullptr},
  };
  for (const Case& c : cases) {
    auto text = HTMLReader().read(bytes(c.html), {});
    // Stops the test on a null result, since the next lines dereference it.
    ASSERT_TRUE(text) << c.html;
    EXPECT_EQ(text->string(), c.text) << c.html;
    // Where marks are given, the run borders count too: in "[both]bi[\n][Head]b" the break between
    // the blocks is a run of its own, neither bold nor italic.
    if (c.marks) { EXPECT_EQ(marked(*text), c.marks) << c.html; }
  }
}

TEST(HTMLReaderTest, TakesTheDefaultAttributesAndEncodings) {
  auto font = Font::withName(kDefaultNoteFontFamily, 20);
  ns::TextAttributes defaults{{ns::kFontAttributeName, font}, {ns::kForegroundColorAttributeName, Color::red()}};
  // UTF-16 with a byte-order mark, both orders; Windows-1252 when not UTF-8.
  std::u16string html = u"<b>caf\u00e9</b> ok";
  ns::Data little{0xFF, 0xFE}, big{0xFE, 0xFF};
  for (char16_t c : html) {
    little.insert(little.end(), {uint8_t(c & 0xFF), uint8_t(c >> 8)});
    big.insert(big.end(), {uint8_t(c >> 8), uint8_t(c & 0xFF)});
  }
  // All four inputs hold the same markup and must give the same result. In the third, E9 followed
  // by "<" is not valid UTF-8, which forces the Windows-1252 reading; in the fourth, the UTF-8
  // byte-order mark must not show up in the text.
  for (const ns::Data& data : {little, big, bytes("<b>caf\xE9</b> ok"), bytes("\xEF\xBB\xBF<b>caf\xC3\xA9</b> ok")}) {
    auto text = HTMLReader().read(data, defaults);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string(), "caf\u00e9 ok");
    EXPECT_EQ(marked(*text), "[caf\u00e9]b[ ok]");
    // Index 5 lies in " ok" and index 0 in the bold run, so the default size of 20 is checked both
    // with and without bold.
    auto plain = text->attributeAtIndex(ns::kFontAttributeName, 5).as<Font>();
    EXPECT_EQ(plain->familyName(), font->familyName());
    EXPECT_EQ(plain->pointSize(), 20);
    EXPECT_EQ(text->attributeAtIndex(ns::kFontAttributeName, 0).as<Font>()->pointSize(), 20);
    EXPECT_EQ(text->attributeAtIndex(ns::kForegroundColorAttributeName, 0), ns::AttributeValue(Color::red()));
  }
  // Without defaults: the document font at 12 points.
  auto text = HTMLReader().read(bytes("x"), {});
  EXPECT_EQ(text->attributeAtIndex(ns::kFontAttributeName, 0).as<Font>()->pointSize(), 12);
  ns::Error error;
  // Empty data counts as a failure with an error, not as an empty text.
  EXPECT_FALSE(HTMLReader().read({}, {}, &error));
  EXPECT_EQ(error.code(), 259);
}

TEST(HTMLReaderTest, DocumentsAreDetectedByTheirStartOrTheirName) {
  struct Case {
    const char* data;
    const char* type;
  };
  const Case cases[] = {{"  <!DOCTYPE html><p>x</p>", kHTMLTextDocumentType},
                        {"\n<HTML><body>x</body></HTML>", kHTMLTextDocumentType},
                        {"<p>x</p>", kPlainTextDocumentType},  // a fragment is text
                        {"{\\rtf1 x}", kRTFTextDocumentType}};
  for (const Case& c : cases) {
    ns::Dictionary attributes;
    // No options are passed, so the type can only come from the data. Leading white space and the
    // case of the tag must not matter.
    ASSERT_TRUE(attributedStringWithData(bytes(c.data), {}, &attributes)) << c.data;
    EXPECT_EQ(*attributes.find(kDocumentTypeDocumentAttribute)->asString(), c.type) << c.data;
  }
  testing::TempDir dir;
  // The file holds only a fragment, which by its content would be plain text as in the table
  // above. The name decides here, and its upper-case extension has to count as well.
  std::string page = dir.path() / "page.HTM";
  // The unnamed stream is destroyed at the end of this statement, which closes the file before it
  // is read below.
  std::ofstream(page) << "<p>from a file</p>";
  ns::Dictionary attributes;
  auto text = attributedStringWithURL(ns::URL::fileURLWithPath(page), {}, &attributes);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->string(), "from a file");
  EXPECT_EQ(*attributes.find(kDocumentTypeDocumentAttribute)->asString(), kHTMLTextDocumentType);
}

// Markup nested deeper than the reader takes is refused with a message,
// not read as the text around it (for a page that is all nesting, none).
TEST(HTMLReaderTest, NestingDeeperThanTheReaderTakesIsRefusedWithAMessage) {
  auto nested = [](size_t elements, const std::string& inside) {
    std::string html;
    for (size_t i = 0; i < elements; ++i) html += "<span>";
    html += inside;
    for (size_t i = 0; i < elements; ++i) html += "</span>";
    return html;
  };
  // html and body come with the document: two levels of the limit.
  const size_t limit = HTMLReader::kMaxDepth - 2;
  // With the 200 levels named in the message below, 198 spans inside html and body are still read
  // and 199 are refused.
  auto deepest = HTMLReader().read(bytes(nested(limit, "deep text")), {});
  ASSERT_TRUE(deepest);
  EXPECT_EQ(deepest->string(), "deep text");
  // The first document is one level too deep. The second is far too deep but starts with readable
  // text, and "kept" must not come back on its own.
  for (const std::string& doc : {nested(limit + 1, "deep text"), "<p>kept</p>" + nested(5000, "lost")}) {
    ns::Error error;
    EXPECT_FALSE(HTMLReader().read(bytes(doc), {}, &error)) << doc.size();
    EXPECT_TRUE(isDocumentTooDeepError(error));
    EXPECT_EQ(error.localizedDescription(),
              "The document is nested more than 200 levels deep, deeper than can be read.");
  }
}

}  // namespace
}  // namespace ui
