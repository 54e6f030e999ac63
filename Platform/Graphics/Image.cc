/*
 * Holds premultiplied pixels with a scale and an orientation, and converts between them and PNG
 * data, plain fills, masks and upright copies. Decoding goes to detail::decodePng, for which
 * fromFile() first reads the whole file into memory; encoding and turning go through a temporary
 * cairo surface. No method alters an image once it is built, so the with methods construct new
 * ones.
 */
#include "Platform/Graphics/Image.h"

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Platform/Foundation/RegularFile.h"
#include "Platform/Graphics/detail/CairoImage.h"
#include "Platform/Graphics/detail/PngDecoding.h"

namespace cg {

Image::Image(int pixelWidth, int pixelHeight, std::vector<uint32_t> pixels, double scale,
             ImageOrientation orientation)
    : width_(pixelWidth < 0 ? 0 : pixelWidth),
      height_(pixelHeight < 0 ? 0 : pixelHeight),
      pixels_(std::move(pixels)),
      scale_(scale > 0 ? scale : 1),
      orientation_(orientation) {
  // Makes the buffer match the size whatever was passed: missing pixels become transparent and
  // surplus ones are dropped. Indexing by y * width_ + x relies on this.
  pixels_.resize(size_t(width_) * height_, 0);
}

namespace {
// Called by cairo once for each piece of the PNG stream, so it appends to what earlier calls left
// in the closure's data.
cairo_status_t writeChunk(void* closure, const unsigned char* in, unsigned int length) {
  auto* out = static_cast<ns::Data*>(closure);
  out->insert(out->end(), in, in + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::shared_ptr<const Image> Image::fromPNG(const ns::Data& png, double scale, ns::Error* error) {
  return detail::decodePng(png, 0, 0, scale, error);
}

std::shared_ptr<const Image> Image::fromPNGWithin(const ns::Data& png, int maxWidth, int maxHeight, double scale,
                                                  ns::Error* error) {
  // A limit below 1 becomes 1, so that it does not reach decodePng as the 0, 0 that fromPNG()
  // passes.
  return detail::decodePng(png, std::max(maxWidth, 1), std::max(maxHeight, 1), scale, error);
}

std::shared_ptr<const Image> Image::fromFile(const std::string& path, double scale, ns::Error* error) {
  const int fd = ns::openRegularFile(path);
  FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "rb");
  if (!f) {
    ns::setError(error, ns::Error::posix(errno, path));
    // fdopen takes over the descriptor only when it succeeds; after a failure it is still ours to
    // close. The error is recorded first, because close can change errno.
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  ns::Data data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return fromPNG(data, scale, error);
}

std::shared_ptr<const Image> Image::filled(int w, int h, Rgba c, double scale) {
  // Channels are multiplied by the alpha before rounding, as the stored form is premultiplied:
  // pure red at alpha 0.5 gives 127.5, rounded to 128, and the word 0x80800000.
  auto channel = [&](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * c.alpha * 255)); };
  uint32_t a = uint32_t(std::lround(std::clamp(c.alpha, 0.0, 1.0) * 255));
  uint32_t word = a << 24 | channel(c.red) << 16 | channel(c.green) << 8 | channel(c.blue);
  return std::make_shared<const Image>(w, h, std::vector<uint32_t>(size_t(std::max(w, 0)) * std::max(h, 0), word),
                                       scale);
}

std::shared_ptr<const Image> Image::imageMask(const Image& greys) {
  std::vector<uint32_t> coverage(greys.pixels_.size());
  for (int y = 0; y < greys.height_; ++y) {
    for (int x = 0; x < greys.width_; ++x) {
      Pixel p = greys.pixel(x, y);
      // The pixel over white, then its luma.
      unsigned r = (p.r * p.a + 255 * (255 - p.a) + 127) / 255, g = (p.g * p.a + 255 * (255 - p.a) + 127) / 255,
               b = (p.b * p.a + 255 * (255 - p.a) + 127) / 255;
      // The weights add up to 256 and the 128 rounds the division. An opaque grey of 128 has luma
      // 128 and so alpha 127.
      uint32_t alpha = 255 - (r * 54u + g * 183u + b * 19u + 128) / 256;
      coverage[static_cast<size_t>(y) * greys.width_ + x] = alpha << 24;
    }
  }
  return std::make_shared<Image>(greys.width_, greys.height_, std::move(coverage), greys.scale_, greys.orientation_);
}

Size Image::size() const {
  // A 300 x 200 bitmap at scale 2 is 150 x 100 points upright and 100 x 150 when turned by a
  // quarter.
  double w = width_ / scale_, h = height_ / scale_;
  switch (orientation_) {
    case ImageOrientation::Left:
    case ImageOrientation::Right:
    case ImageOrientation::LeftMirrored:
    case ImageOrientation::RightMirrored:
      return {h, w};
    default:
      return {w, h};
  }
}

Pixel Image::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  uint32_t w = pixels_[size_t(y) * width_ + x];
  uint8_t a = w >> 24;
  // A fully transparent pixel has no colour to recover, and the division below would be by zero.
  if (a == 0) return {};
  // Undoes the premultiplication, with a / 2 rounding to nearest: 64 at alpha 128 gives (16320 +
  // 64) / 128 = 128. A channel must not exceed its alpha, or the result would not fit in 8 bits.
  auto straight = [a](uint32_t v) { return uint8_t((v * 255 + a / 2) / a); };
  return {straight((w >> 16) & 0xFF), straight((w >> 8) & 0xFF), straight(w & 0xFF), a};
}

std::shared_ptr<const Image> Image::withScale(double scale) const {
  // The pixels are copied, not resampled; only the size in points changes. The constructor turns a
  // scale of 0 or less into 1.
  return std::make_shared<const Image>(width_, height_, pixels_, scale, orientation_);
}

std::shared_ptr<const Image> Image::withOrientation(ImageOrientation orientation) const {
  return std::make_shared<const Image>(width_, height_, pixels_, scale_, orientation);
}

std::shared_ptr<const Image> Image::normalized() const {
  Size displayed = size();
  // size() divided by the scale, so multiplying gives the pixel counts back; rounding absorbs any
  // floating-point residue.
  int w = int(std::lround(displayed.width * scale_)), h = int(std::lround(displayed.height * scale_));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  // Pixels replace what is on the surface instead of being blended with it, so translucent ones
  // keep their alpha.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  detail::paintImage(cr, *this, Rect(0, 0, w, h), 1);
  cairo_destroy(cr);
  auto image = detail::imageFromSurface(s, scale_);
  cairo_surface_destroy(s);
  return image;
}

ns::Data Image::pngData(ns::Error* error) const {
  ns::Data out;
  if (width_ == 0 || height_ == 0) {
    ns::setError(error, ns::Error::withDescription(kImageErrorDomain, 3, "An empty image has no PNG form."));
    return out;
  }
  cairo_surface_t* s = detail::createSurface(*this);
  cairo_status_t status = cairo_surface_write_to_png_stream(s, writeChunk, &out);
  cairo_surface_destroy(s);
  if (status != CAIRO_STATUS_SUCCESS) {
    ns::setError(error, ns::Error::withDescription(kImageErrorDomain, 4,
                                                   std::string("The PNG image could not be written: ") +
                                                       cairo_status_to_string(status)));
    // Drops the pieces written before the failure, so that an error comes with empty data.
    out.clear();
  }
  return out;
}

bool Image::isOpaque() const {
  // An image without pixels counts as opaque.
  for (uint32_t w : pixels_) {
    if ((w >> 24) != 0xFF) return false;
  }
  return true;
}

}  // namespace cg
