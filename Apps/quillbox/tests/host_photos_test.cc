// A photo put in a note at the terminal and in the window: the picker
// lists the pictures of the device's Photos folder and passes over the
// rest with the reason; the picked one shows in the note, in its shot and
// in the picture "Share as Image" makes, and it is still there after a
// relaunch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Apps/quillbox/tests/RedPixels.h"
#include "Apps/quillbox/tests/StoredNotes.h"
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
                          "expect Not shown: pipe.png\ntap beach.png\nwait\nexpect \"Holiday[picture 360 x 180 pixels]\"\n"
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

// A note whose first line is a photo takes its title from its first line
// of text, in the list and in the store: a photo has no characters to show.
TEST(HostPhotosTest, ANoteThatBeginsWithAPhotoIsTitledByItsFirstLineOfText) {
  DeviceDirectory device;
  ASSERT_TRUE(runProgram(device.path(), "quit\n").exitedCleanly());
  fs::create_directories(device.path("Photos"));
  put(device.path("Photos/beach.png"), cg::Image::filled(600, 300, cg::Rgba{1, 0, 0, 1})->pngData());
  auto run = runProgram(device.path(), "tap +\ntap Photo\ntap beach.png\nwait\ntype  \\n\\nHoliday\\nend\nback\n"
                                       "expect-order \"Holiday \" \"This is your first note.\"\nquit\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_EQ(testing::storedNoteColumn(device.path(), "title").front(), "Holiday\n");
}

// The copy and cut keys say what they took: the text as the share sheet's
// Copy says it, and the photos, which are no text; a cut photo pastes back
// as the photo.
TEST(HostPhotosTest, TheCopyKeysSayWhichPhotosTheyTook) {
  DeviceDirectory device;
  ASSERT_TRUE(runProgram(device.path(), "quit\n").exitedCleanly());
  fs::create_directories(device.path("Photos"));
  put(device.path("Photos/beach.png"), cg::Image::filled(600, 300, cg::Rgba{1, 0, 0, 1})->pngData());
  auto run = runProgram(device.path(),
                        "tap +\ntype Sea\ntap Photo\ntap beach.png\nwait\ntap Photo\ntap beach.png\nwait\ntype sand\n"
                        "select all\nkey ctrl+c\nexpect Copied \"Seasand\" and 2 photos.\n"
                        "select 4 4\nkey ctrl+x\nexpect Cut 1 photo.\nexpect \"Sea[picture 360 x 180 pixels]sand\"\n"
                        "key ctrl+v\nselect all\nkey ctrl+c\nexpect Copied \"Seasand\" and 2 photos.\nquit\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
}

// In the window, the picture is picked with a click on its row, and the
// window shows it in the note; Ctrl+Z takes back the photo alone, and
// Ctrl+Shift+Z puts it back.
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
  program.send("type Holiday\\nBeach");
  program.send("tap Holiday");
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
  // Where the caret was, and undone and redone alone, the text kept.
  ASSERT_TRUE(program.waitForScreen("\"Holiday[picture 360 x 180 pixels]\"\n  \"Beach\"")) << program.screen();
  program.key("ctrl+z");
  ASSERT_TRUE(program.waitForScreen("\"Holiday\"\n  \"Beach\"")) << program.screen();
  program.key("ctrl+shift+z");
  ASSERT_TRUE(program.waitForScreen("\"Holiday[picture 360 x 180 pixels]\"\n  \"Beach\"")) << program.screen();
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
                        "expect-not Keyboard accessory\ntap Take Picture\nwait\nexpect \"Trip[picture 40 x 20 pixels]\"\n"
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

// The picker cancelled, typing goes on where the caret was before it came,
// not where the editor's coming back would put it.
TEST(HostPhotosTest, TypingGoesOnWhereTheCaretWasOnceThePickerIsCancelled) {
  DeviceDirectory device;
  ASSERT_TRUE(runProgram(device.path(), "quit\n").exitedCleanly());
  fs::create_directories(device.path("Photos"));
  put(device.path("Photos/beach.png"), cg::Image::filled(600, 300, cg::Rgba{1, 0, 0, 1})->pngData());
  auto run = runProgram(device.path(), "tap +\ntype Line one\\nLine two\ntap Line one\ntap Photo\nback\n"
                                       "type X\nexpect \"Line oneX\"\nexpect \"Line two\"\nquit\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
}

// A note with a link turns read-only as its editing ends under the picker;
// the photo picked still goes into it.
TEST(HostPhotosTest, APhotoGoesIntoANoteWithALink) {
  DeviceDirectory device;
  ASSERT_TRUE(runProgram(device.path(), "quit\n").exitedCleanly());
  fs::create_directories(device.path("Photos"));
  put(device.path("Photos/beach.png"), cg::Image::filled(600, 300, cg::Rgba{1, 0, 0, 1})->pngData());
  auto run = runProgram(device.path(), "tap +\ntype See www.example.com\nback\ntap \"See www.example.com\"\n"
                                       "tap NoteText\ntap Photo\ntap beach.png\nwait\n"
                                       "expect \"See www.example.com[picture 360 x 180 pixels]\"\nquit\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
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

// A photo goes in where the caret is, or in place of the selection, as one
// undo step of its own: Undo takes back the photo alone, the text before
// and after it kept, and Redo puts it back; from the library and from the
// camera alike. A relaunch reads the note as it was left, titled by its
// text.
TEST(HostPhotosTest, APhotoGoesWhereTheCaretIsAsAnUndoStepOfItsOwn) {
  struct Source {
    const char* name;
    bool camera;
    const char* pick;
  };
  const Source sources[] = {{"library", false, "tap beach.png\nwait"}, {"camera", true, "tap Take Photo\ntap Take Picture\nwait"}};
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    DeviceDirectory device;
    ASSERT_TRUE(runProgram(device.path(), "quit\n").exitedCleanly());
    if (source.camera) putDeviceFact(device.path(), "hasCamera");
    for (const char* folder : {"Photos", "Camera"}) {
      fs::create_directories(device.path(folder));
      put(device.path(folder) + "/beach.png", cg::Image::filled(40, 20, cg::Rgba{1, 0, 0, 1})->pngData());
    }
    const std::string pick = std::string("tap Photo\n") + source.pick + "\n";
    const std::string textAlone = R"(expect "\"Line one\""
expect "\"Line two\""
expect-not "[picture"
)";
    auto first = runProgram(device.path(), "tap +\ntype Line one\\nLine two\ntap Line one\n" + pick +
                                               R"(expect "\"Line one[picture 40 x 20 pixels]\""
expect "\"Line two\""
tap Undo
)" + textAlone + R"(tap Redo
expect "\"Line one[picture 40 x 20 pixels]\""
type \nLine three
tap Undo
tap Undo
)" + textAlone + "select two\n" + pick +
                                               R"(expect "\"Line [picture 40 x 20 pixels]\""
back
)");
    ASSERT_TRUE(first.exitedCleanly()) << first.output << first.errors;
    auto second = runProgram(device.path(), R"(expect "\"Line one \""
tap Line one
expect "\"Line one\""
expect "\"Line [picture 40 x 20 pixels]\""
)");
    EXPECT_TRUE(second.exitedCleanly()) << second.output << second.errors;
  }
}

// The number of pixels of the PNG at `path`, within the rectangle (in
// pixels) from (left, top) to (right, bottom), that `wanted` picks.
size_t pixelsWhere(const std::string& path, int left, int top, int right, int bottom,
                   const std::function<bool(const cg::Pixel&)>& wanted) {
  auto picture = cg::Image::fromFile(path);
  if (!picture) return 0;
  size_t found = 0;
  for (int y = std::max(top, 0); y < std::min(bottom, picture->pixelHeight()); ++y)
    for (int x = std::max(left, 0); x < std::min(right, picture->pixelWidth()); ++x) found += wanted(picture->pixel(x, y));
  return found;
}

// Within two levels of 255 of the colour (r, g, b).
std::function<bool(const cg::Pixel&)> near(int r, int g, int b) {
  return [r, g, b](const cg::Pixel& p) {
    return std::abs(p.r - r) <= 2 && std::abs(p.g - g) <= 2 && std::abs(p.b - b) <= 2;
  };
}

// The "Insert Photo" sheet shows above everything, the keyboard gone from
// under it, and takes the taps and the typing: what is typed while it
// shows goes into nothing (a relaunch reads the note as it was), and once
// it is cancelled typing goes on in the note. On a pad it is a popover
// showing its actions.
TEST(HostPhotosTest, TheInsertPhotoSheetShowsAboveTheKeyboardAndTakesTheTyping) {
  DeviceDirectory device;
  ASSERT_TRUE(runProgram(device.path(), "quit\n").exitedCleanly());
  putDeviceFact(device.path(), "hasCamera");
  // Inside the device directory, which goes with the test however it ends.
  const std::string sheet = device.path("sheet.png");
  auto first = runProgram(device.path(), "tap +\ntype Trip\ntap Photo\nexpect Insert Photo\nshot " + sheet +
                                         "\nexpect-not Keyboard accessory\ntap Cancel\nexpect TextView (editing)\n"
                                         "expect Keyboard accessory\ntype s\ntap Photo\ntype ab\n");
  EXPECT_EQ(first.exitCode, 1) << first.output << first.errors;
  EXPECT_NE(first.errors.find("nothing on the screen takes typing"), std::string::npos) << first.errors;
  auto second = runProgram(device.path(), "expect \"\\\"Trips\\\"\"\n");
  EXPECT_TRUE(second.exitedCleanly()) << second.output << second.errors;
  // No key of the keyboard, nor the colour between them, over the lower
  // part of a phone's 844 points at 3 pixels a point, where the sheet lies.
  ASSERT_TRUE(cg::Image::fromFile(sheet));
  EXPECT_EQ(pixelsWhere(sheet, 0, (844 - 291) * 3, 390 * 3, 844 * 3, near(209, 212, 217)), 0u);
  EXPECT_EQ(pixelsWhere(sheet, 0, (844 - 291) * 3, 390 * 3, 844 * 3, near(255, 255, 255)), 0u);

  // A pad's popover, in the middle of its 820 x 1180 points at 2 pixels a
  // point: the sheet's light panel (0.97 white) with its actions.
  DeviceDirectory pad;
  ASSERT_TRUE(runProgram(pad.path(), "quit\n", {"--pad"}).exitedCleanly());
  putDeviceFact(pad.path(), "hasCamera");
  const std::string popover = pad.path("popover.png");
  auto onPad = runProgram(pad.path(), "tap +\ntype Trip\ntap Camera\nexpect Take Photo\nshot " + popover + "\n",
                          {"--pad"});
  ASSERT_TRUE(onPad.exitedCleanly()) << onPad.output << onPad.errors;
  ASSERT_TRUE(cg::Image::fromFile(popover));
  const int middleX = 410 * 2, middleY = 590 * 2;
  EXPECT_GT(pixelsWhere(popover, middleX - 150 * 2, middleY - 80 * 2, middleX + 150 * 2, middleY + 80 * 2, near(247, 247, 247)),
            300u * 160 * 4 * 8 / 10);
}

// In the window, a click on the sheet's "Take Photo" opens the camera; no
// key of a keyboard behind the sheet takes it.
TEST(HostPhotosTest, AClickOnTheSheetsTakePhotoOpensTheCameraInTheWindow) {
  VirtualDisplay display(1700, 2600);
  if (display.cannotStart()) GTEST_SKIP() << display.why();
  ASSERT_TRUE(display.started()) << display.why();
  DeviceDirectory device;
  ASSERT_TRUE(runProgram(device.path(), "quit\n").exitedCleanly());
  putDeviceFact(device.path(), "hasCamera");
  fs::create_directories(device.path("Camera"));
  put(device.path("Camera/beach.png"), cg::Image::filled(40, 20, cg::Rgba{1, 0, 0, 1})->pngData());
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForOutput("(help lists the commands)")) << program.errors();
  program.send("tap +");
  program.send("type Trip");
  program.send("tap Photo");
  ASSERT_TRUE(program.waitForScreen("Insert Photo")) << program.output();
  // The middle of the sheet's second action, at the bottom of a phone's
  // window of 390 x 844 points at 3 pixels a point.
  const double scale = 3, takePhotoY = 750;
  program.click(int(195 * scale), int(takePhotoY * scale));
  ASSERT_TRUE(program.waitForScreen("The camera sees beach.png")) << program.screen();
  program.send("tap Take Picture");
  ASSERT_TRUE(program.waitForScreen("\"Trip[picture 40 x 20 pixels]\"")) << program.screen();
  program.send("quit");
  EXPECT_EQ(program.waitForExit(), 0) << program.errors();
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
