// How big the window is: the screen's pixels (points times scale), or
// smaller to fit the desktop, and never out of the screen's aspect when a
// person resizes it. Pure arithmetic, in window pixels.
#pragma once

namespace display {

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The screen's size at its scale, shrunk (aspect kept) to fit `room` when
// larger; at least one pixel each way.
PixelSize fittedSize(PixelSize screen, PixelSize room);

// The smallest window worth showing the screen in: half a pixel for each
// of its points (`scale` pixels a point), where its text can still be read,
// or the whole `room` when the desktop is smaller still.
PixelSize minimumSize(PixelSize screen, double scale, PixelSize room);

// The size with the screen's aspect nearest to what a resize made of the
// window (`from` before, `to` after): the side the person moved more
// leads, the other follows; kept within `room` (the desktop's usable
// area, 0 when unknown) and no smaller than `minimum` (which fits it).
PixelSize aspectKept(PixelSize screen, PixelSize from, PixelSize to, PixelSize room, PixelSize minimum);

}  // namespace display
