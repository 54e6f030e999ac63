// The extension's screen as a picture: `shot FILE` in jotshare writes what
// the screen draws, as it does in quillbox, so the bar's look can be seen:
// the app icon standing as the title with its gray shadow under it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Platform/Graphics/Image.h"

namespace jotshare {
namespace {

using quillbox::testing::DeviceDirectory;
using quillbox::testing::runCommand;
using quillbox::testing::shellQuoted;

const std::string kJotshare = QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare";

int brightness(const cg::Pixel& p) { return (p.r + p.g + p.b) / 3; }
bool isIconRed(const cg::Pixel& p) { return p.r > 200 && p.g < 110 && p.b < 60; }

TEST(ScreenPictureTest, ShotDrawsTheBarWithTheIconAndItsShadow) {
  DeviceDirectory scratch;
  const std::string script = scratch.path("shot.jss"), picture = scratch.path("screen.png");
  {
    std::ofstream out(script);
    out << "shot " << picture << "\ncancel\n";
  }
  auto run = runCommand("echo 'Water the plants' | " + shellQuoted(kJotshare) + " --device " +
                        shellQuoted(scratch.path("device")) + " --script " + shellQuoted(script) + " 2>&1");
  EXPECT_NE(run.printed.find("Wrote " + picture + "."), std::string::npos) << run.printed;

  auto image = cg::Image::fromFile(picture);
  ASSERT_TRUE(image) << run.printed;
  // A phone's screen, 390 x 844 points at 3 pixels a point.
  ASSERT_EQ(image->pixelWidth(), 1170);
  ASSERT_EQ(image->pixelHeight(), 2532);

  // The icon stands in the middle of the bar (20 to 64 points from the top).
  const int middle = image->pixelWidth() / 2;
  int iconBottom = -1;
  for (int y = 20 * 3; y < 64 * 3; ++y)
    if (isIconRed(image->pixel(middle, y))) iconBottom = y;
  ASSERT_GT(iconBottom, 0) << "no icon in the middle of the bar";

  // Right under it lies its shadow: gray, where the bar beside the icon
  // shows its light background on the same row.
  const auto under = image->pixel(middle, iconBottom + 1);
  const auto beside = image->pixel(middle / 2, iconBottom + 1);
  EXPECT_FALSE(isIconRed(under));
  EXPECT_GT(brightness(beside) - brightness(under), 40)
      << "under the icon " << brightness(under) << ", beside it " << brightness(beside);
}

TEST(ScreenPictureTest, AShotThatCannotBeWrittenSaysWhyAndFailsTheScript) {
  DeviceDirectory scratch;
  struct Case {
    std::string line, said;
  };
  const Case cases[] = {
      {"shot", "usage: shot FILE"},
      {"shot " + scratch.path("no such folder/screen.png"), "cannot write " + scratch.path("no such folder/screen.png")},
  };
  for (const Case& c : cases) {
    const std::string script = scratch.path("shot.jss");
    std::ofstream(script) << c.line << "\n";
    auto run = runCommand("echo 'Water the plants' | " + shellQuoted(kJotshare) + " --device " +
                          shellQuoted(scratch.path("device")) + " --script " + shellQuoted(script) + " 2>&1");
    EXPECT_NE(run.printed.find(c.said), std::string::npos) << c.line << "\n" << run.printed;
    EXPECT_TRUE(run.exitedWith(1)) << c.line;
  }
  EXPECT_FALSE(std::filesystem::exists(scratch.path("no such folder")));
}

}  // namespace
}  // namespace jotshare
