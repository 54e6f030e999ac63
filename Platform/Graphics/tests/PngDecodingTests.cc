// PNG decoding a row at a time: every kind of PNG gives the pixels it
// always gave (cairo's reading is the reference), a picture decoded into a
// smaller size looks as the reference scaling of the whole one does, an
// interlaced picture gives what the same picture plain gives, and nothing
// is decoded past the size the header declares.
#include <cairo.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/Graphics/ImageHeader.h"
#include "Platform/Graphics/testing/LargePictures.h"

namespace {

using cg::Image;

struct Kind {
  const char* name;
  int depth;
  int colorType;
  bool interlaced;
  bool keyed = false;  // black (every sample 0) is the transparent colour
};

// A PNG of `width` x `height` of the kind, written by libpng; each sample
// (of the kind's channels, a palette index for a palette) from `sample`.
ns::Data writePng(int width, int height, const Kind& kind,
                  const std::function<unsigned(int x, int y, int channel)>& sample) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  ns::Data out;
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t length) {
        auto* o = static_cast<ns::Data*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + length);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, width, height, kind.depth, kind.colorType,
               kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (kind.colorType == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[16];
    png_byte alpha[16];
    for (int i = 0; i < 16; ++i) {
      palette[i] = png_color{png_byte(i * 17), png_byte(255 - i * 13), png_byte(i * 7 % 256)};
      alpha[i] = png_byte(i < 4 ? i * 60 : 255);
    }
    png_set_PLTE(png, info, palette, 1 << std::min(kind.depth, 4));
    png_set_tRNS(png, info, alpha, 1 << std::min(kind.depth, 4), nullptr);
  } else if (kind.keyed) {
    png_color_16 black{};
    png_set_tRNS(png, info, nullptr, 0, &black);
  }
  png_write_info(png, info);
  const int channels = png_get_channels(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<std::vector<png_byte>> rows(height, std::vector<png_byte>(rowBytes, 0));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const unsigned value = sample(x, y, c) & ((1u << kind.depth) - 1);
        const size_t bit = (size_t(x) * channels + c) * kind.depth;
        if (kind.depth == 16) {
          rows[y][bit / 8] = png_byte(value >> 8);
          rows[y][bit / 8 + 1] = png_byte(value);
        } else {
          rows[y][bit / 8] |= png_byte(value << (8 - kind.depth - bit % 8));
        }
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The pixels cairo reads from `png`, as the picture's reference.
std::vector<uint32_t> cairoPixels(const ns::Data& png, int* width, int* height) {
  struct Source {
    const ns::Data* data;
    size_t at;
  } source{&png, 0};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* out, unsigned int length) {
        auto* s = static_cast<Source*>(closure);
        if (s->data->size() - s->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, s->data->data() + s->at, length);
        s->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &source);
  std::vector<uint32_t> pixels;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    *width = cairo_image_surface_get_width(surface);
    *height = cairo_image_surface_get_height(surface);
    const bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
    for (int y = 0; y < *height; ++y) {
      auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface) +
                                                    size_t(y) * cairo_image_surface_get_stride(surface));
      for (int x = 0; x < *width; ++x) pixels.push_back(opaque ? row[x] | 0xFF000000u : row[x]);
    }
  }
  cairo_surface_destroy(surface);
  return pixels;
}

