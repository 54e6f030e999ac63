// A note's stored text: archives of earlier builds still open, and an
// archive holds each value of a text's formatting once, so that it grows
// with the text and not with the number of its runs.
#include <gtest/gtest.h>

#include <any>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Notes/ClassNameTransformer.h"
#include "Notes/NTSettings.h"
#include "Notes/NoteTextArchive.h"
#include "Notes/tests/NotesTestStore.h"
#include "Notes/tests/backup_test_support.h"
#include "Platform/Foundation/testing/AttributeSets.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/ParagraphStyle.h"
#include "Platform/UIKit/TextAttachment.h"

namespace notes::testing {
namespace {

const std::string kFixtures = std::string(QUILLBOX_SOURCE_DIR) + "/Notes/tests/archives";

ns::Data readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ns::Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ns::TextAttributes withFont(std::shared_ptr<const ui::Font> font) {
  return {{ns::kFontAttributeName, ns::AttributeValue(std::move(font))}};
}

// `paragraphs` paragraphs of 20 runs each, bold, plain and italic in turn,
// every paragraph alike.
ns::AttributedString formattedText(int paragraphs) {
  const ns::TextAttributes styles[] = {withFont(ui::Font::boldSystemFont(17)), withFont(ui::Font::systemFont(17)),
                                       withFont(ui::Font::italicSystemFont(17))};
  std::u16string text;
  std::vector<ns::AttributedString::Run> runs;
  for (int p = 0; p < paragraphs; ++p) {
    for (int r = 0; r < 20; ++r) {
      std::u16string words = u"word" + std::u16string(size_t(1 + r % 4), u'x') + u" lorem ipsum ";
      if (r == 19) words += u"\n";
      text += words;
      runs.push_back({words.size(), styles[r % 3]});
    }
  }
  return ns::AttributedString::withRuns(std::move(text), std::move(runs));
}

// The text of the stored fixture (archived by the build before archives
// shared equal values): the three styles over several paragraphs, with
// colour, underline, a link, a centred paragraph, another family with an
// emoji, and a picture.
ns::AttributedString fixtureText() {
  ns::AttributedString text = formattedText(6);
  const size_t paragraph = text.length() / 6;
  auto bold = ui::Font::boldSystemFont(17);
  text.addAttribute(ns::kForegroundColorAttributeName, ns::AttributeValue(ui::Color::withRGBA(0.8, 0.1, 0.1, 1)),
                    ns::Range{paragraph, paragraph});
  text.addAttribute(ns::kUnderlineStyleAttributeName, ns::AttributeValue(1), ns::Range{paragraph + 3, 20});
  auto centred = std::make_shared<ui::ParagraphStyle>();
  centred->setAlignment(ui::TextAlignment::Center);
  centred->setLineSpacing(4);
  text.addAttribute(ns::kParagraphStyleAttributeName,
                    ns::AttributeValue(std::shared_ptr<const ui::ParagraphStyle>(centred)),
                    ns::Range{2 * paragraph, paragraph});
  text.addAttribute(ns::kLinkAttributeName, ns::AttributeValue("https://example.org/notes"),
                    ns::Range{3 * paragraph + 5, 12});
  text.append(ns::AttributedString(
      u"Neue \U0001F600 end\n", withFont(ui::Font::withName(NTSettings::kDefaultFontFamilyName, 21))));
  ns::Data png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 7, 7, 7};
  text.append(ns::AttributedString(std::u16string(1, ns::kAttachmentCharacter),
                                   {{ns::kAttachmentAttributeName, ns::AttributeValue(ui::TextAttachment::withPNG(png))}}));
  return text;
}

ns::AttributedString decoded(const ns::Data& archive) {
  ClassNameTransformer transformer;
  std::any text = transformer.reverseTransformedValue(archive);
  return text.has_value() ? std::any_cast<ns::AttributedString>(text) : ns::AttributedString();
}

ns::Data archived(const ns::AttributedString& text) {
  ClassNameTransformer transformer;
  std::any data = transformer.transformedValue(text);
  return data.has_value() ? std::any_cast<ns::Data>(data) : ns::Data();
}

class NoteTextArchiveTest : public NotesStoreTest {
 public:
  void SetUp() override {
    NotesStoreTest::SetUp();
    NoteTextArchive::registerClasses();
  }
};

TEST_F(NoteTextArchiveTest, NotesStoredByEarlierBuildsStillOpen) {
  ns::Data stored = readFile(kFixtures + "/formatted-note-runs-apart.archive");
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(decoded(stored), fixtureText());
  EXPECT_TRUE(recordedMessages().empty());
  // Stored again, the same text takes a fraction of the room.
  ns::Data again = archived(fixtureText());
  EXPECT_LT(again.size() * 3, stored.size());
  EXPECT_EQ(decoded(again), fixtureText());
}

TEST_F(NoteTextArchiveTest, PlistutilReadsTheWholeArchive) {
  std::string binary = device_.path("note.archive"), xml = device_.path("note.xml");
  ns::Data data = archived(fixtureText());
  std::ofstream(binary, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  EXPECT_EQ(runCommand("plistutil -i " + shellQuoted(binary) + " -o " + shellQuoted(xml) + " && echo ok"), "ok\n");
  // The XML plistutil wrote holds the same archive: the same text.
  EXPECT_EQ(decoded(readFile(xml)), fixtureText());
}

TEST_F(NoteTextArchiveTest, EachPictureKeepsItsOwnBytesAndName) {
  auto picture = [](uint8_t fill, const std::string& name) {
    ns::Data png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', fill, fill, fill};
    return ns::TextAttributes{{ns::kAttachmentAttributeName,
                               ns::AttributeValue(std::make_shared<const ui::TextAttachment>(png, "public.png", name))}};
  };
  const std::u16string mark(1, ns::kAttachmentCharacter);
  ns::AttributedString text = ns::AttributedString::withRuns(
      mark + u" " + mark + u" " + mark + u" " + mark,
      {{1, picture(1, "one.png")}, {1, {}}, {1, picture(2, "two.png")}, {1, {}}, {1, picture(1, "one.png")},
       {1, {}}, {1, picture(1, "copy.png")}});
  ns::AttributedString back = decoded(archived(text));
  EXPECT_EQ(back, text);
  std::vector<std::string> names;
  for (size_t i = 0; i < back.length(); i += 2)
    names.push_back(back.attributeAtIndex(ns::kAttachmentAttributeName, i).as<ui::TextAttachment>()->preferredFilename());
  EXPECT_EQ(names, (std::vector<std::string>{"one.png", "two.png", "one.png", "copy.png"}));
}

// A note is stored with its fixed colour over the whole text, archived
// straight from the text shown: the same bytes as the archive of a copy
// with that colour, neighbours that then differ in nothing merged.
TEST_F(NoteTextArchiveTest, ATextArchivedWithAColourSetIsTheArchiveOfACopyWithIt) {
  const ns::AttributeValue fixed = NTSettings::noteTextAttributes().at(ns::kForegroundColorAttributeName);
  auto with = [](ns::TextAttributes attributes, std::shared_ptr<const ui::Color> colour) {
    if (colour) attributes[ns::kForegroundColorAttributeName] = ns::AttributeValue(std::move(colour));
    return attributes;
  };
  auto red = ui::Color::withRGBA(0.8, 0.1, 0.1, 1), blue = ui::Color::withRGBA(0.1, 0.1, 0.8, 1);
  auto bold = withFont(ui::Font::boldSystemFont(17)), plain = withFont(ui::Font::systemFont(17));
  auto picture = [](const std::string& name) {
    ns::Data png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 1, 1};
    return ns::TextAttributes{{ns::kAttachmentAttributeName,
                               ns::AttributeValue(std::make_shared<const ui::TextAttachment>(png, "public.png", name))}};
  };
  const std::u16string mark(1, ns::kAttachmentCharacter);
  struct Case {
    const char* name;
    ns::AttributedString text;
  };
  const Case cases[] = {
      {"formatted, with a picture", fixtureText()},
      {"without a colour", formattedText(50)},
      {"runs apart by their colour alone",
       ns::AttributedString::withRuns(u"abcdefghijklmnop", {{3, with(bold, red)}, {2, bold}, {4, with(bold, blue)},
                                                            {1, plain}, {2, with(plain, red)}, {4, with(bold, red)}})},
      {"equal pictures of two names",
       ns::AttributedString::withRuns(mark + mark + u"x", {{1, with(picture("one.png"), red)},
                                                           {1, with(picture("copy.png"), blue)}, {1, plain}})},
      {"in the fixed colour already", ns::AttributedString("plain words", NTSettings::noteTextAttributes())},
  };
  for (const Case& c : cases) {
    ns::AttributedString copy = c.text;
    copy.addAttribute(ns::kForegroundColorAttributeName, fixed, ns::Range{0, copy.length()});
    std::optional<ns::Data> direct =
        ClassNameTransformer::archivedData(c.text, c.text.string(), ns::kForegroundColorAttributeName, fixed);
    ASSERT_TRUE(direct) << c.name;
    EXPECT_EQ(*direct, archived(copy)) << c.name;
    EXPECT_EQ(decoded(*direct), copy) << c.name;
  }
}

// What python3 finds in the store's file, a second process reading what
// this one saved: per note, by the length of its text, the size of the
// archive and the number of its objects.
const char* kStoredArchives = R"PY(
import plistlib, sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
for blob, in db.execute('SELECT "attributedString" FROM "Note" ORDER BY length("string")'):
    archive = plistlib.loads(blob)
    assert archive["$archiver"] == "NSKeyedArchiver"
    print(len(blob), len(archive["$objects"]))
)PY";

