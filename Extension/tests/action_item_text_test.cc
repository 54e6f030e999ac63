#include "Extension/ActionItemText.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Notes/ActionHelper.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/UIKit/AttributedStringDocument.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/ParagraphStyle.h"
#include "Platform/UIKit/TextWeight.h"

namespace {

namespace fs = std::filesystem;

std::shared_ptr<const ui::Font> font(const std::string& family, double size, uint32_t traits = 0) {
  auto descriptor = ui::FontDescriptor::withFontAttributes({{ui::kFontFamilyAttribute, family}});
  return ui::Font::withDescriptor(descriptor->withSymbolicTraits(traits), size);
}

std::shared_ptr<const ui::ParagraphStyle> lineSpacing(double spacing) {
  auto style = std::make_shared<ui::ParagraphStyle>();
  style->setLineSpacing(spacing);
  return style;
}

class ActionItemTextTest : public ::testing::Test {
 protected:
  // The note attributes: family, size, colour and line spacing of a note.
  const ns::TextAttributes note_{{ns::kFontAttributeName, font("Helvetica Neue", 21)},
                                 {ns::kForegroundColorAttributeName, ui::Color::withWhite(0.2)},
                                 {ns::kParagraphStyleAttributeName, lineSpacing(4)}};

  static std::shared_ptr<const ui::Font> fontAt(const ns::AttributedString& text, size_t index) {
    return text.attributeAtIndex(ns::kFontAttributeName, index).as<ui::Font>();
  }
  static ns::AttributeValue at(const ns::AttributedString& text, const char* name, size_t index) {
    return text.attributeAtIndex(name, index);
  }
  std::string file(const std::string& name, const std::string& contents) {
    std::string path = device_.path(name);
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  static ns::URL fileURL(const std::string& path) { return ns::URL::fileURLWithPath(path); }
  // A file one byte larger than a shared file may be, its bytes unwritten.
  std::string sparse(const std::string& name) {
    std::string path = device_.path(name);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).flush();
    fs::resize_file(path, ActionItemText::kMaxSharedFileBytes + 1);
    return path;
  }