TEST(PngDecodingTest, EveryKindOfPNGGivesThePixelsCairoReads) {
  const Kind kinds[] = {
      {"RGBA", 8, PNG_COLOR_TYPE_RGBA, false},
      {"RGB", 8, PNG_COLOR_TYPE_RGB, false},
      {"RGB, 16 bits", 16, PNG_COLOR_TYPE_RGB, false},
      {"grey and alpha, 16 bits", 16, PNG_COLOR_TYPE_GRAY_ALPHA, false},
      {"grey, 1 bit", 1, PNG_COLOR_TYPE_GRAY, false},
      {"grey, 4 bits", 4, PNG_COLOR_TYPE_GRAY, false},
      {"palette of 4 bits, some transparent", 4, PNG_COLOR_TYPE_PALETTE, false},
      {"palette of 2 bits, interlaced", 2, PNG_COLOR_TYPE_PALETTE, true},
      {"RGBA, interlaced", 8, PNG_COLOR_TYPE_RGBA, true},
      {"grey and alpha, 16 bits, interlaced", 16, PNG_COLOR_TYPE_GRAY_ALPHA, true},
      {"RGB, black transparent", 8, PNG_COLOR_TYPE_RGB, false, true},
      {"grey, 2 bits, black transparent", 2, PNG_COLOR_TYPE_GRAY, false, true},
      {"RGB, 16 bits, black transparent, interlaced", 16, PNG_COLOR_TYPE_RGB, true, true},
  };
  // Odd sizes, so that every interlacing pass has a ragged edge.
  for (const auto& [width, height] : {std::pair{37, 23}, std::pair{1, 1}, std::pair{2, 9}}) {
    for (const Kind& kind : kinds) {
      const std::string what = std::string(kind.name) + ", " + std::to_string(width) + " x " + std::to_string(height);
      const ns::Data png = writePng(width, height, kind, [&kind](int x, int y, int c) {
        if (kind.keyed && (x + 2 * y) % 3 == 0) return 0u;
        return unsigned(x * 7919 + y * 104729 + c * 1299709) * 2654435761u >> 7;
      });
      int referenceWidth = 0, referenceHeight = 0;
      const std::vector<uint32_t> reference = cairoPixels(png, &referenceWidth, &referenceHeight);
      ASSERT_EQ(reference.size(), size_t(width) * height) << what;
      ns::Error error;
      auto decoded = Image::fromPNG(png, 1, &error);
      ASSERT_TRUE(decoded) << what << ": " << error.localizedDescription();
      ASSERT_EQ(decoded->pixelWidth(), width) << what;
      ASSERT_EQ(decoded->pixelHeight(), height) << what;
      EXPECT_EQ(decoded->premultipliedPixels(), reference) << what;
      // Bounds it fits within change nothing.
      auto within = Image::fromPNGWithin(png, width, height + 5, 1, &error);
      ASSERT_TRUE(within) << what;
      EXPECT_EQ(within->premultipliedPixels(), reference) << what;
    }
  }
}

// A picture with smooth and sharp parts, opaque and half transparent.
std::shared_ptr<const Image> photoLike(int width, int height) {
  cg::ImageContext context({double(width), double(height)}, false, 1);
  for (int band = 0; band < 16; ++band) {
    context.setFillColor({band / 15.0, 0.3, 1 - band / 15.0, 1});
    context.fillRect(cg::Rect(0, band * height / 16.0, width, height / 16.0 + 1));
  }
  context.setFillColor({1, 1, 1, 0.5});
  context.fillRect(cg::Rect(width * 0.1, height * 0.2, width * 0.5, height * 0.3));
  context.setStrokeColor({0, 0, 0, 1});
  context.setLineWidth(3);
  for (int line = 0; line < 12; ++line) context.strokeRect(cg::Rect(line * 37, line * 29, width / 3.0, height / 4.0));
  context.clearRect(cg::Rect(width * 0.7, 0, width * 0.3, height * 0.15));
  return context.makeImage();
}

// The same pixels written as an interlaced PNG.
ns::Data interlacedPng(const Image& image) {
  return writePng(image.pixelWidth(), image.pixelHeight(), Kind{"RGBA", 8, PNG_COLOR_TYPE_RGBA, true},
                  [&](int x, int y, int c) {
                    const cg::Pixel p = image.pixel(x, y);
                    return unsigned(c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a);
                  });
}

