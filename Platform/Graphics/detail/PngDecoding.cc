#include "Platform/Graphics/detail/PngDecoding.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "Platform/Graphics/ImageHeader.h"

namespace cg::detail {

namespace {

// Handed to libpng at a time: it stops between two of them once the
// picture ends or is found damaged.
constexpr size_t kFeedBytes = 64 << 10;

// cairo's rounding of a premultiplied channel, so that a picture decoded
// at its own size has the pixels it always had.
inline uint32_t premultiplied(uint32_t alpha, uint32_t channel) {
  uint32_t t = alpha * channel + 0x80;
  return (t + (t >> 8)) >> 8;
}

inline uint32_t premultipliedWord(const uint8_t* rgba) {
  const uint32_t a = rgba[3];
  if (a == 0) return 0;
  if (a == 0xFF) return 0xFF000000u | uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
  return a << 24 | premultiplied(a, rgba[0]) << 16 | premultiplied(a, rgba[1]) << 8 | premultiplied(a, rgba[2]);
}

// Where the rows go: straight into the bitmap when it has the stored size,
// else summed into the cells of the smaller bitmap, each cell the stored
// pixels whose column and row map onto it. Rows of a plain PNG come in
// order, so one row of cells is open at a time; an interlaced PNG sends
// its rows in seven passes over the whole picture, so every row of cells
// stays open until the end.
class Rows {
 public:
  Rows(uint32_t width, uint32_t height, uint32_t outWidth, uint32_t outHeight, bool interlaced)
      : width_(width), height_(height), outWidth_(outWidth), outHeight_(outHeight), interlaced_(interlaced),
        exact_(width == outWidth && height == outHeight) {
    pixels_.assign(size_t(outWidth) * outHeight, 0);
    if (exact_) return;
    columnCell_.resize(width);
    cellColumns_.assign(outWidth, 0);
    for (uint32_t x = 0; x < width; ++x) {
      columnCell_[x] = uint32_t(uint64_t(x) * outWidth / width);
      ++cellColumns_[columnCell_[x]];
    }
    cellRows_.assign(outHeight, 0);
    for (uint32_t y = 0; y < height; ++y) ++cellRows_[cellRow(y)];
    sums_.assign(size_t(interlaced ? outHeight : 1) * outWidth * 4, 0);
  }

  // `count` pixels of stored row `y` (straight RGBA), the first at column
  // `x0`, the next every `step` columns.
  void row(uint32_t y, uint32_t x0, uint32_t step, const uint8_t* rgba, uint32_t count) {
    if (y >= height_) return;
    if (exact_) {
      uint32_t* out = pixels_.data() + size_t(y) * width_;
      for (uint32_t i = 0, x = x0; i < count && x < width_; ++i, x += step) out[x] = premultipliedWord(rgba + 4 * i);
      return;
    }
    const uint32_t cy = cellRow(y);
    if (!interlaced_ && cy != openRow_) {
      emit(openRow_, sums_.data());
      std::fill(sums_.begin(), sums_.end(), 0);
      openRow_ = cy;
    }
    uint64_t* sums = sums_.data() + (interlaced_ ? size_t(cy) * outWidth_ * 4 : 0);
    for (uint32_t i = 0, x = x0; i < count && x < width_; ++i, x += step) {
      const uint32_t word = premultipliedWord(rgba + 4 * i);
      uint64_t* cell = sums + size_t(columnCell_[x]) * 4;
      cell[0] += word >> 24;
      cell[1] += (word >> 16) & 0xFF;
      cell[2] += (word >> 8) & 0xFF;
      cell[3] += word & 0xFF;
    }
    rowsSeen_ = true;
  }

  std::vector<uint32_t> finish() {
    if (!exact_ && rowsSeen_) {
      if (interlaced_) {
        for (uint32_t cy = 0; cy < outHeight_; ++cy) emit(cy, sums_.data() + size_t(cy) * outWidth_ * 4);
      } else {
        emit(openRow_, sums_.data());
      }
    }
    return std::move(pixels_);
  }

 private:
  uint32_t cellRow(uint32_t y) const { return uint32_t(uint64_t(y) * outHeight_ / height_); }

  // The row of cells `cy` from its sums: each channel the rounded average.
  void emit(uint32_t cy, const uint64_t* sums) {
    uint32_t* out = pixels_.data() + size_t(cy) * outWidth_;
    for (uint32_t cx = 0; cx < outWidth_; ++cx) {
      const uint64_t count = uint64_t(cellColumns_[cx]) * cellRows_[cy];
      const uint64_t* cell = sums + size_t(cx) * 4;
      auto average = [count](uint64_t sum) { return uint32_t((sum + count / 2) / count); };
      out[cx] = average(cell[0]) << 24 | average(cell[1]) << 16 | average(cell[2]) << 8 | average(cell[3]);
    }
  }

  uint32_t width_, height_, outWidth_, outHeight_;
  bool interlaced_, exact_;
  std::vector<uint32_t> pixels_;
  std::vector<uint32_t> columnCell_;  // the cell's column of each stored column
  std::vector<uint32_t> cellColumns_, cellRows_;  // stored columns and rows in each cell's column and row
  std::vector<uint64_t> sums_;        // alpha, red, green, blue of each open cell
  uint32_t openRow_ = 0;
  bool rowsSeen_ = false;
};

// Everything one decoding holds, outside the frame libpng's errors jump
// back to.
struct Decoding {
  png_structp png = nullptr;
  png_infop info = nullptr;
  int maxWidth = 0, maxHeight = 0;
  uint32_t width = 0, height = 0, outWidth = 0, outHeight = 0;
  bool interlaced = false;
  bool ended = false;  // the end chunk was read
  std::unique_ptr<Rows> rows;
  char message[160] = "";