  ns::testing::TemporaryDevice device_;
};

TEST_F(ActionItemTextTest, OnlyTheFourExactMarkersMakeAStringHTML) {
  struct Case {
    const char* text;
    bool html;
  };
  const Case cases[] = {{"<div>x</div>", true},        {"a<P>b", true},
                        {"line<BR>break", true},        {"a&NBSP;b", true},
                        {"<b>bold</b> and <i>it</i>", false}, {"self-closing<br/>", false},
                        {"<p class=\"x\">attributes</p>", false}, {"&nbsp", false},
                        {"plain text", false},          {"", false}};
  for (const Case& c : cases) EXPECT_EQ(ActionItemText::looksLikeHTML(c.text), c.html) << c.text;
}

TEST_F(ActionItemTextTest, EachKindOfItemBecomesNoteText) {
  auto serif = "DejaVu Serif";
  auto red = ui::Color::red();
  auto wide = lineSpacing(12);
  // Rich text: the note font's family and size, each run's traits, its own
  // colours and paragraphs.
  ns::AttributedString shared("Plain ", {{ns::kFontAttributeName, font(serif, 9)}, {ns::kParagraphStyleAttributeName, wide}});
  shared.append(ns::AttributedString("Bold ", {{ns::kFontAttributeName, font(serif, 9, ui::kFontTraitBold)},
                                               {ns::kForegroundColorAttributeName, red}}));
  shared.append(ns::AttributedString("Italic", {{ns::kFontAttributeName, font(serif, 30, ui::kFontTraitItalic)}}));
  ns::AttributedString rich = *ActionItemText::noteText(shared, note_);
  EXPECT_EQ(rich.string(), "Plain Bold Italic");
  for (size_t i : {0, 6, 11}) {
    EXPECT_EQ(fontAt(rich, i)->familyName(), "Helvetica Neue") << i;
    EXPECT_EQ(fontAt(rich, i)->pointSize(), 21) << i;
  }
  EXPECT_FALSE(fontAt(rich, 0)->isBold());
  EXPECT_TRUE(fontAt(rich, 6)->isBold());
  EXPECT_TRUE(fontAt(rich, 11)->isItalic());
  EXPECT_EQ(at(rich, ns::kForegroundColorAttributeName, 6), ns::AttributeValue(red));
  EXPECT_TRUE(at(rich, ns::kForegroundColorAttributeName, 0).isNil());
  EXPECT_EQ(at(rich, ns::kParagraphStyleAttributeName, 0), ns::AttributeValue(wide));

  // A plain string: as given, case and tags kept, in every note attribute.
  ns::AttributedString plain = *ActionItemText::noteText(std::string("Keep <b>Case</b>"), note_);
  EXPECT_EQ(plain, ns::AttributedString("Keep <b>Case</b>", note_));

  // HTML: read over the note attributes, bold kept, the note's paragraphs.
  ns::AttributedString html =
      *ActionItemText::noteText(std::string("<P style=\"line-height:30px\">First <B>bold</B></P><div>Second</div>"), note_);
  EXPECT_EQ(html.string(), "First bold\nSecond");
  EXPECT_TRUE(fontAt(html, 6)->isBold());
  EXPECT_EQ(fontAt(html, 6)->pointSize(), 21);
  EXPECT_FALSE(fontAt(html, 0)->isBold());
  for (size_t i : {0, 6, 11}) {
    EXPECT_EQ(at(html, ns::kParagraphStyleAttributeName, i), note_.at(ns::kParagraphStyleAttributeName)) << i;
    EXPECT_EQ(at(html, ns::kForegroundColorAttributeName, i), note_.at(ns::kForegroundColorAttributeName)) << i;
  }

  // Anything else: its description in the note attributes.
  ns::AttributedString bytes = *ActionItemText::noteText(ns::Data{1, 2}, note_);
  EXPECT_EQ(bytes, ns::AttributedString("{length = 2, bytes = 0x0102}", note_));
}

// A local file is read as the document its contents make it, whatever its
// name; a web address is never loaded.
TEST_F(ActionItemTextTest, LocalFilesAreReadAsTheDocumentsTheyHold) {
  ns::AttributedString rtfText("Rich file", {{ns::kFontAttributeName, font("DejaVu Serif", 9, ui::kFontTraitBold)}});
  auto rtf = ui::dataFromRange(rtfText, ns::Range{0, rtfText.length()},
                               {{ui::kDocumentTypeDocumentAttribute, ui::kRTFTextDocumentType}});
  std::string rtfd = device_.path("Package.rtfd");
  ASSERT_TRUE(ui::fileWrapperFromRange(rtfText, ns::Range{0, rtfText.length()},
                                       {{ui::kDocumentTypeDocumentAttribute, ui::kRTFDTextDocumentType}})
                  ->write(rtfd, 0, {}));
  // Larger than a screen reads in a moment, far within what a note holds.
  std::string long_ = file("long.txt", std::string(3 << 20, 'y'));

  struct Case {
    std::string url;
    std::string text;  // what the note says
  };
  const Case cases[] = {
      {fileURL(file("notes.TXT", "Plain file")).absoluteString(), "Plain file"},
      {fileURL(file("doc.rtf", std::string(rtf->begin(), rtf->end()))).absoluteString(), "Rich file"},
      {fileURL(file("page.html", "<p>Page <b>text</b></p>")).absoluteString(), "Page text"},
      {fileURL(rtfd).absoluteString(), "Rich file"},
      // By what they hold, not by their names.
      {fileURL(file("noextension", "text")).absoluteString(), "text"},
      {fileURL(file("list.md", "- milk\n- eggs")).absoluteString(), "- milk\n- eggs"},
      {fileURL(file("rich.txt", std::string(rtf->begin(), rtf->end()))).absoluteString(), "Rich file"},
      {fileURL(file("page", "<!DOCTYPE html><p>Page <b>text</b></p>")).absoluteString(), "Page text"},
      {fileURL(file("latin", "caf\xE9 cr\xE8me")).absoluteString(), "caf\u00e9 cr\u00e8me"},
      {fileURL(file("utf16", std::string("\xFF\xFEh\0i\0\x60\x22", 8))).absoluteString(), "hi\u2260"},
      {fileURL(file("utf16be", std::string("\0h\0i\0 \0t\0h\0e\0r\0e", 16))).absoluteString(), "hi there"},
      // Not read: the URL's own text.
      {"https://example.com/page.html", "https://example.com/page.html"},
      {"http://127.0.0.1:9/notes.txt", "http://127.0.0.1:9/notes.txt"},
  };
  for (const Case& c : cases) {
    ns::AttributedString text = *ActionItemText::noteText(*ns::URL::withString(c.url), note_);
    EXPECT_EQ(text.string(), c.text) << c.url;
    EXPECT_EQ(fontAt(text, 0)->familyName(), "Helvetica Neue") << c.url;
    EXPECT_EQ(fontAt(text, 0)->pointSize(), 21) << c.url;
  }
  EXPECT_EQ(ActionItemText::noteText(fileURL(long_), note_)->length(), size_t(3 << 20));
  // A read document keeps its traits and takes the note font's family.
  EXPECT_TRUE(fontAt(*ActionItemText::noteText(fileURL(rtfd), note_), 0)->isBold());
}

// A text longer than a note holds, a file too large to hold one, a
// document nested deeper than its reader takes, or a file that is no text
// or cannot be read, gives no text but the reason: never a cut or empty
// note, nor the file's path.
TEST_F(ActionItemTextTest, RefusedItemsGiveNoTextButTheReason) {
  std::string deepRTF = "{\\rtf1 " + std::string(600, '{') + "deep" + std::string(600, '}') + "}";
  std::string deepHTML = "<p>";
  for (int i = 0; i < 300; ++i) deepHTML += "<b>";
  const std::string nested = "The document is nested more than ";
  const std::string notText = " isn\u2019t text, so it can\u2019t be shared as a note.";
  std::string fifo = device_.path("pipe.txt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opened for reading it would wait for a writer
  std::string folder = device_.path("folder.txt");
  fs::create_directory(folder);
  struct Case {
    ext::Item item;
    std::string reason;
  };
  const Case cases[] = {
      {std::string(ActionHelper::kMaxTextLength + 1, 'x'), ActionHelper::tooLargeReason(ActionHelper::kMaxTextLength + 1)},
      {deepHTML + "lost", nested + "200 levels deep, deeper than can be read."},
      {fileURL(file("deep.rtf", deepRTF)), nested + "512 levels deep, deeper than can be read."},
      {fileURL(file("deep.html", deepHTML)), nested + "200 levels deep, deeper than can be read."},
      {fileURL(sparse("huge.txt")), ActionHelper::tooLargeReason()},
      {fileURL(fs::path(sparse("Huge.rtfd/TXT.rtf")).parent_path().string()), ActionHelper::tooLargeReason()},
      // No text, or nothing to read: never shared as the file's path.
      {fileURL(file("image.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16))), "The file \u201cimage.png\u201d" + notText},
      {fileURL(file("zeros.txt", std::string(64, '\0'))), "The file \u201czeros.txt\u201d" + notText},
      {fileURL(file("utf16odd", std::string("\xFF\xFEh\0i", 5))), "The file \u201cutf16odd\u201d" + notText},
      {fileURL(folder), "The folder \u201cfolder.txt\u201d" + notText},
      {fileURL(fifo), "The file \u201cpipe.txt\u201d couldn\u2019t be opened because it isn\u2019t a regular file."},
      {fileURL("/dev/null"), "The file \u201cnull\u201d couldn\u2019t be opened because it isn\u2019t a regular file."},
      {fileURL(device_.path("missing.txt")), "The file \u201cmissing.txt\u201d couldn\u2019t be opened because there is no such file."},
  };
  for (const Case& c : cases) {
    ns::Error refusal;
    EXPECT_FALSE(ActionItemText::noteText(c.item, note_, &refusal)) << c.reason;
    EXPECT_EQ(refusal.localizedDescription(), c.reason);
  }
  // At the limit, a text is taken as it is.
  ns::Error refusal;
  auto longest = ActionItemText::noteText(std::string(ActionHelper::kMaxTextLength, 'y'), note_, &refusal);
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->length(), ActionHelper::kMaxTextLength);
}

// Formatting counts: a rich text of far fewer characters than a note holds,
// its formatting changing at every one, weighs more than a note holds.
TEST_F(ActionItemTextTest, RichTextTooHeavyWithItsFormattingIsRefused) {
  const size_t runs = ActionHelper::kMaxTextLength / (ui::kRunWeight + 1) + 2;
  auto bold = std::make_shared<const ns::TextAttributes>(
      ns::TextAttributes{{ns::kFontAttributeName, font("Helvetica Neue", 12, ui::kFontTraitBold)}});
  auto plain = std::make_shared<const ns::TextAttributes>();
  std::vector<ns::AttributedString::SharedRun> pieces(runs);
  for (size_t i = 0; i < runs; ++i) pieces[i] = {1, i % 2 ? bold : plain};
  ext::Item heavy = ns::AttributedString::withSharedRuns(std::u16string(runs, u'x'), std::move(pieces));
  ASSERT_GT(ui::textWeight(std::get<ns::AttributedString>(heavy)), ActionHelper::kMaxTextLength);
  ns::Error refusal;
  EXPECT_FALSE(ActionItemText::noteText(heavy, note_, &refusal));
  EXPECT_EQ(refusal.localizedDescription(), ActionHelper::tooLargeFormattedReason());
  EXPECT_EQ(refusal.localizedDescription(),
            "The text is too large for a note, which holds up to 32 MB, each change of formatting counted as 8 "
            "characters.");
}

}  // namespace
