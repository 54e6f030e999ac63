#include "Platform/UIKit/Font.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/Graphics/TextLayout.h"
#include "Platform/UIKit/TextDrawing.h"
#include "Platform/UIKit/testing/FontFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace ui {
namespace {

namespace fs = std::filesystem;

// A catalogue of chosen real font files: "DejaVu Sans" with only its regular
// face, "DejaVu Serif" with all four.
class FontTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new testing::FontFiles({"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf",
                                     "DejaVuSerif-Italic.ttf", "DejaVuSerif-BoldItalic.ttf"});
    catalog_ = new FontCatalog({files_->directory()});
  }
  static void TearDownTestSuite() {
    delete catalog_;
    delete files_;
  }
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(files_->expectComplete()); }

  static std::shared_ptr<const Font> font(const std::string& family, uint32_t traits, double size) {
    auto descriptor = FontDescriptor::withFontAttributes({{kFontFamilyAttribute, family}});
    return Font::withDescriptor(descriptor->withSymbolicTraits(traits), size, *catalog_);
  }

  static testing::FontFiles* files_;
  static FontCatalog* catalog_;
};
testing::FontFiles* FontTest::files_;
FontCatalog* FontTest::catalog_;

TEST_F(FontTest, CatalogueKnowsWhichFacesAFamilyHas) {
  EXPECT_EQ(catalog_->familyNames(),
            (std::vector<std::string>{"DejaVu Sans", "DejaVu Serif", "Helvetica", "Helvetica Neue"}));
  struct Case {
    const char* family;
    uint32_t traits;
    uint32_t got;
    const char* fontName;
  };
  const Case cases[] = {
      {"DejaVu Serif", 0, 0, "DejaVuSerif"},
      {"DejaVu Serif", kFontTraitBold, kFontTraitBold, "DejaVuSerif-Bold"},
      {"DejaVu Serif", kFontTraitItalic, kFontTraitItalic, "DejaVuSerif-Italic"},
      {"DejaVu Serif", 3, 3, "DejaVuSerif-BoldItalic"},
      {"DejaVu Sans", kFontTraitBold, 0, "DejaVuSans"},  // no bold face: the regular one
      {"DejaVu Sans", 3, 0, "DejaVuSans"},
  };
  for (const Case& c : cases) {
    auto f = font(c.family, c.traits, 15);
    ASSERT_TRUE(f) << c.family;
    EXPECT_EQ(f->symbolicTraits(), c.got) << c.family << " " << c.traits;
    EXPECT_EQ(f->fontName(), c.fontName);
    EXPECT_EQ(f->familyName(), c.family);
    EXPECT_EQ(f->pointSize(), 15);
    EXPECT_TRUE(fs::exists(f->face().file));
  }
  EXPECT_FALSE(font("No Such Family", 0, 12));
  EXPECT_FALSE(Font::withName("NoSuchFont-Bold", 12, *catalog_));
}

TEST_F(FontTest, PlatformFamiliesKeepTheirNames) {
  auto regular = Font::withName(kDefaultNoteFontFamily, 17, *catalog_);
  ASSERT_TRUE(regular);
  EXPECT_EQ(regular->familyName(), "Helvetica Neue");
  EXPECT_EQ(regular->fontName(), "HelveticaNeue");
  EXPECT_EQ(regular->faceName(), "Regular");
  auto bold = Font::withName("HelveticaNeue-Bold", 17, *catalog_);
  ASSERT_TRUE(bold);
  EXPECT_EQ(bold->familyName(), "Helvetica Neue");
  // Drawn by an installed family; bold exactly when that family has bold.
  bool substituteHasBold = catalog_->bestFace(kDefaultNoteFontFamily, kFontTraitBold)->bold();
  EXPECT_EQ(bold->isBold(), substituteHasBold);
  EXPECT_EQ(bold->fontName(), substituteHasBold ? "HelveticaNeue-Bold" : "HelveticaNeue");
  EXPECT_TRUE(Font::withName("Helvetica Neue", 17, *catalog_)->isEqual(*regular));
}

TEST_F(FontTest, FontsCompareByValueAndDescribeThemselves) {
  auto a = font("DejaVu Serif", kFontTraitBold, 14);
  EXPECT_TRUE(a->isEqual(*font("DejaVu Serif", kFontTraitBold, 14)));
  EXPECT_FALSE(a->isEqual(*font("DejaVu Serif", 0, 14)));
  EXPECT_FALSE(a->isEqual(*a->withSize(15)));
  FontDescriptor d = a->fontDescriptor();
  EXPECT_EQ(d.familyName(), "DejaVu Serif");
  EXPECT_EQ(d.symbolicTraits(), kFontTraitBold);
  EXPECT_TRUE(Font::withDescriptor(d, 0, *catalog_)->isEqual(*a));
  EXPECT_EQ(a->description(),
            "font-family: \"DejaVu Serif\"; font-weight: bold; font-style: normal; font-size: 14.00pt");
  EXPECT_FALSE(FontDescriptor::withFontAttributes({{kFontFamilyAttribute, 3}}));
  EXPECT_FALSE(FontDescriptor::withFontAttributes({{kFontTraitsAttribute, "bold"}}));
}

