// Large pictures put in a note at the terminal: the library's and the
// camera's, of 8,000 x 8,000 pixels in a few KB, are read a row at a time
// into no more pixels than the screen has, so the program never holds
// their whole pixels; one whose image data goes on far past the size its
// header declares is refused as damaged where that data starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Apps/quillbox/tests/PeakMemory.h"
#include "Apps/quillbox/tests/ProgramRun.h"
#include "Platform/Graphics/testing/LargePictures.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::runMeasured;
using testing::runProgram;
using testing::shellQuoted;

void put(const std::string& path, const ns::Data& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(HostLargePicturesTest, ALargePictureIsPickedAndTakenWithinTheScreensPixels) {
  DeviceDirectory device;
  ASSERT_TRUE(runProgram(device.path(), "quit\n").exitedCleanly());
  std::ofstream(device.path("device.plist"))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "<key>hasCamera</key><true/>\n</dict>\n</plist>\n";
  fs::create_directories(device.path("Photos"));
  fs::create_directories(device.path("Camera"));
  // 256 and 128 MB of pixels, decoded whole.
  put(device.path("Photos/big.png"), cg::testing::plainPicture(8000, 8000, cg::Rgba{1, 0, 0, 1}));
  put(device.path("Camera/seen.png"), cg::testing::plainPicture(8000, 4000, cg::Rgba{0, 0, 1, 1}));
  // 100 x 100 pixels, then 256 MB more image data.
  put(device.path("Photos/endless.png"), cg::testing::plainPicture(100, 100, cg::Rgba{0, 1, 0, 1}, 256u << 20));

  const std::string script = device.path() + "-script.qbs", output = device.path() + "-output";
  std::ofstream(script) << "tap +\ntype Trip\ntap Photo\ntap Photo Library\nexpect 8000 x 8000 pixels\n"
                           "tap big.png\nwait\nexpect \"Trip[picture 360 x 360 pixels]\"\n"
                           "tap Photo\ntap Photo Library\ntap endless.png\nwait\n"
                           "expect The picture \u201cendless.png\u201d can\u2019t be opened: a damaged picture.\n"
                           "tap OK\ntap Cancel\n"
                           "tap Photo\ntap Take Photo\nwait\nexpect The camera sees seen.png (8000 x 4000 pixels)\n"
                           "tap Take Picture\nwait\n"
                           "expect [picture 360 x 180 pixels]\nquit\n";
  auto run = runMeasured(shellQuoted(QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox") + " --device " +
                             shellQuoted(device.path()) + " --script " + shellQuoted(script) + " </dev/null >" +
                             shellQuoted(output) + " 2>&1",
                         device.path());
  const std::string said = testing::readWholeFile(output);
  EXPECT_EQ(run.status, 0) << run.said << said;
  // Far less than one picture's 256 MB of pixels.
  EXPECT_GT(run.peakKiB, 0) << run.said;
  EXPECT_LT(run.peakKiB, 200 * 1024) << said;
  for (const auto& file : {script, output}) std::remove(file.c_str());
}

}  // namespace
}  // namespace quillbox