  ~Decoding() { png_destroy_read_struct(&png, &info, nullptr); }

  // The size decoded into: the stored one, scaled down to the bounds.
  void chooseSize() {
    double factor = 1;
    if (maxWidth > 0) factor = std::min(factor, double(maxWidth) / width);
    if (maxHeight > 0) factor = std::min(factor, double(maxHeight) / height);
    outWidth = std::clamp(uint32_t(std::lround(width * factor)), 1u, width);
    outHeight = std::clamp(uint32_t(std::lround(height * factor)), 1u, height);
  }

  bool start() {
    try {
      rows = std::make_unique<Rows>(width, height, outWidth, outHeight, interlaced);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
};

Decoding& decodingOf(png_structp png) { return *static_cast<Decoding*>(png_get_progressive_ptr(png)); }

void onError(png_structp png, png_const_charp message) {
  auto* d = static_cast<Decoding*>(png_get_error_ptr(png));
  std::snprintf(d->message, sizeof d->message, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp png, png_const_charp message) {
  // Image data goes on past the last row the header declares: the picture
  // is not what it says, and the rest is not inflated.
  if (std::strstr(message, "Extra compressed data")) onError(png, "more image data than its header declares");
}

void onInfo(png_structp png, png_infop info) {
  Decoding& d = decodingOf(png);
  int depth = 0, colorType = 0, interlace = 0;
  png_uint_32 width = 0, height = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
  if (!decodingRefusal(width, height).empty()) png_error(png, "too large a picture");
  // Every kind of PNG as 8-bit RGBA, as cairo reads it.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row layout");
  d.width = width;
  d.height = height;
  d.interlaced = interlace != PNG_INTERLACE_NONE;
  d.chooseSize();
  if (!d.start()) png_error(png, "out of memory");
}

void onRow(png_structp png, png_bytep row, png_uint_32 number, int pass) {
  Decoding& d = decodingOf(png);
  if (!row || !d.rows) return;
  if (!d.interlaced) {
    d.rows->row(number, 0, 1, row, d.width);
    return;
  }
  // A pass's rows hold only its own pixels, every few columns.
  const uint32_t y = PNG_PASS_START_ROW(pass) + (number << PNG_PASS_ROW_SHIFT(pass));
  d.rows->row(y, PNG_PASS_START_COL(pass), 1u << PNG_PASS_COL_SHIFT(pass), row, PNG_PASS_COLS(d.width, pass));
}

void onEnd(png_structp png, png_infop) { decodingOf(png).ended = true; }

// Hands the data to libpng until the picture ends. False when libpng
// found it damaged: its errors jump back here, so this frame holds only
// plain values.
bool feed(Decoding& d, const uint8_t* data, size_t size) {
  if (setjmp(png_jmpbuf(d.png))) return false;
  for (size_t at = 0; at < size && !d.ended; at += kFeedBytes)
    png_process_data(d.png, d.info, const_cast<png_bytep>(data + at), std::min(kFeedBytes, size - at));
  return true;
}

bool isPNG(const ns::Data& data) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return data.size() >= 8 && std::memcmp(data.data(), signature, 8) == 0;
}

}  // namespace

std::shared_ptr<const Image> decodePng(const ns::Data& png, int maxWidth, int maxHeight, double scale,
                                       ns::Error* error) {
  if (!isPNG(png)) {
    ns::setError(error, ns::Error::withDescription(kImageErrorDomain, 1, "The data is not a PNG image."));
    return nullptr;
  }
  // Refused by its header before a pixel is decoded: a small file may
  // declare gigabytes of pixels.
  if (auto size = pngHeaderSize(png)) {
    if (std::string refusal = decodingRefusal(size->first, size->second); !refusal.empty()) {
      ns::setError(error, ns::Error::withDescription(kImageErrorDomain, kImageTooLargeError,
                                                     "The PNG image could not be read: " + refusal));
      return nullptr;
    }
  }
  auto damaged = [&](const std::string& why) -> std::shared_ptr<const Image> {
    ns::setError(error, ns::Error::withDescription(kImageErrorDomain, 2, "The PNG image could not be read: " + why));
    return nullptr;
  };
  Decoding d;
  d.maxWidth = maxWidth;
  d.maxHeight = maxHeight;
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, onError, onWarning);
  if (!d.png) return damaged("out of memory");
  d.info = png_create_info_struct(d.png);
  if (!d.info) return damaged("out of memory");
  png_set_user_limits(d.png, uint32_t(kMaxDecodedSide), uint32_t(kMaxDecodedSide));
  png_set_progressive_read_fn(d.png, &d, onInfo, onRow, onEnd);
  if (!feed(d, png.data(), png.size())) return damaged(d.message);
  if (!d.ended || !d.rows) return damaged("its data is cut short");
  return std::make_shared<const Image>(int(d.outWidth), int(d.outHeight), d.rows->finish(), scale);
}

}  // namespace cg::detail
