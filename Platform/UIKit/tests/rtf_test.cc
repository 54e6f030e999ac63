/*
 * Checks that attributed text written as RTF reads back unchanged, and that foreign, damaged, very
 * deep and overweight documents are read or refused as they should be. A round trip is
 * readRTF(rtfOf(text)): rtfOf writes through dataFromRange, and readRTF hands the bytes straight
 * to RTFReader. Packages, type detection and weight limits go through the attributedStringWith...
 * functions instead. Two tests address sampleNote by fixed character offsets, so a change to its
 * text means recounting those ranges. One test also runs the file and unrtf programs on a written
 * document.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "Platform/UIKit/AttributedStringDocument.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/DocumentErrors.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/ParagraphStyle.h"
#include "Platform/UIKit/RTFReader.h"
#include "Platform/UIKit/RTFWriter.h"
#include "Platform/UIKit/TextAttachment.h"
#include "Platform/UIKit/TextWeight.h"
#include "Platform/UIKit/tests/test_support.h"

namespace ui {
namespace {

using ui::testing::commandOutput;
using ui::testing::fixturePath;
using ui::testing::TempDir;

// The descriptor starts from the family alone and the traits are laid on it, so a font is asked
// for by family and traits, never by a face name. Trait bits combine with |, and 0 asks for none.
std::shared_ptr<const Font> noteFont(uint32_t traits, double size,
                                     const std::string& family = kDefaultNoteFontFamily) {
  auto descriptor = FontDescriptor::withFontAttributes({{kFontFamilyAttribute, family}});
  return Font::withDescriptor(descriptor->withSymbolicTraits(traits), size);
}

ns::AttributedString piece(const std::string& text, ns::TextAttributes attributes) {
  return ns::AttributedString(text, attributes);
}

// Each run as "[text]" and its formatting: b, i, u<style>, s<size>, c<rrggbb>.
std::string formatting(const ns::AttributedString& text) {
  // An underlined bold italic "bread" at 17 points in the note's colour comes out as
  // "[bread]bis17u1c333333". Paragraph styles and attachments are not shown, so equal strings do
  // not prove equal texts.
  std::string out;
  text.enumerateAttributes(ns::Range{0, text.length()}, 0,
                           [&](const ns::TextAttributes& attributes, ns::Range range, bool*) {
    out += "[" + text.attributedSubstring(range).string() + "]";
    if (auto it = attributes.find(ns::kFontAttributeName); it != attributes.end()) {
      auto font = it->second.as<Font>();
      if (font->isBold()) out += "b";
      if (font->isItalic()) out += "i";
      // Twelve points goes unmentioned, so a run in the default document font at its default size
      // shows its bare text.
      if (font->pointSize() != 12) {
        std::ostringstream size;
        size << font->pointSize();
        out += "s" + size.str();
      }
    } else {
      out += "nofont";
    }
    if (auto it = attributes.find(ns::kUnderlineStyleAttributeName); it != attributes.end())
      out += "u" + std::to_string(it->second.integerValue());
    if (auto it = attributes.find(ns::kForegroundColorAttributeName); it != attributes.end()) {
      auto c = it->second.as<Color>();
      char hex[8];
      // Six hex digits and the terminating NUL fit the eight bytes as long as components lie in 0
      // to 1. Rounding keeps a component stored a hair under 51/255 at 33 instead of letting it
      // drop to 32.
      std::snprintf(hex, sizeof hex, "%02x%02x%02x", int(std::lround(c->redComponent() * 255)),
                    int(std::lround(c->greenComponent() * 255)),
                    int(std::lround(c->blueComponent() * 255)));
      out += std::string("c") + hex;
    }
  });
  return out;
}

// A note as the editor makes it: the note font and colour, line spacing 4,
// and formatted runs.
ns::AttributedString sampleNote() {
  auto style = std::make_shared<ParagraphStyle>();
  style->setLineSpacing(4.0);
  ns::TextAttributes base{{ns::kFontAttributeName, noteFont(0, 17)},
                          {ns::kForegroundColorAttributeName, Color::withWhite(0.2)},
                          {ns::kParagraphStyleAttributeName, std::shared_ptr<const ParagraphStyle>(style)}};
  // Each call copies base and replaces only the named attributes, so base stays as it was for the
  // pieces that follow and every piece carries a font, a colour and the paragraph style.
  auto with = [&](ns::TextAttributes changes) {
    ns::TextAttributes attributes = base;
    for (auto& [name, value] : changes) attributes[name] = value;
    return attributes;
  };
  ns::AttributedString note("Shopping list\n", with({{ns::kFontAttributeName, noteFont(kFontTraitBold, 22)}}));
  note.append(piece("Milk, ", base));
  note.append(piece("eggs", with({{ns::kFontAttributeName, noteFont(kFontTraitItalic, 17)}})));
  note.append(piece(" and ", base));
  note.append(piece("bread", with({{ns::kFontAttributeName, noteFont(kFontTraitBold | kFontTraitItalic, 17)},
                                   {ns::kUnderlineStyleAttributeName, 1}})));
  // The text gathers what a writer must escape: characters beyond ASCII, an emoji that takes two
  // UTF-16 units, a tab, braces and a backslash. The literal is split before the 5 because a hex
  // escape takes in every hex digit that follows it.
  note.append(piece("\nCaf\xC3\xA9 \xE2\x82\xAC" "5 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\t{braces} \\ back\n",
                    with({{ns::kForegroundColorAttributeName, Color::withRGBA(1, 0, 0)}})));
  // RTF counts font sizes in half points, so 9.5 is a fraction it can carry, as \fs19.
  note.append(piece("Small print", with({{ns::kFontAttributeName, noteFont(0, 9.5)}})));
  return note;
}

std::string rtfOf(const ns::AttributedString& text) {
  auto data = dataFromRange(text, ns::Range{0, text.length()},
                            {{kDocumentTypeDocumentAttribute, kRTFTextDocumentType}});
  EXPECT_TRUE(data);
  return std::string(data->begin(), data->end());
}

// An empty optional means the document was refused; a caller that passes an error can then read
// why.
std::optional<ns::AttributedString> readRTF(std::string_view rtf, ns::Error* error = nullptr) {
  return RTFReader().read(rtf, error);
}

TEST(RTFTest, OwnDocumentsRoundTripExactly) {
  ns::AttributedString note = sampleNote();
  std::string rtf = rtfOf(note);
  // The loop variable is unsigned so that a byte of 0x80 or above fails the comparison; as a
  // signed char it would be negative and pass.
  for (unsigned char c : rtf) ASSERT_LT(c, 0x80) << "the document is 7-bit";
  auto read = readRTF(rtf);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->string(), note.string());
  // Comparing this string first gives a short, readable difference when a run's formatting is
  // wrong; the whole-text comparison after it also takes in attributes the string leaves out.
  EXPECT_EQ(formatting(*read), formatting(note));
  EXPECT_TRUE(*read == note) << read->description() << "\n----\n" << note.description();

  // A part of the text keeps the formatting of that part.
  ns::Range middle{14, 20};
  // Offset 14 is just past "Shopping list\n", and the next 6 + 4 + 5 + 5 = 20 characters are
  // "Milk, ", "eggs", " and " and "bread", so the part begins and ends on run boundaries.
  auto part = readRTF(RTFWriter().write(note, middle));
  EXPECT_TRUE(*part == note.attributedSubstring(middle));
}

TEST(RTFTest, TextWithoutAttributesGetsTheDocumentFont) {
  auto read = readRTF(rtfOf(ns::AttributedString("plain\ntext")));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->string(), "plain\ntext");
  auto font = read->attributeAtIndex(ns::kFontAttributeName, 0).as<Font>();
  ASSERT_TRUE(font);
  EXPECT_EQ(font->familyName(), kDefaultDocumentFontFamily);
  EXPECT_EQ(font->pointSize(), 12);
  // An empty text still makes a document, and that document reads as a text of length 0 rather
  // than being refused.
  EXPECT_EQ(readRTF(rtfOf(ns::AttributedString()))->length(), 0u);
}

TEST(RTFTest, OtherProgramsReadOurDocuments) {
  // unrtf's text mode writes "?" for every character outside ASCII and
  // spaces for tabs, so its note keeps to ASCII; Unicode is shown by the
  // round trip and by documents of other writers below.
  TempDir dir;
  ns::AttributedString note = sampleNote();
  // Offset 35 follows the newline after "bread". The 14 units removed are "Café €5 日本 😀" and its
  // tab: the emoji counts as two in UTF-16, which makes 13, and the tab is the last. The next line
  // checks the result, so a changed sample note is noticed here.
  note.deleteCharacters(ns::Range{35, 14});
  ASSERT_EQ(note.string(), "Shopping list\nMilk, eggs and bread\n{braces} \\ back\nSmall print");
  std::string path = dir.path() / "note.rtf";
  std::ofstream(path) << rtfOf(note);
  EXPECT_NE(commandOutput("file -b '" + path + "'").find("Rich Text Format data"), std::string::npos);

  // unrtf prints a header, a rule, then the text; paragraphs end in newlines.
  std::string plain = commandOutput("unrtf --text '" + path + "' 2>/dev/null");
  ASSERT_FALSE(plain.empty()) << "unrtf is missing (scripts/install-deps installs it)";
  // Because the pattern ends in a newline, it matches the end of the rule even where the rule is
  // longer than the dashes searched for; the 18 below steps over the match, newline included.
  size_t rule = plain.find("-----------------\n");
  ASSERT_NE(rule, std::string::npos) << plain;
  plain = plain.substr(rule + 18);
  // The note ends in "Small print" with no newline, so the newlines stripped from the end of the
  // output are unrtf's and not part of the text.
  std::string expected = note.string();
  while (!plain.empty() && plain.back() == '\n') plain.pop_back();
  EXPECT_EQ(plain, expected);
}

TEST(RTFTest, WordProcessorDocumentsKeepTextAndRuns) {
  auto load = [](const std::string& name) {
    std::ifstream in(fixturePath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto styles = readRTF(load("wordprocessor-styles.rtf"));
  ASSERT_TRUE(styles);
  EXPECT_EQ(formatting(*styles),
            "[Plain start ][bold words]b[ then ][italic words]i[ and ][both]bi[.\n][Underlined]u1"
            "[ and ][big text]s18[ and ][red]cff0000[.\n]");
  auto style = styles->attributeAtIndex(ns::kParagraphStyleAttributeName, 0).as<ParagraphStyle>();
  ASSERT_TRUE(style);
  // Paragraph spacing is given in twentieths of a point: 140 / 20 = 7.
  EXPECT_EQ(style->paragraphSpacing(), 7.0);  // \sa140
  EXPECT_EQ(style->alignment(), TextAlignment::Left);

  auto unicode = readRTF(load("wordprocessor-unicode.rtf"));
  ASSERT_TRUE(unicode);
  EXPECT_EQ(unicode->string(),
            "Caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC" "5 \xE2\x80\x94 Stra\xC3\x9F" "e\n"
            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E and \xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9"
            "\xCE\xBA\xCE\xAC \xF0\x9F\x98\x80\n");
  // The first line takes 23 units with its newline, and "日本語 and " takes 8 more, so the Greek word
  // starts at 31 and index 34 is its fourth letter.
  EXPECT_TRUE(unicode->attributeAtIndex(ns::kFontAttributeName, 34).as<Font>()->isBold());
}

// The same byte means different characters by context: \'c4 is Cyrillic here both through
// \ansicpg1251 and through a font whose \fcharset is 204, and \'8e is é under \mac. The first
// document also lacks its closing brace and is still read.
TEST(RTFTest, ControlWordsOfOtherWritersAreUnderstood) {
  struct Case {
    const char* rtf;
    const char* text;
  };
  const Case cases[] = {
      {R"({\rtf1\ansi\ansicpg1252 caf\'e9 \'80)", "caf\xC3\xA9 \xE2\x82\xAC"},
      {R"({\rtf1\ansi\ansicpg1251 \'c4\'e0})", "\xD0\x94\xD0\xB0"},
      {R"({\rtf1\ansi{\fonttbl\f0\fcharset204 X;}\f0 \'c4})", "\xD0\x94"},
      {R"({\rtf1\mac \'8e})", "\xC3\xA9"},
      {R"({\rtf1\uc2 \u233\'65\'65x\u-3913 ??})", "\xC3\xA9x\xEF\x82\xB7"},
      {R"({\rtf1 a\~b\_c\-d\emdash\endash\bullet\lquote\rquote\ldblquote\rdblquote})",
       "a\xC2\xA0" "b\xE2\x80\x91" "cd\xE2\x80\x94\xE2\x80\x93\xE2\x80\xA2\xE2\x80\x98\xE2\x80\x99"
       "\xE2\x80\x9C\xE2\x80\x9D"},
      {"{\\rtf1 one\\\ntwo\\line three\\tab four}", "one\ntwo\xE2\x80\xA8three\tfour"},
      {R"({\rtf1{\*\unknown hidden}{\info{\title T}}{\stylesheet{\s0 Normal;}}shown\unknownword5 !})",
       "shown!"},
      {R"({\rtf1{\field{\*\fldinst HYPERLINK "x"}{\fldrslt link}}})", "link"},
      {R"({\rtf1 \{braces\} and \\})", "{braces} and \\"},
      {R"({\rtf1 text} trailing garbage)", "text"},
  };
  for (const Case& c : cases) {
    auto read = readRTF(c.rtf);
    ASSERT_TRUE(read) << c.rtf;
    EXPECT_EQ(read->string(), c.text) << c.rtf;
  }
}

TEST(RTFTest, FontTablesMayNameFacesByTheirPostScriptNames) {
  // As the phone platform's own writer puts it: faces by name, an extended
  // colour table, tab stops and other words we do not need.
  const char* rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n"
      "\\cocoatextscaling0\\cocoaplatform1{\\fonttbl\\f0\\fnil\\fcharset0 HelveticaNeue-Bold;"
      "\\f1\\fnil\\fcharset0 HelveticaNeue;\\f2\\fnil\\fcharset0 HelveticaNeue-Italic;}\n"
      "{\\colortbl;\\red255\\green255\\blue255;\\red51\\green51\\blue51;}\n"
      "{\\*\\expandedcolortbl;;\\csgray\\c20000;}\n"
      "\\deftab720\n"
      "\\pard\\pardeftab720\\slleading80\\partightenfactor0\n\n"
      "\\f0\\b\\fs34 \\cf2 Title\\\n"
      "\\f1\\b0 body \n\\f2\\i slanted}";
  // \fs34 is 17 points in half points. \cf2 picks the third entry of the colour table, since the
  // empty one before the first semicolon is number 0.
  auto read = readRTF(rtf);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->string(), "Title\nbody slanted");
  auto title = read->attributeAtIndex(ns::kFontAttributeName, 0).as<Font>();
  // In "Title\nbody slanted" the body starts at 6 and the slanted word at 11, so 7 falls inside
  // the one and 11 on the first letter of the other.
  auto body = read->attributeAtIndex(ns::kFontAttributeName, 7).as<Font>();
  auto slanted = read->attributeAtIndex(ns::kFontAttributeName, 11).as<Font>();
  EXPECT_TRUE(title->isEqual(*noteFont(kFontTraitBold, 17)));
  EXPECT_TRUE(body->isEqual(*noteFont(0, 17)));
  EXPECT_TRUE(slanted->isEqual(*noteFont(kFontTraitItalic, 17)));
  EXPECT_EQ(body->familyName(), "Helvetica Neue");
  // 51 / 255 = 0.2, the white level of the note's colour. \cf2 appears only before the title, so
  // finding it at index 8 shows that the colour outlasts the changes of font.
  EXPECT_TRUE(read->attributeAtIndex(ns::kForegroundColorAttributeName, 8).as<Color>()->isEqual(*Color::withWhite(0.2)));
  // \slleading80 is in twentieths of a point: 80 / 20 = 4.
  EXPECT_EQ(read->attributeAtIndex(ns::kParagraphStyleAttributeName, 8).as<ParagraphStyle>()->lineSpacing(), 4.0);
}

TEST(RTFTest, LongNotesRoundTrip) {
  // Many runs and paragraphs: reading and writing stay linear.
  ns::AttributedString note;
  for (int i = 0; i < 20000; ++i) {
    // The traits change at every step, so no two neighbouring pieces share their attributes and
    // can merge: the note keeps 20,000 runs. Every tenth piece ends a line, which makes 2,000
    // paragraphs.
    uint32_t traits = i % 3 == 0 ? kFontTraitBold : i % 3 == 1 ? kFontTraitItalic : 0;
    note.append(ns::AttributedString(i % 10 == 9 ? "line\n" : "word ",
                                     {{ns::kFontAttributeName, noteFont(traits, 12 + i % 5)}}));
  }
  auto read = readRTF(rtfOf(note));
  ASSERT_TRUE(read);
  EXPECT_TRUE(*read == note);
}

TEST(RTFTest, MalformedDocumentsNeverCrash) {
  ns::Error error;
  EXPECT_FALSE(readRTF("not rtf at all", &error));
  EXPECT_EQ(error.domain(), ns::kCocoaErrorDomain);
  EXPECT_EQ(error.code(), 259);
  EXPECT_FALSE(readRTF(""));

  // Every truncation of a real document reads as a prefix of its text.
  std::string rtf = rtfOf(sampleNote());
  std::string full = sampleNote().string();
  // Five characters take in "{\rtf", the shortest beginning tried here; from there on every cut
  // must give a text, even one inside a control word or an escape.
  for (size_t n = 5; n < rtf.size(); ++n) {
    auto read = readRTF(std::string_view(rtf).substr(0, n));
    ASSERT_TRUE(read) << n;
    // The comparison is in UTF-16 units because a cut may fall between the two halves of the
    // emoji, and half a pair is still a prefix there.
    std::u16string got = read->utf16(), all = sampleNote().utf16();
    ASSERT_LE(got.size(), all.size()) << n;
    EXPECT_EQ(got, all.substr(0, got.size())) << n;
  }

  // The entries strain one limit each: nesting, numbers too large for their type, a \bin count
  // beyond the document's end, hex digits missing or invalid, tables left open, and more closing
  // braces than opening ones. The last needs its explicit length of 15, because a plain C string
  // would end at the NUL.
  const std::string hostile[] = {
      "{\\rtf1 before" + std::string(200000, '{') + "deep" + std::string(200000, '}') + " after}",
      "{\\rtf1 \\u-99999999999999 \\fs99999999999 \\f99 x\\cf99 y\\uc99999 \\u65 z}",
      "{\\rtf1 {\\pict\\pngblip\\bin999999 ab}}",
      "{\\rtf1 {\\pict\\pngblip zz 0 1 2}}",
      "{\\rtf1 \\'",
      "{\\rtf1 \\'4",
      "{\\rtf1 \\",
      "{\\rtf1{\\fonttbl{\\f0 unterminated",
      "{\\rtf1{\\colortbl\\red999;}\\cf1 x}",
      "{\\rtf1 }}}}}}}}}}",
      "{\\rtf1 {{\\NeXTGraphic missing.png}\\'ac}}",
      std::string("{\\rtf1 nul\0byte", 15),
  };
  // Whether a text comes back does not matter here, only that nothing is thrown. The label is cut
  // to 40 characters because the first document is over 400,000 long.
  for (const std::string& doc : hostile) EXPECT_NO_THROW(readRTF(doc)) << doc.substr(0, 40);
  EXPECT_FALSE(readRTF(hostile[0]));  // nesting that deep is refused (NestingDeeperThanTheReaderTakes)

  // Indents at the ends of the number range are clamped, not overflowed,
  // and what is read writes back within the same bounds.
  for (const char* doc : {"{\\rtf1\\li2147483647\\fi2147483647\\ri2147483647 wide\\par}",
                          "{\\rtf1\\li-2147483647\\fi-2147483647\\ri-2147483647 narrow\\par}"}) {
    SCOPED_TRACE(doc);
    auto read = readRTF(doc);
    ASSERT_TRUE(read);
    auto paragraph = read->attributeAtIndex(ns::kParagraphStyleAttributeName, 0).as<ParagraphStyle>();
    ASSERT_TRUE(paragraph);
    // The bound is 2^24 twentieths of a point, or 838,860.8 points. \fi is relative to \li, so the
    // first line's indent is the sum of two clamped values, twice the bound, with the sign of the
    // input.
    const double limit = double(1 << 24) / 20.0;
    EXPECT_EQ(std::abs(paragraph->headIndent()), limit);
    EXPECT_EQ(std::abs(paragraph->firstLineHeadIndent()), 2 * limit);
    auto again = readRTF(rtfOf(*read));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->string(), read->string());
  }

  // The fixed seed gives the same 300 documents on every run, so a failing round can be repeated.
  std::mt19937 random(20240305);
  for (int round = 0; round < 300; ++round) {
    std::string doc = "{\\rtf1 ";
    size_t length = random() % 400;
    // RTF's own syntax characters dominate, so the noise forms groups, escapes and control words;
    // about one character in four is any byte at all. The - 1 below leaves out the NUL that ends
    // the array.
    const char alphabet[] = "{}\\'*abcu0123456789- ;\n\x80\xff";
    for (size_t i = 0; i < length; ++i)
      doc += random() % 4 == 0 ? static_cast<char>(random() % 256)
                               : alphabet[random() % (sizeof alphabet - 1)];
    EXPECT_NO_THROW(readRTF(doc));
  }
}

TEST(RTFTest, AttachmentsTravelInlineAndInPackages) {
  ns::Data png = ui::testing::smallPNG();
  ns::AttributedString note("Photo: ", {{ns::kFontAttributeName, noteFont(0, 17)}});
  ns::AttributedString picture(std::u16string(1, ns::kAttachmentCharacter),
                               {{ns::kFontAttributeName, noteFont(0, 17)},
                                {ns::kAttachmentAttributeName, TextAttachment::withPNG(png)}});
  note.append(picture);
  note.append(ns::AttributedString(" and ", {{ns::kFontAttributeName, noteFont(0, 17)}}));
  // The same attachment goes in a second time, and the package below still holds a file for each
  // place it stands.
  note.append(picture);
  EXPECT_EQ(TextAttachment::withPNG(png)->imageSize(), std::make_pair(2, 3));

  // Inline: the picture data is in the RTF itself.
  auto inlineRead = readRTF(rtfOf(note));
  ASSERT_TRUE(inlineRead);
  EXPECT_TRUE(*inlineRead == note) << inlineRead->description();

  // Package: TXT.rtf refers to one file per attachment.
  auto package = fileWrapperFromRange(note, ns::Range{0, note.length()},
                                      {{kDocumentTypeDocumentAttribute, kRTFDTextDocumentType}});
  ASSERT_TRUE(package && package->isDirectory());
  std::vector<std::string> names;
  for (const auto& [name, file] : package->fileWrappers()) names.push_back(name);
  // The names come in byte order, where a space (0x20) sorts before a full stop (0x2E), so
  // "Attachment 2.png" is ahead of "Attachment.png".
  EXPECT_EQ(names, (std::vector<std::string>{"Attachment 2.png", "Attachment.png", "TXT.rtf"}));
  EXPECT_EQ(package->fileWrappers().at("Attachment.png").regularFileContents(), png);

  TempDir dir;
  ns::URL url = ns::URL::fileURLWithPath((dir.path() / "note.rtfd").string());
  ASSERT_TRUE(package->write(url.path(), ns::kFileWrapperWritingAtomic, {}));
  std::string txt = commandOutput("cat '" + url.path() + "/TXT.rtf'");
  EXPECT_NE(txt.find("\\NeXTGraphic Attachment.png"), std::string::npos);
  EXPECT_NE(commandOutput("file -b '" + url.path() + "/TXT.rtf'").find("Rich Text Format"),
            std::string::npos);

  ns::Dictionary documentAttributes;
  ns::Error error;
  // No document type is passed, so the reader has to recognise the package by itself and report
  // the type it found.
  auto read = attributedStringWithURL(url, {}, &documentAttributes, &error);
  ASSERT_TRUE(read) << error.description();
  EXPECT_TRUE(*read == note) << read->description();
  EXPECT_EQ(documentAttributes.find(kDocumentTypeDocumentAttribute)->stringValue(), kRTFDTextDocumentType);
}

TEST(RTFTest, DocumentsAreDetectedByTheirContents) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string contents;
    const char* type;
    const char* text;
  };
  // The third text is UTF-16, little-endian, marked by its leading FF FE; its length of 6 is given
  // because it contains NULs. In the fourth, a lone E9 at the end is not valid UTF-8, so the bytes
  // must be read as a single-byte encoding.
  const Case cases[] = {
      {"a.rtf", "{\\rtf1 rich}", kRTFTextDocumentType, "rich"},
      {"b.txt", "plain \xC3\xA9", kPlainTextDocumentType, "plain \xC3\xA9"},
      {"c.txt", std::string("\xFF\xFEh\0i\0", 6), kPlainTextDocumentType, "hi"},
      {"d.txt", "caf\xE9", kPlainTextDocumentType, "caf\xC3\xA9"},  // Windows-1252
  };
  for (const Case& c : cases) {
    std::string path = dir.path() / c.name;
    std::ofstream(path, std::ios::binary) << c.contents;
    ns::Dictionary attributes;
    auto read = attributedStringWithURL(ns::URL::fileURLWithPath(path), {}, &attributes);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->string(), c.text) << c.name;
    EXPECT_EQ(attributes.find(kDocumentTypeDocumentAttribute)->stringValue(), c.type) << c.name;
  }
  ns::Error error;
  EXPECT_FALSE(attributedStringWithURL(ns::URL::fileURLWithPath((dir.path() / "none.rtf").string()),
                                       {}, nullptr, &error));
  // A file that does not exist gives 260, while a package directory without its text gives 259,
  // the code for contents that cannot be read as a document.
  EXPECT_EQ(error.code(), 260);
  std::filesystem::create_directory(dir.path() / "empty.rtfd");
  EXPECT_FALSE(attributedStringWithURL(ns::URL::fileURLWithPath((dir.path() / "empty.rtfd").string()),
                                       {}, nullptr, &error));
  EXPECT_EQ(error.code(), 259);
}

// A document nested deeper than the reader takes is refused with a
// message, never read as the text around the deep part: a document that
// is all nesting would otherwise become an empty note.
TEST(RTFTest, NestingDeeperThanTheReaderTakesIsRefusedWithAMessage) {
  // The opening "{\rtf1 " counts as the first group, so groups - 1 more braces reach the wanted
  // depth and all of them are closed again; groups must be at least 1.
  auto nested = [](size_t groups, const std::string& inside) {
    return "{\\rtf1 " + std::string(groups - 1, '{') + inside + std::string(groups, '}');
  };
  const size_t limit = RTFReader::kMaxGroupDepth;
  auto deepest = readRTF(nested(limit, "deep text"));
  ASSERT_TRUE(deepest);
  EXPECT_EQ(deepest->string(), "deep text");
  // One level too many is refused even with nothing inside, and the last document shows that text
  // read before the deep part, "kept ", is not handed back either.
  for (const std::string& doc : {nested(limit + 1, "deep text"), nested(limit + 1, ""),
                                 "{\\rtf1 kept " + nested(100000, "x") + "}"}) {
    ns::Error error;
    EXPECT_FALSE(readRTF(doc, &error)) << doc.size();
    EXPECT_EQ(error.code(), 259);
    EXPECT_TRUE(isDocumentTooDeepError(error));
    // The expected sentence spells the limit out as 512, while the documents above are built from
    // kMaxGroupDepth.
    EXPECT_EQ(error.localizedDescription(),
              "The document is nested more than 512 levels deep, deeper than can be read.");
  }
  // So is such a document handed over as a package's text.
  std::map<std::string, ns::FileWrapper> files;
  std::string doc = nested(limit + 1, "x");
  files.emplace(kRTFDTextFileName, ns::FileWrapper::regularFile(ns::Data(doc.begin(), doc.end())));
  ns::Error error;
  EXPECT_FALSE(attributedStringWithFileWrapper(ns::FileWrapper::directory(std::move(files)), {}, nullptr, &error));
  EXPECT_TRUE(isDocumentTooDeepError(error));
}

// A reader given a maximum weight reads a text up to it and refuses a
// heavier one, saying whether its characters alone were too many; each
// change of formatting weighs kRunWeight characters.
// A long run of text with no control word in it is decoded in pieces of
// 64 KiB: a piece ends only where a character does, whatever the run's
// multi-byte code page and wherever the characters fall against the
// piece's bound.
TEST(RTFTest, LongRunsOfMultiByteTextAreDecodedWhole) {
  struct Case {
    const char* codePage;
    // The bytes stay at 0x80 or above because a Shift-JIS second byte may also equal a backslash
    // or a brace, which would break up the run.
    std::string character;  // its bytes in the code page, all 0x80 or above
    const char* utf8;
  } cases[] = {
      {"65001", "\xE6\x97\xA5", "\xE6\x97\xA5"},  // UTF-8
      {"932", "\x82\xA0", "\xE3\x81\x82"},         // Shift-JIS, double-byte
  };
  for (const auto& c : cases) {
    // Each leading letter shifts the characters by a byte. Counted from the run's start, 65,536
    // bytes end one byte into a three-byte character with no letter, between characters with one,
    // and two bytes in with two; a two-byte character is split with one letter only. The runs are
    // at least 100,000 bytes, so they pass that bound.
    for (const std::string lead : {"", "a", "ab"}) {
      std::string run = lead, expected = lead;
      for (int i = 0; i < 50000; ++i) {
        run += c.character;
        expected += c.utf8;
      }
      auto text = readRTF(std::string("{\\rtf1\\ansi\\ansicpg") + c.codePage + " " + run + "}");
      ASSERT_TRUE(text) << c.codePage;
      // EXPECT_TRUE on the comparison keeps a failure from printing both long strings; the message
      // gives the length read instead.
      EXPECT_TRUE(text->string() == expected) << "code page " << c.codePage << ", \"" << lead << "\" first: "
                                              << text->length() << " characters read";
    }
  }
}

TEST(RTFTest, TextsHeavierThanAllowedAreRefused) {
  std::string formatted = "{\\rtf1\\ansi ";
  for (int i = 0; i < 1000; ++i) formatted += i % 2 ? "{\\b bold} " : "{\\i italic} ";
  formatted += "}";
  auto whole = readRTF(formatted);
  ASSERT_TRUE(whole);
  // Each of the 1,000 words sits in its own group and the space after it outside, so words and
  // plain spaces alternate as 2,000 runs with 1,999 changes between them. The text is 500 × 5 +
  // 500 × 7 = 6,000 characters long.
  EXPECT_EQ(whole->runCount(), 2000u);
  const size_t weight = textWeight(*whole);
  EXPECT_EQ(weight, whole->length() + 1999 * kRunWeight);
  EXPECT_EQ(textWeight(ns::AttributedString(std::string(500, 'p'))), 500u);

  // The type is always passed, so the document is read as the kind the caller names, and the
  // maximum travels as a 64-bit integer option.
  auto readWith = [](const std::string& document, size_t maximum, const char* type, ns::Error* error) {
    std::string_view bytes(document);
    return attributedStringWithData(
        ns::Data(bytes.begin(), bytes.end()),
        {{kDocumentTypeDocumentAttribute, type}, {kMaximumTextWeightDocumentOption, ns::Value(int64_t(maximum))}},
        nullptr, error);
  };
  // The maximum is inclusive: a text of exactly that weight is read whole, and one less refuses
  // it.
  auto atLimit = readWith(formatted, weight, kRTFTextDocumentType, nullptr);
  ASSERT_TRUE(atLimit);
  EXPECT_TRUE(*atLimit == *whole);
  ns::Error error;
  EXPECT_FALSE(readWith(formatted, weight - 1, kRTFTextDocumentType, &error));
  EXPECT_EQ(error.code(), 263);
  EXPECT_TRUE(isDocumentTooLargeError(error));
  EXPECT_FALSE(isDocumentTooLongError(error));  // the formatting made it too heavy
  // Half the length is 3,000, fewer than the characters themselves, so the text would be refused
  // even without its formatting.
  EXPECT_FALSE(readWith(formatted, whole->length() / 2, kRTFTextDocumentType, &error));
  EXPECT_TRUE(isDocumentTooLargeError(error));

  // Plain text, in RTF and as it is, weighs its characters.
  const std::string plain(5000, 'w');
  // A single run has no change of formatting to weigh, so the limit falls exactly at 5,000
  // characters for both types, and a refusal at 4,999 must be reported as too long.
  for (const auto& [document, type] : {std::pair{"{\\rtf1 " + plain + "}", kRTFTextDocumentType},
                                       std::pair{plain, kPlainTextDocumentType}}) {
    EXPECT_TRUE(readWith(document, plain.size(), type, nullptr)) << type;
    ns::Error tooLong;
    EXPECT_FALSE(readWith(document, plain.size() - 1, type, &tooLong)) << type;
    EXPECT_TRUE(isDocumentTooLongError(tooLong)) << type;
  }
  // Without the option, any weight is read.
  EXPECT_TRUE(attributedStringWithData(ns::Data(formatted.begin(), formatted.end()), {}, nullptr));
}

}  // namespace
}  // namespace ui