// A platform face named by its weight is the installed face of the nearest
// weight, and the font is named by the face it got, as bold is.
TEST(WeightedFontTest, APlatformFaceNamedByWeightIsFoundByWeight) {
  testing::FontFiles files({"DejaVuSans.ttf", "DejaVuSans-ExtraLight.ttf", "DejaVuSans-Bold.ttf"});
  ASSERT_NO_FATAL_FAILURE(files.expectComplete());
  FontCatalog catalog({files.directory()});
  struct Case {
    const char* name;
    const char* face;      // the installed face that draws it
    const char* fontName;  // what the font says it is
  };
  const Case cases[] = {
      {"HelveticaNeue-Light", "DejaVuSans-ExtraLight", "HelveticaNeue-UltraLight"},
      {"HelveticaNeue-UltraLight", "DejaVuSans-ExtraLight", "HelveticaNeue-UltraLight"},
      {"HelveticaNeue-LightItalic", "DejaVuSans-ExtraLight", "HelveticaNeue-UltraLight"},  // no italic face
      {"HelveticaNeue-Medium", "DejaVuSans", "HelveticaNeue"},
      {"HelveticaNeue", "DejaVuSans", "HelveticaNeue"},
      {"HelveticaNeue-Bold", "DejaVuSans-Bold", "HelveticaNeue-Bold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto font = Font::withName(c.name, 12, catalog);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->face().postscriptName, c.face);
    EXPECT_EQ(font->fontName(), c.fontName);
    EXPECT_EQ(font->familyName(), "Helvetica Neue");
  }
  EXPECT_FALSE(Font::withName("HelveticaNeue-Heavy", 12, catalog));
}

// Copies a font file, renaming the family its name table gives (the family
// and typographic family records) to `family`, no longer than the old
// name: a family of faces DejaVu spreads over two families.
bool copyAsFamily(const fs::path& from, const fs::path& to, const std::string& family) {
  std::ifstream in(from, std::ios::binary);
  std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u16 = [&](size_t at) { return size_t(uint8_t(font[at])) << 8 | uint8_t(font[at + 1]); };
  auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
  if (font.size() < 12) return false;
  size_t name = 0;
  for (size_t i = 0, tables = u16(4); i < tables; ++i)
    if (font.compare(12 + 16 * i, 4, "name") == 0) name = u32(12 + 16 * i + 8);
  if (!name) return false;
  const size_t strings = name + u16(name + 4);
  int renamed = 0;
  for (size_t i = 0, count = u16(name + 2); i < count; ++i) {
    const size_t record = name + 6 + 12 * i;
    const size_t platform = u16(record), id = u16(record + 6), length = u16(record + 8);
    if (id != 1 && id != 16) continue;
    std::string text;
    for (char c : family) {
      if (platform != 1) text += '\0';  // UTF-16BE but on the Macintosh platform
      text += c;
    }
    if (text.size() > length) return false;
    font.replace(strings + u16(record + 10), text.size(), text);
    font[record + 8] = char(text.size() >> 8);
    font[record + 9] = char(text.size() & 0xff);
    ++renamed;
  }
  std::ofstream out(to, std::ios::binary);
  out << font;
  return renamed > 0 && out.good();
}

// A family neither installed nor one of the platform's has no face of any
// weight: asked for one, the catalogue answers none.
TEST(WeightedFontTest, AFamilyThatIsNowhereHasNoFaceOfAnyWeight) {
  for (int weight : {0, 80, 200}) {
    EXPECT_FALSE(FontCatalog::shared().faceOfWeight("No Such Family Anywhere", weight, false)) << weight;
    EXPECT_FALSE(FontCatalog::shared().faceOfWeight("", weight, true)) << weight;
  }
}

// A face of another width is taken by weight only where the family has
// no face of its own width: asked bold, a family of a regular face and a
// condensed bold gives the regular one.
TEST(WeightedFontTest, AFaceOfAnotherWidthIsTakenOnlyWhereNoOtherIs) {
  testing::FontFiles files({"DejaVuSans.ttf", "DejaVuSansCondensed-Bold.ttf"});
  ASSERT_NO_FATAL_FAILURE(files.expectComplete());
  FontCatalog catalog({files.directory()});
  for (int weight : {80, 200}) {
    auto face = catalog.faceOfWeight("DejaVu Sans", weight, false);
    ASSERT_TRUE(face) << weight;
    EXPECT_EQ(face->postscriptName, "DejaVuSans") << weight;
  }
  testing::FontFiles condensed({"DejaVuSansCondensed-Bold.ttf"});
  ASSERT_NO_FATAL_FAILURE(condensed.expectComplete());
  auto only = FontCatalog({condensed.directory()}).faceOfWeight("DejaVu Sans", 80, false);
  ASSERT_TRUE(only);
  EXPECT_EQ(only->postscriptName, "DejaVuSansCondensed-Bold");
}

// A face is named by its nearest named weight unless it is bold; a bold
// face is named by its traits alone.
TEST(WeightedFontTest, FacesAreNamedByTheirNearestWeightUnlessBold) {
  const struct {
    uint32_t traits;
    int weight;
    const char* face;
    const char* font;
  } cases[] = {
      {0, FontCatalog::kRegularFaceWeight, "Regular", "HelveticaNeue"},
      {0, 40, "UltraLight", "HelveticaNeue-UltraLight"},
      {kFontTraitItalic, 50, "Light Italic", "HelveticaNeue-LightItalic"},
      {0, 100, "Medium", "HelveticaNeue-Medium"},
      {kFontTraitBold, 50, "Bold", "HelveticaNeue-Bold"},
      {kFontTraitBold | kFontTraitItalic, 200, "Bold Italic", "HelveticaNeue-BoldItalic"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FontCatalog::platformFaceName(c.traits, c.weight), c.face) << c.traits << " " << c.weight;
    EXPECT_EQ(FontCatalog::platformFontName("Helvetica Neue", c.traits, c.weight), c.font) << c.traits << " " << c.weight;
  }
}

// By weight, a true italic comes before an oblique where italic is asked
// and both are as near; asked upright in a family with only slanted faces,
// the weight alone decides (at equal distance the lighter face, whichever
// its slant).
TEST(WeightedFontTest, ItalicBeforeObliqueOnlyWhereItalicIsAsked) {
  testing::FontFiles files(std::initializer_list<const char*>{});  // an empty directory
  for (const char* file : {"DejaVuSans-Oblique.ttf", "DejaVuSerif-BoldItalic.ttf"})
    ASSERT_TRUE(copyAsFamily(fs::path(testing::FontFiles::kDejaVuDirectory) / file,
                             fs::path(files.directory()) / file, "Slanted"))
        << file;
  FontCatalog catalog({files.directory()});
  ASSERT_EQ(catalog.faces("Slanted").size(), 2u);
  struct Case {
    int weight;
    bool italic;
    const char* face;
  };
  const Case cases[] = {
      {140, true, "DejaVuSerif-BoldItalic"},  // 60 from either: the italic
      {135, true, "DejaVuSans-Oblique"},      // nearer
      {140, false, "DejaVuSans-Oblique"},     // 60 from either: the lighter
      {150, false, "DejaVuSerif-BoldItalic"},  // nearer
  };
  for (const Case& c : cases) {
    auto face = catalog.faceOfWeight("Slanted", c.weight, c.italic);
    ASSERT_TRUE(face) << c.weight;
    EXPECT_EQ(face->postscriptName, c.face) << c.weight << (c.italic ? " italic" : " upright");
  }
}

TEST(SharedFontCatalogTest, MachineFontsServeTheNoteFont) {
  FontCatalog& catalog = FontCatalog::shared();
  auto names = catalog.familyNames();
  ASSERT_FALSE(names.empty()) << "fontconfig found no fonts";
  EXPECT_NE(std::find(names.begin(), names.end(), "Helvetica Neue"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "DejaVu Sans"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), kSystemFontFamily), names.end());
  auto body = Font::preferredFontForTextStyle(kTextStyleBody);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->pointSize(), 17);
  EXPECT_TRUE(Font::boldSystemFont(20)->isBold());
  EXPECT_FALSE(Font::fontNamesForFamilyName("DejaVu Sans").empty());
  // Notes keep bold and italic runs only where the drawing family has the
  // faces: every family the app and documents use has all four.
  for (const char* family : {kDefaultNoteFontFamily, kDefaultDocumentFontFamily, kSystemFontFamily}) {
    for (uint32_t traits : {0u, kFontTraitBold, kFontTraitItalic, kFontTraitBold | kFontTraitItalic}) {
      auto face = catalog.bestFace(family, traits);
      ASSERT_TRUE(face) << family;
      EXPECT_EQ(face->symbolicTraits() & (kFontTraitBold | kFontTraitItalic), traits)
          << family << " has no face for traits " << traits << " (scripts/install-deps installs the fonts)";
    }
  }
}

// Text in a light face is drawn with the light face: thinner strokes, less
// ink than the regular face at the same size.
TEST(SharedFontCatalogTest, ALightFaceIsDrawnLight) {
  auto ink = [](const Font& font) {
    cg::ImageContext context({200, 60}, false, 2);
    context.drawText(cg::TextLayout({{"8 Wm", textStyle(font, nullptr), {}}}, 1000), {4, 4});
    auto image = context.makeImage();
    int n = 0;
    for (int y = 0; image && y < image->pixelHeight(); ++y)
      for (int x = 0; x < image->pixelWidth(); ++x) n += image->pixel(x, y).a > 128;
    return n;
  };
  auto light = Font::withName("HelveticaNeue-Light", 40);
  auto regular = Font::withName("HelveticaNeue", 40);
  ASSERT_TRUE(light && regular);
  EXPECT_LT(light->face().weight, regular->face().weight);
  int lightInk = ink(*light), regularInk = ink(*regular);
  EXPECT_GT(lightInk, 0);
  EXPECT_LT(lightInk, regularInk * 0.7) << lightInk << " against " << regularInk;
}

}  // namespace
}  // namespace ui
