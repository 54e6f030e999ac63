// The window's size: the screen's pixels where the desktop has room, the
// screen's aspect kept whatever a person makes of it.
#include <gtest/gtest.h>

#include "Platform/Display/WindowSize.h"

namespace display {
namespace {

constexpr PixelSize kPhone{1170, 2532};

TEST(WindowSizeTest, TheScreensPixelsShrinkOnlyToFitTheDesktop) {
  EXPECT_EQ(fittedSize(kPhone, {1920, 2600}), kPhone);
  EXPECT_EQ(fittedSize(kPhone, {1920, 1080}), (PixelSize{499, 1080}));
  EXPECT_EQ(fittedSize(kPhone, {400, 4000}), (PixelSize{400, 866}));
  EXPECT_EQ(fittedSize(kPhone, {0, 0}), kPhone) << "a desktop of unknown size";
}

TEST(WindowSizeTest, AResizeKeepsTheAspectWithTheSideMovedMoreLeading) {
  struct Case {
    PixelSize from, to, kept;
  };
  constexpr PixelSize kRoom{1700, 2600};
  const PixelSize minimum = minimumSize(kPhone, 3, kRoom);
  const Case cases[] = {
      {kPhone, {600, 900}, {416, 900}},        // the height moved more
      {{416, 900}, {520, 905}, {520, 1125}},   // the width did
      {{416, 900}, {416, 900}, {416, 900}},
      {{416, 900}, {833, 900}, {833, 1803}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(aspectKept(kPhone, c.from, c.to, kRoom, minimum), c.kept) << c.to.width << "x" << c.to.height;
  }
}

TEST(WindowSizeTest, AResizeStaysWithinTheDesktopAndNoSmallerThanHalfAPixelAPoint) {
  constexpr PixelSize kDesktop{1920, 1080};
  const PixelSize minimum = minimumSize(kPhone, 3, kDesktop);
  EXPECT_EQ(minimum, (PixelSize{195, 422})) << "390 x 844 points at half a pixel each";
  struct Case {
    PixelSize from, to, kept;
  };
  const Case cases[] = {
      {{499, 1080}, {1000, 1080}, {499, 1080}},  // widened: as high as the desktop allows
      {{499, 1080}, {499, 3000}, {499, 1080}},
      {{499, 1080}, {1, 1}, minimum},
      {{499, 1080}, {100, 1080}, minimum},
      {{499, 1080}, {300, 1080}, {300, 649}},    // between the bounds: as before
  };
  for (const auto& c : cases) {
    EXPECT_EQ(aspectKept(kPhone, c.from, c.to, kDesktop, minimum), c.kept) << c.to.width << "x" << c.to.height;
  }
  // A desktop smaller than the minimum: the window fits the desktop.
  EXPECT_EQ(minimumSize(kPhone, 3, {150, 300}), (PixelSize{139, 300}));
  // A desktop of unknown size limits nothing.
  EXPECT_EQ(aspectKept(kPhone, {499, 1080}, {1000, 1080}, {}, minimum), (PixelSize{1000, 2164}));
}

}  // namespace
}  // namespace display
