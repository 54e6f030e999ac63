/*
 * Checks how fonts and other attributes are swapped across formatted text, using real font files.
 * One family has four faces and the other only a regular one, so the tests can see both a trait
 * carried over to the new family and a run left alone because the face is missing. The font lookup
 * is tested first, then short texts whose runs are inspected by index, and last a text of 20000
 * runs compared with one built independently.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Notes/NotesAttributedString.h"
#include "Notes/NotesFont.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/testing/FontFiles.h"

namespace {

using ui::Font;
using ui::kFontTraitBold;
using ui::kFontTraitItalic;

// Real fonts: "DejaVu Sans" with its regular face only, "DejaVu Serif" with
// all four faces.
class NotesTextTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The files must be in place before the catalog is built on their
  // directory, and the teardown deletes the two in reverse order.
  static void SetUpTestSuite() {
    files_ = new ui::testing::FontFiles({"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf",
                                         "DejaVuSerif-Italic.ttf", "DejaVuSerif-BoldItalic.ttf"});
    catalog_ = new ui::FontCatalog({files_->directory()});
  }
  static void TearDownTestSuite() {
    delete catalog_;
    delete files_;
  }
  // Ends the test at once when a font file is missing, so that it isn't mistaken for a face the
  // family lacks.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(files_->expectComplete()); }

  // Starts from the family's regular font and goes through NotesFont::fontWithTraits only when
  // traits are asked for. The result is null if the family lacks that face, as with bold "DejaVu
  // Sans".
  static std::shared_ptr<const Font> font(const std::string& family, uint32_t traits, double size) {
    auto regular = Font::withName(family, size, *catalog_);
    return traits ? NotesFont::fontWithTraits(*regular, traits) : regular;
  }

  static ui::testing::FontFiles* files_;
  static ui::FontCatalog* catalog_;
};
ui::testing::FontFiles* NotesTextTest::files_;
ui::FontCatalog* NotesTextTest::catalog_;

// The traits name the wanted face outright and aren't added to those of the starting font: bold
// serif asked for 0 gives the regular face. Only the bold and italic bits count, so 0x8000 alone
// also means regular.
TEST_F(NotesTextTest, FontWithTraitsNeedsTheFace) {
  auto serif = font("DejaVu Serif", 0, 16);
  auto sans = font("DejaVu Sans", 0, 16);
  struct Case {
    std::shared_ptr<const Font> from;
    uint32_t traits;
    const char* fontName;  // nullptr: no font
  };
  const Case cases[] = {
      {serif, 0, "DejaVuSerif"},
      {serif, kFontTraitBold, "DejaVuSerif-Bold"},
      {serif, kFontTraitItalic, "DejaVuSerif-Italic"},
      {serif, kFontTraitBold | kFontTraitItalic | 0x8000, "DejaVuSerif-BoldItalic"},  // other bits ignored
      {font("DejaVu Serif", kFontTraitBold, 16), 0, "DejaVuSerif"},
      {sans, 0, "DejaVuSans"},
      {sans, kFontTraitBold, nullptr},  // the family has no bold face
      {sans, kFontTraitItalic, nullptr},
      {sans, 0x8000, "DejaVuSans"},
  };
  for (const Case& c : cases) {
    auto result = NotesFont::fontWithTraits(*c.from, c.traits);
    if (!c.fontName) {
      EXPECT_FALSE(result) << c.from->fontName() << " " << c.traits;
      // A missing face must give no font at all, not the regular one in its place; the checks
      // below would dereference null.
      continue;
    }
    ASSERT_TRUE(result) << c.from->fontName() << " " << c.traits;
    EXPECT_EQ(result->fontName(), c.fontName);
    EXPECT_EQ(result->familyName(), c.from->familyName());
    EXPECT_EQ(result->pointSize(), 16);
  }
}

TEST_F(NotesTextTest, ChangingTheFontKeepsEachRunsTraits) {
  // "Bold" in serif bold, " regular" in serif, " italic" in serif italic.
  ns::AttributedString text("Bold", {{ns::kFontAttributeName, font("DejaVu Serif", kFontTraitBold, 12)}});
  // The runs cover indexes 0-3, 4-11, 12-18 and 19-23, so the indexes 0, 5, 13 and 21 used below
  // each fall inside a different run.
  text.append(ns::AttributedString(" regular", {{ns::kFontAttributeName, font("DejaVu Serif", 0, 12)}}));
  text.append(ns::AttributedString(" italic", {{ns::kFontAttributeName, font("DejaVu Serif", kFontTraitItalic, 12)}}));
  text.append(ns::AttributedString(" none"));
  const ns::AttributedString before = text;

  auto toSans = NotesAttributedString::attributedStringByChangingAttribute(
      text, ns::kFontAttributeName, font("DejaVu Sans", 0, 20));
  auto fontAt = [](const ns::AttributedString& s, size_t i) {
    return s.attributeAtIndex(ns::kFontAttributeName, i).as<Font>();
  };
  // Sans lacks bold and italic: those runs keep their old fonts.
  EXPECT_EQ(fontAt(toSans, 0)->fontName(), "DejaVuSerif-Bold");
  // The old font stays whole, size included: the bold run doesn't take the 20 points of the new
  // one.
  EXPECT_EQ(fontAt(toSans, 0)->pointSize(), 12);
  EXPECT_EQ(fontAt(toSans, 5)->fontName(), "DejaVuSans");
  EXPECT_EQ(fontAt(toSans, 5)->pointSize(), 20);
  EXPECT_EQ(fontAt(toSans, 13)->fontName(), "DejaVuSerif-Italic");
  EXPECT_EQ(fontAt(toSans, 21)->fontName(), "DejaVuSans");  // a run without a font gets the regular face
  EXPECT_TRUE(text == before) << "the receiver is not changed";

  // Going back to a family with all faces works because the bold and italic runs never lost their
  // fonts. They now take the new size of 14, while the run that started without a font stays
  // regular.
  auto back = NotesAttributedString::attributedStringByChangingAttribute(
      toSans, ns::kFontAttributeName, font("DejaVu Serif", 0, 14));
  EXPECT_EQ(fontAt(back, 0)->fontName(), "DejaVuSerif-Bold");
  EXPECT_EQ(fontAt(back, 0)->pointSize(), 14);
  EXPECT_EQ(fontAt(back, 5)->fontName(), "DejaVuSerif");
  EXPECT_EQ(fontAt(back, 13)->fontName(), "DejaVuSerif-Italic");
  EXPECT_EQ(fontAt(back, 21)->fontName(), "DejaVuSerif");

  // A nil font changes nothing.
  EXPECT_TRUE(NotesAttributedString::attributedStringByChangingAttribute(text, ns::kFontAttributeName, {}) == text);
}

TEST_F(NotesTextTest, OtherAttributesAreReplacedOrRemovedEverywhere) {
  ns::AttributedString text("red and plain");
  text.addAttribute(ns::kForegroundColorAttributeName, ui::Color::red(), ns::Range{0, 3});
  // Colours 8 and 9, the "pl" of "plain", leaving uncoloured gaps between and after the two
  // coloured ranges.
  text.addAttribute(ns::kForegroundColorAttributeName, ui::Color::blue(), ns::Range{8, 2});

  auto removed = NotesAttributedString::attributedStringByChangingAttribute(
      text, ns::kForegroundColorAttributeName, {});
  EXPECT_TRUE(removed == ns::AttributedString("red and plain"));

  auto gray = ui::Color::withWhite(0.2);
  auto changed = NotesAttributedString::attributedStringByChangingAttribute(
      text, ns::kForegroundColorAttributeName, gray);
  // Equality with a text coloured from end to end shows that the gaps got the gray too, not only
  // the parts that had a colour before.
  EXPECT_TRUE(changed == ns::AttributedString("red and plain", {{ns::kForegroundColorAttributeName, gray}}));

  auto underlined = NotesAttributedString::attributedStringByChangingAttribute(
      text, ns::kUnderlineStyleAttributeName, 1);
  ns::Range all;
  EXPECT_EQ(underlined.attributeAtIndex(ns::kUnderlineStyleAttributeName, 4, &all), ns::AttributeValue(1));
  // Asked at index 4, in an uncoloured gap, the underline must reach over all 13 characters,
  // although the colours still differ along the text.
  EXPECT_EQ(all, (ns::Range{0, 13}));
}

// A long formatted text (runs of bold, italic, both and plain text, in
// colours, some underlined, some without a font) takes the new family run
// by run, and keeps everything else.
TEST_F(NotesTextTest, ChangingTheFontOfManyRunsKeepsEachRun) {
  // The patterns below repeat every 3, 4, 5, 7 and 11 runs. These have no common factor, so every
  // combination occurs within 4620 runs, well inside this count.
  constexpr size_t kRuns = 20000;
  const uint32_t traits[] = {kFontTraitBold, 0, kFontTraitItalic, kFontTraitBold | kFontTraitItalic};
  const ns::AttributeValue colors[] = {ui::Color::red(), ui::Color::blue(), ui::Color::withWhite(0.2)};
  // The faces of a family at a size, by the traits above.
  auto faces = [&](const std::string& family, double size) {
    std::vector<ns::AttributeValue> out;
    for (uint32_t t : traits) out.emplace_back(font(family, t, size));
    return out;
  };
  // Builds the source text and the expected results alike; only the font chosen for a run differs
  // between calls. Comparing whole texts therefore also catches a lost colour, underline or
  // character.
  auto runsWith = [&](const std::function<ns::AttributeValue(size_t)>& fontOf) {
    std::u16string characters;
    std::vector<ns::AttributedString::Run> runs;
    for (size_t i = 0; i < kRuns; ++i) {
      // Run lengths count UTF-16 units: "café " is 5 units but 6 bytes in UTF-8, so mixing up the
      // two would shift the runs that follow.
      std::u16string words = i % 7 == 0 ? u"caf\u00e9 " : u"words ";
      characters += words;
      ns::TextAttributes attributes{{ns::kForegroundColorAttributeName, colors[i % 3]}};
      if (i % 5 == 0) attributes[ns::kUnderlineStyleAttributeName] = 1;
      // An empty value leaves the attribute out altogether, which is how the runs without a font
      // are made.
      if (auto font = fontOf(i)) attributes[ns::kFontAttributeName] = font;
      runs.push_back({words.size(), std::move(attributes)});
    }
    return ns::AttributedString::withRuns(std::move(characters), std::move(runs));
  };
  // Every 11th run has no font.
  const auto serif12 = faces("DejaVu Serif", 12), serif20 = faces("DejaVu Serif", 20);
  const auto text = runsWith([&](size_t i) { return i % 11 == 0 ? ns::AttributeValue() : serif12[i % 4]; });
  auto larger = NotesAttributedString::attributedStringByChangingAttribute(text, ns::kFontAttributeName,
                                                                            font("DejaVu Serif", 0, 20));
  // A run without a font becomes regular whatever its place in the cycle: run 22 would be italic
  // by 22 % 4 = 2, but 22 % 11 = 0 makes it serif20[1].
  EXPECT_TRUE(larger == runsWith([&](size_t i) { return i % 11 == 0 ? serif20[1] : serif20[i % 4]; }));
  // Sans has a regular face only: bold and italic runs keep their fonts.
  const ns::AttributeValue sans16 = font("DejaVu Sans", 0, 16);
  auto sans = NotesAttributedString::attributedStringByChangingAttribute(text, ns::kFontAttributeName, sans16);
  // Run 5 is regular (5 % 4 = 1) and takes Sans at 16 points, run 4 is bold and keeps its serif at
  // 12, and run 11 had no font and so takes Sans as well.
  EXPECT_TRUE(sans == runsWith([&](size_t i) { return i % 11 == 0 || traits[i % 4] == 0 ? sans16 : serif12[i % 4]; }));
}

}  // namespace
