// PNG data decoded through libpng's progressive reader, a row at a time,
// into a bitmap no larger than it is wanted: a picture stored larger is
// scaled down as its rows come (each pixel the average of the stored
// pixels it covers), so only the smaller bitmap and a row of sums are ever
// held, never the stored pixels. Decoding stops where the header's size
// ends: image data past the last row makes the picture damaged, and the
// rest of it is never inflated (a few hundred KB of PNG may inflate to
// gigabytes).
#pragma once

#include <memory>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Graphics/Image.h"

namespace cg::detail {

// Decodes `png` into at most `maxWidth` x `maxHeight` pixels, its shape
// kept (0 or less: no bound that way); null and *error when it is no PNG,
// declares too many pixels (ImageHeader.h) or is damaged.
std::shared_ptr<const Image> decodePng(const ns::Data& png, int maxWidth, int maxHeight, double scale,
                                       ns::Error* error);

}  // namespace cg::detail
