// The photo library and its picker: the pictures of the device's Photos
// folder are listed and picked; what else is there is passed over with the
// reason, never followed, waited on or decoded whole when too large.
#include "Platform/UIKit/PhotoLibrary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "Platform/Foundation/Device.h"
#include "Platform/Graphics/Image.h"
#include "Platform/UIKit/ImagePickerController.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Dispatch/Upkeep.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/ScreenPicture.h"
#include "Platform/UIKit/TableView.h"
#include "Platform/UIKit/ScreenText.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

class PhotoLibraryTest : public testing::InterfaceTest {
 protected:
  PhotoLibraryTest() { fs::create_directories(PhotoLibrary::directory()); }
  static std::string put(const std::string& name, const ns::Data& bytes) {
    std::string path = PhotoLibrary::directory() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  static ns::Data png(int width, int height) {
    return cg::Image::filled(width, height, cg::Rgba{1, 0, 0, 1})->pngData();
  }
  // A PNG whose header claims `width` x `height`, its pixels missing.
  static ns::Data claimedPNG(uint32_t width, uint32_t height) {
    ns::Data bytes = png(1, 1);
    for (int i = 0; i < 4; ++i) {
      bytes[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
      bytes[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    return bytes;
  }
  // Puts `bytes` in the Camera folder as `name`; its path.
  static std::string putForCamera(const std::string& name, const ns::Data& bytes) {
    fs::create_directories(PhotoLibrary::cameraDirectory());
    std::string path = PhotoLibrary::cameraDirectory() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  static void giveTheDeviceACamera() {
    ns::DeviceFacts facts = ns::Device::current().facts();
    facts.hasCamera = true;
    ASSERT_TRUE(ns::Device::current().setFacts(facts));
  }
  // Until every picture read aside is there (what a tap does not wait for),
  // and what it set off has run.
  static void settle() {
    dispatch::RunLoop::main().runUntil([] { return !dispatch::otherQueuesBusyOrWaitingOutside(); }, 600);
    dispatch::RunLoop::main().drain();
  }
  // The red pixels on the screen: those of png()'s pictures.
  static size_t redPixelsOnScreen() {
    auto shot = ScreenPicture::capture();
    EXPECT_TRUE(shot);
    size_t red = 0;
    for (int y = 0; shot && y < shot->pixelHeight(); ++y)
      for (int x = 0; x < shot->pixelWidth(); ++x) {
        const cg::Pixel p = shot->pixel(x, y);
        red += p.r > 200 && p.g < 60 && p.b < 60;
      }
    return red;
  }
};

TEST_F(PhotoLibraryTest, PicturesAreListedAndEverythingElsePassedOverWithTheReason) {
  put("b.png", png(40, 20));
  put("a.PNG", png(3, 5));
  put("notes.txt", {'n', 'o', 't', 'e', 's'});
  put("huge.png", claimedPNG(20000, 20000));
  // Few pixels, but longer a side than an image may be.
  put("wide.png", claimedPNG(32768, 2));
  put("tall.png", claimedPNG(2, 32768));
  put("longest.png", claimedPNG(32767, 1));
  put(".hidden.png", png(1, 1));
  fs::create_symlink(PhotoLibrary::directory() + "/b.png", PhotoLibrary::directory() + "/link.png");
  ASSERT_EQ(::mkfifo((PhotoLibrary::directory() + "/pipe.png").c_str(), 0600), 0);
  fs::create_directory(PhotoLibrary::directory() + "/album");

  auto listing = PhotoLibrary::list();
  EXPECT_TRUE(listing.problem.empty()) << listing.problem;
  ASSERT_EQ(listing.pictures.size(), 3u);
  EXPECT_EQ(listing.pictures[0].name, "a.PNG");
  EXPECT_EQ(listing.pictures[0].pixelWidth, 3);
  EXPECT_EQ(listing.pictures[0].pixelHeight, 5);
  EXPECT_EQ(listing.pictures[1].name, "b.png");
  EXPECT_EQ(listing.pictures[2].name, "longest.png");
  std::map<std::string, std::string> passedOver;
  for (const auto& other : listing.passedOver) passedOver[other.name] = other.reason;
  const std::map<std::string, std::string> expected{
      {"album", "a folder"},
      {"huge.png", "too large a picture to open (20000 x 20000 pixels)"},
      {"link.png", "a link, which is not followed"},
      {"notes.txt", "not a picture (a PNG file)"},
      {"pipe.png", "not a regular file"},
      {"tall.png", "too large a picture to open (2 x 32768 pixels)"},
      {"wide.png", "too large a picture to open (32768 x 2 pixels)"},
  };
  EXPECT_EQ(passedOver, expected);
}

TEST_F(PhotoLibraryTest, OnlyAWholePictureOfTheLibraryIsLoaded) {
  put("red.png", png(40, 20));
  ns::Data cut = png(400, 300);
  cut.resize(cut.size() / 2);
  put("cut.png", cut);
  put("changed.png", png(2, 2));
  fs::remove(PhotoLibrary::directory() + "/changed.png");
  ASSERT_EQ(::mkfifo((PhotoLibrary::directory() + "/changed.png").c_str(), 0600), 0);

  ns::Error error;
  auto red = PhotoLibrary::load("red.png", &error);
  ASSERT_TRUE(red) << error.localizedDescription();
  EXPECT_EQ(red->size().width, 40);
  EXPECT_EQ(red->bitmap()->pixel(5, 5).r, 255);
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"cut.png", "a damaged picture"},
      {"changed.png", "not a regular file"},
      {"missing.png", "it is gone"},
      {"../red.png", "it is not in the library"},
  };
  for (const auto& c : cases) {
    ns::Error refused;
    EXPECT_FALSE(PhotoLibrary::load(c.name, &refused)) << c.name;
    EXPECT_EQ(refused.localizedDescription(),
              std::string("The picture \u201c") + c.name + "\u201d can\u2019t be opened: " + c.reason + ".");
  }
}

// Loaded within a size, a picture keeps its shape and is never smaller
// than a pixel a side; bounds of a single pixel are bounds all the same,
// and an empty size is its own.
TEST_F(PhotoLibraryTest, APictureIsLoadedWithinTheSizeAsked) {
  put("wide.png", png(40, 20));
  struct Case {
    Size within;
    int width, height;
  } cases[] = {
      {{1, 1000}, 1, 1}, {{1000, 1}, 2, 1}, {{1, 1}, 1, 1}, {{10, 10}, 10, 5}, {{}, 40, 20}, {{0, 10}, 40, 20},
      {{10, 0}, 40, 20},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.within.width) + " x " + std::to_string(c.within.height);
    ns::Error error;
    auto loaded = PhotoLibrary::load("wide.png", &error, PhotoLibrary::directory(), c.within);
    ASSERT_TRUE(loaded) << what << ": " << error.localizedDescription();
    EXPECT_EQ(loaded->bitmap()->pixelWidth(), c.width) << what;
    EXPECT_EQ(loaded->bitmap()->pixelHeight(), c.height) << what;
    EXPECT_EQ(loaded->bitmap()->pixel(0, 0).r, 255) << what;
  }
}

class Picked : public ImagePickerControllerDelegate {
 public:
  void didFinishPicking(ImagePickerController&, const ImagePickerResult& result) override {
    image = result.originalImage;
    ++picks;
  }
  ImagePtr image;
  int picks = 0;
};

TEST_F(PhotoLibraryTest, TheLibraryIsListedInThePickerAndATapPicksAPicture) {
  auto picker = std::make_shared<ImagePickerController>();
  auto delegate = std::make_shared<Picked>();
  picker->setDelegate(delegate);
  show(picker);
  EXPECT_NE(ScreenText::render().find("No pictures: a PNG file put in " + PhotoLibrary::directory()),
            std::string::npos)
      << ScreenText::render();

  put("beach.png", png(64, 48));
  put("notes.txt", {'x'});
  picker->viewWillAppear(false);  // shown again
  const std::string screen = ScreenText::render();
  EXPECT_NE(screen.find("beach.png"), std::string::npos) << screen;
  EXPECT_NE(screen.find("64 x 48 pixels"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Not shown: notes.txt (not a picture (a PNG file))"), std::string::npos) << screen;
  ASSERT_TRUE(Input::tap("beach.png")) << Input::lastFailure();
  settle();
  ASSERT_TRUE(delegate->image);
  EXPECT_EQ(delegate->image->size().width, 64);
  EXPECT_EQ(delegate->image->size().height, 48);
}

// A tap answers at once: the picture is decoded on a background queue,
// into no more pixels than the screen has, and picked when it is there;
// the last tap counts, and none after a cancel.
TEST_F(PhotoLibraryTest, APictureIsDecodedAsideIntoTheScreensSize) {
  auto picker = std::make_shared<ImagePickerController>();
  auto delegate = std::make_shared<Picked>();
  picker->setDelegate(delegate);
  put("a-wide.png", png(4000, 1000));
  put("b-small.png", png(30, 20));
  show(picker);
  TableView table(Rect(0, 0, 10, 10), TableViewStyle::Plain);
  auto settle = [] {
    dispatch::RunLoop::main().runUntil([] { return !dispatch::otherQueuesBusyOrWaitingOutside(); }, 600);
    dispatch::RunLoop::main().drain();
  };

  picker->didSelectRow(table, IndexPath::forRow(0, 0));
  EXPECT_FALSE(delegate->image);
  EXPECT_NE(ScreenText::renderForPerson().find("Opening a-wide.png\u2026"), std::string::npos)
      << ScreenText::renderForPerson();
  settle();
  ASSERT_TRUE(delegate->image);
  const Size screen{Screen::main().bounds().width() * Screen::main().scale(),
                    Screen::main().bounds().height() * Screen::main().scale()};
  EXPECT_EQ(delegate->image->bitmap()->pixelWidth(), int(screen.width));
  EXPECT_EQ(delegate->image->bitmap()->pixelHeight(), int(std::lround(screen.width / 4)));

  delegate->image = nullptr;
  picker->didSelectRow(table, IndexPath::forRow(0, 0));
  picker->didSelectRow(table, IndexPath::forRow(1, 0));
  settle();
  ASSERT_TRUE(delegate->image);
  EXPECT_EQ(delegate->image->bitmap()->pixelWidth(), 30);

  delegate->image = nullptr;
  picker->didSelectRow(table, IndexPath::forRow(1, 0));
  picker->cancel();
  settle();
  EXPECT_FALSE(delegate->image);
}

// A picture gone since the list was shown is said to be gone when tapped,
// and the list shows the folder as it is now; so does an empty folder at
// the terminal, with its hint.
TEST_F(PhotoLibraryTest, APictureGoneSinceTheListWasShownIsSaidAndLeavesTheList) {
  auto picker = std::make_shared<ImagePickerController>();
  auto delegate = std::make_shared<Picked>();
  picker->setDelegate(delegate);
  put("beach.png", png(64, 48));
  show(picker);
  ASSERT_NE(ScreenText::renderForPerson().find("beach.png"), std::string::npos) << ScreenText::renderForPerson();
  fs::remove(PhotoLibrary::directory() + "/beach.png");
  ASSERT_TRUE(Input::tap("beach.png")) << Input::lastFailure();
  settle();
  EXPECT_FALSE(delegate->image);
  std::string screen = ScreenText::renderForPerson();
  EXPECT_NE(screen.find("The picture \u201cbeach.png\u201d can\u2019t be opened: it is gone."), std::string::npos)
      << screen;
  ASSERT_TRUE(Input::tap("OK")) << Input::lastFailure();
  screen = ScreenText::renderForPerson();
  EXPECT_EQ(screen.find("beach.png"), std::string::npos) << screen;
  EXPECT_NE(screen.find("No pictures: a PNG file put in " + PhotoLibrary::directory() + " shows here."),
            std::string::npos)
      << screen;
}

// The camera's screen shows the newest picture of the Camera folder and
// takes it; with none it says where one goes and its shutter is off.
TEST_F(PhotoLibraryTest, TheCameraTakesTheNewestPictureOfItsFolder) {
  EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera));
  auto picker = std::make_shared<ImagePickerController>();
  EXPECT_THROW(picker->setSourceType(ImagePickerSourceType::Camera), ns::Exception);
  ns::DeviceFacts facts = ns::Device::current().facts();
  facts.hasCamera = true;
  ASSERT_TRUE(ns::Device::current().setFacts(facts));
  ASSERT_TRUE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera));
  picker->setSourceType(ImagePickerSourceType::Camera);
  auto delegate = std::make_shared<Picked>();
  picker->setDelegate(delegate);
  show(picker);
  std::string screen = ScreenText::renderForPerson();
  EXPECT_NE(screen.find("The camera sees nothing: the newest PNG picture put in " + PhotoLibrary::cameraDirectory()),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("[Take Picture](disabled)"), std::string::npos) << screen;

