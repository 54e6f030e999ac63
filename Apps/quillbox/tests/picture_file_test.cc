// `shot FILE` as a file: a picture of the screen replaces the file whole
// or not at all, a screen that gives no picture is said and writes
// nothing, the pictures of a text still being decoded are waited for, and
// the picture is not held up waiting for the disk to keep it.
#include "Apps/quillbox/PictureFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/RedPixels.h"
#include "Platform/Foundation/AttributedString.h"
#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/Graphics/testing/LargePictures.h"
#include "Platform/UIKit/TextAttachment.h"
#include "Platform/UIKit/TextDrawing.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::readWholeFile;

std::shared_ptr<const cg::Image> redScreen() { return cg::Image::filled(390, 844, cg::Rgba{1, 0, 0, 1}); }

TEST(PictureFileTest, AScreenThatGivesNoPictureIsSaidAndWritesNothing) {
  DeviceDirectory folder;
  const std::string path = folder.path("screen.png");
  std::string why;
  EXPECT_FALSE(writePictureFile([] { return std::shared_ptr<const cg::Image>(); }, path, &why));
  EXPECT_EQ(why, "cannot write " + path + ": The screen has no size.");
  EXPECT_FALSE(fs::exists(path));

  ASSERT_TRUE(writePictureFile(redScreen, path, &why)) << why;
  auto written = cg::Image::fromFile(path);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->pixelWidth(), 390);
  EXPECT_EQ(written->pixel(200, 400), (cg::Pixel{255, 0, 0, 255}));
}

// A screen drawn as a text view draws it: its pictures not decoded yet are
// decoded aside, an empty frame drawn meanwhile. The shot waits for them
// and draws the screen again, so the file shows the picture; a screen
// whose pictures are all there is drawn once.
TEST(PictureFileTest, AShotShowsThePicturesStillBeingDecodedWhenItWasFirstDrawn) {
  DeviceDirectory folder(DeviceDirectory::Notifications::NotAsked);
  // 32 megapixels drawn into 100 x 50: long to decode, next to drawing.
  ns::AttributedString text(std::u16string(1, ns::kAttachmentCharacter));
  text.addAttribute(ns::kAttachmentAttributeName,
                    ui::TextAttachment::withPNG(cg::testing::plainPicture(8192, 4096, cg::Rgba{1, 0, 0, 1})),
                    ns::Range{0, 1});
  int drawings = 0;
  const PictureMaker screen = [&] {
    ++drawings;
    cg::ImageContext context({100, 50}, true, 1);
    context.setFillColor(cg::Rgba{1, 1, 1, 1});
    context.fillRect(cg::Rect(0, 0, 100, 50));
    ui::TextDrawingOptions options;
    options.decodesPicturesAside = true;
    ui::drawText(context, text, ui::Rect(0, 0, 100, 50), options);
    return context.makeImage();
  };
  for (int expected : {2, 1}) {
    SCOPED_TRACE(expected == 2 ? "still to decode" : "decoded");
    const std::string path = folder.path("screen.png");
    drawings = 0;
    std::string why;
    ASSERT_TRUE(writePictureFile(screen, path, &why)) << why;
    EXPECT_EQ(drawings, expected);
    EXPECT_GT(testing::redPixels(path), 100u * 50 * 9 / 10);
  }
}

// The disk fills up for real part way through the picture: a file size
// limit on this process stops the write as a full disk does. The picture
// that was there stays as it was, and nothing else is left beside it.
TEST(PictureFileTest, APictureTheDiskHasNoRoomForLeavesTheFileThatWasThere) {
  DeviceDirectory folder(DeviceDirectory::Notifications::NotAsked);
  const std::string path = folder.path("screen.png");
  std::ofstream(path) << "the picture before";
  std::string why;
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
  struct rlimit full = saved;
  full.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  const bool written = writePictureFile(redScreen, path, &why);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(written);
  EXPECT_EQ(why.rfind("cannot write " + path + ": ", 0), 0u) << why;
  EXPECT_EQ(readWholeFile(path), "the picture before");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// A picture of the screen is not worth waiting for the disk to keep
// through a power loss: where syncing a file fails, the shot is written
// all the same.
TEST(PictureFileTest, AShotIsWrittenWhereTheDiskCannotSync) {
  DeviceDirectory device, folder;
  const std::string path = folder.path("screen.png");
  testing::ProgramRun run;
  {
    auto failing = testing::syncFailingIn(folder.path());
    run = testing::runProgram(device.path(), "shot " + path + "\nquit\n");
  }
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_NE(run.output.find("Wrote " + path + "."), std::string::npos) << run.output;
  auto written = cg::Image::fromFile(path);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->pixelWidth(), 1170);
}

}  // namespace
}  // namespace quillbox