TEST_F(NoteTextArchiveTest, AStoredArchiveGrowsWithTheTextNotWithItsRuns) {
  const int paragraphs[] = {100, 200};
  for (int n : paragraphs) {
    auto note = NTData::insertNewNoteAtIndex(ctx(), 0, nullptr);
    ns::AttributedString text = formattedText(n);
    note->setText(&text);
  }
  ASSERT_TRUE(NTData::saveContext(ctx()));
  stack_.reset();

  std::string script = device_.path("stored.py");
  std::ofstream(script) << kStoredArchives;
  std::istringstream found(runCommand("python3 " + shellQuoted(script) + " " + shellQuoted(storePath())));
  size_t bytes[2] = {}, objects[2] = {};
  ASSERT_TRUE(found >> bytes[0] >> objects[0] >> bytes[1] >> objects[1]) << found.str();
  // 2,000 runs of three styles: a few dozen objects, and twice the runs
  // add none; the bytes grow with the text.
  EXPECT_LE(objects[0], 60u);
  EXPECT_LE(objects[1], objects[0] + 2);
  double growth = double(bytes[1]) / double(bytes[0]);
  EXPECT_GT(growth, 1.8);
  EXPECT_LT(growth, 2.1);

  auto reopened = reopen();
  auto notes = NTData::fetchSortedNotesInFolder(*reopened->context, nullptr);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(*notes[0]->text(), formattedText(200));
  EXPECT_EQ(*notes[1]->text(), formattedText(100));
  // Opened, the 4,000 runs hold the three styles once each.
  EXPECT_EQ(ns::testing::storedAttributeSets(*notes[0]->text()), 3u);
}

}  // namespace
}  // namespace notes::testing