// A picture decoded into a smaller size keeps its shape and looks as the
// whole picture drawn at that size does; interlaced, it is the same.
TEST(PngDecodingTest, APictureDecodedSmallerLooksAsTheWholeOneScaledDown) {
  auto picture = photoLike(1200, 900);
  const ns::Data png = picture->pngData();
  const ns::Data interlaced = interlacedPng(*picture);
  struct Case {
    int maxWidth, maxHeight;
    int width, height;
    int worst;  // the largest difference of a channel
  } cases[] = {
      {300, 300, 300, 225, 2},    // a quarter: cells of 4 x 4 pixels
      {173, 1000, 173, 130, 48},  // cells of 6 or 7 pixels, where the reference weighs parts of pixels
      {2000, 450, 600, 450, 2},   // the height bounds it
      {5000, 5000, 1200, 900, 0},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.maxWidth) + " x " + std::to_string(c.maxHeight);
    ns::Error error;
    auto small = Image::fromPNGWithin(png, c.maxWidth, c.maxHeight, 1, &error);
    ASSERT_TRUE(small) << what << ": " << error.localizedDescription();
    ASSERT_EQ(small->pixelWidth(), c.width) << what;
    ASSERT_EQ(small->pixelHeight(), c.height) << what;
    auto smallInterlaced = Image::fromPNGWithin(interlaced, c.maxWidth, c.maxHeight, 1, &error);
    ASSERT_TRUE(smallInterlaced) << what << ": " << error.localizedDescription();
    EXPECT_EQ(smallInterlaced->premultipliedPixels(), small->premultipliedPixels()) << what;

    // The reference: the whole picture drawn into the smaller size.
    cg::ImageContext scaled({double(c.width), double(c.height)}, false, 1);
    scaled.drawImage(*picture, cg::Rect(0, 0, c.width, c.height));
    auto reference = scaled.makeImage();
    double total = 0;
    int worst = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const uint32_t a = small->premultipliedPixels()[size_t(y) * c.width + x];
        const uint32_t b = reference->premultipliedPixels()[size_t(y) * c.width + x];
        for (int shift : {24, 16, 8, 0}) {
          const int difference = std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
          total += difference;
          worst = std::max(worst, difference);
        }
      }
    }
    const double mean = total / (4.0 * c.width * c.height);
    EXPECT_LT(mean, 1.0) << what << " (worst " << worst << ")";
    EXPECT_LE(worst, c.worst) << what << " (mean " << mean << ")";
  }
}

// Each pixel of a picture decoded smaller is the rounded average of the
// pixels it covers, their alpha and premultiplied colours alike.
TEST(PngDecodingTest, APixelDecodedSmallerIsTheRoundedAverageOfThoseItCovers) {
  const unsigned samples[2][2][4] = {{{10, 200, 0, 255}, {11, 201, 0, 255}}, {{11, 201, 0, 255}, {11, 201, 1, 255}}};
  const ns::Data png = writePng(2, 2, Kind{"RGBA", 8, PNG_COLOR_TYPE_RGBA, false},
                                [&](int x, int y, int c) { return samples[y][x][c]; });
  auto one = Image::fromPNGWithin(png, 1, 1);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->pixelWidth(), 1);
  // 10.75, 200.75 and 0.25: 11, 201 and 0.
  EXPECT_EQ(one->pixel(0, 0), (cg::Pixel{11, 201, 0, 255}));

  // Halfway between two values rounds up: 10.5 is 11, 100.5 is 101.
  const unsigned halfway[2][2][4] = {{{10, 100, 7, 255}, {10, 101, 7, 255}},
                                     {{11, 100, 8, 255}, {11, 101, 8, 255}}};
  auto rounded = Image::fromPNGWithin(writePng(2, 2, Kind{"RGBA", 8, PNG_COLOR_TYPE_RGBA, false},
                                               [&](int x, int y, int c) { return halfway[y][x][c]; }),
                                      1, 1);
  ASSERT_TRUE(rounded);
  EXPECT_EQ(rounded->pixel(0, 0), (cg::Pixel{11, 101, 8, 255}));
}

