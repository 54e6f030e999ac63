// Counting what a picture shows in pure red: the tests' photos are filled
// with it, so a shot tells whether the photo is drawn and how large.
#pragma once

#include <cstddef>
#include <string>

#include "Platform/Graphics/Image.h"

namespace quillbox::testing {

// The pixels of the PNG at `path` that are pure red (0 when it cannot be read).
inline size_t redPixels(const std::string& path) {
  auto picture = cg::Image::fromFile(path);
  if (!picture) return 0;
  size_t red = 0;
  for (int y = 0; y < picture->pixelHeight(); ++y)
    for (int x = 0; x < picture->pixelWidth(); ++x) {
      auto p = picture->pixel(x, y);
      if (p.r > 240 && p.g < 16 && p.b < 16) ++red;
    }
  return red;
}

}  // namespace quillbox::testing
