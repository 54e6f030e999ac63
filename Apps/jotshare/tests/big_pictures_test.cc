// A picture in shared rich text that declares more pixels than any picture
// is decoded with (a few hundred KB of PNG standing for gigabytes of
// pixels) is read by its header alone: the program as a person runs it
// says the picture is not shown and why, hands the text over with the
// picture's bytes as they were, and never holds its pixels.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Apps/quillbox/tests/PeakMemory.h"
#include "Apps/quillbox/tests/ProgramRun.h"
#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/testing/LargePictures.h"

namespace jotshare {
namespace {

namespace fs = std::filesystem;
using quillbox::testing::DeviceDirectory;
using quillbox::testing::readWholeFile;
using quillbox::testing::runMeasured;
using quillbox::testing::shellQuoted;

std::string hex(const ns::Data& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

// An RTF document: "Trip", then each picture on a line of its own, then
// "end". A picture is PNG data, or a JPEG's or a metafile's when its kind
// says so.
std::string documentWith(const std::vector<std::pair<std::string, ns::Data>>& pictures) {
  std::string rtf = "{\\rtf1\\ansi Trip\\par\n";
  for (const auto& [kind, data] : pictures) rtf += "{\\pict\\" + kind + " " + hex(data) + "}\\par\n";
  return rtf + "end}";
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// How many times `part` stands in `text`.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The names of the files handed over (in the device's app group), in order.
std::vector<std::string> handedOver(const DeviceDirectory& device) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(device.path("device/Groups"), ec))
    if (entry.is_regular_file() && entry.path().parent_path().extension() == ".rtfd")
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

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

// The pictures of one text are decoded within one budget of 64 megapixels
// in all: of four pictures of 64 million pixels (256 MB each, decoded
// whole), Jotshare says three are not shown and hands all four over as
// they came, holding none; the note they make, opened after a relaunch,
// draws the first and frames the others, holding no more than that.
TEST(BigPicturesTest, ThePicturesOfOneTextShareOneBudget) {
  DeviceDirectory scratch;
  const cg::Rgba colours[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
  std::vector<std::pair<std::string, ns::Data>> pictures;
  for (const auto& colour : colours) pictures.emplace_back("pngblip", cg::testing::plainPicture(8000, 8000, colour));
  const std::string rtf = scratch.path("trip.rtf"), device = scratch.path("device");
  put(rtf, documentWith(pictures));

  const std::string said = scratch.path("said");
  auto shared = runMeasured(shellQuoted(QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare") + " --device " +
                                shellQuoted(device) + " --rtf " + shellQuoted(rtf) + " --yes </dev/null >" +
                                shellQuoted(said) + " 2>&1",
                            scratch.path("jotshare"));
  const std::string output = readWholeFile(said);
  EXPECT_EQ(shared.status, 0) << shared.said << output;
  EXPECT_EQ(occurrences(output, "is not shown: the pictures before it leave too little of the 64 megapixels "
                                "opened for one text; it is handed over as it is."),
            3u)
      << output;
  EXPECT_GT(shared.peakKiB, 0) << shared.said;
  EXPECT_LT(shared.peakKiB, 200 * 1024) << output;
  EXPECT_EQ(handedOver(scratch).size(), 5u);  // the text and the four

  // The first launch makes the note; the second opens it from the store.
  const std::string quillbox = shellQuoted(QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox") + " --device " +
                               shellQuoted(device) + " --script ";
  // The device is new to Quillbox: its first launch asks about notifications.
  put(scratch.path("import.qbs"), "tap Allow\nexpect Trip\nquit\n");
  ASSERT_EQ(std::system((quillbox + shellQuoted(scratch.path("import.qbs")) + " </dev/null >/dev/null").c_str()), 0);
  const std::string shot = scratch.path("note.png");
  put(scratch.path("open.qbs"), "tap Trip\nexpect [picture 8000 x 8000 pixels]\nshot " + shot + "\nquit\n");
  auto opened = runMeasured(quillbox + shellQuoted(scratch.path("open.qbs")) + " </dev/null >" + shellQuoted(said) +
                                " 2>&1",
                            scratch.path("quillbox"));
  EXPECT_EQ(opened.status, 0) << opened.said << readWholeFile(said);
  EXPECT_GT(opened.peakKiB, 0) << opened.said;
  EXPECT_LT(opened.peakKiB, 250 * 1024) << readWholeFile(said);
  // The first picture is drawn; the second, below it, only as its frame.
  auto picture = cg::Image::fromFile(shot);
  ASSERT_TRUE(picture);
  size_t red = 0, green = 0;
  for (int y = 0; y < picture->pixelHeight(); ++y)
    for (int x = 0; x < picture->pixelWidth(); ++x) {
      const cg::Pixel p = picture->pixel(x, y);
      red += p.r > 240 && p.g < 15 && p.b < 15;
      green += p.g > 240 && p.r < 15 && p.b < 15;
    }
  // 345 points square at 9 pixels a square point, most of it on screen.
  EXPECT_GT(red, 300u * 300 * 9) << red;
  EXPECT_EQ(green, 0u);
}

// Pictures that are no PNG go on as they came without a word: a JPEG is
// kept as a JPEG, a metafile (a kind no note keeps) is left out; a PNG
// beside them is decoded within the budget as any other.
TEST(BigPicturesTest, PicturesThatAreNoPNGAreHandedOverWithoutAWord) {
  DeviceDirectory scratch;
  const ns::Data jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 40, 0, 30, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1, 0xFF, 0xD9};
  const ns::Data metafile = {1, 0, 9, 0, 0, 3, 0x22, 0, 0, 0};
  const std::string rtf = scratch.path("mixed.rtf"), said = scratch.path("said");
  put(rtf, documentWith({{"jpegblip", jpeg},
                         {"wmetafile8", metafile},
                         {"pngblip", cg::Image::filled(30, 20, cg::Rgba{1, 0, 0, 1})->pngData()}}));
  const std::string command = shellQuoted(QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare") + " --device " +
                              shellQuoted(scratch.path("device")) + " --rtf " + shellQuoted(rtf) + " --yes </dev/null >" +
                              shellQuoted(said) + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << readWholeFile(said);
  const std::string output = readWholeFile(said);
  EXPECT_EQ(output.find("not shown"), std::string::npos) << output;
  std::vector<std::string> kept;
  for (const auto& name : handedOver(scratch)) kept.push_back(fs::path(name).extension().string());
  EXPECT_EQ(kept, (std::vector<std::string>{".jpeg", ".png", ".rtf"}));
}

}  // namespace
}  // namespace jotshare