// A picture far thinner than the bounds' shape keeps a pixel across: a
// side is never scaled down to nothing.
TEST(PngDecodingTest, AVeryThinPictureDecodedSmallerKeepsAPixelAcross) {
  struct Case {
    int width, height;
    int outWidth, outHeight;
  } cases[] = {{2, 1000, 1, 10}, {1000, 2, 10, 1}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
    const ns::Data png = writePng(c.width, c.height, Kind{"RGB", 8, PNG_COLOR_TYPE_RGB, false},
                                  [](int, int, int channel) { return channel == 0 ? 200u : 40u; });
    ns::Error error;
    auto small = Image::fromPNGWithin(png, 10, 10, 1, &error);
    ASSERT_TRUE(small) << what << ": " << error.localizedDescription();
    EXPECT_EQ(small->pixelWidth(), c.outWidth) << what;
    EXPECT_EQ(small->pixelHeight(), c.outHeight) << what;
    EXPECT_EQ(small->pixel(c.outWidth - 1, c.outHeight - 1), (cg::Pixel{200, 40, 40, 255})) << what;
  }
}

// A bound of no pixels, or fewer, along a side is a bound of one pixel
// there, not no bound: a picture for a box with no width is decoded one
// pixel across, never whole.
TEST(PngDecodingTest, ABoundOfNoPixelsIsABoundOfOnePixel) {
  const ns::Data png = writePng(40, 20, Kind{"RGB", 8, PNG_COLOR_TYPE_RGB, false},
                                [](int, int, int channel) { return channel == 0 ? 200u : 40u; });
  struct Case {
    int maxWidth, maxHeight;
    int outWidth, outHeight;
  } cases[] = {{0, 100, 1, 1}, {-3, 100, 1, 1}, {100, 0, 2, 1}, {100, -3, 2, 1}};
  for (const Case& c : cases) {
    const std::string bound = std::to_string(c.maxWidth) + " x " + std::to_string(c.maxHeight);
    ns::Error error;
    auto small = Image::fromPNGWithin(png, c.maxWidth, c.maxHeight, 1, &error);
    ASSERT_TRUE(small) << bound << ": " << error.localizedDescription();
    EXPECT_EQ(small->pixelWidth(), c.outWidth) << bound;
    EXPECT_EQ(small->pixelHeight(), c.outHeight) << bound;
    EXPECT_EQ(small->pixel(0, 0), (cg::Pixel{200, 40, 40, 255})) << bound;
  }
}

