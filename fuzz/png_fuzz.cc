// Pictures from outside (a photo of the library, a picture in a shared
// document or a note's package, one pasted from another program): decoding
// never crashes, never decodes past the size the header declares, and a
// picture decoded into a bound is no larger than the bound, keeps its
// shape, and is refused exactly when it is refused at its own size.
#include <cstdlib>

#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/ImageHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ns::Data png(data, data + size);
  auto whole = cg::Image::fromPNG(png);
  // The bound from the input's last byte: from a pixel a side to more than
  // small pictures have.
  const int bound = size > 0 ? 1 + data[size - 1] % 80 : 1;
  auto within = cg::Image::fromPNGWithin(png, bound, 2 * bound);
  if (bool(whole) != bool(within)) std::abort();
  if (!whole) return 0;
  auto declared = cg::pngHeaderSize(png);
  if (!declared || declared->first != uint64_t(whole->pixelWidth()) ||
      declared->second != uint64_t(whole->pixelHeight()))
    std::abort();
  if (within->pixelWidth() > bound || within->pixelHeight() > 2 * bound || within->pixelWidth() < 1 ||
      within->pixelHeight() < 1)
    std::abort();
  if (whole->pixelWidth() <= bound && whole->pixelHeight() <= 2 * bound &&
      (within->pixelWidth() != whole->pixelWidth() || within->pixelHeight() != whole->pixelHeight()))
    std::abort();
  // A premultiplied channel is never above its alpha.
  for (uint32_t word : within->premultipliedPixels()) {
    const uint32_t alpha = word >> 24;
    if (((word >> 16) & 0xFF) > alpha || ((word >> 8) & 0xFF) > alpha || (word & 0xFF) > alpha) std::abort();
  }
  return 0;
}
