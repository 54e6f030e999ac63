/*
 * Makes new images from given ones, either by drawing into off-screen contexts or by computing on
 * copies of their pixels; nothing is kept between calls. The frosted glass presets only choose
 * arguments for applyBlurWithRadius, which draws the receiver, lays the bitmap from effectBitmap
 * over it and fills the tint last. The box blurs and the masking work on premultiplied 32-bit
 * pixels, four bytes each, in stored order. Contexts take sizes in points together with a scale,
 * while the convolutions count pixels, so kernel sizes are derived from radius times scale.
 */
#include "Libraries/AppSupportKit/ImageEffects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "Libraries/AppSupportKit/TXKit.h"
#include "Libraries/ErrorReport/ErrorReport.h"

#include "Platform/Foundation/StringUtf16.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/Graphics/Path.h"
#include "Platform/Graphics/PixelFilters.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/TextDrawing.h"

namespace ImageEffects {

namespace {

constexpr const char* kBadgeFont = "HelveticaNeue-Light";

// The badge's light face, else the plain system font where it is missing.
std::shared_ptr<const ui::Font> badgeFont(double size) {
  if (auto font = ui::Font::withName(kBadgeFont, size)) return font;
  return ui::Font::systemFont(size);
}

ui::ImagePtr finish(const cg::ImageContext& context) { return ui::Image::withBitmap(context.makeImage()); }

// A capsule: half circles of radius height/2 joined by straight sides.
cg::Path capsule(const cg::Rect& r) {
  // Both arcs on a side share one centre, as the radius is half the height. A 40 by 20 rectangle
  // gives radius 10 and centres at x 30 and x 10, and the path runs from the top of the right end
  // round to the top of the left end. The shape needs a width of at least the height.
  double radius = r.size.height / 2;
  cg::Path path;
  path.addArc({r.origin.x + r.size.width - radius, r.origin.y + radius}, radius, 3 * M_PI / 2, 0, false);
  path.addArc({r.origin.x + r.size.width - radius, r.origin.y + r.size.height - radius}, radius, 0, M_PI / 2, false);
  path.addArc({r.origin.x + radius, r.origin.y + r.size.height - radius}, radius, M_PI / 2, M_PI, false);
  path.addArc({r.origin.x + radius, r.origin.y + radius}, radius, M_PI, 3 * M_PI / 2, false);
  path.close();
  return path;
}

// Below this a radius or a saturation change counts as none.
constexpr double kEpsilon = std::numeric_limits<float>::epsilon();

// The frosted glass's bad input is reported under the names its reports
// have always carried (error domain and log line), whichever file holds it.
#define FROSTED_GLASS_REPORT(message)                                                    \
  ::ErrorReport::report(                                                                 \
      ::ErrorReport::Site{"UIImage+Utilities", __LINE__,                                 \
                          "-[UIImage(Utilities) applyBlurWithRadius:tintColor:saturationDeltaFactor:maskImage:]"}, \
      (message))

std::string format(const char* pattern, double a, double b, const std::string& text) {
  // Only the pattern and its two numbers go through the fixed buffer, where snprintf cuts what
  // does not fit. The text is appended afterwards, so a long image description is kept whole.
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, pattern, a, b);
  return buffer + text;
}

// Byte views for the convolutions, which address rows by bytes. The pointer is good only while the
// vector keeps its storage.
const uint8_t* bytes(const std::vector<uint32_t>& pixels) { return reinterpret_cast<const uint8_t*>(pixels.data()); }
uint8_t* bytes(std::vector<uint32_t>& pixels) { return reinterpret_cast<uint8_t*>(pixels.data()); }

// The blurred and saturated pixels of `image` drawn at `scale`.
std::shared_ptr<const cg::Image> effectBitmap(const ui::Image& image, double scale, bool blur, unsigned kernel,
                                              bool saturate, double saturation) {
  ui::Size size = image.size();
  cg::ImageContext context(size, false, scale);
  context.drawImage(*image.bitmap(), {{0, 0}, size});
  auto drawn = context.makeImage();
  if (!drawn) return nullptr;
  // The dimensions come from the drawn bitmap and not from size times scale, so that buffers and
  // row length match the pixels really there, even for fractional sizes.
  const int w = drawn->pixelWidth(), h = drawn->pixelHeight();
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  std::vector<uint32_t> a = drawn->premultipliedPixels(), b(a.size());
  // Each pass reads one buffer and writes the other: a to b, b to a, a to b. After three passes
  // the result lies in b, which both the saturation step and the return below count on.
  if (blur) {
    std::vector<uint8_t> scratch(cg::boxConvolveScratchSize(w, h, kernel));
    cg::boxConvolveEdgeExtend(bytes(a), rowBytes, bytes(b), rowBytes, w, h, kernel, scratch.data());
    cg::boxConvolveEdgeExtend(bytes(b), rowBytes, bytes(a), rowBytes, w, h, kernel, scratch.data());
    cg::boxConvolveEdgeExtend(bytes(a), rowBytes, bytes(b), rowBytes, w, h, kernel, scratch.data());
  }
  if (saturate) {
    int16_t matrix[16];
    frostedGlassSaturationMatrix(saturation, matrix);
    // The source is the buffer holding the current pixels: b after a blur, the untouched a without
    // one. The product goes to the other buffer.
    if (blur) {
      cg::matrixMultiplyDivide256(bytes(b), rowBytes, bytes(a), rowBytes, w, h, matrix);
    } else {
      cg::matrixMultiplyDivide256(bytes(a), rowBytes, bytes(b), rowBytes, w, h, matrix);
    }
  }
  // The result is in a only when both steps ran; a single step leaves it in b. Changing the number
  // of passes would change this choice too.
  return std::make_shared<cg::Image>(w, h, blur && saturate ? std::move(a) : std::move(b), scale);
}

// An odd kernel from a size in pixels: none (1) for a size that is not a
// positive number, the convolution's largest for a larger one (a radius of
// 1e9 points would make a box no integer holds).
unsigned oddKernel(double pixels) {
  // Written as a negated comparison so that a not-a-number size, for which every ordered
  // comparison is false, also ends here. A size of 0.9 gives 1 as well.
  if (!(pixels >= 1)) return 1;
  if (pixels >= cg::kMaximumBoxKernel) return cg::kMaximumBoxKernel;
  // The checks above keep the value within range for the conversion, which drops the fraction.
  // Setting the lowest bit then makes an even size odd by adding one: 8.7 becomes 8, then 9, while
  // 9.2 stays 9. An odd box has a centre pixel, so the blur does not shift the image.
  return static_cast<unsigned>(pixels) | 1;
}

}  // namespace

