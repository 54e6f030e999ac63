// A picture in shared rich text that declares more pixels than any picture
// is decoded with (a few hundred KB of PNG standing for gigabytes of
// pixels) is read by its header alone: the program as a person runs it
// says the picture is not shown and why, hands the text over with the
// picture's bytes as they were, and never holds its pixels.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace jotshare {
namespace {

namespace fs = std::filesystem;
using quillbox::testing::DeviceDirectory;
using quillbox::testing::readWholeFile;
using quillbox::testing::shellQuoted;

// Writes a PNG of `side` x `side` transparent pixels to `png`, and an RTF
// document holding it (with text around it) to `rtf`.
bool writePictureDocument(int side, const std::string& png, const std::string& rtf) {
  const std::string script =
      "import sys,zlib,struct,binascii\n"
      "side=int(sys.argv[1])\n"
      "def chunk(kind,data): return struct.pack('>I',len(data))+kind+data+struct.pack('>I',zlib.crc32(kind+data))\n"
      "z=zlib.compressobj(9); row=bytes(1+4*side); body=b''.join(z.compress(row) for _ in range(side))+z.flush()\n"
      "data=b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',side,side,8,6,0,0,0))+chunk(b'IDAT',body)"
      "+chunk(b'IEND',b'')\n"
      "open(sys.argv[2],'wb').write(data)\n"
      "open(sys.argv[3],'w').write('{\\\\rtf1\\\\ansi Before {\\\\pict\\\\pngblip\\\\picw%d\\\\pich%d ' % (side,side)"
      "+binascii.hexlify(data).decode()+'} after}')\n";
  const std::string command = "python3 -c " + shellQuoted(script) + " " + std::to_string(side) + " " +
                              shellQuoted(png) + " " + shellQuoted(rtf);
  return std::system(command.c_str()) == 0;
}

TEST(BigPicturesTest, APictureTooLargeToDecodeIsHandedOverUndecodedWithAWord) {
  DeviceDirectory scratch;
  // 8,200 x 8,200 pixels: just past 64 megapixels, 269 MB decoded.
  const std::string png = scratch.path("big.png"), rtf = scratch.path("big.rtf"), said = scratch.path("said");
  ASSERT_TRUE(writePictureDocument(8200, png, rtf));
  // The peak resident size of the program, as its parent sees it.
  const std::string command =
      "python3 -c " +
      shellQuoted("import resource,subprocess,sys\n"
                  "r=subprocess.run(sys.argv[1:]).returncode\n"
                  "print('status', r, 'peak', resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n") +
      " " + shellQuoted(QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare") + " --device " +
      shellQuoted(scratch.path("device")) + " --rtf " + shellQuoted(rtf) + " --yes </dev/null >" + shellQuoted(said) +
      " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string output = readWholeFile(said);
  EXPECT_NE(output.find("status 0 "), std::string::npos) << output;
  EXPECT_NE(output.find("is not shown: too large a picture to open (8200 x 8200 pixels)"), std::string::npos)
      << output;
  const long peakKiB = std::atol(output.c_str() + output.rfind("peak ") + 5);
  EXPECT_GT(peakKiB, 0) << output;
  EXPECT_LT(peakKiB, 200 * 1024) << output;

  // Handed over with the picture as it came.
  std::string handedOver;
  for (const auto& entry : fs::recursive_directory_iterator(scratch.path("device/Groups")))
    if (entry.path().extension() == ".png") handedOver = readWholeFile(entry.path().string());
  EXPECT_TRUE(handedOver == readWholeFile(png)) << handedOver.size() << " bytes handed over";
}

}  // namespace
}  // namespace jotshare
