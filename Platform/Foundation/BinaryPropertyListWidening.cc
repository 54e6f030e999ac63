#include "Platform/Foundation/BinaryPropertyListWidening.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Platform/Foundation/PropertyListShape.h"

namespace ns::binary_property_list {
namespace {

using property_list_shape::readBigEndian;

constexpr size_t kTrailer = 32;

void appendBigEndian(Data& out, uint64_t value, size_t width) {
  for (size_t i = width; i-- > 0;) out.push_back(uint8_t(value >> (8 * i)));
}

size_t widthOf(uint64_t value) {
  size_t width = 1;
  while (width < 8 && (value >> (8 * width)) != 0) ++width;
  return width;
}

}  // namespace

std::optional<Data> withAsciiNulStringsWidened(const Data& bytes) {
  const size_t size = bytes.size();
  if (size < 8 + kTrailer) return std::nullopt;
  const uint8_t* trailer = bytes.data() + size - kTrailer;
  const size_t offsetSize = trailer[6];
  const uint64_t count = readBigEndian(trailer + 8, 8);
  const uint64_t tableOffset = readBigEndian(trailer + 24, 8);
  if (offsetSize == 0 || offsetSize > 8 || tableOffset >= size || count > (size - tableOffset) / offsetSize)
    return std::nullopt;

  std::vector<uint64_t> offsets(count);
  struct Widened {
    uint64_t index, at, length;
  };
  std::vector<Widened> strings;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t at = offsets[i] = readBigEndian(bytes.data() + tableOffset + i * offsetSize, offsetSize);
    if (at >= size || (bytes[at] >> 4) != 0x5) continue;
    uint64_t length = bytes[at++] & 0x0F;
    if (length == 0x0F) {
      if (at >= size || (bytes[at] >> 4) != 0x1) continue;
      size_t width = size_t(1) << (bytes[at] & 0x0F);
      // A 16-byte count as well: libplist reads one as its low 8 bytes (which the shifts here leave), so
      // such a string must be widened too.
      if (width > 16 || at + 1 + width > size) continue;
      length = readBigEndian(bytes.data() + at + 1, width);
      at += 1 + width;
    }
    if (length > size - at) continue;
    // Only true ASCII: a byte past it is no character either reader agrees on.
    const uint8_t* text = bytes.data() + at;
    if (std::memchr(text, 0, length) && std::all_of(text, text + length, [](uint8_t c) { return c < 0x80; }))
      strings.push_back({i, at, length});
  }
  if (strings.empty()) return std::nullopt;

  // The old table stays where it was, unread, and the copies take the old trailer's place: only offsets move.
  Data out(bytes.begin(), bytes.end() - kTrailer);
  for (const Widened& s : strings) {
    offsets[s.index] = out.size();
    if (s.length < 0x0F) {
      out.push_back(uint8_t(0x60 | s.length));
    } else {
      out.push_back(0x6F);
      out.push_back(0x13);  // the count as an 8-byte integer
      appendBigEndian(out, s.length, 8);
    }
    for (uint64_t j = 0; j < s.length; ++j) {
      out.push_back(0);
      out.push_back(bytes[s.at + j]);
    }
  }
  const uint64_t newTable = out.size();
  const size_t newOffsetSize = widthOf(*std::max_element(offsets.begin(), offsets.end()));
  for (uint64_t offset : offsets) appendBigEndian(out, offset, newOffsetSize);
  out.insert(out.end(), trailer, trailer + 6);
  out.push_back(uint8_t(newOffsetSize));
  out.insert(out.end(), trailer + 7, trailer + 24);  // reference size, count, top object
  appendBigEndian(out, newTable, 8);
  return out;
}

}  // namespace ns::binary_property_list