unsigned frostedGlassKernelSize(double radius, double scale) {
  double r = radius * scale;
  // Box width for three passes that approximate a Gaussian: r * 3 * sqrt(2 * pi) / 4, rounded by
  // adding a half and taking the floor. Radius 10 at scale 2 gives r = 20, then 37.6, rounded to
  // 38, and oddKernel makes it 39.
  return oddKernel(std::floor(r * 3 * 2.5066282746310002 / 4 + 0.5));
}

// The rows weigh each input channel by its luma; scaled by 256 and rounded
// in single precision with halves away from zero.
void frostedGlassSaturationMatrix(double s, int16_t out[16]) {
  // Each row is one input channel and each column one output channel, in the order blue, green,
  // red, alpha. Alpha passes through unchanged. A factor of 1 leaves the colours alone, since the
  // off-diagonal entries become 0.
  const double m[16] = {0.0722 + 0.9278 * s, 0.0722 - 0.0722 * s, 0.0722 - 0.0722 * s, 0,
                        0.7152 - 0.7152 * s, 0.7152 + 0.2848 * s, 0.7152 - 0.7152 * s, 0,
                        0.2126 - 0.2126 * s, 0.2126 - 0.2126 * s, 0.2126 + 0.7873 * s, 0,
                        0,                   0,                   0,                   1};
  // With a factor of 1.8 the first entry is 1.74224 * 256 = 446.01, stored as 446, and the next is
  // -0.05776 * 256 = -14.79, stored as -15. The entries fit 16 bits for factors between about -137
  // and 137.
  for (int i = 0; i < 16; ++i) out[i] = static_cast<int16_t>(std::lround(static_cast<float>(m[i] * 256)));
}

// Unlike the frosted glass, the radius in pixels is itself the box width, without rounding up:
// radius 4 at scale 2 gives 8, made 9.
unsigned boxBlurKernelSize(double radius, double scale) { return oddKernel(radius * scale); }