  fs::create_directories(PhotoLibrary::cameraDirectory());
  const std::string older = PhotoLibrary::cameraDirectory() + "/z-older.png";
  std::ofstream(older, std::ios::binary).write(reinterpret_cast<const char*>(png(8, 6).data()), png(8, 6).size());
  fs::last_write_time(older, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const std::string newest = PhotoLibrary::cameraDirectory() + "/a-newest.png";
  std::ofstream(newest, std::ios::binary).write(reinterpret_cast<const char*>(png(64, 48).data()), png(64, 48).size());
  picker->viewWillAppear(false);  // shown again
  screen = ScreenText::renderForPerson();
  EXPECT_NE(screen.find("The camera sees a-newest.png (64 x 48 pixels)"), std::string::npos) << screen;
  // Gone when the shutter is pressed: said, and the next newest shows.
  fs::remove(newest);
  ASSERT_TRUE(Input::tap("Take Picture")) << Input::lastFailure();
  settle();
  EXPECT_FALSE(delegate->image);
  ASSERT_TRUE(Input::tap("OK")) << Input::lastFailure();
  screen = ScreenText::renderForPerson();
  EXPECT_NE(screen.find("The camera sees z-older.png (8 x 6 pixels)"), std::string::npos) << screen;
  ASSERT_TRUE(Input::tap("Take Picture")) << Input::lastFailure();
  settle();
  ASSERT_TRUE(delegate->image);
  EXPECT_EQ(delegate->image->size().width, 8);

  // What it sees is read aside: a damaged picture, once read, is said and
  // cannot be taken.
  ns::Data cut = png(64, 48);
  cut.resize(cut.size() - 12);
  const std::string damaged = PhotoLibrary::cameraDirectory() + "/b-damaged.png";
  std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(cut.data()), cut.size());
  picker->viewWillAppear(false);
  EXPECT_NE(ScreenText::renderForPerson().find("The camera sees b-damaged.png (64 x 48 pixels)"), std::string::npos);
  settle();
  screen = ScreenText::renderForPerson();
  EXPECT_NE(screen.find("The camera sees nothing: the newest PNG picture put in " + PhotoLibrary::cameraDirectory() +
                        " is what it takes. The picture \u201cb-damaged.png\u201d can\u2019t be opened: a damaged "
                        "picture."),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("[Take Picture](disabled)"), std::string::npos) << screen;
}

