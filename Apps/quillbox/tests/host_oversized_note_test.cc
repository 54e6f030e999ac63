// A small backup whose one note inflates past what a note holds (120 MB of
// text in a few hundred KB): opening it, its preview and its restore leave
// that note out, named, and keep the others, within a few hundred MB. The
// text was read whole before it was found too large, some ten bytes of
// memory for each byte of the note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Apps/quillbox/tests/BoundedProgram.h"
#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/StoredNotes.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;

constexpr const char* kNoteStart = "{\\rtf1\\ansi {\\fonttbl\\f0 Helvetica;}\\f0 ";
constexpr const char* kStamp =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>timeStamp</key>"
    "<date>2024-03-05T18:07:09Z</date></dict></plist>\n";

// A backup of one folder: a short note, then one of `bytes` letters.
bool writeBackup(const std::string& path, size_t bytes) {
  const std::string files = path + ".files";
  fs::create_directories(files + "/G1/0000.rtfd");
  fs::create_directories(files + "/G1/0001.rtfd");
  std::ofstream(files + "/G1.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>title</key>"
         "<string>Big</string></dict></plist>\n";
  std::ofstream(files + "/G1/0000.rtfd/TXT.rtf") << kNoteStart << "small note}";
  std::ofstream(files + "/G1/0000.plist") << kStamp;
  {
    std::ofstream big(files + "/G1/0001.rtfd/TXT.rtf", std::ios::binary);
    big << kNoteStart;
    const std::string piece(1 << 20, 'x');
    for (size_t written = 0; written < bytes; written += piece.size()) big << piece;
    big << "}";
  }
  std::ofstream(files + "/G1/0001.plist") << kStamp;
  bool made = std::system(("cd " + testing::shellQuoted(files) + " && zip -qr " + testing::shellQuoted(path) + " .")
                              .c_str()) == 0;
  fs::remove_all(files);
  return made;
}

TEST(HostOversizedNoteTest, ANoteInflatingPastTheBoundIsLeftOutOfTheRestoreWithinAFewHundredMegabytes) {
  DeviceDirectory device;
  ASSERT_TRUE(testing::runProgram(device.path(), "quit\n").exitedCleanly());
  ASSERT_TRUE(writeBackup(device.path("mailed.quillbox"), size_t{120} << 20));
  ASSERT_LT(fs::file_size(device.path("mailed.quillbox")), size_t{1} << 20);

  auto run = testing::runBoundedProgram(
      device.path(), "open " + device.path("mailed.quillbox") +
                         "\nwait\nexpect \"2 notes in 1 folders\"\ntap Preview\nwait\nexpect small note\n"
                         "tap \"Restore 2/2\"\nwait 5m\nexpect \"Successfully restored 1 notes\"\n"
                         "expect \"larger than a note holds (32 MB)\"\ntap OK\nquit\n");
  ASSERT_TRUE(run.exitedCleanly()) << "exit " << run.exitCode << ", signal " << run.signal << "\n"
                                   << run.output << run.errors;
  EXPECT_LT(run.peakKiB, 600 * 1024);
  auto texts = testing::storedNoteTexts(device.path());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "small note"), texts.end());
  for (const auto& text : texts) EXPECT_LT(text.size(), size_t{1} << 20);
}

}  // namespace
}  // namespace quillbox
