// What a picture's header says before anything of it is decoded: its size
// in pixels, and whether a picture of that size may be decoded at all. A
// decoded picture takes four bytes a pixel (and a PNG read through cairo
// twice that while it is read), so a small file that declares a huge size
// (a 3 MB PNG of 20,000 x 20,000 pixels is 1.6 GB decoded) is refused by
// its header: the photo picker and every PNG decoded (Image::fromPNG) use
// the same bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Foundation/Value.h"

namespace cg {

// The most pixels decoded: 256 MB of pixels, what a phone gives an app in
// front; and the longest side.
inline constexpr uint64_t kMaxDecodedPixels = uint64_t{64} << 20;
inline constexpr uint64_t kMaxDecodedSide = 32767;

// Width and height in pixels of PNG data, from its header (the IHDR chunk
// right after the signature); absent when the data is no PNG or the header
// is cut short. The size is as declared: it may be anything.
std::optional<std::pair<uint64_t, uint64_t>> pngHeaderSize(const ns::Data& png);

// Why a picture of `width` x `height` pixels is not decoded, as a person
// is told ("too large a picture to open (20000 x 20000 pixels)"), or empty
// when it may be.
std::string decodingRefusal(uint64_t width, uint64_t height);

}  // namespace cg
