/*
 * Works out window sizes in the screen's aspect: each function reduces its question to one factor,
 * caps it by the desktop's room and scales both sides by it.
 */
#include "Platform/Display/WindowSize.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace display {

namespace {

PixelSize scaled(PixelSize screen, double factor) {
  return {std::max(1, int(std::lround(screen.width * factor))), std::max(1, int(std::lround(screen.height * factor)))};
}

// `factor`, or less where the screen at that factor would not fit `room`
// (a side of 0 is unknown and does not limit).
double fittingFactor(PixelSize screen, PixelSize room, double factor) {
  if (room.width > 0) factor = std::min(factor, double(room.width) / screen.width);
  if (room.height > 0) factor = std::min(factor, double(room.height) / screen.height);
  return factor;
}

}  // namespace

PixelSize fittedSize(PixelSize screen, PixelSize room) {
  if (screen.width <= 0 || screen.height <= 0) return {1, 1};
  return scaled(screen, fittingFactor(screen, room, 1));
}

// At scale 2 the factor is 0.25, so an 800 by 1600 screen gives 200 by 400, or less in a smaller
// room.
PixelSize minimumSize(PixelSize screen, double scale, PixelSize room) {
  if (screen.width <= 0 || screen.height <= 0) return {1, 1};
  constexpr double kPixelsPerPoint = 0.5;
  return scaled(screen, fittingFactor(screen, room, kPixelsPerPoint / std::max(scale, 1e-9)));
}

PixelSize aspectKept(PixelSize screen, PixelSize from, PixelSize to, PixelSize room, PixelSize minimum) {
  if (screen.width <= 0 || screen.height <= 0) return to;
  // The side that changed more sets the factor, width on a tie: an 800 by 1600 screen resized from
  // 400 by 800 to 500 by 810 becomes 500 by 1000, room permitting.
  bool widthLeads = std::abs(to.width - from.width) >= std::abs(to.height - from.height);
  double factor = widthLeads ? double(to.width) / screen.width : double(to.height) / screen.height;
  PixelSize kept = scaled(screen, fittingFactor(screen, room, factor));
  // The minimum replaces both sides together, since raising one alone would break the aspect.
  return kept.width < minimum.width || kept.height < minimum.height ? minimum : kept;
}

}  // namespace display