// What the camera saw before it was shown again is let go once read: a
// picture gone from its folder meanwhile shows neither itself nor a word
// about it.
TEST_F(PhotoLibraryTest, WhatTheCameraSawBeforeItWasShownAgainIsLetGo) {
  ns::DeviceFacts facts = ns::Device::current().facts();
  facts.hasCamera = true;
  ASSERT_TRUE(ns::Device::current().setFacts(facts));
  auto picker = std::make_shared<ImagePickerController>();
  picker->setSourceType(ImagePickerSourceType::Camera);
  show(picker);
  fs::create_directories(PhotoLibrary::cameraDirectory());
  const std::string seen = PhotoLibrary::cameraDirectory() + "/seen.png";
  const ns::Data red = png(64, 48);
  std::ofstream(seen, std::ios::binary).write(reinterpret_cast<const char*>(red.data()), red.size());
  picker->viewWillAppear(false);  // shown again: it reads seen.png aside
  ASSERT_NE(ScreenText::renderForPerson().find("The camera sees seen.png"), std::string::npos)
      << ScreenText::renderForPerson();
  // Gone, and shown again before that reading ends, however it ends.
  fs::remove(seen);
  picker->viewWillAppear(false);
  dispatch::RunLoop::main().runUntil([] { return !dispatch::otherQueuesBusyOrWaitingOutside(); }, 600);
  dispatch::RunLoop::main().drain();

  const std::string screen = ScreenText::renderForPerson();
  const std::string nothing =
      "The camera sees nothing: the newest PNG picture put in " + PhotoLibrary::cameraDirectory() + " is what it takes.";
  EXPECT_NE(screen.find(nothing), std::string::npos) << screen;
  EXPECT_EQ(screen.find("can\u2019t be opened"), std::string::npos) << screen;
  auto shot = ScreenPicture::capture();
  ASSERT_TRUE(shot);
  size_t redPixels = 0;
  for (int y = 0; y < shot->pixelHeight(); ++y)
    for (int x = 0; x < shot->pixelWidth(); ++x) {
      const cg::Pixel p = shot->pixel(x, y);
      redPixels += p.r > 200 && p.g < 60 && p.b < 60;
    }
  EXPECT_EQ(redPixels, 0u);
}

