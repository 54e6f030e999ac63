// A printed text's pictures are those its screen shows: one past the
// budget of the text's pictures is printed as its frame alone, never
// decoded for the print. No printer is set up here (no lpstat on PATH), so
// the PDF is kept in ~/Downloads, where the test reads it.
#include "Platform/UIKit/PrintService.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/testing/LargePictures.h"
#include "Platform/UIKit/TextAttachment.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

class PrintPicturesTest : public testing::InterfaceTest {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "PATH"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    fs::create_directories(device().path("home"));
    fs::create_directories(device().path("no-tools"));
    ::setenv("HOME", device().path("home").c_str(), 1);
    ::setenv("PATH", device().path("no-tools").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  // The bytes of the PDF kept in ~/Downloads.
  std::string keptPdf() {
    std::string bytes;
    for (const auto& entry : fs::directory_iterator(device().path("home/Downloads"))) {
      if (entry.path().extension() != ".pdf") continue;
      std::ostringstream read;
      read << std::ifstream(entry.path(), std::ios::binary).rdbuf();
      bytes = read.str();
    }
    return bytes;
  }
  // The pictures in the PDF kept in ~/Downloads.
  int picturesInKeptPdf() {
    const std::string bytes = keptPdf();
    const std::regex image("/Subtype\\s*/Image\\b");
    return int(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), image), std::sregex_iterator()));
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

ns::AttributedString pictureText(std::shared_ptr<const TextAttachment> picture) {
  ns::AttributedString text(std::u16string(1, ns::kAttachmentCharacter));
  text.addAttribute(ns::kAttachmentAttributeName, std::move(picture), ns::Range{0, 1});
  return text;
}

TEST_F(PrintPicturesTest, APicturePastTheTextsBudgetIsPrintedAsItsFrame) {
  // A picture printed; then one declaring 64,000,000 pixels (damaged: a
  // frame, but counted); then 4,000,000 more than the budget leaves; then
  // bytes that are no picture at all (a small frame).
  ns::Data declared = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                       0,    0,   0x1F, 0x40, 0, 0, 0x1F, 0x40, 8, 6, 0, 0, 0};
  ns::AttributedString text("Trip\n");
  text.append(pictureText(TextAttachment::withPNG(cg::Image::filled(10, 10, cg::Rgba{1, 0, 0, 1})->pngData())));
  text.append(pictureText(TextAttachment::withPNG(declared)));
  text.append(pictureText(TextAttachment::withPNG(cg::testing::plainPicture(2000, 2000, cg::Rgba{0, 1, 0, 1}))));
  const std::string noPicture = "not a picture";
  text.append(pictureText(TextAttachment::withPNG(ns::Data(noPicture.begin(), noPicture.end()))));

  const PrintOutcome outcome = printText(text);
  ASSERT_TRUE(outcome.done) << outcome.sentence;
  EXPECT_NE(outcome.sentence.find("No printer is set up here"), std::string::npos) << outcome.sentence;
  EXPECT_EQ(picturesInKeptPdf(), 1);
}

// A picture is printed with as many pixels as a phone's screen shows it
// with, three a point, rather than all it has: one wider than the page's
// text (A4 less margins of 15 mm) is narrowed to it and keeps about three
// times as many pixels (the PDF writer may pad it with a few).
TEST_F(PrintPicturesTest, APictureIsPrintedWithThreePixelsAPoint) {
  const PrintOutcome outcome =
      printText(pictureText(TextAttachment::withPNG(cg::testing::plainPicture(2000, 1000, cg::Rgba{0, 1, 0, 1}))));
  ASSERT_TRUE(outcome.done) << outcome.sentence;
  const std::string pdf = keptPdf();
  const std::regex image("<<[^>]*/Subtype\\s*/Image\\b[^>]*>>"), width("/Width\\s+(\\d+)"),
      height("/Height\\s+(\\d+)");
  std::vector<std::pair<int, int>> sizes;
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), image); it != std::sregex_iterator(); ++it) {
    const std::string dictionary = it->str();
    std::smatch w, h;
    ASSERT_TRUE(std::regex_search(dictionary, w, width) && std::regex_search(dictionary, h, height)) << dictionary;
    sizes.emplace_back(std::stoi(w[1]), std::stoi(h[1]));
  }
  ASSERT_EQ(sizes.size(), 1u);
  const double textWidth = 595.28 - 2 * 42.5;
  EXPECT_NEAR(sizes[0].first, 3 * textWidth, 6);
  EXPECT_NEAR(sizes[0].second, 3 * textWidth / 2, 6);
}

}  // namespace
}  // namespace ui
