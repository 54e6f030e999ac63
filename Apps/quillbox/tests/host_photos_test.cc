// A photo put in a note at the terminal and in the window: the picker
// lists the pictures of the device's Photos folder and passes over the
// rest with the reason; the picked one shows in the note, in its shot and
// in the picture "Share as Image" makes, and it is still there after a
// relaunch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Apps/quillbox/tests/RedPixels.h"
#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/VirtualDisplay.h"
#include "Apps/quillbox/tests/WindowedProgram.h"
#include "Platform/Graphics/Image.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::runProgram;
using testing::VirtualDisplay;
using testing::WindowedProgram;

void put(const std::string& path, const ns::Data& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

using testing::redPixels;

std::string savedImage(const std::string& output) {
  const std::string said = "Saved the image to ";
  size_t at = output.find(said);
  if (at == std::string::npos) return {};
  at += said.size();
  size_t end = output.find(".png.", at);
  return end == std::string::npos ? std::string() : output.substr(at, end + 4 - at);
}

TEST(HostPhotosTest, APictureOfThePhotosFolderGoesIntoTheNoteAndStays) {
  DeviceDirectory device;
  ASSERT_TRUE(runProgram(device.path(), "quit\n").exitedCleanly());
  const std::string photos = device.path("Photos");
  fs::create_directories(photos);
  put(photos + "/beach.png", cg::Image::filled(600, 300, cg::Rgba{1, 0, 0, 1})->pngData());
  put(photos + "/notes.txt", {'n', 'o'});
  fs::create_symlink(photos + "/beach.png", photos + "/link.png");
  ASSERT_EQ(::mkfifo((photos + "/pipe.png").c_str(), 0600), 0);
  ns::Data huge = cg::Image::filled(1, 1, cg::Rgba{})->pngData();
  for (int i : {16, 20}) huge[i + 1] = 0x7F;  // claims 8 million pixels a side
  put(photos + "/huge.png", huge);

  const std::string inNote = device.path() + "-note.png";
  auto first = runProgram(device.path(),
                          "tap +\ntype Holiday\ntap Photo\nexpect beach.png\nexpect 600 x 300 pixels\n"
                          "expect Not shown: huge.png\nexpect Not shown: link.png\nexpect Not shown: notes.txt\n"
                          "expect Not shown: pipe.png\ntap beach.png\nexpect \"Holiday[picture 360 x 180 pixels]\"\n"
                          "shot " + inNote + "\ntap Done\n"
                          "tap Share\ntap Share as Image\ntap Save Image\nquit\n");
  ASSERT_TRUE(first.exitedCleanly()) << first.output << first.errors;
  // Scaled to the text's width, 345 points of a phone's 375, kept in shape.
  EXPECT_GT(redPixels(inNote), 345u * 172 * 9 / 10);
  const std::string shared = savedImage(first.output);
  ASSERT_FALSE(shared.empty()) << first.output;
  EXPECT_GT(redPixels(shared), 345u * 172 * 9 / 10);

  const std::string again = device.path() + "-again.png";
  auto second = runProgram(device.path(), "expect Holiday\nexpect [picture 360 x 180 pixels]\nshot " +
                                              again + "\nquit\n");
  ASSERT_TRUE(second.exitedCleanly()) << second.output << second.errors;
  EXPECT_GT(redPixels(again), 345u * 172 * 9 / 10);
  for (const auto& file : {inNote, again}) std::remove(file.c_str());
}

// In the window, the picture is picked with a click on its row, and the
// window shows it in the note.
TEST(HostPhotosTest, APictureIsPickedWithAClickInTheWindow) {
  VirtualDisplay display(1700, 2600);
  if (display.cannotStart()) GTEST_SKIP() << display.why();
  ASSERT_TRUE(display.started()) << display.why();
  DeviceDirectory device;
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForOutput("(help lists the commands)")) << program.errors();
  fs::create_directories(device.path("Photos"));
  put(device.path("Photos/beach.png"), cg::Image::filled(600, 300, cg::Rgba{1, 0, 0, 1})->pngData());
  program.send("tap +");
  program.send("tap Photo");
  ASSERT_TRUE(program.waitForScreen("600 x 300 pixels")) << program.output();
  // The first row of the picker, below its title, on a phone's window
  // of 390 x 844 points at 3 pixels a point.
  const double scale = 3, firstRowY = 96 + 22;
  program.click(int(100 * scale), int(firstRowY * scale));
  // Picked: the picker goes, and the note is edited again.
  for (int tries = 0; tries < 1200 && program.screen().find("600 x 300 pixels") != std::string::npos; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(program.waitForScreen("TextView (editing)")) << program.output();
  const std::string shown = device.path() + "-window.png";
  // The window shows it at its next frame.
  size_t red = 0;
  for (int tries = 0; tries < 600 && red <= 345u * 172 * 9 / 10; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    red = program.capture(shown) ? redPixels(shown) : 0;
  }
  EXPECT_GT(red, 345u * 172 * 9 / 10);
  std::remove(shown.c_str());
  program.send("quit");
  EXPECT_EQ(program.waitForExit(), 0) << program.errors();
}

// The pixels of the PNG at `path` in the band from `top` to `bottom` (in
// pixels) whose colour is strong, as the tint's is and grey is not.
size_t colouredPixels(const std::string& path, int top, int bottom) {
  auto picture = cg::Image::fromFile(path);
  if (!picture) return 0;
  size_t coloured = 0;
  for (int y = std::max(top, 0); y < std::min(bottom, picture->pixelHeight()); ++y)
    for (int x = 0; x < picture->pixelWidth(); ++x) {
      auto p = picture->pixel(x, y);
      if (std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 100) ++coloured;
    }
  return coloured;
}

// The style keys above the keyboard are drawn in the tint colour while
// their style is on: the shot shows the change, not only the terminal.
TEST(HostPhotosTest, TheStyleKeysAreDrawnTintedWhileTheirStyleIsOn) {
  DeviceDirectory device;
  const std::string off = device.path() + "-off.png", on = device.path() + "-on.png";
  auto run = runProgram(device.path(), "tap +\nshot " + off + "\ntap Bold\ntap Italic\ntap Underline\nshot " + on +
                                           "\nexpect [Bold](selected)\nquit\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  // The accessory lies above the keyboard's 291 points, on a phone's
  // screen of 844 points at 3 pixels a point.
  const int top = (844 - 291 - 44) * 3, bottom = (844 - 291) * 3;
  const size_t before = colouredPixels(off, top, bottom), after = colouredPixels(on, top, bottom);
  // Three letters of about 50 square points each, 9 pixels a point.
  EXPECT_GT(after, before + 3 * 30 * 9) << before << " then " << after;
  for (const auto& file : {off, on}) std::remove(file.c_str());
}

void putDeviceFact(const std::string& device, const std::string& key) {
  std::ofstream(device + "/device.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>" << key
      << "</key><true/>\n</dict>\n</plist>\n";
}

// A device with a camera: the photo key offers the library and the camera,
// and the camera takes the newest picture of the device's Camera folder.
// Neither picker is drawn under the keyboard, and an empty library says
// where pictures go.
TEST(HostPhotosTest, ADeviceWithACameraTakesTheNewestPictureOfItsCameraFolder) {
  DeviceDirectory device;
  ASSERT_TRUE(runProgram(device.path(), "quit\n").exitedCleanly());
  putDeviceFact(device.path(), "hasCamera");
  fs::create_directories(device.path("Camera"));
  put(device.path("Camera/old.png"), cg::Image::filled(80, 40, cg::Rgba{0, 0, 1, 1})->pngData());
  fs::last_write_time(device.path("Camera/old.png"), fs::file_time_type::clock::now() - std::chrono::hours(2));
  put(device.path("Camera/new.png"), cg::Image::filled(40, 20, cg::Rgba{1, 0, 0, 1})->pngData());

  const std::string picker = device.path() + "-picker.png";
  auto run = runProgram(device.path(),
                        "tap +\ntype Trip\ntap Photo\nexpect Insert Photo\nexpect Photo Library\n"
                        "tap Take Photo\nexpect The camera sees new.png (40 x 20 pixels)\n"
                        "expect-not Keyboard accessory\ntap Take Picture\nexpect \"Trip[picture 40 x 20 pixels]\"\n"
                        "expect Keyboard accessory\ntap Photo\ntap Photo Library\n"
                        "expect No pictures: a PNG file put in " + device.path("Photos") + " shows here.\n"
                        "expect-not Keyboard accessory\nshot " + picker + "\ntap Cancel\nquit\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  // No keyboard is drawn over the picker's lower part: the band where its
  // keys would lie is the picker's white.
  auto shot = cg::Image::fromFile(picker);
  ASSERT_TRUE(shot);
  size_t white = 0, all = 0;
  for (int y = shot->pixelHeight() - 200 * 3; y < shot->pixelHeight() - 20 * 3; y += 3)
    for (int x = 0; x < shot->pixelWidth(); x += 3, ++all) {
      auto p = shot->pixel(x, y);
      if (p.r > 250 && p.g > 250 && p.b > 250) ++white;
    }
  EXPECT_GT(white, all * 9 / 10);
  std::remove(picker.c_str());
}

// The library's picker and the camera are left as a preview or the date
// picker is: `back` at the terminal, Escape in the window, each as its
// Cancel, putting nothing in the note.
TEST(HostPhotosTest, BackAndEscapeLeaveTheLibraryAndTheCameraPuttingNothingInTheNote) {
  DeviceDirectory device;
  ASSERT_TRUE(runProgram(device.path(), "quit\n").exitedCleanly());
  putDeviceFact(device.path(), "hasCamera");
  fs::create_directories(device.path("Camera"));
  put(device.path("Camera/new.png"), cg::Image::filled(40, 20, cg::Rgba{1, 0, 0, 1})->pngData());
  auto run = runProgram(device.path(),
                        "tap +\ntype Trip\ntap Photo\ntap Photo Library\nexpect No pictures\nback\n"
                        "expect-not No pictures\nexpect Keyboard accessory\n"
                        "tap Photo\ntap Take Photo\nexpect The camera sees\nback\nexpect-not The camera sees\n"
                        "type !\nexpect \"Trip!\"\nquit\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_EQ(run.output.find("[picture"), std::string::npos) << run.output;

  VirtualDisplay display(1700, 2600);
  if (display.cannotStart()) GTEST_SKIP() << display.why();
  ASSERT_TRUE(display.started()) << display.why();
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForOutput("(help lists the commands)")) << program.errors();
  for (const char* source : {"Photo Library", "Take Photo"}) {
    SCOPED_TRACE(source);
    program.send("tap Trip!");  // the note open when the last run ended
    program.send("tap Photo");
    program.send(std::string("tap ") + source);
    ASSERT_TRUE(program.waitForScreen("Presented ImagePickerController")) << program.output();
    program.key("Escape");
    for (int tries = 0; tries < 1200 && program.screen().find("ImagePickerController") != std::string::npos; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(program.screen().find("ImagePickerController"), std::string::npos) << program.screen();
  }
  program.send("quit");
  EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  EXPECT_EQ(program.output().find("[picture"), std::string::npos) << program.output();
}

// "tap +" where no + shows answers in the person's word, not the button's
// inner name.
TEST(HostPhotosTest, TappingAPlusThatIsNotShownSaysSoInThePersonsWords) {
  DeviceDirectory device;
  auto run = runProgram(device.path(), "tap +\ntype Plan\ntap +\n");
  EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
  EXPECT_NE(run.errors.find("nothing on screen shows \"+\""), std::string::npos) << run.errors;
  EXPECT_EQ(run.errors.find("AddButton"), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace quillbox