// A picture handed over while a tapped one is still being read is the one
// picked: the reading is let go, and the delegate is told once.
TEST_F(PhotoLibraryTest, APictureHandedOverWhileATappedOneIsReadIsTheOnePicked) {
  auto picker = std::make_shared<ImagePickerController>();
  auto delegate = std::make_shared<Picked>();
  picker->setDelegate(delegate);
  put("beach.png", png(64, 48));
  show(picker);
  TableView table(Rect(0, 0, 10, 10), TableViewStyle::Plain);

  picker->didSelectRow(table, IndexPath::forRow(0, 0));
  const ImagePtr handed = Image::withBitmap(cg::Image::filled(8, 6, cg::Rgba{0, 0, 1, 1}));
  picker->pick(handed);
  settle();
  EXPECT_EQ(delegate->image, handed);
  EXPECT_EQ(delegate->picks, 1);
}

// The viewfinder shows what the camera sees once it is read; when the
// camera sees nothing any more, it shows nothing, not the last picture.
TEST_F(PhotoLibraryTest, TheViewfinderShowsTheNewestPictureAndNothingOnceItIsGone) {
  giveTheDeviceACamera();
  auto picker = std::make_shared<ImagePickerController>();
  picker->setSourceType(ImagePickerSourceType::Camera);
  show(picker);
  const std::string seen = putForCamera("seen.png", png(64, 48));
  picker->viewWillAppear(false);  // shown again: it reads seen.png aside
  settle();
  EXPECT_GT(redPixelsOnScreen(), 0u);

  fs::remove(seen);
  picker->viewWillAppear(false);
  settle();
  const std::string screen = ScreenText::renderForPerson();
  EXPECT_NE(screen.find("The camera sees nothing"), std::string::npos) << screen;
  EXPECT_EQ(redPixelsOnScreen(), 0u);
}

