/*
 * Supplies the fixed semantic colours and builds pattern colours from images. A pattern colour
 * first averages its image's pixels, then passes that mean to the Color base as ordinary
 * components and keeps the image beside it.
 */
#include "Platform/UIKit/SystemColors.h"

namespace ui {

namespace {
// Components come as 0 to 255 and are scaled, so 122 becomes about 0.478; alpha is already a
// fraction and passes unchanged.
std::shared_ptr<const Color> rgb(int r, int g, int b, double a = 1) {
  return Color::withRGBA(r / 255.0, g / 255.0, b / 255.0, a);
}
}  // namespace

std::shared_ptr<const Color> systemBlueColor() { return rgb(0, 122, 255); }
std::shared_ptr<const Color> systemRedColor() { return rgb(255, 59, 48); }
std::shared_ptr<const Color> labelColor() { return Color::black(); }
std::shared_ptr<const Color> secondaryLabelColor() { return rgb(60, 60, 67, 0.6); }
std::shared_ptr<const Color> tertiaryLabelColor() { return rgb(60, 60, 67, 0.3); }
std::shared_ptr<const Color> placeholderTextColor() { return rgb(60, 60, 67, 0.3); }
std::shared_ptr<const Color> separatorColor() { return rgb(60, 60, 67, 0.29); }
std::shared_ptr<const Color> systemBackgroundColor() { return Color::white(); }
std::shared_ptr<const Color> groupTableViewBackgroundColor() { return rgb(242, 242, 247); }
std::shared_ptr<const Color> secondarySystemBackgroundColor() { return rgb(242, 242, 247); }
std::shared_ptr<const Color> darkTextColor() { return Color::black(); }
std::shared_ptr<const Color> lightTextColor() { return Color::withWhite(1, 0.6); }

namespace {
// A missing image, one without a bitmap and one with no pixels give a default pixel; the last
// check also prevents a division by zero.
cg::Pixel average(const Image* image) {
  if (!image || !image->bitmap()) return {};
  const cg::Image& b = *image->bitmap();
  double r = 0, g = 0, bl = 0, a = 0;
  int n = b.pixelWidth() * b.pixelHeight();
  if (n == 0) return {};
  for (int y = 0; y < b.pixelHeight(); ++y) {
    for (int x = 0; x < b.pixelWidth(); ++x) {
      cg::Pixel p = b.pixel(x, y);
      r += p.r;
      g += p.g;
      bl += p.b;
      a += p.a;
    }
  }
  // The conversion drops the fraction: one pixel at 255 and one at 0 average 127.5, stored as 127.
  return {uint8_t(r / n), uint8_t(g / n), uint8_t(bl / n), uint8_t(a / n)};
}
}  // namespace

// The image is not moved into the other constructor: its arguments may be
// made in any order, and the average must see the image.
PatternColor::PatternColor(std::shared_ptr<const Image> image) : PatternColor(average(image.get()), image) {}

// The base is built before image_, so the mean has to arrive as an argument.
PatternColor::PatternColor(cg::Pixel mean, const std::shared_ptr<const Image>& image)
    : Color(mean.r / 255.0, mean.g / 255.0, mean.b / 255.0, mean.a / 255.0), image_(image) {}

// Compares image identity, not pixels: two separately loaded copies of a picture give unequal
// colours, and a plain colour with the same components is unequal too.
bool PatternColor::isEqual(const ns::AttributeObject& other) const {
  auto* p = dynamic_cast<const PatternColor*>(&other);
  return p && p->image_ == image_;
}

std::string PatternColor::description() const {
  return "PatternColor " + (image_ ? image_->description() : std::string("(no image)"));
}

std::shared_ptr<const Color> colorWithPatternImage(std::shared_ptr<const Image> image) {
  return std::make_shared<const PatternColor>(std::move(image));
}

}  // namespace ui
