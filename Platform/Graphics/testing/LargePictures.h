// For tests of large pictures: a PNG of many pixels in few bytes, made in
// a moment. Its pixels are all the first entry of a palette of one colour,
// so that pictures of different colours tell apart in a drawing; image
// data past the last row (more than its header declares) may follow.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Foundation/Value.h"
#include "Platform/Graphics/Rgba.h"

namespace cg::testing {

inline void appendChunk(ns::Data& png, const char* kind, const ns::Data& data) {
  for (int shift : {24, 16, 8, 0}) png.push_back(uint8_t(data.size() >> shift));
  png.insert(png.end(), kind, kind + 4);
  png.insert(png.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(kind), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));  // a null buffer restarts it
  for (int shift : {24, 16, 8, 0}) png.push_back(uint8_t(crc >> shift));
}

// A PNG of `width` x `height` pixels of `colour` (opaque), followed in its
// image data by `extra` more bytes than the rows hold.
inline ns::Data plainPicture(uint32_t width, uint32_t height, Rgba colour, uint64_t extra = 0) {
  ns::Data png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ns::Data header;
  for (uint32_t side : {width, height})
    for (int shift : {24, 16, 8, 0}) header.push_back(uint8_t(side >> shift));
  header.insert(header.end(), {8, 3, 0, 0, 0});  // 8-bit palette
  appendChunk(png, "IHDR", header);
  auto channel = [](double v) { return uint8_t(v <= 0 ? 0 : v >= 1 ? 255 : int(v * 255 + 0.5)); };
  appendChunk(png, "PLTE", {channel(colour.red), channel(colour.green), channel(colour.blue)});
  // Rows of a filter byte and indexes, all 0, deflated a block at a time.
  z_stream stream{};
  deflateInit(&stream, 6);
  const std::vector<uint8_t> zeros(1 << 20, 0);
  std::vector<uint8_t> out(1 << 20);
  ns::Data compressed;
  uint64_t left = uint64_t(height) * (uint64_t(width) + 1) + extra;
  for (int flush = Z_NO_FLUSH; flush != Z_FINISH;) {
    const uint64_t now = std::min<uint64_t>(left, zeros.size());
    left -= now;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = const_cast<Bytef*>(zeros.data());
    stream.avail_in = uInt(now);
    do {
      stream.next_out = out.data();
      stream.avail_out = uInt(out.size());
      deflate(&stream, flush);
      compressed.insert(compressed.end(), out.data(), out.data() + out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  appendChunk(png, "IDAT", compressed);
  appendChunk(png, "IEND", {});
  return png;
}

}  // namespace cg::testing
