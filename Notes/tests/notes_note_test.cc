/*
 * Checks how a note's title is drawn from its text, and how formatted text passes through the
 * archive and the store. The title table calls NTNote directly. The storage tests set a text on a
 * note, save, and compare it after reopening or through its properties. For old and damaged
 * archives, small coding classes write chosen keys under the archive's root, and
 * ClassNameTransformer reads the result. It tries secure decoding first and the older way after a
 * refusal, so the number of recorded errors tells which path was taken.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Notes/ClassNameTransformer.h"
#include "Notes/NoteTextArchive.h"
#include "Notes/NTSettings.h"
#include "Notes/tests/NotesTestStore.h"
#include "Platform/Foundation/KeyedArchiveRegistry.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/Foundation/StringUtf16.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/ParagraphStyle.h"
#include "Platform/UIKit/TextAttachment.h"

namespace notes::testing {
namespace {

// n counts copies, not characters or UTF-16 units: 30 copies of the emoji make 60 units. Zero
// copies give an empty string.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(NoteTitleTest, FirstLineTrimmedAndCutAtSixtyUnits) {
  const std::string emoji = "\U0001F600";  // two UTF-16 units
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::string title;
  };
  // The limit is 60 UTF-16 units, with a kept line break counted in: 59 letters and a break fit,
  // 60 letters leave no room for it. An emoji after 59 letters would end at unit 61, so it is
  // dropped whole and 59 remain. A break or inner spaces are kept only if visible text follows
  // later, however far: "abc" and 1000 spaces before "def" give "abc" and 57 spaces, but before
  // nothing just "abc".
  const std::vector<Case> cases = {
      {"nil text", std::nullopt, "New Note"},
      {"empty", "", "New Note"},
      {"only white space and breaks", " \n\t\r\n\u2029 ", "New Note"},
      {"one line", "Shopping", "Shopping"},
      {"trimmed at both ends", "  \n Shopping list \n", "Shopping list"},
      {"keeps the line break before a second line", "a\nb", "a\n"},
      {"CRLF kept whole", "a\r\nb", "a\r\n"},
      {"only white space after the line", "a\n \t\n", "a"},
      {"a line after blank ones", "a\n \n\n b", "a\n"},
      {"paragraph separator ends a line", "a\u2029b", "a\u2029"},
      {"line separator ends a line", "a\u2028b", "a\u2028"},
      {"100 characters", repeat("x", 100), repeat("x", 60)},
      {"60 characters and a break", repeat("y", 60) + "\nmore", repeat("y", 60)},
      {"59 characters and a break", repeat("y", 59) + "\nmore", repeat("y", 59) + "\n"},
      {"emoji straddling the cut", repeat("z", 59) + emoji + "tail", repeat("z", 59)},
      {"emoji ending at the cut", repeat("z", 58) + emoji + "tail", repeat("z", 58) + emoji},
      {"all emoji", repeat(emoji, 40), repeat(emoji, 30)},
      // A first line far longer than a title: read only as far as its title.
      {"one long line", repeat("w", 100000), repeat("w", 60)},
      {"a long line after white space", repeat(" ", 500) + repeat("v", 1000), repeat("v", 60)},
      {"a break just inside what is read", repeat("y", 239) + "\nmore", repeat("y", 60)},
      {"a break just past what is read", repeat("y", 240) + "\nmore", repeat("y", 60)},
      {"white space past what is read, then a word", "abc" + repeat(" ", 1000) + "def", "abc" + repeat(" ", 57)},
      {"white space past what is read, then a line", "abc" + repeat(" ", 1000) + "\nmore", "abc" + repeat(" ", 57)},
      {"white space past what is read, then nothing", "abc" + repeat(" ", 1000) + "\n ", "abc"},
      {"accents straddling the cut past what is read", repeat("q", 59) + "e" + repeat("\u0301", 300),
       repeat("q", 59)},
      // A photo's character shows nothing: the title is the text around it.
      {"a photo for a first line", "\uFFFC\nHoliday\nend", "Holiday\n"},
      {"photos and spaces before the text", "\uFFFC \uFFFC\n \uFFFCHoliday", "Holiday"},
      {"a photo within the first line", "Holi\uFFFCday\nend", "Holiday\n"},
      {"a photo at the end of the first line", "Holiday\uFFFC\n\uFFFC\nend", "Holiday\n"},
      {"only photos", "\uFFFC\n\uFFFC", "New Note"},
      {"a photo before the next line's text", "Holiday\n\uFFFC", "Holiday"},
      {"60 characters around a photo", repeat("p", 30) + "\uFFFC" + repeat("q", 40), repeat("p", 30) + repeat("q", 30)},
      // A photo is no text even right after a line's break, nor where the
      // first line stops being read.
      {"a photo after a lone CR", "Holiday\r\uFFFC", "Holiday"},
      {"a photo after a CR LF", "Holiday\r\n\uFFFC", "Holiday"},
      {"white space up to what is read, then a photo", "abc" + repeat(" ", 237) + "\uFFFC", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives outside the call because the title function takes a pointer to it. A missing text is
    // passed as null, which is a different input from an empty text though both give "New Note".
    std::optional<ns::AttributedString> text;
    if (c.text) text = ns::AttributedString(*c.text);
    std::string title = NTNote::titleFromNoteText(text ? &*text : nullptr);
    EXPECT_EQ(title, c.title);
    // Measured in UTF-16 units, as the limit is: the title of 30 emoji is 60 units long but 120
    // bytes in UTF-8.
    EXPECT_LE(ns::utf16Length(title), NTNote::kMaxTitleLength);
    // Never half a surrogate pair.
    EXPECT_EQ(ns::toUtf8(ns::toUtf16(title)), title);
  }
}

class NoteTextTest : public NotesStoreTest {};

// Passing nullopt as the date means the stamp stays as it was, while the string, the title and the
// formatted text must all follow the new text.
TEST_F(NoteTextTest, SetTextWithoutDateKeepsTheStamp) {
  auto note = NTData::insertNewNoteAtIndex(ctx(), 0, nullptr);
  ns::Date stamp(123456);
  ns::AttributedString first("First\nline");
  note->setText(&first, stamp);
  ns::AttributedString second("Second");
  note->setText(&second, std::nullopt);
  EXPECT_EQ(note->timeStamp(), stamp);
  EXPECT_EQ(note->string(), "Second");
  EXPECT_EQ(note->title(), "Second");
  EXPECT_EQ(note->text(), second);
}

// A text with a font, a colour, a paragraph style, an underline and a picture, so that each kind
// of value has to survive archiving.
ns::AttributedString richText() {
  auto font = ui::Font::withName(NTSettings::kDefaultFontFamilyName, 21);
  auto bold = ui::Font::boldSystemFont(15);
  auto style = std::make_shared<ui::ParagraphStyle>();
  style->setLineSpacing(4);
  style->setAlignment(ui::TextAlignment::Center);
  ns::Data png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3};
  std::u16string text = u"Title \U0001F600\nbody ";
  text.push_back(ns::kAttachmentCharacter);
  // Run lengths are in UTF-16 units and must add up to the text: "Title " is 6, the emoji 2 and
  // the break 1, making 9; "body " is 5 and the picture's character 1, 15 in total.
  return ns::AttributedString::withRuns(
      text, {{9, {{ns::kFontAttributeName, ns::AttributeValue(font)},
                  {ns::kForegroundColorAttributeName, ns::AttributeValue(ui::Color::withRGBA(0.1, 0.2, 0.3, 0.5))}}},
             {5, {{ns::kFontAttributeName, ns::AttributeValue(bold)},
                  {ns::kParagraphStyleAttributeName, ns::AttributeValue(std::shared_ptr<const ui::ParagraphStyle>(style))},
                  {ns::kUnderlineStyleAttributeName, ns::AttributeValue(1)}}},
             {1, {{ns::kAttachmentAttributeName, ns::AttributeValue(ui::TextAttachment::withPNG(png))}}}});
}

TEST_F(NoteTextTest, RichTextSurvivesSaveAndReopen) {
  ns::AttributedString text = richText();
  auto note = NTData::insertNewNoteAtIndex(ctx(), 0, nullptr);
  note->setText(&text);
  ASSERT_TRUE(NTData::saveContext(ctx()));
  // Drops the first stack, so that the text compared below is decoded from the file and not taken
  // from the object still in memory.
  stack_.reset();

  auto fresh = reopen();
  auto notes = NTData::fetchSortedNotesInFolder(*fresh->context, nullptr);
  ASSERT_EQ(notes.size(), 1u);
  ASSERT_TRUE(notes[0]->text().has_value());
  EXPECT_EQ(*notes[0]->text(), text);
  EXPECT_EQ(notes[0]->title(), "Title \U0001F600\n");
  // A fallback to the older decoding would also return a text, but would leave an error. None may
  // be recorded for an archive written by the app itself.
  EXPECT_TRUE(dvcr_testing::DodevadarudCallRecorder::shared().recordedErrors().empty());
}

// A class that refuses secure coding, as old archives may hold.
class LegacyMark : public ns::Coding {
 public:
  std::string className() const override { return "QBLegacyMark"; }
  bool supportsSecureCoding() const override { return false; }
  void encodeWithCoder(ns::KeyedArchiver&) const override {}
};

class LegacyText : public ns::Coding {
 public:
  std::string className() const override { return "QBLegacyText"; }
  bool supportsSecureCoding() const override { return false; }
  void encodeWithCoder(ns::KeyedArchiver& coder) const override {
    coder.encodeString("old", "NSString");
  }
};

TEST_F(NoteTextTest, TransformerFallsBackToInsecureDecoding) {
  ClassNameTransformer transformer;
  // Registered with a decoder but marked as not secure: secure decoding must refuse the class,
  // while the older decoding can still build the object.
  ns::KeyedArchiveRegistry::shared().registerClass(
      {.name = "QBLegacyMark", .decode = [](ns::KeyedUnarchiver&) { return std::make_shared<LegacyMark>(); },
       .supportsSecureCoding = false});

  // Plain text archived without secure coding: opens on the first try.
  ns::AttributedString plain("written long ago");
  auto insecure = NoteTextArchive::archivedData(plain, false, nullptr);
  ASSERT_TRUE(insecure);
  EXPECT_EQ(std::any_cast<ns::AttributedString>(transformer.reverseTransformedValue(*insecure)), plain);
  EXPECT_TRUE(dvcr_testing::DodevadarudCallRecorder::shared().recordedErrors().empty());

  // An attribute of a class outside the allowed ones: refused securely,
  // reported, then opened by the older call.
  auto marked = ns::AttributedString::withRuns(
      u"marked", {{6, {{"QBMark", ns::AttributeValue(ns::Value(1))}}}});
  auto data = NoteTextArchive::archivedData(marked, false, nullptr);
  ASSERT_TRUE(data);
  // Swap the plain attribute for the insecure object: re-archive by hand.
  ns::KeyedArchiver archiver(false);
  // Takes the class name of an attributed string, so the reader treats its keys as a stored text.
  // Written by hand because the mark has to go in as an object of its own class.
  class MarkedText : public ns::Coding {
   public:
    std::string className() const override { return "NSAttributedString"; }
    bool supportsSecureCoding() const override { return false; }
    void encodeWithCoder(ns::KeyedArchiver& coder) const override {
      coder.encodeString("marked", "NSString");
      // One run of 6 covers "marked" exactly. With another length the text would be refused for
      // its runs and the test would no longer reach the fallback.
      coder.encodeObject(ns::Value(ns::Array{ns::Value(6)}), "NSRunLengths");
      coder.encodeObject(ns::KeyedArchiveObject::array({ns::KeyedArchiveObject::dictionary(
                             {{"QBMark", std::make_shared<LegacyMark>()}})}),
                         "NSRunAttributes");
    }
  };
  archiver.encodeObject(std::make_shared<MarkedText>(), ns::KeyedArchiver::kRootKey);
  auto hostile = archiver.encodedData(nullptr);
  ASSERT_TRUE(hostile);
  std::any back = transformer.reverseTransformedValue(*hostile);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::any_cast<ns::AttributedString>(back).string(), "marked");
  // One error in all: the plain text before this left none, and the refusal is reported once
  // although the text was then opened.
  EXPECT_EQ(dvcr_testing::DodevadarudCallRecorder::shared().recordedErrors().size(), 1u);

  // Not an archive at all: nil, never a crash.
  EXPECT_FALSE(transformer.reverseTransformedValue(ns::Data{'x', 'y'}).has_value());
  // An empty value stands for a missing text and gives an empty value in both directions.
  EXPECT_FALSE(transformer.reverseTransformedValue(std::any()).has_value());
  EXPECT_FALSE(transformer.transformedValue(std::any()).has_value());
}

// A stored text whose runs do not add up to its length is damaged: no text
// comes back, whichever decoding is tried.
TEST_F(NoteTextTest, RunsThatDoNotCoverTheTextAreRefused) {
  // Stores the fixed text "abc", three units long, with whatever run lengths a case asks for.
  class RunsOfText : public ns::Coding {
   public:
    explicit RunsOfText(std::vector<int64_t> lengths) : lengths_(std::move(lengths)) {}
    std::string className() const override { return NoteTextArchive::kAttributedStringClass; }
    void encodeWithCoder(ns::KeyedArchiver& coder) const override {
      coder.encodeString("abc", "NSString");
      ns::Array lengths;
      ns::KeyedArchiveObject::Array runs;
      // Each length gets its own empty dictionary, so the two arrays always match in count and
      // only the sum of the lengths can be at fault.
      for (int64_t length : lengths_) {
        lengths.push_back(ns::Value(static_cast<long long>(length)));
        runs.push_back(ns::KeyedArchiveObject::dictionary({}));
      }
      coder.encodeObject(ns::Value(std::move(lengths)), "NSRunLengths");
      coder.encodeObject(ns::KeyedArchiveObject::array(std::move(runs)), "NSRunAttributes");
    }

   private:
    std::vector<int64_t> lengths_;
  };
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    std::vector<int64_t> lengths;
  };
  // In the last case two lengths of 2^63 - 1 make 2^64 - 2, and 5 more make 2^64 + 3. In 64 bits
  // that wraps to 3, the length of "abc", so comparing only the final sum would accept it.
  const Case cases[] = {
      {"short of the text", {2}},
      {"past the text", {1, 3}},
      {"adding up past 2^64 to the text's length", {kLargest, kLargest, 5}},
  };
  ClassNameTransformer transformer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ns::KeyedArchiver archiver(true);
    archiver.encodeObject(std::make_shared<RunsOfText>(c.lengths), ns::KeyedArchiver::kRootKey);
    auto data = archiver.encodedData(nullptr);
    ASSERT_TRUE(data);
    ns::Error error;
    // The strict decoding is called directly to see its error, which the transformer does not hand
    // back. The transformer is tried afterwards to show that its fallback does not let the text
    // through either.
    auto object = ns::KeyedUnarchiver::unarchivedObjectOfClasses(ClassNameTransformer::allowedClasses(), *data, &error);
    EXPECT_FALSE(NoteTextArchive::attributedString(object));
    EXPECT_FALSE(error.domain().empty());
    EXPECT_FALSE(transformer.reverseTransformedValue(*data).has_value());
  }
}

TEST_F(NoteTextTest, ArchiveIsAKeyedArchiveOthersCanRead) {
  auto data = NoteTextArchive::archivedData(richText(), true, nullptr);
  ASSERT_TRUE(data);
  std::string path = device_.path("text.plist");
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(data->data(), 1, data->size(), f);
  // Closed before the command starts, so that buffered bytes are in the file when python opens it.
  fclose(f);
  // The dollar signs are escaped for the shell, which would otherwise expand $archiver and
  // $objects inside the double quotes. The script prints the first string among the objects that
  // starts with "Title".
  std::string command = "python3 -c \"import plistlib,sys; a=plistlib.load(open(sys.argv[1],'rb')); "
                        "assert a['\\$archiver']=='NSKeyedArchiver'; "
                        "print([o for o in a['\\$objects'] if isinstance(o,str) and o.startswith('Title')][0])\" " +
                        path;
  FILE* p = popen(command.c_str(), "r");
  char buffer[256] = {};
  size_t n = fread(buffer, 1, sizeof(buffer) - 1, p);
  // A failed assert in the script, or no matching string, ends python with a non-zero status, so
  // this also checks the archiver's name.
  EXPECT_EQ(pclose(p), 0);
  // The picture appears in the plain string as its placeholder character U+FFFC. The last line
  // break is added by print and is not part of the text.
  EXPECT_EQ(std::string(buffer, n), "Title \U0001F600\nbody \uFFFC\n");
}

}  // namespace
}  // namespace notes::testing
