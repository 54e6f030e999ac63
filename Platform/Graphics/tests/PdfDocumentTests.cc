// A PDF kept in memory holds the same document as one handed to a sink,
// and one that is refused on the way fails rather than being called done.
#include "Platform/Graphics/PdfDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Graphics/Image.h"

namespace cg {
namespace {

const Size kPage(595, 842);

// Two pages: a framed picture, then a frame alone.
void drawTwoPages(PdfDocument& document) {
  auto red = Image::filled(40, 20, Rgba{1, 0, 0, 1});
  document.drawImage(*red, Rect(50, 50, 200, 100));
  document.strokeRect(Rect(40, 40, 220, 120), Rgba{0, 0, 0, 1}, 2, Rect(0, 0, 300, 300));
  document.endPage();
  document.strokeRect(Rect(10, 10, 100, 100), Rgba{0, 0, 1, 1}, 1);
}

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(PdfDocumentTest, AKeptDocumentIsTheWholePdfASinkWouldHaveTaken) {
  PdfDocument kept(kPage);
  drawTwoPages(kept);
  ASSERT_TRUE(kept.finish());
  EXPECT_EQ(kept.pageCount(), 2);
  const std::string inMemory = text(kept.bytes());

  std::vector<uint8_t> handed;
  PdfDocument sent(kPage, [&](const uint8_t* data, size_t size) {
    handed.insert(handed.end(), data, data + size);
    return true;
  });
  drawTwoPages(sent);
  ASSERT_TRUE(sent.finish());
  const std::string streamed = text(handed);

  for (const std::string* pdf : {&inMemory, &streamed}) {
    ASSERT_GT(pdf->size(), 200u);
    EXPECT_EQ(pdf->substr(0, 5), "%PDF-");
    EXPECT_NE(pdf->find("%%EOF", pdf->size() - 16), std::string::npos);
  }
  // The same drawing makes a document of the same length (only dates may differ).
  EXPECT_EQ(inMemory.size(), streamed.size());
}

TEST(PdfDocumentTest, ASinkThatRefusesFailsTheDocument) {
  PdfDocument refused(kPage, [](const uint8_t*, size_t) { return false; });
  drawTwoPages(refused);
  EXPECT_FALSE(refused.finish());
}

}  // namespace
}  // namespace cg
