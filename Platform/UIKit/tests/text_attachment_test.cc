// An attachment's picture size, read from its header alone: a PNG's or a
// JPEG's, none for a side of nothing or of more than a million pixels,
// and none for what is neither.
#include "Platform/UIKit/TextAttachment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "Platform/UIKit/TextDrawing.h"

namespace ui {
namespace {

// The start of a PNG whose header declares `width` x `height`.
ns::Data pngDeclaring(uint32_t width, uint32_t height) {
  ns::Data png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t side : {width, height})
    for (int shift : {24, 16, 8, 0}) png.push_back(uint8_t(side >> shift));
  png.insert(png.end(), {8, 6, 0, 0, 0});
  return png;
}

TEST(TextAttachmentTest, ItsSizeIsReadFromAPngOrJpegHeader) {
  constexpr uint32_t kMillion = 1u << 20;
  const ns::Data jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 3, 0, 4, 0, 0, 0};  // 4 x 3
  struct Case {
    const char* name;
    ns::Data contents;
    std::optional<std::pair<int, int>> size;
  } cases[] = {
      {"a PNG", pngDeclaring(40, 20), std::pair{40, 20}},
      {"a PNG of the longest sides", pngDeclaring(kMillion, kMillion), std::pair{int(kMillion), int(kMillion)}},
      {"a PNG a pixel too wide", pngDeclaring(kMillion + 1, 20), std::nullopt},
      {"a PNG a pixel too tall", pngDeclaring(20, kMillion + 1), std::nullopt},
      {"a PNG of no width", pngDeclaring(0, 20), std::nullopt},
      {"a PNG of no height", pngDeclaring(20, 0), std::nullopt},
      {"a JPEG", jpeg, std::pair{4, 3}},
      {"text", {'h', 'e', 'l', 'l', 'o'}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(TextAttachment(c.contents, kPNGFileType).imageSize(), c.size) << c.name;
}

// In a text, what has no picture size of its own (a PNG of a side of
// nothing, a file that is no picture) stands as a small box of 20 points.
TEST(TextAttachmentTest, WhatHasNoPictureSizeStandsAsASmallBox) {
  struct Case {
    const char* name;
    ns::Data contents;
    Size box;
  } cases[] = {
      {"a PNG", pngDeclaring(40, 30), {40, 30}},
      {"a PNG of no width", pngDeclaring(0, 30), {20, 20}},
      {"a PNG of no height", pngDeclaring(30, 0), {20, 20}},
      {"text", {'h', 'e', 'l', 'l', 'o'}, {20, 20}},
  };
  for (const Case& c : cases) {
    ns::AttributedString text(std::u16string(1, ns::kAttachmentCharacter));
    text.addAttribute(ns::kAttachmentAttributeName, std::make_shared<const TextAttachment>(c.contents, kPNGFileType),
                      ns::Range{0, 1});
    const Size size = TextBlock(text, 0).size();
    EXPECT_NEAR(size.width, c.box.width, 0.5) << c.name;
    EXPECT_GE(size.height, c.box.height - 0.5) << c.name;
  }
}

}  // namespace
}  // namespace ui