ui::ImagePtr applyBlurWithRadius(const ui::Image& image, double radius, const std::shared_ptr<const ui::Color>& tint,
                                 double saturation, const ui::ImagePtr& mask) {
  ui::Size size = image.size();
  // The checks run before any context is made, and each failure sends one report and answers null,
  // so callers of the presets must expect null too.
  if (size.width < 1 || size.height < 1) {
    FROSTED_GLASS_REPORT(format("*** error: invalid size: (%.2f x %.2f). Both dimensions must be >= 1: ", size.width,
                     size.height, image.description()));
    return nullptr;
  }
  if (!image.bitmap()) {
    FROSTED_GLASS_REPORT("*** error: image must be backed by a CGImage: " + image.description());
    return nullptr;
  }
  if (mask && !mask->bitmap()) {
    FROSTED_GLASS_REPORT("*** error: maskImage must be backed by a CGImage: " + mask->description());
    return nullptr;
  }
  // The result is made at the main screen's scale, whatever scale the receiver has, and the kernel
  // is computed for that same scale.
  const double scale = ui::Screen::main().scale();
  const bool blur = radius > kEpsilon;
  const bool saturate = std::fabs(saturation - 1) > kEpsilon;
  const ui::Rect rect{{0, 0}, size};

  cg::ImageContext context(size, false, scale);
  // The sharp receiver is the base layer. It stays visible outside the mask, and everywhere when
  // no effect bitmap could be made.
  image.draw(context, rect);
  if (blur) {
    auto effect = effectBitmap(image, scale, blur, frostedGlassKernelSize(radius, scale), saturate, saturation);
    if (effect) {
      // Outside the mask the unblurred receiver shows.
      context.saveState();
      if (mask) context.clipToMask(rect, *mask->bitmap());
      context.drawImage(*effect, rect);
      // Drops the mask's clip before the tint is filled. Without this the tint would cover only
      // the masked part instead of the whole rectangle.
      context.restoreState();
    }
  }
  if (tint) {
    context.setFillColor(ui::rgba(*tint));
    context.fillRect(rect);
  }
  return finish(context);
}

ui::ImagePtr applySubtleEffect(const ui::Image& image) {
  return applyBlurWithRadius(image, 5, ui::Color::withWhite(1.0, 0.3), 1.8, nullptr);
}

ui::ImagePtr applyLightEffect(const ui::Image& image) {
  return applyBlurWithRadius(image, 30, ui::Color::withWhite(1.0, 0.3), 1.8, nullptr);
}

ui::ImagePtr applyExtraLightEffect(const ui::Image& image) {
  return applyBlurWithRadius(image, 20, ui::Color::withWhite(0.97, 0.82), 1.8, nullptr);
}

ui::ImagePtr applyDarkEffect(const ui::Image& image) {
  return applyBlurWithRadius(image, 20, ui::Color::withWhite(0.11, 0.73), 1.8, nullptr);
}

ui::ImagePtr applyTintEffectWithColor(const ui::Image& image, const std::shared_ptr<const ui::Color>& color) {
  // The 0.6 replaces the colour's own alpha. A null colour gives a null tint, which skips the fill
  // but not the blur.
  auto tint = color ? color->withAlphaComponent(0.6) : nullptr;
  return applyBlurWithRadius(image, 10, tint, -1.0, nullptr);
}

ui::ImagePtr blurredImageWithRadius(const ui::ImagePtr& image, double radius, unsigned iterations,
                                    const std::shared_ptr<const ui::Color>& tint) {
  if (!image || !image->bitmap()) return image;
  ui::Size size = image->size();
  // Sizes are rounded down first, so 0.5 by 200 points counts as 0 and the receiver comes back as
  // it is.
  if (std::floor(static_cast<float>(size.width)) * std::floor(static_cast<float>(size.height)) <= 0) return image;
  const auto& bitmap = *image->bitmap();
  // Every platform bitmap holds 8-bit premultiplied channels, four to a
  // pixel, so the copy is already in the form the convolution reads.
  const int w = bitmap.pixelWidth(), h = bitmap.pixelHeight();
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  const unsigned kernel = boxBlurKernelSize(radius, image->scale());
  std::vector<uint32_t> first = bitmap.premultipliedPixels(), second(first.size());
  std::vector<uint8_t> scratch(cg::boxConvolveScratchSize(w, h, kernel));
  // The swap after each pass puts the newest pixels in first, whatever the number of iterations.
  // With zero iterations first still holds the plain copy.
  for (unsigned i = 0; i < iterations; ++i) {
    cg::boxConvolveEdgeExtend(bytes(first), rowBytes, bytes(second), rowBytes, w, h, kernel, scratch.data());
    first.swap(second);
  }
  std::shared_ptr<const cg::Image> blurred = std::make_shared<cg::Image>(w, h, std::move(first), 1);
  if (tint && tint->alpha() > 0) {
    // One point is one pixel here, so the tint is laid over the stored pixels without resampling.
    // The scale and orientation are put back only at the end.
    cg::ImageContext context({static_cast<double>(w), static_cast<double>(h)}, false, 1);
    context.drawImage(*blurred, {{0, 0}, {static_cast<double>(w), static_cast<double>(h)}});
    // Adds the tint's channels to the pixels instead of covering them, so it can only lighten. The
    // tint's own alpha decides just whether this happens; the strength is fixed at 0.25.
    context.setBlendMode(cg::BlendMode::PlusLighter);
    context.setFillColor(ui::rgba(*tint->withAlphaComponent(0.25)));
    context.fillRect({{0, 0}, {static_cast<double>(w), static_cast<double>(h)}});
    blurred = context.makeImage();
  }
  return ui::Image::withBitmap(blurred->withScale(image->scale())->withOrientation(image->orientation()));
}

