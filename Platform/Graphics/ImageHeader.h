// What a picture's header says before anything of it is decoded: its size
// in pixels, and whether a picture of that size may be decoded at all.
// Decoding works through every stored pixel, four bytes each, whatever
// size it is decoded into, so a small file that declares a huge size (a
// 3 MB PNG of 20,000 x 20,000 pixels is 1.6 GB of pixels) is refused by
// its header: the photo picker and every PNG decoded (Image::fromPNG) use
// the same bound, and the pictures of one text share one budget of the
// same size (ui::PictureBudget).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Foundation/Value.h"

namespace cg {

// The most pixels decoded: 256 MB of pixels, what a phone gives an app in
// front; and the longest side. The same is the most decoded for the
// pictures of one text together.
inline constexpr uint64_t kMaxDecodedPixels = uint64_t{64} << 20;
inline constexpr uint64_t kMaxDecodedPixelsInAll = kMaxDecodedPixels;
inline constexpr uint64_t kMaxDecodedSide = 32767;

// Width and height in pixels of PNG data, from its header (the IHDR chunk
// right after the signature); absent when the data is no PNG, its first
// chunk is not IHDR or the header is cut short. The size is as declared:
// it may be anything.
std::optional<std::pair<uint64_t, uint64_t>> pngHeaderSize(const ns::Data& png);

// Why a picture of `width` x `height` pixels is not decoded, as a person
// is told ("too large a picture to open (20000 x 20000 pixels)"), or empty
// when it may be.
std::string decodingRefusal(uint64_t width, uint64_t height);

}  // namespace cg
