// The system's panel over the app (the Face ID prompt, the notifications
// question) in a picture of a phone's window: its buttons lie under light
// gray separators drawn across the whole panel, in the middle of the
// screen.
#pragma once

#include <cstdlib>
#include <vector>

#include "Platform/Graphics/Image.h"

namespace quillbox::testing {

// The rows (pixels from the top) where the panel's separators begin, in
// `picture` of a phone's screen at `scale` pixels a point: one above each
// button, top first.
inline std::vector<int> panelSeparatorRows(const cg::Image& picture, double scale) {
  auto separatorAt = [&](int y) {
    for (double x : {195.0 - 120, 195.0, 195.0 + 120}) {
      auto p = picture.pixel(int(x * scale), y);
      if (std::abs(p.r - 204) > 8 || std::abs(p.g - 204) > 8 || std::abs(p.b - 204) > 8) return false;
    }
    return true;
  };
  std::vector<int> rows;
  for (int y = 0; y < picture.pixelHeight(); ++y)
    if (separatorAt(y) && (y == 0 || !separatorAt(y - 1))) rows.push_back(y);
  return rows;
}

}  // namespace quillbox::testing