ui::ImagePtr imageWithCircleSize(ui::Size size, const std::shared_ptr<const ui::Color>& color) {
  cg::ImageContext context(size, false, ui::Screen::main().scale());
  // A null colour fills with clear, which gives a transparent image of the asked size.
  context.setFillColor(ui::rgba(color ? *color : *ui::Color::clear()));
  context.fillPath(capsule({{0, 0}, size}));
  return finish(context);
}

ui::ImagePtr badgeImageWithText(const std::optional<std::string>& text, double scaleFactor) {
  double f = scaleFactor == 0 ? 1.0 : scaleFactor;
  std::string shown = text.value_or("");
  // Counts UTF-16 units, not visible characters, so one emoji outside the basic plane counts as
  // two and gets the wider badge and the smaller font.
  size_t characters = ns::utf16Length(shown);
  ui::Size size{25 * f, 25 * f};
  if (characters >= 2) {
    double width = 0;
    if (auto font = badgeFont(12)) width = ui::sizeOfText(shown, *font).width;
    // The text is measured at 12 points, unscaled, and the whole sum is then multiplied by f. A
    // two-character text 13 wide gives 13 + 2 + 25 = 40 at f = 1, and 80 at f = 2.
    size.width = f * (width + static_cast<double>(characters) + 25);
  }
  cg::ImageContext context(size, false, ui::Screen::main().scale());
  context.setFillColor(ui::rgba(*ui::Color::red()));
  context.fillPath(capsule({{0, 0}, size}));
  if (!shown.empty()) {
    // The single-character factor is taken in single precision, as the kit does.
    double fontSize = characters == 1 ? 13.5 * f * static_cast<double>(1.2f) : 13.5 * f;
    if (auto font = badgeFont(fontSize)) {
      cg::TextLayout layout({{shown, ui::textStyle(*font, ui::Color::white().get())}}, 0);
      cg::Size textSize = layout.size();
      // Centres the laid-out text in both directions, then lifts it by one point, an amount that
      // does not grow with f.
      context.drawText(layout, {size.width / 2 - textSize.width / 2, size.height / 2 - textSize.height / 2 - 1});
    }
  }
  return finish(context);
}

ui::ImagePtr imageOverlaidWithImage(const ui::Image& image, const ui::Image& overlay, ui::Rect rect) {
  if (rect.size.width == 0 || rect.size.height == 0) {
    if (rect.size.width == 0) rect.size.width = overlay.size().width;
    if (rect.size.height == 0) rect.size.height = overlay.size().height;
  }
  ui::Size own = image.size();
  // The canvas is the union of both rectangles. For a 100 by 100 image and a 40 by 40 overlay at
  // (-10, 20), x runs from -10 to 100, so the canvas is 110 by 100, the image is drawn at (10, 0)
  // and the overlay at (0, 20).
  double minX = std::min(0.0, rect.origin.x), minY = std::min(0.0, rect.origin.y);
  double maxX = std::max(own.width, rect.origin.x + rect.size.width);
  double maxY = std::max(own.height, rect.origin.y + rect.size.height);
  cg::ImageContext context({maxX - minX, maxY - minY}, false, ui::Screen::main().scale());
  image.draw(context, {{-minX, -minY}, own});
  overlay.draw(context, {{std::max(rect.origin.x, 0.0), std::max(rect.origin.y, 0.0)}, rect.size});
  return finish(context);
}