// A picture shrunk along one side only keeps the other side's pixels as
// stored and is averaged only where it shrinks; one shrunk into a single
// row gives each of its cells the colour of the columns it covers.
TEST(PngDecodingTest, APictureShrunkAlongOneSideOrIntoOneRowIsAveragedOnlyWhereItShrinks) {
  struct Case {
    const char* name;
    int width, height, maxWidth, maxHeight;
    int outWidth, outHeight;
    std::function<cg::Pixel(int x, int y)> stored;
    // What a decoded pixel must be; nothing where a cell straddles an edge.
    std::function<std::optional<cg::Pixel>(int x, int y)> expected;
  } cases[] = {
      // 100 rows into 95: the edge halfway down lands halfway down.
      {"5 x 100 into 5 x 95", 5, 100, 100, 95, 5, 95,
       [](int x, int y) { return cg::Pixel{uint8_t(x * 60), uint8_t(y < 50 ? 255 : 0), 0, 255}; },
       [](int x, int y) -> std::optional<cg::Pixel> {
         if (y == 47) return std::nullopt;
         return cg::Pixel{uint8_t(x * 60), uint8_t(y < 47 ? 255 : 0), 0, 255};
       }},
      {"100 x 5 into 95 x 5", 100, 5, 95, 100, 95, 5,
       [](int x, int y) { return cg::Pixel{uint8_t(y * 60), uint8_t(x < 50 ? 255 : 0), 0, 255}; },
       [](int x, int y) -> std::optional<cg::Pixel> {
         if (x == 47) return std::nullopt;
         return cg::Pixel{uint8_t(y * 60), uint8_t(x < 47 ? 255 : 0), 0, 255};
       }},
      // Each pair of stored columns one colour, both rows alike.
      {"2000 x 2 into 1000 x 1", 2000, 2, 1000, 1, 1000, 1,
       [](int x, int) { return cg::Pixel{uint8_t(x / 2 * 7), uint8_t(x / 2 * 13), uint8_t(x / 2), 255}; },
       [](int x, int) -> std::optional<cg::Pixel> {
         return cg::Pixel{uint8_t(x * 7), uint8_t(x * 13), uint8_t(x), 255};
       }},
  };
  for (const Case& c : cases) {
    const ns::Data png =
        writePng(c.width, c.height, Kind{"RGBA", 8, PNG_COLOR_TYPE_RGBA, false}, [&](int x, int y, int channel) {
          const cg::Pixel p = c.stored(x, y);
          return unsigned(channel == 0 ? p.r : channel == 1 ? p.g : channel == 2 ? p.b : p.a);
        });
    ns::Error error;
    auto small = Image::fromPNGWithin(png, c.maxWidth, c.maxHeight, 1, &error);
    ASSERT_TRUE(small) << c.name << ": " << error.localizedDescription();
    ASSERT_EQ(small->pixelWidth(), c.outWidth) << c.name;
    ASSERT_EQ(small->pixelHeight(), c.outHeight) << c.name;
    int wrong = 0;
    for (int y = 0; y < c.outHeight; ++y) {
      for (int x = 0; x < c.outWidth; ++x) {
        const auto expected = c.expected(x, y);
        if (expected && small->pixel(x, y) != *expected && ++wrong <= 3) {
          const cg::Pixel p = small->pixel(x, y);
          ADD_FAILURE() << c.name << ": at " << x << ", " << y << " " << int(p.r) << " " << int(p.g) << " "
                        << int(p.b) << " " << int(p.a);
        }
      }
    }
    EXPECT_EQ(wrong, 0) << c.name;
  }
}