// A cancel lets go of what the camera was reading: its screen, up until
// the delegate takes it away, changes no more.
TEST_F(PhotoLibraryTest, WhatTheCameraWasReadingIsLetGoAtACancel) {
  giveTheDeviceACamera();
  auto picker = std::make_shared<ImagePickerController>();
  picker->setSourceType(ImagePickerSourceType::Camera);
  auto delegate = std::make_shared<Picked>();  // does not take the picker away
  picker->setDelegate(delegate);
  show(picker);
  putForCamera("seen.png", png(64, 48));
  picker->viewWillAppear(false);  // shown again: it reads seen.png aside
  picker->cancel();
  settle();
  EXPECT_EQ(redPixelsOnScreen(), 0u);
  EXPECT_FALSE(delegate->image);
}

// A picker gone before the picture it reads is there lets the reading go:
// what the camera sees, and what was tapped, alike.
TEST_F(PhotoLibraryTest, APickerGoneBeforeItsPictureIsReadLetsTheReadingGo) {
  giveTheDeviceACamera();
  putForCamera("seen.png", png(64, 48));
  put("beach.png", png(64, 48));
  auto camera = std::make_shared<ImagePickerController>();
  camera->setSourceType(ImagePickerSourceType::Camera);
  auto library = std::make_shared<ImagePickerController>();
  auto delegate = std::make_shared<Picked>();
  library->setDelegate(delegate);
  for (const auto& picker : {camera, library}) {
    picker->loadViewIfNeeded();
    picker->viewWillAppear(false);
  }
  TableView table(Rect(0, 0, 10, 10), TableViewStyle::Plain);
  library->didSelectRow(table, IndexPath::forRow(0, 0));

  const std::weak_ptr<ImagePickerController> cameraLeft = camera, libraryLeft = library;
  camera.reset();
  library.reset();
  ASSERT_TRUE(cameraLeft.expired());
  ASSERT_TRUE(libraryLeft.expired());
  settle();
  EXPECT_FALSE(delegate->image);
}

}  // namespace
}  // namespace ui