ui::ImagePtr imageTintedWithColor(const ui::Image& image, const std::shared_ptr<const ui::Color>& color) {
  ui::Size size = image.size();
  cg::ImageContext context(size, false, ui::Screen::main().scale());
  context.setFillColor(ui::rgba(color ? *color : *ui::Color::white()));
  context.fillRect({{0, 0}, size});
  // Keeps the filled colour only in proportion to the alpha of what is drawn next, so soft edges
  // stay soft and the image's own colours are lost. The fill has to come first, as it is the
  // destination.
  context.setBlendMode(cg::BlendMode::DestinationIn);
  context.setAlpha(1);
  image.draw(context, {{0, 0}, size});
  return finish(context);
}

ui::ImagePtr stretchableImageForButtonBackgroundWithColor(const std::shared_ptr<const ui::Color>& color) {
  auto button = TXKit::imageNamed("Button");
  if (!button) return nullptr;
  auto tinted = imageTintedWithColor(*button, color);
  return tinted->resizableWithCapInsets({6, 6, 6, 6});
}

ui::ImagePtr imageWithMask(const ui::Image& image, const ui::Image& mask) {
  const auto& bitmap = image.bitmap();
  if (!bitmap || !mask.bitmap()) return nullptr;
  const int w = bitmap->pixelWidth(), h = bitmap->pixelHeight();
  const cg::Rect pixels{{0, 0}, {static_cast<double>(w), static_cast<double>(h)}};
  // The mask's stored pixels stretched over the receiver's, over white.
  cg::ImageContext coverage(pixels.size, true, 1);
  // White goes down first so that transparent parts of the mask end up light, and therefore hide
  // the receiver.
  coverage.setFillColor(cg::Rgba::white());
  coverage.fillRect(pixels);
  coverage.drawImage(*mask.bitmap()->withOrientation(cg::ImageOrientation::Up), pixels);
  auto keeps = cg::Image::imageMask(*coverage.makeImage());
  std::vector<uint32_t> out = bitmap->premultipliedPixels();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Dark shows: the pixel is kept by the mask's coverage.
      const unsigned keep = keeps->pixel(x, y).a;
      uint32_t& word = out[static_cast<size_t>(y) * w + x];
      uint32_t scaled = 0;
      // All four channels shrink together because the pixels are premultiplied; scaling alpha
      // alone would leave colours larger than their alpha. Adding 127 rounds to nearest: channel
      // 200 with keep 128 gives 25727 / 255 = 100. Keep 255 changes nothing and keep 0 clears the
      // pixel.
      for (int shift = 0; shift < 32; shift += 8) {
        unsigned channel = (word >> shift) & 0xFF;
        scaled |= ((channel * keep + 127) / 255) << shift;
      }
      word = scaled;
    }
  return ui::Image::withBitmap(std::make_shared<cg::Image>(w, h, std::move(out), 1));
}

ui::ImagePtr imageUnrotated(const ui::ImagePtr& image) {
  if (!image || !image->bitmap()) return image;
  auto orientation = image->orientation();
  if (orientation == cg::ImageOrientation::Up || orientation == cg::ImageOrientation::UpMirrored) return image;
  ui::Size size = image->size();
  // At scale 1 each point becomes one pixel, so a turned image of 40 by 30 points at scale 2 comes
  // out as 40 by 30 pixels.
  cg::ImageContext context(size, false, 1.0);
  context.drawImage(*image->bitmap(), {{0, 0}, size});
  return finish(context);
}

ui::ImagePtr imageResizedToSize(const ui::Image& image, ui::Size size) {
  if (!image.bitmap()) return nullptr;
  // The orientation is taken off for the drawing and put back on the result. Drawing with it still
  // attached would turn the pixels twice.
  auto upright = image.bitmap()->withOrientation(cg::ImageOrientation::Up);
  switch (image.orientation()) {
    case cg::ImageOrientation::Left:
    case cg::ImageOrientation::Right:
    case cg::ImageOrientation::LeftMirrored:
    case cg::ImageOrientation::RightMirrored:
      // The canvas holds stored pixels, which lie sideways for these cases. A wanted 100 by 50 is
      // drawn as 50 by 100 and shows as 100 by 50 once the orientation is back.
      std::swap(size.width, size.height);
      break;
    default:
      break;
  }
  cg::ImageContext context(size, false, image.scale());
  context.drawImage(*upright, {{0, 0}, size});
  auto drawn = context.makeImage();
  if (!drawn) return nullptr;
  return ui::Image::withBitmap(drawn->withOrientation(image.orientation()));
}

}  // namespace ImageEffects