// A picture decoded at its own size is written straight into its bitmap,
// interlaced or not: beyond that bitmap it holds next to nothing, so it
// opens within a few times the memory of its pixels.
TEST(PngDecodingTest, APictureDecodedAtItsOwnSizeHoldsLittleMoreThanItsBitmap) {
  constexpr int kSide = 2048;  // 16 MB of pixels
  const ns::Data png = writePng(kSide, kSide, Kind{"RGBA", 8, PNG_COLOR_TYPE_RGBA, true},
                                [](int x, int y, int c) { return unsigned(c == 3 ? 255 : (x ^ y) + c); });
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // What is mapped now, and 64 MB more.
    size_t mappedKiB = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmSize:", 0) == 0) mappedKiB = std::stoul(line.substr(7));
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = (rlim_t(mappedKiB) << 10) + (rlim_t(64) << 20);
    if (mappedKiB == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(5);
    auto decoded = Image::fromPNG(png);
    ::_exit(!decoded ? 3 : decoded->pixelWidth() == kSide && decoded->pixel(5, 3) == cg::Pixel{6, 7, 8, 255} ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: not decoded within the memory; 4: decoded wrong";
}

// zlib data of `rows` rows of `rowBytes` zero bytes (each with its filter
// byte), then `extra` more bytes of image data, then a block zlib cannot
// read: inflated to the end, it would be found damaged there.
ns::Data imageData(size_t rows, size_t rowBytes, size_t extra) {
  z_stream stream{};
  deflateInit(&stream, 9);
  std::vector<uint8_t> input(rows * (rowBytes + 1) + extra, 0);
  ns::Data out(deflateBound(&stream, input.size()) + 16);
  stream.next_in = input.data();
  stream.avail_in = uInt(input.size());
  stream.next_out = out.data();
  stream.avail_out = uInt(out.size());
  deflate(&stream, extra > 0 ? Z_SYNC_FLUSH : Z_FINISH);
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  if (extra > 0) out.insert(out.end(), {0xFF, 0xFF, 0xFF, 0xFF});  // a reserved block type
  return out;
}

ns::Data chunk(const char* kind, const ns::Data& data) {
  ns::Data out;
  cg::testing::appendChunk(out, kind, data);
  return out;
}

ns::Data pngOf(std::initializer_list<ns::Data> chunks) {
  ns::Data out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

ns::Data header(uint32_t width, uint32_t height, bool interlaced = false) {
  ns::Data data;
  for (uint32_t side : {width, height})
    for (int shift : {24, 16, 8, 0}) data.push_back(uint8_t(side >> shift));
  data.insert(data.end(), {8, 2, 0, 0, uint8_t(interlaced)});  // 8-bit RGB
  return data;
}

// What the header declares is where decoding stops: more image data than
// that (here megabytes of it, ending in a block that cannot be read) makes
// the picture damaged as soon as it comes, and the rest is never inflated.
// The first chunk must be IHDR, whatever a chunk before it holds.
TEST(PngDecodingTest, DecodingStopsWhereTheHeaderSaysThePictureEnds) {
  const ns::Data end = chunk("IEND", {});
  const ns::Data plain = pngOf({chunk("IHDR", header(100, 100)), chunk("IDAT", imageData(100, 300, 0)), end});
  const ns::Data tooMuch =
      pngOf({chunk("IHDR", header(100, 100)), chunk("IDAT", imageData(100, 300, 16u << 20)), end});
  ns::Data textFirst = plain;  // a text chunk whose bytes say 1 x 1 where a size would be
  const ns::Data text = chunk("tEXt", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0});
  textFirst.insert(textFirst.begin() + 8, text.begin(), text.end());
  ns::Data renamed = plain;
  renamed[15] = 'X';  // IHDX
  ns::Data longer = plain;
  longer[11] = 14;  // an IHDR of 14 bytes
  ns::Data cut = plain;
  cut.resize(cut.size() - end.size());

  const ns::Data trailing = [&] {  // what follows the end is not read
    ns::Data bytes = plain;
    bytes.insert(bytes.end(), 70000, 0xEE);
    return bytes;
  }();

  for (const ns::Data* png : {&plain, &trailing}) {
    ns::Error error;
    auto decoded = Image::fromPNG(*png, 1, &error);
    ASSERT_TRUE(decoded) << error.localizedDescription();
    EXPECT_EQ(decoded->pixel(50, 50), (cg::Pixel{0, 0, 0, 255}));
  }

  struct Case {
    const char* name;
    const ns::Data& png;
    bool sized;  // its header says its size
    const char* why;
  } cases[] = {
      {"more image data than declared", tooMuch, true, "more image data than its header declares"},
      {"a text chunk before IHDR", textFirst, false, nullptr},
      {"IHDX for IHDR", renamed, false, nullptr},
      {"an IHDR of 14 bytes", longer, false, nullptr},
      {"no end chunk", cut, true, "its data is cut short"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cg::pngHeaderSize(c.png).has_value(), c.sized) << c.name;
    for (int bound : {0, 10}) {
      ns::Error refused;
      auto image = bound ? Image::fromPNGWithin(c.png, bound, bound, 1, &refused) : Image::fromPNG(c.png, 1, &refused);
      EXPECT_FALSE(image) << c.name;
      EXPECT_EQ(refused.domain(), cg::kImageErrorDomain) << c.name;
      // Damaged: told apart from data that is no PNG (1) and from a
      // picture refused for its size (kImageTooLargeError).
      EXPECT_EQ(refused.code(), 2) << c.name;
      if (c.why) {
        EXPECT_EQ(refused.localizedDescription(), std::string("The PNG image could not be read: ") + c.why) << c.name;
      }
    }
  }
}

// Image data whose stream ends before the last row (a whole stream, so
// the inflater finds nothing wrong): the picture is decoded, and every
// pixel no row of it came for is transparent, at the stored size or
// smaller, plain or interlaced.
TEST(PngDecodingTest, ImageDataThatEndsEarlyLeavesThePixelsItNeverReachedTransparent) {
  constexpr uint32_t kBlack = 0xFF000000u;
  struct Case {
    const char* name;
    uint32_t width, height;
    bool interlaced;
    size_t rows, rowBytes;  // the image data: that many rows of zeros
    int bound;              // 0: none
    int outWidth, outHeight;
    std::function<uint32_t(int x, int y)> expected;  // premultiplied
  } cases[] = {
      {"half the rows", 100, 100, false, 50, 300, 0, 100, 100,
       [](int, int y) { return y < 50 ? kBlack : 0; }},
      {"half the rows, decoded smaller", 100, 100, false, 50, 300, 10, 10, 10,
       [](int, int y) { return y < 5 ? kBlack : 0; }},
      {"no row", 100, 100, false, 0, 300, 0, 100, 100, [](int, int) { return 0u; }},
      {"no row, decoded smaller", 100, 100, false, 0, 300, 10, 10, 10, [](int, int) { return 0u; }},
      // The first of seven passes: one pixel in every 8 x 8.
      {"interlaced, the first pass only", 8, 8, true, 1, 3, 0, 8, 8,
       [](int x, int y) { return x == 0 && y == 0 ? kBlack : 0; }},
      {"interlaced, the first pass only, decoded smaller", 8, 8, true, 1, 3, 4, 4, 4,
       [](int x, int y) { return x == 0 && y == 0 ? 0x40000000u : 0; }},
  };
  for (const Case& c : cases) {
    const ns::Data png = pngOf({chunk("IHDR", header(c.width, c.height, c.interlaced)),
                                chunk("IDAT", imageData(c.rows, c.rowBytes, 0)), chunk("IEND", {})});
    ns::Error error;
    auto image = c.bound ? Image::fromPNGWithin(png, c.bound, c.bound, 1, &error) : Image::fromPNG(png, 1, &error);
    ASSERT_TRUE(image) << c.name << ": " << error.localizedDescription();
    ASSERT_EQ(image->pixelWidth(), c.outWidth) << c.name;
    ASSERT_EQ(image->pixelHeight(), c.outHeight) << c.name;
    std::vector<uint32_t> expected;
    for (int y = 0; y < c.outHeight; ++y)
      for (int x = 0; x < c.outWidth; ++x) expected.push_back(c.expected(x, y));
    EXPECT_EQ(image->premultipliedPixels(), expected) << c.name;
  }
}

// Data that is no PNG is told apart from a PNG cut short: only the
// signature's eight bytes decide, however little follows them.
TEST(PngDecodingTest, DataThatIsNoPNGIsToldApartFromAPNGCutShort) {
  const ns::Data signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ns::Data chunkStart = signature;
  chunkStart.insert(chunkStart.end(), {0, 0, 0, 13, 'I', 'H', 'D'});  // 15 bytes
  ns::Data changed = pngOf({chunk("IHDR", header(4, 4)), chunk("IDAT", imageData(4, 12, 0)), chunk("IEND", {})});
  changed[1] = 'p';
  const ns::Data nothing;
  const ns::Data gif = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0, 0, 0, ';', 0, 0};
  struct Case {
    const char* name;
    const ns::Data& data;
    int code;
    const char* description;
  } cases[] = {
      {"nothing", nothing, 1, "The data is not a PNG image."},
      {"a GIF", gif, 1, "The data is not a PNG image."},
      {"a PNG whose signature has a letter in lower case", changed, 1, "The data is not a PNG image."},
      {"the signature alone", signature, 2, "The PNG image could not be read: its data is cut short"},
      {"the signature and part of a chunk's head", chunkStart, 2,
       "The PNG image could not be read: its data is cut short"},
  };
  for (const Case& c : cases) {
    ns::Error error;
    EXPECT_FALSE(Image::fromPNG(c.data, 1, &error)) << c.name;
    EXPECT_EQ(error.domain(), cg::kImageErrorDomain) << c.name;
    EXPECT_EQ(error.code(), c.code) << c.name;
    EXPECT_EQ(error.localizedDescription(), c.description) << c.name;
  }
}

}  // namespace
