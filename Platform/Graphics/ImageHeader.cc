#include "Platform/Graphics/ImageHeader.h"

#include <algorithm>

namespace cg {

std::optional<std::pair<uint64_t, uint64_t>> pngHeaderSize(const ns::Data& d) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (d.size() < 24 || !std::equal(signature, signature + 8, d.begin())) return std::nullopt;
  auto bigEndian32 = [&](size_t at) {
    return uint64_t(d[at]) << 24 | uint64_t(d[at + 1]) << 16 | uint64_t(d[at + 2]) << 8 | uint64_t(d[at + 3]);
  };
  // The first chunk must be the 13 bytes of IHDR, as every reader of PNG
  // requires: another chunk there may hold any numbers where a size would be.
  if (bigEndian32(8) != 13 || !std::equal(d.begin() + 12, d.begin() + 16, "IHDR")) return std::nullopt;
  return std::make_pair(bigEndian32(16), bigEndian32(20));
}

std::string decodingRefusal(uint64_t width, uint64_t height) {
  // Each side is at most 32 bits: the product cannot overflow.
  if (width * height <= kMaxDecodedPixels && width <= kMaxDecodedSide && height <= kMaxDecodedSide) return {};
  return "too large a picture to open (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)";
}

}  // namespace cg
